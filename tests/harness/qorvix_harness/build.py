"""What the build made: the build's plan (qorvix_plan.json, tools/qorvix_tools/plan/), with
the outputs the build recorded beside it (qorvix_build_outputs.json, cmake/build_outputs.cmake).

CTest names the plan's path in QORVIX_PLAN; a test that runs inside an interpreter under
test finds its own deliverable by the running version.
"""

import json
import os
import sys
import sysconfig
from collections import namedtuple

from qorvix_tools.packaging import metadata
from qorvix_tools.plan import records
from qorvix_tools.tables import machines, targets

ENVIRONMENT_NAME = "QORVIX_PLAN"
OUTPUTS_FILE = "qorvix_build_outputs.json"
RUNNING = "%d.%d" % sys.version_info[:2]


def _running_architecture():
    """The architecture the running interpreter was built for, told by its multiarch triplet
    (the kernel's machine name says x86_64 to an i686 process too); the host's when the
    interpreter names none. sysconfig, slow to import, only where the interpreter does not
    carry the triplet itself."""
    triplet = getattr(sys.implementation, "_multiarch", None) or sysconfig.get_config_var("MULTIARCH")
    for m in machines.machines().values():
        if m.triplet == triplet:
            return m.architecture
    return targets.HOST_ARCHITECTURE


RUNNING_ARCHITECTURE = _running_architecture()

# A built deliverable: the target table's row (platform ... interpreter_library, None for a
# Linux target, which imports from no library), the wheel's tags as the packer makes them,
# the stem of its build targets' names, and what the build made of it (FOUND).
Deliverable = namedtuple("Deliverable", "id platform architecture version path cmake_target include python_tag "
                                        "abi_tag suffix interpreter_library interpreter_source interpreter wheel "
                                        "wheel_tags cmake_stem")
FOUND = ("path", "cmake_target", "include", "interpreter", "wheel")

_loaded = {}


def plan():
    """The build's plan, as its records (qorvix_tools.plan.records)."""
    path = os.environ.get(ENVIRONMENT_NAME)
    if not path:
        raise RuntimeError("%s is not set: run the tests through CTest" % ENVIRONMENT_NAME)
    if path not in _loaded:
        _loaded[path] = records.load(path)
    return _loaded[path]


def outputs():
    """What the build recorded beside the plan: output folders, tools, test programs, and
    each deliverable's and debug variant's files."""
    path = os.path.join(plan().binary_dir, OUTPUTS_FILE)
    if path not in _loaded:
        with open(path, encoding="utf-8") as f:
            _loaded[path] = json.load(f)
    return _loaded[path]


# The fields of an interpreter record each part of description() shows, by their names there.
CHOSEN_FIELDS = ("executable", "include", "ext_suffix", "library", "launcher", "include_dirs", "link_options", "home")
ROOT_FIELDS = ("micro", "executable", "launcher", "include", "ext_suffix", "library", "prefix", "include_dirs")
FOREIGN_FIELDS = ("micro", "executable", "ext_suffix", "library", "prefix", "run_prefix", "include_dirs")


def _interpreter_view(i, fields, **more):
    named = dict(i._asdict(), include=i.include_dirs[0], ext_suffix=i.suffix)
    return dict({f: named[f] for f in fields}, **more)


def description():
    """The plan and the build's outputs as one dictionary: the folders (source_dir,
    binary_dir, output_root, package_dir, dist_dir, debug_dir), tools, fault_injectors,
    toolchains and windows; interpreters (the one chosen for each version, with found_by and
    same_minor, the first other candidate); interpreter_root (the x86-64 root's interpreters
    by version and build, or None); foreign_interpreters (the other architectures' by
    architecture and version); deliverables by target id (path, cmake_target, include,
    interpreter: the executable of its test interpreter, or None; wheel); debug_variants by
    version."""
    if "description" in _loaded:
        return _loaded["description"]
    p, out = plan(), outputs()
    found = {k: out[k] for k in ("output_root", "package_dir", "dist_dir", "debug_dir", "tools", "fault_injectors",
                                 "windows")}
    found.update(source_dir=p.source_dir, binary_dir=p.binary_dir)
    found["toolchains"] = {a: {"c_compiler": t.c_compiler, "cxx_compiler": t.cxx_compiler, "emulator": t.emulator}
                           for a, t in p.toolchains.items() if t.platform == "linux"}
    found["interpreters"] = {}
    for version, choice in p.choices.items():
        if choice.interpreter:
            same_minor = records.interpreter(p, choice.others[0]).executable if choice.others else None
            found["interpreters"][version] = _interpreter_view(records.interpreter(p, choice.interpreter),
                                                               CHOSEN_FIELDS, found_by=choice.found_by,
                                                               same_minor=same_minor)
    root = p.roots[targets.HOST_ARCHITECTURE]
    found["interpreter_root"] = None
    if root["path"]:
        held = [i for i in p.interpreters.values() if i.kind == "root" and i.architecture == targets.HOST_ARCHITECTURE]
        by_version = {}
        for i in held:
            by_version.setdefault(i.version, {})[i.build] = _interpreter_view(i, ROOT_FIELDS)
        found["interpreter_root"] = {"path": root["path"], "valgrind": root["valgrind"],
                                     "link_options": root["link_options"], "interpreters": by_version}
    found["foreign_interpreters"] = {}
    for i in p.interpreters.values():
        if i.kind == "root" and i.architecture != targets.HOST_ARCHITECTURE:
            launcher = out["launchers"].get(i.architecture, {}).get(i.version)
            found["foreign_interpreters"].setdefault(i.architecture, {})[i.version] = _interpreter_view(
                i, FOREIGN_FIELDS, launcher=launcher)
    found["deliverables"] = {}
    for target_id, made in out["deliverables"].items():
        t = records.target(p, target_id)
        tested_by = records.interpreter(p, t.test_interpreter).executable if t.test_interpreter else None
        found["deliverables"][target_id] = dict(made, include=t.headers["include_dirs"][0], interpreter=tested_by)
    found["debug_variants"] = {}
    for version, made in out["debug_variants"].items():
        i = records.interpreter(p, p.debug_interpreters[version])
        found["debug_variants"][version] = dict(made, interpreter=i.executable, launcher=i.launcher,
                                                include_dirs=i.include_dirs, suffix=i.suffix)
    _loaded["description"] = found
    return found


