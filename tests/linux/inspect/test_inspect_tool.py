"""The inspection tool's ELF checks, each made to fail on a small shared object.

A baseline object is built to look like a deliverable to the checks (same exports,
same interpreter names, same libraries and options); each variant changes one thing,
and exactly the checks that thing concerns must fail, with a message naming it.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from qorvix_harness import build as built
from qorvix_harness import toolchains
from qorvix_harness.checks import failed as failures
from qorvix_tools import elf, tables

TOOLS = os.path.join(built.source_dir(), "tools")
INSPECT = os.path.join(TOOLS, "inspect_deliverable.py")
# The fixtures look like deliverables of the newest and the oldest Linux target.
VERSION = tables.targets("linux")[-1].version
OLDEST = tables.targets("linux")[0].version

GOOD_CFLAGS = ["-O3", "-fPIC", "-march=x86-64", "-mtune=generic", "-fwrapv",
               "-frecord-gcc-switches", "-fvisibility=hidden", "-fno-stack-protector"]
GOOD_LDFLAGS = ["-Wl,--no-as-needed", "-l:libpthread.so.0", "-lc"]


def fixture_source(names, extra="", flag_declaration="EXPORT int FLAG;"):
    """C source that exports the entry point and the flag and refers to every name."""
    data = set(tables.data_names(VERSION))
    lines = ['#define EXPORT __attribute__((visibility("default")))',
             "#define FLAG " + elf.MAIN_FLAG, flag_declaration]
    for name in names:
        lines.append(("extern char %s[];" if name in data else "extern void %s(void);") % name)
    lines.append("static void *const used[] = {%s};" % ", ".join("(void *)%s" % n for n in names))
    lines.append("EXPORT void *PyInit_test_qorvix(void) { return FLAG ? (void *)used : 0; }")
    lines.append(extra)
    return "\n".join(lines) + "\n"


NAMES = tables.interpreter_names(VERSION)

MEMCPY = """
#include <string.h>
EXPORT void qorvix_copy(char *to, const char *from, unsigned long n) { memcpy(to, from, n); }
"""
CONSTRUCTOR = "__attribute__((constructor)) static void qorvix_at_load(void) { FLAG = 2; }"
DESTRUCTOR = "__attribute__((destructor)) static void qorvix_at_unload(void) { FLAG = 3; }"

# name: (source, compile options, link options, {failing check: words its report must hold,
# or a tuple of such texts})
VARIANTS = {
    "extra export": (
        fixture_source(NAMES, "EXPORT int qorvix_extra(void) { return 1; }"), GOOD_CFLAGS, GOOD_LDFLAGS,
        {"exported symbols": "extra export: qorvix_extra"}),
    "flag of eight bytes": (
        fixture_source(NAMES, flag_declaration="EXPORT long FLAG;"), GOOD_CFLAGS, GOOD_LDFLAGS,
        {"exported symbols": "STT_OBJECT STB_GLOBAL STV_DEFAULT size 8, expected"}),
    "flag not zero at load": (
        fixture_source(NAMES, flag_declaration="EXPORT int FLAG = 1;"), GOOD_CFLAGS, GOOD_LDFLAGS,
        {"exported symbols": "starts as 01000000 in .data, expected zero at load"}),
    "flag with protected visibility": (
        fixture_source(NAMES, flag_declaration='__attribute__((visibility("protected"))) int FLAG;'),
        GOOD_CFLAGS, GOOD_LDFLAGS,
        {"exported symbols": "STV_PROTECTED",
         "main-program flag read through its dynamic symbol": "no R_X86_64_GLOB_DAT relocation"}),
    "flag bound inside the library": (
        fixture_source(NAMES), GOOD_CFLAGS, GOOD_LDFLAGS + ["-Wl,-Bsymbolic"],
        {"main-program flag read through its dynamic symbol": "no R_X86_64_GLOB_DAT relocation"}),
    "interpreter name not used": (
        fixture_source([n for n in NAMES if n != "PyErr_WarnEx"]), GOOD_CFLAGS, GOOD_LDFLAGS,
        {"undefined symbols": "interpreter names not used (1): PyErr_WarnEx"}),
    "interpreter name not in the list": (
        fixture_source(NAMES + ["PyLong_FromLong"]), GOOD_CFLAGS, GOOD_LDFLAGS,
        {"undefined symbols": "unexpected undefined symbol: PyLong_FromLong"}),
    "call into libc needing GLIBC_2.14": (
        fixture_source(NAMES, MEMCPY), GOOD_CFLAGS, GOOD_LDFLAGS,
        {"exported symbols": "extra export: qorvix_copy",
         "undefined symbols": "unexpected undefined symbol: memcpy@GLIBC_2.14",
         "symbol versions": "requires GLIBC_2.14 from libc.so.6 (for memcpy)"}),
    "extra needed library": (
        fixture_source(NAMES), GOOD_CFLAGS, GOOD_LDFLAGS + ["-lm"],
        {"needed libraries and search paths": "extra needed library: libm.so.6"}),
    "libpthread not named": (
        fixture_source(NAMES), GOOD_CFLAGS, ["-Wl,--as-needed", "-lc"],
        {"needed libraries and search paths": "missing needed library: libpthread.so.0"}),
    "run path": (
        fixture_source(NAMES), GOOD_CFLAGS, GOOD_LDFLAGS + ["-Wl,-rpath,/opt/qorvix", "-Wl,--enable-new-dtags"],
        {"needed libraries and search paths": "has RUNPATH /opt/qorvix"}),
    "old-style rpath": (
        fixture_source(NAMES), GOOD_CFLAGS, GOOD_LDFLAGS + ["-Wl,-rpath,/opt/qorvix", "-Wl,--disable-new-dtags"],
        {"needed libraries and search paths": "has RPATH /opt/qorvix"}),
    "debug information kept": (
        fixture_source(NAMES), GOOD_CFLAGS + ["-g"], GOOD_LDFLAGS,
        {"no debug information": "carries debug information: .debug_abbrev"}),
    "less optimisation": (
        fixture_source(NAMES), GOOD_CFLAGS + ["-O2"], GOOD_LDFLAGS,
        {"compile options": "full optimisation: wanted -O3, got -O2"}),
    "overflow wrapping turned off again": (
        fixture_source(NAMES), GOOD_CFLAGS + ["-fno-wrapv"], GOOD_LDFLAGS,
        {"compile options": "wrapping signed overflow: wanted -fwrapv, got -fno-wrapv"}),
    "newer instruction set": (
        fixture_source(NAMES), GOOD_CFLAGS + ["-march=haswell", "-mtune=skylake"], GOOD_LDFLAGS,
        {"compile options": ("baseline x86-64: wanted -march=x86-64, got -march=haswell",
                             "generic tuning: wanted -mtune=generic, got -mtune=skylake")}),
    "small-model pic": (
        fixture_source(NAMES), [f for f in GOOD_CFLAGS if f != "-fPIC"] + ["-fpic"], GOOD_LDFLAGS,
        {"compile options": "position-independent code: wanted -fPIC, got -fpic"}),
    "switches not recorded": (
        fixture_source(NAMES), [f for f in GOOD_CFLAGS if f != "-frecord-gcc-switches"], GOOD_LDFLAGS,
        {"compile options": "no .GCC.command.line section"}),
    "constructor of its own": (
        fixture_source(NAMES, CONSTRUCTOR), GOOD_CFLAGS, GOOD_LDFLAGS,
        {"no constructors of its own": ".init_array holds ['frame_dummy', 'qorvix_at_load']"}),
    "constructor of its own, linked without start files": (
        fixture_source(NAMES, CONSTRUCTOR), GOOD_CFLAGS, GOOD_LDFLAGS + ["-nostartfiles"],
        {"no constructors of its own": ".init_array holds ['qorvix_at_load']"}),
    "destructor of its own": (
        fixture_source(NAMES, DESTRUCTOR), GOOD_CFLAGS, GOOD_LDFLAGS,
        {"no constructors of its own": ".fini_array holds ['__do_global_dtors_aux', 'qorvix_at_unload']"}),
}


def build(folder, name, source, cflags, ldflags):
    return toolchains.shared_object(folder, name.replace(" ", "_") + ".so", source, cflags, ldflags)


class Fixtures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="qorvix-inspect-")
        cls.baseline = build(cls.folder, "baseline", fixture_source(NAMES), GOOD_CFLAGS, GOOD_LDFLAGS)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)


class ElfChecks(Fixtures):
    def test_baseline_passes_every_check(self):
        self.assertEqual(failures(elf.check(self.baseline, VERSION)), {})

    def test_each_fault_fails_exactly_its_checks(self):
        for name, (source, cflags, ldflags, expected) in VARIANTS.items():
            with self.subTest(name):
                path = build(self.folder, name, source, cflags, ldflags)
                found = failures(elf.check(path, VERSION))
                self.assertEqual(sorted(found), sorted(expected), found)
                for title, wanted in expected.items():
                    for words in (wanted,) if isinstance(wanted, str) else wanted:
                        self.assertTrue(any(words in p for p in found[title]), (words, found[title]))

    def test_names_are_those_of_the_version_checked(self):
        # The newest version's baseline checked as a deliverable of the oldest: the names
        # only the oldest uses are missing, those only the newest uses are unexpected
        # (3.7 has Py_GetVersion, and no Py_Version, _Py_Dealloc or PyException_SetTraceback).
        newest, oldest = set(tables.interpreter_names(VERSION)), set(tables.interpreter_names(OLDEST))
        self.assertTrue(oldest - newest and newest - oldest, "the two versions use the same names")
        problems = failures(elf.check(self.baseline, OLDEST))["undefined symbols"]
        self.assertIn("interpreter names not used (%d): %s" % (len(oldest - newest), ", ".join(sorted(oldest - newest))),
                      problems)
        for name in sorted(newest - oldest):
            self.assertIn("unexpected undefined symbol: " + name, problems)

    def test_unnamed_array_entries_fail(self):
        stripped = os.path.join(self.folder, "stripped.so")
        subprocess.run(["strip", "--strip-all", "-o", stripped, self.baseline], check=True)
        problems = elf.check_no_constructors(elf.open_deliverable(stripped), VERSION)
        self.assertEqual(problems, ["cannot name the 1 .init_array entries: the file has no symbol table",
                                    "cannot name the 1 .fini_array entries: the file has no symbol table"])


class Command(Fixtures):
    def run_tool(self, *args):
        return subprocess.run([sys.executable, INSPECT, *args], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, universal_newlines=True)

    def as_deliverable(self, source_path, version):
        path = os.path.join(self.folder, tables.deliverable_name(tables.target("linux", version)))
        shutil.copyfile(source_path, path)
        return path

    def test_version_from_file_name_and_passing_report(self):
        result = self.run_tool(self.as_deliverable(self.baseline, VERSION))
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("(CPython %s, linux)" % VERSION, result.stdout)
        self.assertEqual(result.stdout.count("PASS  "), len(elf.CHECKS))
        self.assertIn("all %d checks passed" % len(elf.CHECKS), result.stdout)

    def test_failing_report_names_the_difference(self):
        source, cflags, ldflags, _ = VARIANTS["extra needed library"]
        result = self.run_tool(build(self.folder, "report", source, cflags, ldflags), "--version", VERSION)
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
                result = self.run_tool(*args)
                self.assertEqual(result.returncode, 2, result.stdout)
                self.assertIn(words, result.stderr)

    def test_pe_file_goes_to_the_pe_checks(self):
        pyd = os.path.join(self.folder, tables.deliverable_name(tables.targets("windows")[-1]))
        with open(pyd, "wb") as f:
            f.write(b"MZ" + bytes(30))  # a DOS header cut short
        result = self.run_tool(pyd)
        self.assertEqual(result.returncode, 2)
        self.assertIn("cannot read %s as a windows deliverable" % pyd, result.stderr)

if __name__ == "__main__":
    unittest.main()
