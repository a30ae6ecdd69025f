"""The inspection tool's command: which checker a file goes to, the version it takes
from the file name, its report, and its exit status (0 passed, 1 a check failed, 2 the
file could not be inspected)."""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

import pe_fixtures
from elf_fixtures import (ABI_CHECK, CROSS_CFLAGS, CROSS_COMPILERS, GOOD_CFLAGS, GOOD_LDFLAGS, NAMES, VERSION, Fixtures,
                          build, cross_compiler_missing, fixture_source, patched, with_e_flags, with_load_alignment)
from qorvix_harness import build as built
from elftools.elf.elffile import ELFFile
from qorvix_harness import damage, testing, tiny_elf
from qorvix_harness import toolchains
from qorvix_tools.packaging import metadata
from qorvix_tools.tables import contract, machines, targets, windows_machines
from qorvix_tools.binary import bounded_read
from qorvix_tools.inspect import elf_checks, pe_checks

INSPECT = os.path.join(built.source_dir(), "tools", "inspect_deliverable.py")


# Long enough for any file here; a tool that hangs (on a FIFO, say) fails the test instead.
TOOL_TIMEOUT = 120


def run_tool(*args):
    return subprocess.run([sys.executable, INSPECT] + list(args), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, universal_newlines=True, timeout=TOOL_TIMEOUT)


