"""The programs built to run in a root that carries its own C library (bullseye's, glibc
2.31, older than the toolchains' own) need no symbol version of the C library newer than the
root's: each such interpreter's launcher and fault injector, as the build made them. And the
check itself finds the fault it is for: the same injector built with the toolchain's own C
library asks for a newer version than the root has.

Exits with the status given as skip_status= when the plan has no interpreter of such a root
(none is fetched), naming what is missing."""

import os
import re
import unittest

from qorvix_harness import build, testing
from qorvix_tools.binary import elf
from qorvix_tools.roots import interpreter_root as ir
from qorvix_tools.tables import tsv


def c_library_roots():
    """[(interpreter record, its root folder)] of every interpreter whose record names
    program options, a root's that carries its own C library."""
    return [(i, os.path.dirname(i.prefix)) for i in build.plan().interpreters.values() if i.program_options]


def glibc_version(root):
    """(major, minor) of the C library the root was made with (its libc6 package)."""
    for _, (package, version) in tsv.rows(os.path.join(root, ir.FETCHED), 2):
        if package == "libc6":
            return tuple(int(p) for p in ir.upstream_version(version).split(".")[:2])
    raise AssertionError("%s names no libc6 package" % os.path.join(root, ir.FETCHED))


def newer_versions(path, limit):
    """The GLIBC_x.y versions the program at path needs that are newer than limit."""
    found = []
    for _, name in elf.read(path).version_needs:
        match = re.match(r"GLIBC_([0-9]+)\.([0-9]+)", name)
        if match and (int(match.group(1)), int(match.group(2))) > limit:
            found.append(name)
    return sorted(set(found))


def programs(interpreter):
    """The files the build made to run in the interpreter's root: its injector and its
    launcher (for an emulated one, the real launcher its host stand-in starts)."""
    found = [build.outputs()["fault_injectors"][interpreter.id]]
    launcher = build.launcher(interpreter.id) or interpreter.launcher
    if interpreter.run_prefix:
        launcher = os.path.join(os.path.dirname(os.path.dirname(launcher)), interpreter.architecture,
                                os.path.basename(launcher))
    return found + [launcher]


class RootPrograms(unittest.TestCase):
    def test_need_nothing_newer_than_the_roots_c_library(self):
        for interpreter, root in c_library_roots():
            limit = glibc_version(root)
            for path in programs(interpreter):
                with self.subTest(interpreter=interpreter.id, program=path):
                    self.assertEqual(newer_versions(path, limit), [],
                                     "%s needs a newer C library than its root's glibc %d.%d" % ((path,) + limit))

    def test_a_program_of_the_toolchains_own_c_library_is_found(self):
        # The toolchains' injectors, built against their own glibc 2.36: too new for the roots.
        for interpreter, root in c_library_roots():
            with self.subTest(interpreter=interpreter.id):
                own = build.fault_injector(build.toolchain(interpreter.architecture).name)
                self.assertIsNotNone(own, "the build made no %s injector of its own" % interpreter.architecture)
                self.assertNotEqual(newer_versions(own, glibc_version(root)), [])


if __name__ == "__main__":
    testing.main(None if c_library_roots() else "no interpreter of a root carrying its own C library is in the "
                 "plan (/usr/bin/python3 tools/fetch_interpreter_root.py fetches bullseye's)")
