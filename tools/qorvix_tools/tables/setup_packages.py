"""The Debian packages of tools/setup.sh, as its table lists them (`setup.sh list`): which
set each is in, the programs the project runs from it and what it is for. The one reader of
that table outside the script; a step looks its programs up here before it starts."""

import os
import shutil
import subprocess
from collections import namedtuple

from qorvix_tools import paths

SETUP = os.path.join(paths.ROOT, "tools", "setup.sh")

Package = namedtuple("Package", "set name programs purpose")


def packages(script=SETUP):
    listed = subprocess.run(["/bin/bash", script, "list"], stdout=subprocess.PIPE, universal_newlines=True, check=True)
    found = []
    for line in listed.stdout.splitlines():
        group, name, programs, purpose = line.split("\t")
        found.append(Package(group, name, tuple(programs.split()), purpose))
    return found


def package_of(program, table=None):
    """The package of the table that provides program, or None."""
    for package in table if table is not None else packages():
        if program in package.programs:
            return package
    return None


class MissingProgram(Exception):
    """A program a step runs is not on PATH; the text names it, its package and the fix."""


def require_programs(step, *programs):
    """Raises MissingProgram naming every one of programs that is not on PATH."""
    absent = [p for p in programs if not shutil.which(p)]
    if not absent:
        return
    table = packages()
    names = []
    for program in absent:
        package = package_of(program, table)
        names.append("%s (package %s)" % (program, package.name if package else "unknown to tools/setup.sh"))
    fix = sorted({package_of(p, table).name for p in absent if package_of(p, table)})
    raise MissingProgram("%s needs %s, not found on PATH; install with: apt-get install -y %s"
                         % (step, ", ".join(names), " ".join(fix)))
