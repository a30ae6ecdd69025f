"""What the source-build tests share: the tree, dist/, the interpreter under test, running pip."""

import os
import subprocess

from qorvix_harness import build, testing
from qorvix_tools import sdist, tables, wheel_meta

ROOT = build.source_dir()


def test_version():
    """The interpreter version this test runs pip with (version= on the command line)."""
    return testing.setting("version")


def test_python():
    return build.interpreter(test_version())["executable"]


def version():
    return wheel_meta.project_version(os.path.join(ROOT, "VERSION"))


def dist_sdist():
    return os.path.join(build.dist_dir(), sdist.sdist_name(version()))


def dist_wheel(python_version):
    return os.path.join(build.dist_dir(), wheel_meta.wheel_name(tables.target("linux", python_version), version()))


def run(*command, **kwargs):
    """Runs a command, its output kept as one text; never raises for a failing status."""
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          universal_newlines=True, **kwargs)


def read(path):
    with open(path, "rb") as f:
        return f.read()