def section_index(path, name):
    with open(path, "rb") as f:
        return next(i for i, s in enumerate(ELFFile(f).iter_sections()) if s.name == name)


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

    def test_a_file_unlike_its_machine_row_fails_naming_the_field_and_both_values(self):
        table = machines.MACHINES_TABLE
        big = os.path.join(self.folder, "big_endian.so")
        with open(big, "wb") as f:
            f.write(tiny_elf.build([{"name": ".dynstr", "type": tiny_elf.SHT_STRTAB, "data": tiny_elf.TINY_STRINGS}],
                                   order=">"))
        cases = [
            ("another byte order", big, "FAIL  shared object of a known machine\n      EI_DATA 2 (big-endian), but "
             "x86_64 files are little-endian (EI_DATA 1, %s)\n" % table, "1 of 1 checks failed"),
            ("another ABI's e_flags", patched(self.folder, "hard float", self.baseline, with_e_flags(0x05000400)),
             "FAIL  %s\n      e_flags 0x5000400: the bits under 0xffffffff are 0x5000400, but x86_64 libraries have 0x0 "
             "there (%s)\n" % (ABI_CHECK, table), "1 of %d checks failed" % len(elf_checks.CHECKS)),
            ("4 KiB pages on a machine of 64 KiB ones",
             patched(self.folder, "large pages", self.baseline, with_load_alignment(0x10000)),
             "FAIL  %s\n      LOAD segment at 0x0: p_align 0x10000, but x86_64 libraries have 0x1000 (%s)\n"
             % (ABI_CHECK, table), "1 of %d checks failed" % len(elf_checks.CHECKS)),
        ]
        for name, path, lines, summary in cases:
            with self.subTest(name):
                result = run_tool(path, "--version", VERSION)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertIn(lines, result.stdout)
                self.assertIn(summary, result.stdout)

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

    def test_damaged_tables_are_refused_naming_the_field(self):
        at = lambda name: os.path.join(self.folder, name)

        def tiny(name, data):
            with open(at(name + ".so"), "wb") as f:
                f.write(data)
            return at(name + ".so")

        def section_field(section_name, field, value):
            """Patch: the field of the named section's header set to value."""
            def patch(data, image):
                offset, fmt = {"sh_link": (40, "<I")}[field]
                struct.pack_into(fmt, data, image["e_shoff"] + section_index(self.baseline, section_name)
                                 * image["e_shentsize"] + offset, value)
            return patch

        def note_name_unterminated(data, image):
            note = image.get_section_by_name(".note.gnu.build-id")
            data[note["sh_offset"] + 12 + 3] = ord("X")  # "GNU\0" -> "GNUX"

        def dynsym_linked_to_text(data, image):
            section_field(".dynsym", "sh_link", section_index(self.baseline, ".text"))(data, image)

        cap = bounded_read.ENTRY_LIMIT
        vr = "damaged ELF tables: section header 2 (.gnu.version_r): "
        cases = [
            # .gnu.version_r's chain (the first is the 416-byte file that ran without end)
            ("needed versions past the section", tiny_elf.version_needs(sh_info=0xFFFFFFFF, vn_cnt=65535),
             vr + "sh_info 4294967295: that many needed files of 16 bytes do not fit the section's sh_size 32"),
            ("vn_next revisiting its entry", tiny_elf.version_needs(sh_info=2, size=64),
             vr + "Verneed 0: vn_next 0 before the last of sh_info 2: the chain would revisit offset 0x0"),
            ("vna_next revisiting its entry", tiny_elf.version_needs(vn_cnt=2, size=64),
             vr + "Verneed 0: Vernaux 0: vna_next 0 before the last of vn_cnt 2: the chain would revisit offset 0x10"),
            ("vna_next past the section", tiny_elf.version_needs(vn_cnt=2, vna_next=0x100, size=64),
             vr + "Verneed 0: Vernaux 1 at offset 0x110 (vna_next of the one before) runs past the section's 64 bytes"),
            ("vn_aux past the section", tiny_elf.version_needs(vn_aux=0x1000),
             vr + "Verneed 0: Vernaux 0 at offset 0x1000 (vn_aux) runs past the section's 32 bytes"),
            ("vn_next past the count", tiny_elf.version_needs(vn_next=16),
             vr + "Verneed 0: vn_next 16 after the last of sh_info 1: the chain runs past its count"),
            ("vn_cnt past the section", tiny_elf.version_needs(vn_cnt=3),
             vr + "Verneed 0: vn_cnt 3: that many versions of 16 bytes do not fit the section's 32 bytes"),
            # what the headers make the reader hold: sections that share their bytes, tables
            ("sections sharing their bytes", tiny_elf.sharing(17, 1 << 20),
             "section header 17 (.blob15) with sh_size 1048576 would bring the bytes of section contents held to "
             "%d, past the cap of %d" % (17 << 20, bounded_read.HELD_LIMIT)),
            ("more section headers than the cap", tiny_elf.sharing(bounded_read.HEADER_LIMIT, 8),
             "damaged ELF headers: e_shnum %d: more section headers than the %d the tools read"
             % (bounded_read.HEADER_LIMIT + 3, bounded_read.HEADER_LIMIT)),
            ("more program headers than the cap", tiny_elf.many_program_headers(bounded_read.HEADER_LIMIT + 1),
             "damaged ELF headers: e_phnum %d: more program headers than the %d the tools read"
             % (bounded_read.HEADER_LIMIT + 1, bounded_read.HEADER_LIMIT)),
            ("more symbols than the cap", tiny_elf.build([
                {"name": ".dynstr", "type": tiny_elf.SHT_STRTAB, "data": tiny_elf.TINY_STRINGS},
                {"name": ".dynsym", "type": tiny_elf.SHT_DYNSYM, "data": bytes(24 * (cap + 1)), "link": 1,
                 "entsize": 24}]),
             "section header 2 (.dynsym) with %d entries would bring the table entries held to %d, past the cap of %d"
             % (cap + 1, cap + 1, cap)),
            ("dynamic section without DT_NULL", tiny_elf.build([
                {"name": ".dynstr", "type": tiny_elf.SHT_STRTAB, "data": tiny_elf.TINY_STRINGS},
                {"name": ".dynamic", "type": tiny_elf.SHT_DYNAMIC, "data": struct.pack("<qQ", 14, 1), "link": 1,
                 "entsize": 16}]),
             "section header 2 (.dynamic): none of its 1 entries is DT_NULL, which ends them"),
            ("debug link without its CRC", tiny_elf.build([
                {"name": ".gnu_debuglink", "type": tiny_elf.SHT_PROGBITS, "data": b"test_qorvix.so.debug\0"}]),
             "damaged .gnu_debuglink: its 21 bytes end before the CRC-32 that follows the file name's NUL and padding"),
        ]
        cases = [(name, tiny(name.replace(" ", "_"), data), words) for name, data, words in cases]
        cases += [
            ("symbols' names in no string table", patched(self.folder, "dynsym link", self.baseline, dynsym_linked_to_text),
             "(SHT_DYNSYM): sh_link %d names a section of type 0x1, not a string table (SHT_STRTAB)"),
            ("note name without its NUL", patched(self.folder, "note name", self.baseline, note_name_unterminated),
             "(.note.gnu.build-id): the note at offset 0x0: its name of n_namesz 4 does not end in a NUL"),
        ]
        text = section_index(self.baseline, ".text")
        for name, path, words in cases:
            with self.subTest(name):
                result = run_tool(path, "--version", VERSION)
                self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
                self.assertEqual(result.stdout, "")
                if "%d" in words:
                    words = words % text
                self.assertIn(words, result.stderr)
                self.assertIn("cannot read %s as a linux deliverable" % path, result.stderr)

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

    def test_each_windows_machine_is_shown_and_passes(self):
        # The baseline of every Windows architecture built: its machine and image kind shown,
        # every check passed.
        for architecture in built.windows_architectures():
            with self.subTest(architecture):
                machine = windows_machines.windows_machine(architecture)
                path = pe_fixtures.build_fixture(os.path.join(self.folder, "machine-" + architecture), {}, architecture)
                result = run_tool(path)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertRegex(result.stdout, r"\n  machine: +%s \(IMAGE_FILE_MACHINE_\w+, %s\)\n" % (
                    re.escape(architecture), re.escape(windows_machines.MAGICS[machine.magic])))
                self.assertIn("all %d checks passed" % len(pe_checks.CHECKS), result.stdout)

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


