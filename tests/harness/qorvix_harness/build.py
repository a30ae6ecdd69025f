"""What the build made, read from the build's plan (qorvix_plan.json, tools/qorvix_tools/plan/)
through target(id) and interpreter(id), with the outputs the build recorded beside it
(qorvix_build_outputs.json, cmake/build_outputs.cmake): each deliverable's file, CMake target
and wheel, each debug variant's (by its interpreter's id), the output folders and the helper
tools.

CTest names the plan's path in QORVIX_PLAN; a test that runs inside an interpreter under
test finds its own deliverable by the running version.
"""

import json
import os
import platform
import sys
import sysconfig
from collections import namedtuple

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

# A built deliverable: its target's record in the plan (the target table's fields,
# interpreter_library None for a Linux target, which imports from no library; the wheel's
# tags; the stem of its build targets' names; the name of its toolchain; its headers and the
# id of its test interpreter) with what the build made of it: its file (path), CMake target and wheel.
# include is the first folder of its headers; interpreter the executable of its test
# interpreter, an interpreter of its own architecture and version, or None.
Deliverable = namedtuple("Deliverable", "id platform architecture version python_tag abi_tag suffix "
                                        "interpreter_library interpreter_source wheel_tags cmake_stem toolchain headers "
                                        "test_interpreter path cmake_target include interpreter wheel")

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
    """What the build recorded beside the plan: the output folders, tools, test programs,
    and each deliverable's and debug variant's files."""
    path = os.path.join(plan().binary_dir, OUTPUTS_FILE)
    if path not in _loaded:
        with open(path, encoding="utf-8") as f:
            _loaded[path] = json.load(f)
    return _loaded[path]


def interpreter(interpreter_id):
    """The plan's Interpreter record of an id; an id the plan lacks is a KeyError."""
    return records.interpreter(plan(), interpreter_id)


def target(target_id):
    """The Deliverable of a target the build made; an id the plan lacks, or a target this
    build does not make, is a KeyError saying why."""
    t = records.target(plan(), target_id)
    made = outputs()["deliverables"].get(target_id)
    if made is None:
        raise KeyError("%s is not built here: %s" % (target_id, t.status.reason or t.status.state))
    row = t.row
    return Deliverable(
        id=t.id, platform=t.platform, architecture=t.architecture, version=t.version, python_tag=row["python_tag"],
        abi_tag=row["abi_tag"], suffix=t.suffix,
        interpreter_library=None if row["interpreter_library"] == "-" else row["interpreter_library"],
        interpreter_source=row["interpreter_source"], wheel_tags=t.wheel_tags, cmake_stem=t.stem, toolchain=t.toolchain,
        headers=t.headers,
        test_interpreter=t.test_interpreter, path=made["path"], cmake_target=made["cmake_target"],
        include=t.headers["include_dirs"][0],
        interpreter=interpreter(t.test_interpreter).executable if t.test_interpreter else None, wheel=made["wheel"])


def deliverables(platform=None, architecture=targets.HOST_ARCHITECTURE):
    """The built deliverables that run on this machine's interpreters, in target-table
    order; only one platform's if asked, and those of another architecture
    (architecture=None: of every one) for checks that read them without running them."""
    built, planned = outputs()["deliverables"], plan().targets
    unknown = sorted(set(built) - set(planned))
    if unknown:
        raise KeyError("the build made %s, which the plan lacks" % ", ".join(unknown))
    return [target(i) for i, t in planned.items() if i in built and (platform is None or t.platform == platform)
            and (architecture is None or t.architecture == architecture)]


def deliverable(platform, version, architecture=targets.HOST_ARCHITECTURE):
    for d in deliverables(platform, architecture):
        if d.version == version:
            return d
    raise KeyError("no %s %s deliverable for CPython %s was built" % (platform, architecture, version))


# A debug build of the interpreter (Py_DEBUG) counts every reference; it runs the module's
# test-only variant built against its own headers instead of the deliverable.
RUNNING_DEBUG_BUILD = hasattr(sys, "gettotalrefcount")

# A debug interpreter's variant: the id of the interpreter, its version and architecture, the
# variant's file, the folder that holds its qorvix_nelt/, its CMake target.
DebugVariant = namedtuple("DebugVariant", "interpreter version architecture path root cmake_target")


