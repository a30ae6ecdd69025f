"""The debug builds of the interpreter (Py_DEBUG) that get a test-only variant of the module,
one DebugVariant record each (plan/records.py), keyed by the interpreter's id. On x86-64:
those QORVIX_DEBUG_PYTHONS names, else python3.X-dbg on PATH for every Linux x86-64 target
built, and the debug builds of Debian testing's x86-64 root. On another architecture: the
debug builds of its root. Each must be a debug build of a version whose Linux target of its
architecture is built."""

import os

from qorvix_tools.tables import targets

from . import records, search
from .discovery import record_id, unique_id
from .probe import probe as probe_interpreter

FOLDER = "debug_variants"


def variant_name(interpreter):
    """'py313d' for an x86-64 debug interpreter, 'py313d.i686' for another architecture's:
    the piece of its variant's build folder and test names."""
    name = "py%sd" % targets.interpreter_version(interpreter.version, interpreter.abi_variant).replace(".", "")
    return name if interpreter.architecture == targets.HOST_ARCHITECTURE else "%s.%s" % (name, interpreter.architecture)


def launcher_path(binary_dir, version):
    """Where the build puts the launcher it links against an x86-64 debug interpreter's
    libpython (the roots bring their own)."""
    return os.path.join(binary_dir, FOLDER, "py%sd" % version.replace(".", ""), "bin", "python%sd-launcher" % version)


def _host_debug_interpreters(named, built_versions, root_interpreters, binary_dir, where, ids, warn, note):
    """{version: Interpreter} of the x86-64 debug interpreters, in the order found; warn takes
    what is not a debug build, note a debug build of a version not built."""
    chosen = {}
    entries = [e for e in named if e]
    explicit = bool(entries)
    kind = "named"
    if not explicit:
        kind = "path"
        for version in built_versions:
            found = search.find_program("python%s-dbg" % version, where)
            if found:
                entries.append(found)
    for exe in entries:
        probed = probe_interpreter(exe)
        if probed is None or not probed.debug:
            warn("'%s' is not a debug build of the interpreter: no debug variant for it" % exe)
            continue
        # Keyed by interpreter version (3.12, 3.14t), as the built versions are.
        version = targets.interpreter_version(probed.version, probed.abi_variant)
        if version not in built_versions:
            note("  %s is CPython %s, which has no Linux deliverable here: no debug variant for it"
                 % (exe, version))
            continue
        if version in chosen:
            continue
        library = probed.library if os.path.exists(probed.library) else None
        record = records.Interpreter(
            id=unique_id(record_id(kind, probed.micro, probed.abi_variant, True), ids), kind=kind,
            version=probed.version, micro=probed.micro,
            build="debug", architecture=targets.HOST_ARCHITECTURE, executable=exe,
            launcher=launcher_path(binary_dir, probed.version) if library else None, run_prefix=[], library=library,
            suffix=probed.suffix, include_dirs=probed.include_dirs[:1], prefix=probed.base_prefix, home=None,
            link_options=[], found_by="named in QORVIX_DEBUG_PYTHONS" if kind == "named" else "python%s-dbg on PATH"
            % probed.version, abi_variant=probed.abi_variant, program_options=[],
            status=records.Status(records.FOUND, None, None))
        ids.add(record.id)
        chosen[version] = record
    if not explicit:
        for i in root_interpreters:
            version = targets.interpreter_version(i.version, i.abi_variant)
            if i.build != "debug" or version in chosen:
                continue
            if version not in built_versions:
                note("  %s is CPython %s, which has no Linux deliverable here: no debug variant for it"
                     % (i.executable, version))
                continue
            chosen[version] = i
    return chosen


def discover(named, built, root_interpreters, foreign_interpreters, binary_dir, where, ids, warn=lambda text: None,
             note=lambda text: None):
    """[(Interpreter, DebugVariant)] of the debug interpreters that get a variant, x86-64's
    first; built: {(architecture, interpreter version): Target} of the Linux targets built
    (those of the default C library). warn takes what is not a debug build, note a debug
    build whose target is not built."""
    host_versions = [v for a, v in built if a == targets.HOST_ARCHITECTURE]
    found = list(_host_debug_interpreters(named, host_versions, root_interpreters, binary_dir, where, ids, warn,
                                          note).values())
    for i in foreign_interpreters:
        key = (i.architecture, targets.interpreter_version(i.version, i.abi_variant))
        if i.build != "debug":
            continue
        if key not in built:
            note("  %s is CPython %s for %s, which has no Linux deliverable here: no debug variant for it"
                 % (i.executable, key[1], key[0]))
            continue
        if any((f.architecture, targets.interpreter_version(f.version, f.abi_variant)) == key for f in found):
            continue
        found.append(i)
    variants = []
    for i in found:
        t = built[(i.architecture, targets.interpreter_version(i.version, i.abi_variant))]
        name = variant_name(i)
        variants.append((i, records.DebugVariant(
            interpreter=i.id, target=t.id, architecture=i.architecture, toolchain=t.toolchain,
            include_dirs=list(i.include_dirs), suffix=i.suffix, name=name,
            root=os.path.join(binary_dir, FOLDER, name))))
    return variants