class BuiltPeFile(unittest.TestCase):
    """Copies of the newest Windows deliverable with damage the PE reader must name."""

    def setUp(self):
        built_ones = built.deliverables("windows")
        if not built_ones:
            testing.missing("no Windows deliverable was built (the mingw-w64 toolchain)")
        self.d = built_ones[-1]
        self.folder = tempfile.mkdtemp(prefix="qorvix-inspect-built-pe-")
        self.addCleanup(shutil.rmtree, self.folder)

    def copy(self, label, patch):
        folder = os.path.join(self.folder, label.replace(" ", "_"))
        os.makedirs(folder)
        return damage.pe_patched(self.d.path, os.path.join(folder, os.path.basename(self.d.path)), patch)

    def test_damaged_pe_files_are_refused_naming_the_field(self):
        image = pe_fixtures.pefile.PE(self.d.path, fast_load=True)
        strings_at = image.FILE_HEADER.PointerToSymbolTable + image.FILE_HEADER.NumberOfSymbols * 18
        (strings_size,) = struct.unpack_from("<I", image.__data__, strings_at)
        long_name = next(i for i, s in enumerate(image.sections) if s.Name.startswith(b"/"))
        image.parse_data_directories(directories=[pe_checks.BASERELOC_DIRECTORY])
        first_block = image.DIRECTORY_ENTRY_BASERELOC[0].struct.get_file_offset()
        blob = 6 << 20

        def strings_without_nul(data, at):
            data[strings_at + 4:strings_at + strings_size] = b"x" * (strings_size - 4)

        def sections_sharing_one_range(data, at):
            start = (at["size"] + 0x1FF) // 0x200 * 0x200
            data.extend(bytes(start + blob - len(data)))
            for index in range(3):
                struct.pack_into("<II", data, at["sections"] + index * 40 + 16, blob, start)

        def block_shorter_than_its_header(data, at):
            struct.pack_into("<I", data, first_block + 4, 4)

        cases = [
            ("COFF string table without a NUL", strings_without_nul,
             "damaged PE headers: section %d: the name %s runs past the end of the COFF string table's %d bytes, with "
             "no NUL" % (long_name, image.sections[long_name].Name.rstrip(b"\0").decode(), strings_size)),
            ("sections sharing one raw range", sections_sharing_one_range,
             "section 2 (%s) with SizeOfRawData %d would bring the bytes of section contents held to %d, past the cap "
             "of %d" % (image.sections[2].Name.rstrip(b"\0").decode(), blob, 3 * blob, bounded_read.HELD_LIMIT)),
            ("base relocation block shorter than its header", block_shorter_than_its_header,
             "damaged PE directories: base relocation block at RVA 0x%x: SizeOfBlock 4 is less than its header's 8 "
             "bytes" % image.OPTIONAL_HEADER.DATA_DIRECTORY[pe_checks.BASERELOC_DIRECTORY].VirtualAddress),
        ]
        for label, patch, words in cases:
            with self.subTest(label):
                result = run_tool(self.copy(label, patch))
                self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertIn(words, result.stderr)

    def test_fewer_data_directories_are_absent_ones(self):
        # NumberOfRvaAndSizes below 16 leaves the last directories out: no base relocations.
        def five_directories(data, at):
            struct.pack_into("<I", data, at["optional"] + 108, 5)

        result = run_tool(self.copy("five directories", five_directories))
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn("FAIL  base relocations present\n      no base relocation directory", result.stdout)
        self.assertIn("1 of %d checks failed" % len(pe_checks.CHECKS), result.stdout)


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
        for label in ("huge", "lying", "metadata", "fifo", "past_the_limit", "init_twice", "library_twice", "utf8"):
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
                 ("FIFO named as the wheel", damage.fifo(at("fifo")), "not a regular file but a FIFO"),
                 ("__init__.py twice, the first running code",
                  damage.with_members(d.wheel, at("init_twice"), damage.repeating(
                      "qorvix_nelt/__init__.py", b"import os\nos.system('echo unpacked')\n")),
                  "member qorvix_nelt/__init__.py is held more than once"),
                 ("library twice", damage.with_members(d.wheel, at("library_twice"),
                                                       damage.repeating(member, b"\x7fELF another")),
                  "member %s is held more than once" % member),
                 ("name flagged UTF-8 that is not", damage.with_utf8_name_byte(d.wheel, at("utf8"), metadata_member),
                  "is not UTF-8 although its general purpose flag bit 11 says it is")]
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
