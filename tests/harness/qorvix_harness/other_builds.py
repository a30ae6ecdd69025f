"""The Linux builds of the other interpreter versions, for the tests that load one build
into another interpreter: which builds there are, which of them can load here at all, the
warning they give, and a package that holds one under the generic file name."""

import ctypes
import os
import shutil

from qorvix_tools.tables import contract, targets

from . import build, definition

RUNNING = build.RUNNING


def other_builds():
    """{version: path} of the Linux builds of every version but the running one."""
    return {d.version: d.path for d in build.deliverables("linux", build.RUNNING_ARCHITECTURE)
            if d.version != RUNNING}


def unresolved_names(version):
    """Interpreter names of that version's build that this process does not define: the
    dynamic linker loads a build here only when there are none."""
    return [n for n in targets.interpreter_names(version) if not hasattr(ctypes.pythonapi, n)]


def definition_slot_ids(path):
    """The slot identifiers of the module definition in the build at path, as that
    build's headers numbered them. Only call it for a build whose names resolve here."""
    return [slot for slot, _ in definition.read(path)["slots"]]


def expected_refusal(build_version, running=RUNNING):
    """How an interpreter of version running refuses the build of version build, or None
    when it loads it. The loading matrix:
    - builds from 3.11 read Py_Version, which interpreters before 3.11 do not export;
    - builds before 3.13 read the thread state through _PyThreadState_UncheckedGet, which
      interpreters from 3.13 do not export, and builds from 3.13 through
      PyThreadState_GetUnchecked, which interpreters before 3.13 do not have;
    - 3.15 renumbered the module slots, and an interpreter before 3.15 refuses a
      definition with slot identifiers it does not know."""
    b, r = targets.version_key(build_version), targets.version_key(running)
    if (b >= (3, 11) and r < (3, 11)) or ((b >= (3, 13)) != (r >= (3, 13))):
        return "undefined symbol"
    if b >= (3, 15) and r < (3, 15):
        return "unknown slot ID"
    return None


def mismatch_text(build_version, running=RUNNING):
    return contract.version_warning(build_version, running)


def stage_under_generic_name(path, folder):
    """Makes folder/qorvix_nelt holding the build at path as test_qorvix.so, beside the
    package's own __init__.py, and returns folder (the root to import from)."""
    package = os.path.join(folder, "qorvix_nelt")
    os.makedirs(package)
    shutil.copyfile(os.path.join(os.path.dirname(path), "__init__.py"), os.path.join(package, "__init__.py"))
    shutil.copyfile(path, os.path.join(package, "test_qorvix.so"))
    return folder
