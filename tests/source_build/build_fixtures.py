"""What the source-build tests share: the tree, dist/, the interpreter under test, running pip."""

import atexit
import os
import shutil
import subprocess
import tempfile

from qorvix_harness import build, testing
from qorvix_tools.packaging import metadata, sdist
from qorvix_tools.tables import targets

ROOT = build.source_dir()


def test_version():
    """The interpreter version this test runs pip with (version= on the command line)."""
    return testing.setting("version")


def test_architecture():
    """The architecture of the interpreter under test: architecture= on the command line
    (aarch64, i686: one of the roots' interpreters), else this machine's own."""
    try:
        return testing.setting("architecture")
    except KeyError:
        return targets.HOST_ARCHITECTURE


def test_python():
    version, architecture = test_version(), test_architecture()
    planned = build.plan().targets.get(targets.target_id(targets.target("linux", version, architecture)))
    if planned is None or planned.test_interpreter is None:
        raise RuntimeError("no %s interpreter of CPython %s was found or fetched" % (architecture, version))
    return build.interpreter(planned.test_interpreter).executable


def test_target():
    """The target row of the interpreter under test."""
    return targets.target("linux", test_version(), test_architecture())


def pip_python():
    """An interpreter of the version under test that runs pip: the interpreter itself, or,
    where it has no pip of its own (Debian's, whose pip comes with venv), the interpreter of
    a fresh virtual environment made from it, removed when the test ends."""
    python = test_python()
    if run(python, "-m", "pip", "--version").returncode == 0:
        return python
    folder = tempfile.mkdtemp(prefix="qorvix-pip-")
    atexit.register(shutil.rmtree, folder, True)
    made = run(python, "-m", "venv", folder)
    if made.returncode != 0:
        raise RuntimeError("%s has no pip, and making a virtual environment failed:\n%s" % (python, made.stdout))
    return os.path.join(folder, "bin", "python")


def version():
    return metadata.project_version(os.path.join(ROOT, "VERSION"))


def dist_sdist():
    return os.path.join(build.dist_dir(), sdist.sdist_name(version()))


def dist_wheel(python_version, architecture=targets.HOST_ARCHITECTURE):
    t = targets.target("linux", python_version, architecture)
    return os.path.join(build.dist_dir(), metadata.wheel_name(t, version()))


def run(*command, **kwargs):
    """Runs a command, its output kept as one text; never raises for a failing status."""
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          universal_newlines=True, **kwargs)


def read(path):
    with open(path, "rb") as f:
        return f.read()
