"""The debug builds of the interpreter (Py_DEBUG) that get a test-only variant of the module:
those QORVIX_DEBUG_PYTHONS names, else python3.X-dbg on PATH for every Linux x86-64 target
built, and the debug builds of Debian testing's x86-64 root. Each must be a debug build of a
version whose Linux x86-64 target is built."""

import os

from qorvix_tools.tables import targets

from . import records, search
from .discovery import record_id, unique_id
from .probe import probe as probe_interpreter


def launcher_path(binary_dir, version):
    """Where the build puts the launcher it links against a debug interpreter's libpython."""
    return os.path.join(binary_dir, "debug_variants", "py%sd" % version.replace(".", ""), "bin",
                        "python%sd-launcher" % version)


def discover(named, built_versions, root_interpreters, binary_dir, where, ids, warn=lambda text: None,
             note=lambda text: None):
    """{version: Interpreter} of the debug interpreters that get a variant, in the order found;
    warn takes what is not a debug build, note a debug build of a version not built."""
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
