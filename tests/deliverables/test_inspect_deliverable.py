"""The inspection tool's command: which checker a file goes to, the version it takes
from the file name, its report, and its exit status (0 passed, 1 a check failed, 2 the
file could not be inspected)."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import pe_fixtures
from elf_fixtures import GOOD_CFLAGS, GOOD_LDFLAGS, NAMES, VERSION, Fixtures, build, fixture_source
from qorvix_harness import build as built
from qorvix_harness import toolchains
from qorvix_tools import elf, pe, tables

INSPECT = os.path.join(built.source_dir(), "tools", "inspect_deliverable.py")


def run_tool(*args):
    return subprocess.run([sys.executable, INSPECT] + list(args), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, universal_newlines=True)


class ElfFiles(Fixtures):
    def as_deliverable(self, source_path, version):
        path = os.path.join(self.folder, tables.deliverable_name(tables.target("linux", version)))
        shutil.copyfile(source_path, path)
        return path

    def test_version_from_file_name_and_passing_report(self):
        result = run_tool(self.as_deliverable(self.baseline, VERSION))
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("(CPython %s, linux)" % VERSION, result.stdout)
        self.assertEqual(result.stdout.count("PASS  "), len(elf.CHECKS))
        self.assertIn("all %d checks passed" % len(elf.CHECKS), result.stdout)

    def test_failing_report_names_the_difference(self):
        library = build(self.folder, "report", fixture_source(NAMES), GOOD_CFLAGS, GOOD_LDFLAGS + ["-lm"])
        result = run_tool(library, "--version", VERSION)
        self.assertEqual(result.returncode, 1)
        self.assertIn("FAIL  needed libraries and search paths\n      extra needed library: libm.so.6\n",
                      result.stdout)
        self.assertIn("1 of %d checks failed" % len(elf.CHECKS), result.stdout)

    def test_files_that_cannot_be_inspected(self):
        text = os.path.join(self.folder, "notes.txt")
        with open(text, "w") as f:
            f.write("not a library\n")
        damaged = os.path.join(self.folder, "damaged.so")
        with open(self.baseline, "rb") as f:
            head = f.read(64)
        with open(damaged, "wb") as f:
            f.write(head[:4] + b"\x07" + head[5:])  # an ELF class that does not exist
        cases = [
            ("unknown format", [text], "neither an ELF nor a PE file"),
            ("damaged ELF file", [damaged, "--version", VERSION], "cannot read %s as a linux deliverable" % damaged),
            ("name without a version", [self.baseline], "give it with --version 3.X"),
            ("version without a target", [self.baseline, "--version", "3.6"], "no linux target for CPython 3.6"),
            ("missing file", [os.path.join(self.folder, "absent.so")], "No such file"),
        ]
        for name, args, words in cases:
            with self.subTest(name):
                result = run_tool(*args)
                self.assertEqual(result.returncode, 2, result.stdout)
                self.assertIn(words, result.stderr)

    def test_pe_file_goes_to_the_pe_checks(self):
        pyd = os.path.join(self.folder, tables.deliverable_name(tables.targets("windows")[-1]))
        with open(pyd, "wb") as f:
            f.write(b"MZ" + bytes(30))  # a DOS header cut short
        result = run_tool(pyd)
        self.assertEqual(result.returncode, 2)
        self.assertIn("cannot read %s as a windows deliverable" % pyd, result.stderr)


@unittest.skipUnless(toolchains.cross_tools_present(), "needs the mingw-w64 toolchain")
class PeFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="qorvix-inspect-pe-")
        cls.paths = {name: pe_fixtures.build_fixture(os.path.join(cls.folder, name.replace(" ", "_")), changes)
                     for name, changes in (("baseline", {}),
                                           ("second export", {"extra": "__declspec(dllexport) int qorvix_second_export;"}))}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def test_pe_files_go_to_the_pe_checks(self):
        title = dict((fn, title) for title, fn in pe.CHECKS)[pe.check_exports]
        cases = [("baseline", 0, "PASS  " + title), ("second export", 1, "FAIL  " + title)]
        for name, status, line in cases:
            with self.subTest(name):
                result = run_tool(self.paths[name])
                self.assertEqual(result.returncode, status, result.stdout + result.stderr)
                self.assertIn("(CPython %s, windows)" % pe_fixtures.VERSION, result.stdout)
                self.assertIn(line, result.stdout)


if __name__ == "__main__":
    unittest.main()