def _joined(t, found):
    library = None if t.interpreter_library == "-" else t.interpreter_library
    return Deliverable(id=targets.target_id(t), platform=t.platform, architecture=t.architecture, version=t.version,
                       python_tag=t.python_tag, abi_tag=t.abi_tag, suffix=t.suffix, interpreter_library=library,
                       interpreter_source=t.interpreter_source, wheel_tags=metadata.tags(t),
                       cmake_stem=targets.cmake_stem(t), **{field: found[field] for field in FOUND})


def deliverables(platform=None, architecture=targets.HOST_ARCHITECTURE):
    """The built deliverables that run on this machine's interpreters, in target-table
    order; only one platform's if asked, and those of another architecture
    (architecture=None: of every one) for checks that read them without running them."""
    built = description()["deliverables"]
    unknown = sorted(set(built) - {targets.target_id(t) for t in targets.targets()})
    if unknown:
        raise KeyError("the build made %s, which the target table %s lacks"
                       % (", ".join(unknown), targets.TARGET_TABLE))
    return [_joined(t, built[targets.target_id(t)]) for t in targets.targets(platform, architecture=architecture)
            if targets.target_id(t) in built]


def deliverable(platform, version, architecture=targets.HOST_ARCHITECTURE):
    for d in deliverables(platform, architecture):
        if d.version == version:
            return d
    raise KeyError("no %s %s deliverable for CPython %s was built" % (platform, architecture, version))


# A debug build of the interpreter (Py_DEBUG) counts every reference; it runs the module's
# test-only variant built against its own headers instead of the deliverable.
RUNNING_DEBUG_BUILD = hasattr(sys, "gettotalrefcount")

DebugVariant = namedtuple("DebugVariant", "version interpreter launcher include_dirs suffix path root cmake_target")


def debug_variants():
    """{version: DebugVariant} of every test-only variant built for a debug interpreter."""
    return {v: DebugVariant(version=v, **record) for v, record in description()["debug_variants"].items()}


def own():
    """The running interpreter's build of the module: the Linux deliverable of its version
    and architecture, or in a debug interpreter the debug variant of its version."""
    if RUNNING_DEBUG_BUILD:
        return debug_variants()[RUNNING]
    return deliverable("linux", RUNNING, RUNNING_ARCHITECTURE)


def module_root():
    """The folder holding the qorvix_nelt/ package that the running interpreter imports the
    module from: the output root, or a debug variant's own folder."""
    if RUNNING_DEBUG_BUILD:
        return own().root
    return output_root()


def interpreter(version):
    """{executable, include, ext_suffix, library, same_minor, launcher, include_dirs,
    link_options, home} of that version's interpreter."""
    return description()["interpreters"][version]


def root_interpreter(version, build="release"):
    """{micro, executable, launcher, include, include_dirs, ext_suffix, library, prefix} of
    the Debian testing root's interpreter of that version and build ("release" or "debug"),
    or None when there is no such root or interpreter."""
    root = description()["interpreter_root"]
    return root and root["interpreters"].get(version, {}).get(build)


def foreign_interpreter(architecture, version):
    """{micro, executable, launcher, run_prefix, include_dirs, ext_suffix, library, prefix} of
    the interpreter of that version in the roots of another architecture ("aarch64", "i686"),
    or None when no fetched root has it. The executable runs as it is (an emulated one through
    its host stand-in), and so does the launcher, the build's program that starts it from the
    root's libpython (None when the build made none); run_prefix runs the architecture's
    other programs."""
    return description()["foreign_interpreters"].get(architecture, {}).get(version)


def tool(name):
    """Path of a helper tool (python, c_compiler, mingw_cc, mingw_dlltool, wine, wineserver,
    fault_injector), or None when the build found none."""
    return description()["tools"][name]


def fault_injector(architecture=RUNNING_ARCHITECTURE):
    """Path of the fault injector built for that architecture (the running interpreter's by
    default), or None when the build made none."""
    return description()["fault_injectors"].get(architecture)


def toolchain(architecture=RUNNING_ARCHITECTURE):
    """{c_compiler, cxx_compiler, emulator} of that architecture's toolchain (the running
    interpreter's by default): what builds its programs and the prefix that runs them here."""
    return description()["toolchains"][architecture]


def package_dir():
    return description()["package_dir"]


def output_root():
    return description()["output_root"]


def source_dir():
    return description()["source_dir"]


def binary_dir():
    return description()["binary_dir"]


def dist_dir():
    return description()["dist_dir"]


def windows_link():
    """{link_flags, entry_source, include}: how the Windows deliverables are linked."""
    return description()["windows"]
