"""The inspection tool's command: which checker a file goes to, the version it takes
from the file name, its report, and its exit status (0 passed, 1 a check failed, 2 the
file could not be inspected)."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

import pe_fixtures
from elf_fixtures import (CROSS_CFLAGS, CROSS_COMPILERS, GOOD_CFLAGS, GOOD_LDFLAGS, NAMES, VERSION, Fixtures, build,
                          cross_compiler_missing, fixture_source)
from qorvix_harness import build as built
from qorvix_harness import damage, testing
from qorvix_harness import toolchains
from qorvix_tools.packaging import metadata
from qorvix_tools.tables import contract, targets
from qorvix_tools.binary import bounded_read
from qorvix_tools.inspect import elf_checks, pe_checks

INSPECT = os.path.join(built.source_dir(), "tools", "inspect_deliverable.py")


# Long enough for any file here; a tool that hangs (on a FIFO, say) fails the test instead.
TOOL_TIMEOUT = 120


def run_tool(*args):
    return subprocess.run([sys.executable, INSPECT] + list(args), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, universal_newlines=True, timeout=TOOL_TIMEOUT)


class ElfFiles(Fixtures):
    def as_deliverable(self, source_path, version):
        path = os.path.join(self.folder, targets.deliverable_name(targets.target("linux", version)))
        shutil.copyfile(source_path, path)
        return path

    def test_version_from_file_name_and_passing_report(self):
        result = run_tool(self.as_deliverable(self.baseline, VERSION))
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("(CPython %s, linux)" % VERSION, result.stdout)
        self.assertEqual(result.stdout.count("PASS  "), len(elf_checks.CHECKS))
        self.assertIn("all %d checks passed" % len(elf_checks.CHECKS), result.stdout)

    def test_failing_report_names_the_difference(self):
        cases = [
            ("report", ["-lm"], "FAIL  needed libraries and search paths\n      extra needed library: libm.so.6\n"),
            ("lazy report", ["-Wl,-z,lazy"], "FAIL  immediate binding (BIND_NOW)\n      none of DT_BIND_NOW, "
                                             "DF_BIND_NOW, DF_1_NOW: names may be bound lazily (link with -z now)\n"),
            ("execstack report", ["-Wl,-z,execstack"],
             "FAIL  non-executable stack\n      PT_GNU_STACK has PF_X (flags 0x7): it asks for an executable stack\n"),
        ]
        for name, ldflags, lines in cases:
            with self.subTest(name):
                library = build(self.folder, name, fixture_source(NAMES), GOOD_CFLAGS, GOOD_LDFLAGS + ldflags)
                result = run_tool(library, "--version", VERSION)
                self.assertEqual(result.returncode, 1)
                self.assertIn(lines, result.stdout)
                self.assertIn("1 of %d checks failed" % len(elf_checks.CHECKS), result.stdout)

    def test_facts_show_what_the_file_needs_and_how_it_differs_from_the_list(self):
        memcpy = '#include <string.h>\nEXPORT void qorvix_copy(char *t, const char *f, unsigned long n) { memcpy(t, f, n); }'
        cases = [
            ("baseline", fixture_source(NAMES), GOOD_LDFLAGS,
             ["needed libraries:            libpthread.so.0, libc.so.6",
              "symbol versions:             GLIBC_2.2.5 from libc.so.6 (__cxa_finalize)",
              "interpreter names imported:  %d, the list for %s has %d, the same names" % (len(NAMES), VERSION, len(NAMES))]),
            ("one name fewer, one library more", fixture_source([n for n in NAMES if n != "PyErr_WarnEx"]),
             GOOD_LDFLAGS + ["-lm"],
             ["needed libraries:            libpthread.so.0, libc.so.6, libm.so.6",
              "interpreter names imported:  %d, the list for %s has %d; not imported: PyErr_WarnEx"
              % (len(NAMES) - 1, VERSION, len(NAMES))]),
            ("a libc call", fixture_source(NAMES, memcpy), GOOD_LDFLAGS,
             ["symbol versions:             GLIBC_2.14 from libc.so.6 (memcpy)",
              "qorvix_copy (function,",
              "not in the list: memcpy"]),
        ]
        for name, source, ldflags, lines in cases:
            with self.subTest(name):
                result = run_tool(build(self.folder, name, source, GOOD_CFLAGS, ldflags), "--version", VERSION)
                facts = result.stdout.split("\nPASS", 1)[0].split("\nFAIL", 1)[0]
                for line in lines:
                    self.assertIn(line, facts)
                self.assertIn("exports:                     ", facts)
                self.assertIn("build ID:", facts)

    def test_a_file_of_each_other_machine_is_inspected_with_its_own_relocations(self):
        # Built with the deliverables' options of the architecture and linked without start
        # files, as the deliverables are: every check passes.
        for architecture, shown in (("aarch64", "aarch64 (EM_AARCH64, ELF64, RELA relocations)"),
                                    ("i686", "i686 (EM_386, ELF32, REL relocations)")):
            with self.subTest(architecture):
                missing = cross_compiler_missing(architecture)
                if missing:
                    testing.missing(missing)
                library = build(self.folder, "on " + architecture, fixture_source(NAMES), CROSS_CFLAGS[architecture],
                                GOOD_LDFLAGS + targets.build_options("linux-link"), CROSS_COMPILERS[architecture])
                result = run_tool(library, "--version", VERSION)
                self.assertRegex(result.stdout, r"(?m)^  machine: +%s$" % re.escape(shown))
                self.assertIn("all %d checks passed" % len(elf_checks.CHECKS), result.stdout)
                self.assertEqual(result.returncode, 0, result.stdout)

    def test_files_that_cannot_be_inspected(self):
        text = os.path.join(self.folder, "notes.txt")
        with open(text, "w") as f:
            f.write("not a library\n")
        damaged = os.path.join(self.folder, "damaged.so")
        with open(self.baseline, "rb") as f:
            head = f.read(64)
        with open(damaged, "wb") as f:
            f.write(head[:4] + b"\x07" + head[5:])  # an ELF class that does not exist
        at = lambda name: os.path.join(self.folder, name)
        size = os.path.getsize(self.baseline)
        with open(self.baseline, "rb") as f:
            first_half = f.read(size // 2)
        with open(at("first_half.so"), "wb") as f:
            f.write(first_half)
        cases = [
            ("unknown format", [text], "neither an ELF nor a PE file"),
            ("damaged ELF file", [damaged, "--version", VERSION], "cannot read %s as a linux deliverable" % damaged),
            ("name without a version", [self.baseline], "give it with --version 3.X"),
            ("version without a target", [self.baseline, "--version", "3.6"], "no linux target for CPython 3.6"),
            ("missing file", [os.path.join(self.folder, "absent.so")], "No such file"),
            ("FIFO", [damage.fifo(at("fifo.so")), "--version", VERSION], "fifo.so: not a regular file but a FIFO"),
            ("directory", [self.folder, "--version", VERSION], "not a regular file but a directory"),
            ("program header count past the end",
             [damage.with_field(self.baseline, at("phnum.so"), damage.E_PHNUM, 0xFFFF), "--version", VERSION],
             "damaged ELF headers: e_phnum 65535: the program headers at e_phoff 0x40 would end at byte %d, past the "
             "end of the file (%d bytes)" % (64 + 0xFFFF * 56, size)),
            ("section headers past the end",
             [damage.with_field(self.baseline, at("shoff.so"), damage.E_SHOFF, size), "--version", VERSION],
             "damaged ELF headers: e_shnum"),
            ("first half only", [at("first_half.so"), "--version", VERSION], "ends past the end of the file (%d bytes)"
             % (size // 2)),
            ("FIFO as --libpython", [self.baseline, "--version", VERSION, "--libpython", damage.fifo(at("fifo_lib.so"))],
             "not a regular file"),
        ]
        for name, args, words in cases:
            with self.subTest(name):
                result = run_tool(*args)
                self.assertEqual(result.returncode, 2, result.stdout)
                self.assertIn(words, result.stderr)

    def test_pe_file_goes_to_the_pe_checks(self):
        pyd = os.path.join(self.folder, targets.deliverable_name(targets.targets("windows")[-1]))
        with open(pyd, "wb") as f:
            f.write(b"MZ" + bytes(30))  # a DOS header cut short
        result = run_tool(pyd)
        self.assertEqual(result.returncode, 2)
        self.assertIn("cannot read %s as a windows deliverable" % pyd, result.stderr)


@testing.needs(toolchains.cross_tools_present(), "the mingw-w64 toolchain (apt-get install -y gcc-mingw-w64-x86-64)")
class PeFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="qorvix-inspect-pe-")
        cls.paths = {name: pe_fixtures.build_fixture(os.path.join(cls.folder, name.replace(" ", "_")), changes)
                     for name, changes in (("baseline", {}),
                                           ("second export", {"extra": "__declspec(dllexport) int qorvix_second_export;"}),
                                           ("data executable", {"link": ["-Wl,--disable-nxcompat"]}))}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def test_pe_files_go_to_the_pe_checks(self):
        titles = dict((fn, title) for title, fn in pe_checks.CHECKS)
        title = titles[pe_checks.check_exports]
        cases = [("baseline", 0, "PASS  " + title), ("second export", 1, "FAIL  " + title),
                 ("data executable", 1, "FAIL  %s\n      DllCharacteristics 0x" % titles[pe_checks.check_dll_characteristics])]
        for name, status, line in cases:
            with self.subTest(name):
                result = run_tool(self.paths[name])
                self.assertEqual(result.returncode, status, result.stdout + result.stderr)
                self.assertIn("(CPython %s, windows)" % pe_fixtures.VERSION, result.stdout)
                self.assertIn(line, result.stdout)

    def test_pe_files_and_references_that_cannot_be_inspected(self):
        baseline = self.paths["baseline"]
        at = lambda name: os.path.join(self.folder, name)
        with open(at("notes.txt"), "w") as f:
            f.write("not a library\n")
        libraries = pe_fixtures.interpreter_libraries()
        other = next((v for v in sorted(libraries, key=targets.version_key) if v != pe_fixtures.VERSION), None)
        cases = [
            ("section count past the end", [damage.with_pe_sections(baseline, at("sections.pyd"), 0xFFFF),
                                            "--version", pe_fixtures.VERSION],
             "damaged PE headers: NumberOfSections 65535: the section table"),
            ("e_lfanew past the end", [damage.with_field(baseline, at("lfanew.pyd"), (damage.E_LFANEW_AT, "<I"), 1 << 20),
                                       "--version", pe_fixtures.VERSION],
             "damaged PE headers: e_lfanew 0x100000"),
            ("--libpython that is no library", [baseline, "--libpython", at("notes.txt")],
             "--libpython: %s is no interpreter library that can be read" % at("notes.txt")),
        ]
        if other:
            cases.append(("--libpython of CPython %s" % other, [baseline, "--libpython", libraries[other]],
                          "--libpython: %s is the interpreter library of CPython %s, not of %s"
                          % (libraries[other], other, pe_fixtures.VERSION)))
        for name, args, words in cases:
            with self.subTest(name):
                result = run_tool(*args)
                self.assertEqual(result.returncode, 2, result.stdout)
                self.assertEqual(result.stdout, "")
                self.assertIn(words, result.stderr)


class Wheels(unittest.TestCase):
    """A wheel: the deliverable inside, and the wheel's tags against it."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="qorvix-inspect-wheel-")
        self.addCleanup(shutil.rmtree, self.folder)

    def test_built_wheels_show_their_tags_and_what_the_library_lives_up_to(self):
        cases = (("linux", "manylinux_2_5_x86_64", "none required"),
                 ("windows", "win_amd64", "none (a PE file binds by library name)"))
        for platform, kept, versions in cases:
            built_ones = built.deliverables(platform)
            if not built_ones:
                continue
            d = built_ones[-1]
            with self.subTest(d.id):
                result = run_tool(d.wheel)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                header = "%s: qorvix_nelt/%s (CPython %s, %s)" % (d.wheel, os.path.basename(d.path), d.version, platform)
                self.assertIn(header, result.stdout)
                self.assertIn("wheel tags:                  " + ", ".join(d.wheel_tags), result.stdout)
                self.assertIn("library lives up to:         " + kept, result.stdout)
                self.assertIn("symbol versions:             " + versions, result.stdout)
                self.assertIn("PASS  wheel: tags against the library", result.stdout)

    def test_a_library_that_breaks_its_tags_is_shown_and_fails(self):
        d = built.deliverables("linux")[-1]
        library = build(self.folder, "memcpy", fixture_source(NAMES, '#include <string.h>\n'
                        'EXPORT void qorvix_copy(char *t, const char *f, unsigned long n) { memcpy(t, f, n); }'),
                        GOOD_CFLAGS, GOOD_LDFLAGS)
        wheel = os.path.join(self.folder, os.path.basename(d.wheel))
        member = "qorvix_nelt/" + os.path.basename(d.path)
        with zipfile.ZipFile(d.wheel) as old, zipfile.ZipFile(wheel, "w") as new:
            for info in old.infolist():
                new.writestr(info, open(library, "rb").read() if info.filename == member else old.read(info))
        result = run_tool(wheel)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn("library lives up to:         manylinux_2_14_x86_64", result.stdout)
        report = result.stdout[result.stdout.index("FAIL  wheel: tags against the library"):]
        self.assertIn("needs symbol version GLIBC_2.14 from libc.so.6 (memcpy), newer than the GLIBC_2.5 that "
                      "manylinux1_x86_64 allows", report)
        self.assertIn("hash in RECORD does not match", report)

    def test_files_that_are_no_wheel_of_a_target(self):
        # The newest Linux wheel under the name of the oldest Linux target.
        d = built.deliverables("linux")[-1]
        renamed = os.path.join(self.folder, metadata.wheel_name(targets.target("linux", "3.7"), "0.1.0"))
        if d.version != "3.7":
            shutil.copyfile(d.wheel, renamed)
        member = "qorvix_nelt/" + os.path.basename(d.path)
        metadata_member = metadata.dist_info_dir(metadata.project_version()) + "/METADATA"
        at = lambda label: os.path.join(self.folder, label, os.path.basename(d.wheel))
        for label in ("huge", "lying", "metadata", "fifo", "past_the_limit"):
            os.makedirs(os.path.join(self.folder, label))
        past_the_limit = damage.with_member(d.wheel, at("past_the_limit"), member, bytes(bounded_read.DELIVERABLE_LIMIT + 1))
        cases = [("no target's tags", os.path.join(self.folder, "qorvix_nelt-0.1.0-cp30-cp30-linux_x86_64.whl"),
                  "is not named like a wheel of one of the targets"),
                 ("library declaring 3 GiB", damage.declaring(d.wheel, at("huge"), member, damage.HUGE),
                  "member %s declares %d bytes, more than the %d" % (member, damage.HUGE, bounded_read.DELIVERABLE_LIMIT)),
                 ("library past the limit", past_the_limit,
                  "member %s declares %d bytes" % (member, bounded_read.DELIVERABLE_LIMIT + 1)),
                 ("library past the limit, declared small", damage.declaring(past_the_limit, at("lying"), member, 1000),
                  "member %s is corrupt" % member),
                 ("METADATA declaring 3 GiB", damage.declaring(d.wheel, at("metadata"), metadata_member, damage.HUGE),
                  "member %s declares %d bytes" % (metadata_member, damage.HUGE)),
                 ("FIFO named as the wheel", damage.fifo(at("fifo")), "not a regular file but a FIFO")]
        if os.path.exists(renamed):
            cases.append(("another version's name", renamed, "cannot read %s/%s" % (
                contract.texts()["package"], targets.deliverable_name(targets.target("linux", "3.7")))))
        for name, path, words in cases:
            with self.subTest(name):
                result = run_tool(path)
                self.assertEqual(result.returncode, 2, result.stdout)
                self.assertIn(words, result.stderr)


if __name__ == "__main__":
    unittest.main()