def debug_variants():
    """{interpreter id: DebugVariant} of every test-only variant built for a debug interpreter."""
    found = {}
    for interpreter_id, made in outputs()["debug_variants"].items():
        variant = records.debug_variant(plan(), interpreter_id)
        version = interpreter(interpreter_id).version
        found[interpreter_id] = DebugVariant(interpreter=interpreter_id, version=version,
                                             architecture=variant.architecture, **made)
    return found


def own():
    """The running interpreter's build of the module: the Linux deliverable of its version
    and architecture, or in a debug interpreter the debug variant of its version and
    architecture."""
    if RUNNING_DEBUG_BUILD:
        for variant in debug_variants().values():
            if (variant.version, variant.architecture) == (RUNNING, RUNNING_ARCHITECTURE):
                return variant
        raise KeyError("no debug variant of CPython %s for %s was built" % (RUNNING, RUNNING_ARCHITECTURE))
    return deliverable("linux", RUNNING, RUNNING_ARCHITECTURE)


def module_root():
    """The folder holding the qorvix_nelt/ package that the running interpreter imports the
    module from: the output root, or a debug variant's own folder."""
    if RUNNING_DEBUG_BUILD:
        return own().root
    return output_root()


def tool(name):
    """Path of a helper tool (python, c_compiler, objcopy, wine, wineserver, fault_injector),
    or None when the build found none."""
    return outputs()["tools"][name]


# The name of the toolchain that builds the running interpreter's programs: a Linux
# architecture's default toolchain carries the architecture's name.
RUNNING_TOOLCHAIN = RUNNING_ARCHITECTURE


def running_interpreter():
    """The plan's record of the running interpreter when it is a root's (its own executable
    or a launcher of it), else None."""
    base = os.path.realpath(sys.base_prefix)
    for i in plan().interpreters.values():
        if (i.kind == "root" and i.build == "release" and i.architecture == RUNNING_ARCHITECTURE
                and i.micro == platform.python_version() and os.path.realpath(i.prefix) == base):
            return i
    return None


def fault_injector(toolchain=None):
    """Path of the fault injector built with that toolchain, or None when the build made
    none. By default the running interpreter's: the one built for it when it is a root's
    carrying its own C library, else its toolchain's."""
    injectors = outputs()["fault_injectors"]
    if toolchain is None:
        running = running_interpreter()
        if running is not None and running.id in injectors:
            return injectors[running.id]
        toolchain = RUNNING_TOOLCHAIN
    return injectors.get(toolchain)


def launcher(interpreter_id):
    """Path of the launcher the build made for another architecture's interpreter (the
    plan's id), or None when it made none."""
    return outputs()["launchers"].get(interpreter_id)


def toolchain(name=RUNNING_TOOLCHAIN):
    """The plan's Toolchain of that name (the running interpreter's by default; an
    architecture's default Linux toolchain, or "windows"): what builds its programs and the
    prefix that runs them here."""
    return plan().toolchains[name]


def package_dir():
    return outputs()["package_dir"]


def output_root():
    return outputs()["output_root"]


def debug_dir():
    return outputs()["debug_dir"]


def source_dir():
    return plan().source_dir


def binary_dir():
    return plan().binary_dir


def dist_dir():
    return outputs()["dist_dir"]


def windows_architectures():
    """The Windows architectures whose deliverables the build makes, in table order."""
    return list(outputs()["windows"]["architectures"])


def windows_link(architecture=targets.HOST_ARCHITECTURE):
    """{link_flags, entry_flags, toolchain, entry_source, include}: how the Windows deliverables
    of the architecture (x86-64's by default) are linked, the name of their toolchain record,
    the entry point's compile options and source, and our Windows pyconfig.h's folder."""
    windows = outputs()["windows"]
    if architecture not in windows["architectures"]:
        raise KeyError("the build makes no Windows %s deliverable (it makes those of %s)"
                       % (architecture, ", ".join(windows["architectures"]) or "no Windows architecture"))
    return dict(windows["architectures"][architecture], entry_source=windows["entry_source"],
                include=windows["include"])
