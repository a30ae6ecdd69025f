"""The Linux builds of the other interpreter versions, for the tests that load one build
into another interpreter: which builds there are, which of them can load here at all, the
warning they give, and a package that holds one under the generic file name.

Runs inside the interpreters under test, so it uses nothing but the standard library and
the project's table readers.
"""

import ctypes
import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from qorvix_tools import tables  # noqa: E402

RUNNING = "%d.%d" % sys.version_info[:2]


def linux_builds():
    """{version: path} of every Linux deliverable the build made ("3.7=/path|3.8=...")."""
    found = {}
    for item in os.environ.get("QORVIX_LINUX_DELIVERABLES", "").split("|"):
        if item:
            version, path = item.split("=", 1)
            found[version] = path
    return found


def other_builds():
    """{version: path} of the builds of every version but the running one."""
    return {v: p for v, p in linux_builds().items() if v != RUNNING}


def unresolved_names(version):
    """Interpreter names of that version's build that this process does not define: a
    build loads here only when there are none."""
    return [n for n in tables.interpreter_names(version) if not hasattr(ctypes.pythonapi, n)]


def mismatch_text(build, running=RUNNING):
    return ("compile time Python version %s of module 'qorvix_nelt.test_qorvix' "
            "does not match runtime version %s" % (build, running))


def stage_under_generic_name(path, folder):
    """Makes folder/qorvix_nelt holding the build at path as test_qorvix.so, beside the
    package's own __init__.py, and returns folder (the root to import from)."""
    package = os.path.join(folder, "qorvix_nelt")
    os.makedirs(package)
    shutil.copyfile(os.path.join(os.path.dirname(path), "__init__.py"), os.path.join(package, "__init__.py"))
    shutil.copyfile(path, os.path.join(package, "test_qorvix.so"))
    return folder
