"""The inspection tool's ELF checks, each made to fail on a small shared object.

A baseline object is built to look like a deliverable to the checks (same exports,
same interpreter names, same libraries and options); each variant changes one thing,
and exactly the checks that thing concerns must fail, with a message naming it. The
variants that mean the same on every machine are built for aarch64 and i686 too, with the
cross compilers, and must fail the same checks there ({prefix} in a message stands for
the machine's relocation names).
"""

import os
import shutil
import struct
import subprocess
import tempfile
import unittest
from unittest import mock

from elf_fixtures import (CROSS_CFLAGS, CROSS_COMPILERS, DF_1_NOW, DF_BIND_NOW, DF_TEXTREL,
                          DT_BIND_NOW, DT_FLAGS, DT_FLAGS_1, GOOD_CFLAGS, GOOD_LDFLAGS, HARDENING_LDFLAGS,
                          MACHINE_ABI_PATCHED, NAMES, OLDEST, PT_GNU_STACK, PT_NULL, VERSION, WANTED, Fixtures, build,
                          cross_compiler_missing, dynamic_bits, fixture_source, patched, retype_segments, rewrite_dynamic)
from qorvix_harness import testing, tiny_elf
from qorvix_harness.checks import failed as failures
from qorvix_tools.tables import machines, targets
from qorvix_tools.binary import debug_files, elf
from qorvix_tools.inspect import elf_checks, slot_loads
from qorvix_tools.policy import platform_tags

MEMCPY = """
#include <string.h>
EXPORT void qorvix_copy(char *to, const char *from, unsigned long n) { memcpy(to, from, n); }
"""
# A call to a C library function of the machine's base version, which every machine has.
STRLEN = """
#include <string.h>
__attribute__((used)) static unsigned long qorvix_length(const char *text) { return strlen(text); }
"""
# A clear of a record too big for the compiler to write out, which it makes a call to memset.
BLOCK_COPY = """
struct qorvix_block { void *field[4096]; };
__attribute__((used)) static void qorvix_clear(struct qorvix_block *block) { *block = (struct qorvix_block){0}; }
"""
# A name the interpreter list has for older versions only: no C library name.
OTHER_VERSIONS_NAME = next(e.name for e in targets.names_table() if e.name not in NAMES)
CONSTRUCTOR = "__attribute__((constructor)) static void qorvix_at_load(void) { FLAG = 2; }"
DESTRUCTOR = "__attribute__((destructor)) static void qorvix_at_unload(void) { FLAG = 3; }"
# A call through the PLT, whose GOT slot lazy binding leaves writable.
PLT_CALL = "__attribute__((used)) static void qorvix_warn(void) { PyErr_WarnEx(); }"
# An absolute address in the code, which the loader would have to write there.
TEXT_RELOCATION = """
int qorvix_text_target;
__asm__(".pushsection .text\\n.quad qorvix_text_target\\n.popsection");
"""

# name: (source, compile options, link options, {failing check: words its report must hold,
# or a tuple of such texts})
VARIANTS = {
    "extra export": (
        fixture_source(NAMES, "EXPORT int qorvix_extra(void) { return 1; }"), GOOD_CFLAGS, GOOD_LDFLAGS,
        {"exported symbols": "extra export: qorvix_extra"}),
    "flag of eight bytes": (
        fixture_source(NAMES, flag_declaration="EXPORT long long FLAG;"), GOOD_CFLAGS, GOOD_LDFLAGS,
        {"exported symbols": "STT_OBJECT STB_GLOBAL STV_DEFAULT size 8, expected"}),
    "flag not zero at load": (
        fixture_source(NAMES, flag_declaration="EXPORT int FLAG = 1;"), GOOD_CFLAGS, GOOD_LDFLAGS,
        {"exported symbols": "starts as 01000000 in .data, expected zero at load"}),
    "flag with protected visibility": (
        fixture_source(NAMES, flag_declaration='__attribute__((visibility("protected"))) int FLAG;'),
        GOOD_CFLAGS, GOOD_LDFLAGS,
        {"exported symbols": "STV_PROTECTED",
         "main-program flag read through its dynamic symbol": "no {prefix}_GLOB_DAT relocation"}),
    "flag bound inside the library": (
        fixture_source(NAMES), GOOD_CFLAGS, GOOD_LDFLAGS + ["-Wl,-Bsymbolic"],
        {"main-program flag read through its dynamic symbol": "no {prefix}_GLOB_DAT relocation"}),
    "interpreter name not used": (
        fixture_source([n for n in NAMES if n != "PyErr_WarnEx"]), GOOD_CFLAGS, GOOD_LDFLAGS,
        {"undefined symbols": "interpreter names not used (1): PyErr_WarnEx"}),
    "interpreter name not in the list": (
        fixture_source(NAMES + ["PyLong_FromLong"]), GOOD_CFLAGS, GOOD_LDFLAGS,
        {"undefined symbols": "unexpected undefined symbol: PyLong_FromLong",
         "nothing imported from the C library": "imports PyLong_FromLong, which is in no version's list of "
                                                "interpreter names (targets/interpreter_names.tsv)"}),
    "call into libc needing GLIBC_2.14": (
        fixture_source(NAMES, MEMCPY), GOOD_CFLAGS, GOOD_LDFLAGS,
        {"exported symbols": "extra export: qorvix_copy",
         "undefined symbols": "unexpected undefined symbol: memcpy@GLIBC_2.14",
         "nothing imported from the C library": "imports memcpy from libc.so.6 (version GLIBC_2.14)",
         "symbol versions": "requires GLIBC_2.14 from libc.so.6 (for memcpy)",
         "no calls through the PLT": "{prefix}_JUMP_SLOT relocation against memcpy"}),
    "call into libc at its base version": (
        fixture_source(NAMES, STRLEN), GOOD_CFLAGS, GOOD_LDFLAGS,
        {"undefined symbols": "unexpected undefined symbol: strlen@GLIBC_",
         "nothing imported from the C library": "imports strlen from libc.so.6 (version GLIBC_",
         "no calls through the PLT": "{prefix}_JUMP_SLOT relocation against strlen"}),
    "block copy the compiler makes a call": (
        fixture_source(NAMES, BLOCK_COPY), GOOD_CFLAGS, GOOD_LDFLAGS,
        {"undefined symbols": "unexpected undefined symbol: memset",
         "nothing imported from the C library": "imports memset from libc.so.6 (version GLIBC_",
         "no calls through the PLT": "{prefix}_JUMP_SLOT relocation against memset"}),
    "an interpreter name of another version only": (
        fixture_source(NAMES + [OTHER_VERSIONS_NAME]), GOOD_CFLAGS, GOOD_LDFLAGS,
        {"undefined symbols": "unexpected undefined symbol: " + OTHER_VERSIONS_NAME}),
    "extra needed library": (
        fixture_source(NAMES), GOOD_CFLAGS, GOOD_LDFLAGS + ["-lm"],
        {"needed libraries and search paths": "extra needed library: libm.so.6"}),
    "libpthread not named": (
        fixture_source(NAMES), GOOD_CFLAGS, HARDENING_LDFLAGS + ["-Wl,--as-needed", "-lc"],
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
        {"compile options": "full optimisation: wanted %s, got -O2" % WANTED["full optimisation"]}),
    "overflow wrapping turned off again": (
        fixture_source(NAMES), GOOD_CFLAGS + ["-fno-wrapv"], GOOD_LDFLAGS,
        {"compile options": "wrapping signed overflow: wanted %s, got -fno-wrapv"
                            % WANTED["wrapping signed overflow"]}),
    "newer instruction set": (
        fixture_source(NAMES), GOOD_CFLAGS + ["-march=haswell", "-mtune=skylake"], GOOD_LDFLAGS,
        {"compile options": ("instruction set baseline: wanted %s, got -march=haswell"
                             % WANTED["instruction set baseline"],
                             "tuning: wanted %s, got -mtune=skylake" % WANTED["tuning"])}),
    "small-model pic": (
        fixture_source(NAMES), GOOD_CFLAGS + ["-fpic"], GOOD_LDFLAGS,
        {"compile options": "position-independent code: wanted %s, got -fpic" % WANTED["position-independent code"]}),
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
    "call through the PLT": (
        fixture_source(NAMES, PLT_CALL), GOOD_CFLAGS, GOOD_LDFLAGS,
        {"no calls through the PLT": "{prefix}_JUMP_SLOT relocation against PyErr_WarnEx"}),
    # The loader's protections.
    "lazy binding": (
        fixture_source(NAMES), GOOD_CFLAGS, GOOD_LDFLAGS + ["-Wl,-z,lazy"],
        {"immediate binding (BIND_NOW)": "none of DT_BIND_NOW, DF_BIND_NOW, DF_1_NOW"}),
    "lazy binding of a call through the PLT": (
        fixture_source(NAMES, PLT_CALL), GOOD_CFLAGS, GOOD_LDFLAGS + ["-Wl,-z,lazy"],
        {"immediate binding (BIND_NOW)": "none of DT_BIND_NOW, DF_BIND_NOW, DF_1_NOW",
         "RELRO over the GOT": ".got.plt (0x",
         "no calls through the PLT": "{prefix}_JUMP_SLOT relocation against PyErr_WarnEx"}),
    "no RELRO": (
        fixture_source(NAMES), GOOD_CFLAGS, GOOD_LDFLAGS + ["-Wl,-z,norelro"],
        {"RELRO over the GOT": "no PT_GNU_RELRO segment"}),
    "executable stack": (
        fixture_source(NAMES), GOOD_CFLAGS, GOOD_LDFLAGS + ["-Wl,-z,execstack"],
        {"non-executable stack": "PT_GNU_STACK has PF_X (flags 0x7)"}),
    "text relocation": (
        fixture_source(NAMES, TEXT_RELOCATION), GOOD_CFLAGS, GOOD_LDFLAGS,
        {"no text relocations": "has DT_TEXTREL and DF_TEXTREL"}),
}

# The variants that mean the same on every machine the checks know. The others are
# x86-64's: its instruction set and memcpy's version, its start files' array entries, and
# code with an absolute address of eight bytes.
ON_EVERY_MACHINE = (
    "extra export", "flag of eight bytes", "flag not zero at load", "flag with protected visibility",
    "flag bound inside the library", "interpreter name not used", "interpreter name not in the list",
    "call into libc at its base version", "block copy the compiler makes a call", "an interpreter name of another version only",
    "extra needed library", "libpthread not named", "run path", "old-style rpath", "debug information kept",
    "constructor of its own, linked without start files", "call through the PLT", "lazy binding",
    "lazy binding of a call through the PLT", "no RELRO", "executable stack",
)

# The same facts stated in the other ways the dynamic section allows, or one of them taken
# out of the baseline: name: (patch, {failing check: words its report must hold}).
PATCHED = {
    "immediate binding as DF_1_NOW only": (rewrite_dynamic(dynamic_bits(DT_FLAGS, clear=DF_BIND_NOW)), {}),
    "immediate binding as DF_BIND_NOW only": (rewrite_dynamic(dynamic_bits(DT_FLAGS_1, clear=DF_1_NOW)), {}),
    "immediate binding as DT_BIND_NOW only": (
        rewrite_dynamic(lambda entries: [(DT_BIND_NOW, 0) if t == DT_FLAGS else (t, v & ~DF_1_NOW if t == DT_FLAGS_1 else v)
                                         for t, v in entries]), {}),
    "immediate binding in no form": (
        rewrite_dynamic(lambda entries: dynamic_bits(DT_FLAGS_1, clear=DF_1_NOW)(
            dynamic_bits(DT_FLAGS, clear=DF_BIND_NOW)(entries))),
        {"immediate binding (BIND_NOW)": "none of DT_BIND_NOW, DF_BIND_NOW, DF_1_NOW"}),
    "text relocations as DF_TEXTREL only": (
        rewrite_dynamic(dynamic_bits(DT_FLAGS, add=DF_TEXTREL)), {"no text relocations": "has DF_TEXTREL:"}),
    "no PT_GNU_STACK": (retype_segments(PT_GNU_STACK, PT_NULL), {"non-executable stack": "no PT_GNU_STACK segment"}),
}


def big_endian_file():
    """A tiny x86-64 file in the byte order x86-64 never has, whose dynamic section needs
    libc.so.6: what the reader reads of it, and what the checks make of it."""
    return tiny_elf.build([
        {"name": ".dynstr", "type": tiny_elf.SHT_STRTAB, "data": tiny_elf.TINY_STRINGS},
        {"name": ".dynamic", "type": tiny_elf.SHT_DYNAMIC, "data": struct.pack(">qQqQ", 1, 1, 0, 0), "link": 1,
         "entsize": 16}], order=">")


def assert_machine_abi_is_held(test, baseline, folder, m):
    """Copies of the baseline whose e_flags or LOAD alignment is not m's fail that check only."""
    for name, (patch, expected) in MACHINE_ABI_PATCHED.items():
        with test.subTest(name):
            assert_fails_exactly(test, patched(folder, name, baseline, patch(m)), expected(m), m.prefix)


def assert_fails_exactly(test, path, expected, prefix):
    """Exactly the checks in expected fail on the file at path, each with its words
    ({prefix} being the machine's prefix of relocation names)."""
    found = failures(elf_checks.check(elf.read(path), VERSION))
    test.assertEqual(sorted(found), sorted(expected), found)
    for title, wanted in expected.items():
        for words in (wanted,) if isinstance(wanted, str) else wanted:
            words = words.replace("{prefix}", prefix)
            test.assertTrue(any(words in p for p in found[title]), (words, found[title]))


class ElfChecks(Fixtures):
    def test_baseline_passes_every_check(self):
        self.assertEqual(failures(elf_checks.check(elf.read(self.baseline), VERSION)), {})

    def assert_fails_exactly(self, path, expected, prefix="R_X86_64"):
        assert_fails_exactly(self, path, expected, prefix)

    def test_each_fault_fails_exactly_its_checks(self):
        for name, (source, cflags, ldflags, expected) in VARIANTS.items():
            with self.subTest(name):
                self.assert_fails_exactly(build(self.folder, name, source, cflags, ldflags), expected)

    def test_each_form_of_the_dynamic_marks_is_read(self):
        for name, (patch, expected) in PATCHED.items():
            with self.subTest(name):
                self.assert_fails_exactly(patched(self.folder, name, self.baseline, patch), expected)

    def test_the_hardening_faults_name_the_file_and_what_it_lacks(self):
        # What the wheel checker and the packer report: nothing for the baseline.
        self.assertEqual(elf_checks.hardening_faults(elf.read(self.baseline)), [])
        lazy = build(self.folder, "lazy for the packer", fixture_source(NAMES), GOOD_CFLAGS, GOOD_LDFLAGS + ["-Wl,-z,lazy"])
        faults = "\n".join(elf_checks.hardening_faults(elf.read(lazy)))
        self.assertIn("%s lacks immediate binding (BIND_NOW): none of" % lazy, faults)

    def test_names_are_those_of_the_version_checked(self):
        # The newest version's baseline checked as a deliverable of the oldest: the names
        # only the oldest uses are missing, those only the newest uses are unexpected
        # (3.7 has Py_GetVersion, and no Py_Version, _Py_Dealloc or PyException_SetTraceback).
        newest, oldest = set(targets.interpreter_names(VERSION)), set(targets.interpreter_names(OLDEST))
        self.assertTrue(oldest - newest and newest - oldest, "the two versions use the same names")
        problems = failures(elf_checks.check(elf.read(self.baseline), OLDEST))["undefined symbols"]
        self.assertIn("interpreter names not used (%d): %s" % (len(oldest - newest), ", ".join(sorted(oldest - newest))),
                      problems)
        for name in sorted(newest - oldest):
            self.assertIn("unexpected undefined symbol: " + name, problems)

    def test_e_flags_and_load_alignment_are_the_machine_rows(self):
        assert_machine_abi_is_held(self, self.baseline, self.folder, machines.machine(targets.HOST_ARCHITECTURE))

    def test_a_file_in_another_byte_order_is_read_in_it_and_refused_before_any_check(self):
        f = elf.parse(big_endian_file(), "big.so")
        self.assertEqual((f.byte_order, f.machine, f.needed), ("big", "EM_X86_64", ["libc.so.6"]))
        self.assertEqual(failures(elf_checks.check(f, VERSION)), {"shared object of a known machine": [
            "EI_DATA 2 (big-endian), but x86_64 files are little-endian (EI_DATA 1, %s)" % machines.MACHINES_TABLE]})

    def test_a_machine_the_tables_do_not_know_is_refused_before_any_check(self):
        # e_machine (two bytes at offset 18) made EM_RISCV: no check guesses its relocations.
        riscv = patched(self.folder, "riscv", self.baseline, lambda data, _: data.__setitem__(slice(18, 20), b"\xf3\x00"))
        self.assertEqual(failures(elf_checks.check(elf.read(riscv), VERSION)),
                         {"shared object of a known machine": [
                             "machine EM_RISCV is none that %s and %s both know"
                             % (platform_tags.POLICY_TABLE, machines.MACHINES_TABLE)]})

    def test_calls_are_held_to_the_machine_rows_binding(self):
        # The same libraries checked as a machine that binds calls at load would check them:
        # a call through the PLT is then allowed when bound at load into RELRO.
        row = machines.machine(targets.HOST_ARCHITECTURE)._replace(calls="bound-at-load")
        cases = [
            ("call through the PLT", GOOD_LDFLAGS, []),
            ("lazy binding of a call through the PLT", GOOD_LDFLAGS + ["-Wl,-z,lazy"],
             ["R_X86_64_JUMP_SLOT relocations but none of DT_BIND_NOW", "R_X86_64_JUMP_SLOT slot of PyErr_WarnEx at 0x"]),
        ]
        for name, ldflags, wanted in cases:
            with self.subTest(name):
                path = build(self.folder, name + " bound", fixture_source(NAMES, PLT_CALL), GOOD_CFLAGS, ldflags)
                with mock.patch.object(elf_checks, "machine_of", return_value=row):
                    problems = elf_checks.check_call_binding(elf.read(path), VERSION)
                self.assertEqual(len(problems), len(wanted), problems)
                for words, problem in zip(wanted, problems):
                    self.assertIn(words, problem)

    def test_unnamed_array_entries_fail(self):
        stripped = os.path.join(self.folder, "stripped.so")
        subprocess.run(["strip", "--strip-all", "-o", stripped, self.baseline], check=True)
        problems = elf_checks.check_no_constructors(elf.read(stripped), VERSION)
        self.assertEqual(problems, ["cannot name the 1 .init_array entries: the file has no symbol table",
                                    "cannot name the 1 .fini_array entries: the file has no symbol table"])


class ByteOrdersAndClasses(unittest.TestCase):
    """The reader on tiny_elf.library(): the same content laid out in each class, byte order
    and relocation format gives the same answers, each the one the file was made with."""

    def read(self, elf_class, order, rela):
        made = tiny_elf.library(elf_class, order, rela)
        return made, elf.parse(made.data, "libtiny.so")

    def assert_answers(self, made, f):
        self.assertEqual((f.needed, f.soname, f.version_needs), (["libc.so.6"], "libtiny.so", [("libc.so.6", "GLIBC_2.2.5")]))
        self.assertEqual(f.versions, {("libc.so.6", "GLIBC_2.2.5"): ["PyErr_WarnEx"]})
        self.assertEqual([(s.name, s.type, s.bind, s.section, s.size, s.value, s.version) for s in f.symbols],
                         [("PyErr_WarnEx", "STT_FUNC", "STB_GLOBAL", "SHN_UNDEF", 0, 0, "GLIBC_2.2.5"),
                          ("qorvix_flag", "STT_OBJECT", "STB_GLOBAL", tiny_elf.DATA_INDEX, 4, made.flag, None)])
        self.assertEqual([(tag, value if text is None else text) for tag, value, text in f.dynamic], [
            ("DT_NEEDED", "libc.so.6"), ("DT_SONAME", "libtiny.so"), ("DT_FLAGS", tiny_elf.DF_BIND_NOW), ("DT_NULL", 0)])
        self.assertEqual(elf_checks.dynamic_marks(f, elf_checks.BIND_NOW_MARKS), ["DF_BIND_NOW"])
        # REL: the addend is the word the slot holds, read in the file's byte order.
        self.assertEqual([tuple(r) for r in f.relocations],
                         [(made.init_array, tiny_elf.R_RELATIVE, 0, made.at_load), (made.got, tiny_elf.R_GLOB_DAT, 2, 0)])
        self.assertEqual([tuple(s) for s in f.segments], [("PT_LOAD", tiny_elf.LOAD_ADDRESS, made.size, 7, 0x1000)])
        self.assertEqual((f.build_id, f.debug_link), (made.build_id, (tiny_elf.LIBRARY_DEBUG_FILE, made.debug_crc)))
        self.assertEqual(f.function_names, {made.at_load: "at_load", made.at_unload: "at_unload"})
        self.assertEqual(elf_checks._array_entries(f, elf.section_named(f.sections, ".init_array")),
                         [made.at_load, made.at_unload])

    def test_each_class_and_byte_order_gives_the_answers_the_file_was_made_with(self):
        for elf_class in (32, 64):
            for rela in (False, True):
                read = {name: self.read(elf_class, order, rela) for order, name in (("<", "little"), (">", "big"))}
                for name, (made, f) in read.items():
                    with self.subTest(elf_class=elf_class, order=name, rela=rela):
                        self.assertEqual((f.elf_class, f.byte_order, f.machine),
                                         (elf_class, name, "EM_X86_64" if elf_class == 64 else "EM_386"))
                        self.assert_answers(made, f)
                with self.subTest(elf_class=elf_class, rela=rela, same="both byte orders"):
                    # The sections' bytes differ by byte order; what they are does not.
                    little, big = (f._replace(byte_order=None, sections=[s._replace(data=None) for s in f.sections])
                                   for _, f in read.values())
                    self.assertEqual(little, big)

    def test_the_debug_link_s_crc_is_a_word_of_the_file_s_byte_order(self):
        # objcopy writes it in the order of the file it links; PE files are little-endian.
        contents = b"libtiny.so.debug\0\0\0\0" + bytes.fromhex("89abcdef")
        self.assertEqual(debug_files.debug_link(contents, ">"), ("libtiny.so.debug", 0x89ABCDEF))
        self.assertEqual(debug_files.debug_link(contents, "<"), ("libtiny.so.debug", 0xEFCDAB89))


def code_file(byte_order, code_at, code, got_at=0x2000, got_size=0x10):
    """The reader's record of a file of one executable section, code (hex) at code_at, and a
    .got, as the slot-load decoders read it."""
    code = bytes.fromhex(code)
    sections = [elf.Section(".text", "SHT_PROGBITS", elf.SHF_ALLOC | elf.SHF_EXECINSTR, code_at, len(code), code),
                elf.Section(".got", "SHT_PROGBITS", elf.SHF_ALLOC, got_at, got_size, bytes(got_size))]
    return elf.ElfFile("fixture", None, None, byte_order, 0, [], [], [], {}, [], None, None, None, [], sections, [], None)


# The code of hand-built libraries that loads a GOT slot, as the decoder its machine row
# would name reads it: name: (decoder, byte order, address of the code, its bytes (hex),
# .got's address and size, the slots asked about, those some instruction loads).
SLOT_LOADS = {
    # armhf: ldr of a literal-pool word holding the slot's offset from the GOT (0xc of .got at
    # 0x2000), which ldr r3, [r3, r2] adds to the GOT's address; in ARM code, Thumb code and
    # Thumb-2's wide ldr with a literal before and after it.
    "ARM: ldr rT, [pc, #imm]": (
        "got-offset-literal", "little", 0x19C,
        "10309fe5 10209fe5 03308fe0 023093e7 000093e5 1eff2fe1 541e0000 0c000000", 0x2000, 0x10,
        {0x200C, 0x2008}, {0x200C}),
    "Thumb: ldr rT, [pc, #imm8 * 4]": (
        "got-offset-literal", "little", 0x19C, "024b034a 7b449b58 18687047 5c1e0000 0c000000", 0x2000, 0x10,
        {0x200C}, {0x200C}),
    "Thumb-2: ldr.w rT, [pc, #imm12]": (
        "got-offset-literal", "little", 0x17C, "dff80c30 dff80c20 7b449b58 18687047 781e0000 0c000000", 0x2000, 0x10,
        {0x200C}, {0x200C}),
    "Thumb-2: ldr.w rT, [pc, #-imm12]": (
        "got-offset-literal", "little", 0x17C, "0c000000 dff80c30 5ff80c20 7b449b58 18687047 741e0000", 0x2000, 0x10,
        {0x200C}, {0x200C}),
    "Thumb-2: a literal of the offset that no ldr reads": (  # that ldr.w made a nop.w
        "got-offset-literal", "little", 0x17C, "0c000000 dff80c30 aff30080 7b449b58 18687047 741e0000", 0x2000, 0x10,
        {0x200C}, set()),
    # ppc64le: the TOC pointer r2 is .got + 0x8000 (.got at 0x1ff00); the linker makes the
    # addis of a small offset a nop, and keeps it for the other half of .got (a JMP_SLOT).
    "ppc64le: nop; ld r9, -32728(r2)": (
        "toc-offset", "little", 0x23EC, "00000060 288022e9 00002981", 0x1FF00, 0x78, {0x1FF28}, {0x1FF28}),
    "ppc64le: addis r12, r2, -1; ld r12, 32544(r12)": (
        "toc-offset", "little", 0x13D0, "ffff823d 207f8ce9 a603897d", 0x1FF00, 0x78, {0x1FE20}, {0x1FE20}),
    "ppc64le: an ld from another register than the addis set": (  # ld r12, 32544(r11)
        "toc-offset", "little", 0x13D0, "ffff823d 207f8be9 a603897d", 0x1FF00, 0x78, {0x1FE20}, set()),
    "ppc64 big-endian: the same words in the file's byte order": (
        "toc-offset", "big", 0x13D0, "3d82ffff e98c7f20 7d8903a6", 0x1FF00, 0x78, {0x1FE20}, {0x1FE20}),
    # s390x: lgrl r1, slot, the slot 0x1efe halfwords after the instruction; a larl gives the
    # slot's address, loading nothing from it.
    "s390x: lgrl %r1, slot": (
        "pc-relative-halfwords", "big", 0x21A4, "c41800001efe e31010000012", 0x5E48, 0x1B8, {0x5FA0}, {0x5FA0}),
    "s390x: lgrl counts halfwords, not bytes": (
        "pc-relative-halfwords", "big", 0x21A4, "c41800001efe e31010000012", 0x5E48, 0x1B8, {0x21A4 + 0x1EFE}, set()),
    "s390x: larl %r1, slot": (
        "pc-relative-halfwords", "big", 0x1BE6, "c010000021f9", 0x5E48, 0x1B8, {0x5FD8}, set()),
}


class SlotLoadDecoders(unittest.TestCase):
    def test_each_decoder_finds_the_slots_its_machine_s_code_loads(self):
        row = machines.machine(targets.HOST_ARCHITECTURE)
        for name, (decoder, order, code_at, code, got_at, got_size, asked, loaded) in SLOT_LOADS.items():
            with self.subTest(name):
                self.assertIn(decoder, machines.SLOT_LOADS)
                f = code_file(order, code_at, code.replace(" ", ""), got_at, got_size)
                self.assertEqual(slot_loads.loaded_slots(f, row._replace(slot_load=decoder), asked), loaded)


class MachineTable(unittest.TestCase):
    def test_every_linux_architecture_of_the_policy_has_its_machine_row(self):
        policy = {p.architecture for p in platform_tags.policies("linux")}
        self.assertEqual(policy, set(machines.machines()))

    def test_a_bad_row_names_the_file_and_line(self):
        good = ["x86_64", "64", "RELA", "R_X86_64", "6", "7", "8", "pc-relative", "ld-linux-x86-64.so.2",
                "x86_64-linux-gnu", "x86-64", "amd64", "none", "__x86_64__", "little", "0xffffffff", "0x0", "0x1000",
                "x86-64", "-"]
        cases = [
            ("a class neither 32 nor 64", 1, "16", "elf-class must be 32 or 64, not '16'"),
            ("an unknown format", 2, "RELR", "format must be one of REL, RELA, not 'RELR'"),
            ("a type that is no number", 4, "six", "relocation types must be numbers"),
            ("an unknown slot load", 7, "gp-relative", "slot-load must be one of pc-relative, page-offset, got-base"),
            ("an unknown way of binding calls", 12, "lazy", "calls must be one of none, bound-at-load, not 'lazy'"),
            ("no Debian name", 11, "", "every field must be given"),
            ("an unknown byte order", 14, "middle", "byte-order must be one of little, big, not 'middle'"),
            ("an e_flags mask that is no number", 15, "all", "e-flags-mask must be a number (0x for hex), not 'all'"),
            ("e_flags outside their mask", 16, "0x100000000",
             "e-flags 0x100000000 sets bits outside e-flags-mask 0xffffffff"),
            ("a LOAD alignment that is no power of two", 17, "0x1800", "load-align must be a power of two, not 0x1800"),
            ("no instruction-set baseline", 18, "", "every field must be given"),
        ]
        folder = tempfile.mkdtemp(prefix="qorvix-machines-")
        self.addCleanup(shutil.rmtree, folder)
        path = os.path.join(folder, "machines.tsv")
        for what, index, value, words in cases:
            with self.subTest(what):
                with open(path, "w") as f:
                    f.write("# a comment\n" + "\t".join(good[:index] + [value] + good[index + 1:]) + "\n")
                with self.assertRaises(ValueError) as caught:
                    machines.machines(path)
                self.assertIn("machines.tsv:2: " + words, str(caught.exception))


class OtherMachine:
    """The checks on one other architecture's fixtures, built with its cross compiler and
    the deliverables' options of that architecture, and linked without start files as the
    deliverables are."""

    ARCHITECTURE = None
    LDFLAGS = targets.build_options("linux-link")
    # Options of a newer instruction set or tuning than the architecture's own, and the
    # compile-options check's words for each.
    FOREIGN_CODE_GENERATION = ()

    @classmethod
    def setUpClass(cls):
        missing = cross_compiler_missing(cls.ARCHITECTURE)
        if missing:
            testing.missing(missing)
        cls.machine = machines.machine(cls.ARCHITECTURE)
        cls.cflags = CROSS_CFLAGS[cls.ARCHITECTURE]
        cls.folder = tempfile.mkdtemp(prefix="qorvix-inspect-%s-" % cls.ARCHITECTURE)
        cls.baseline = cls.build("baseline", fixture_source(NAMES), cls.cflags, GOOD_LDFLAGS)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    @classmethod
    def build(cls, name, source, cflags, ldflags):
        return build(cls.folder, name, source, cflags, ldflags + cls.LDFLAGS, CROSS_COMPILERS[cls.ARCHITECTURE])

    def own_cflags(self, cflags):
        """A variant's x86-64 options made this architecture's: its own options where the
        variant keeps the x86-64 ones, then what the variant adds."""
        added = [f for f in cflags if f not in GOOD_CFLAGS]
        kept = [f for f in self.cflags if f in cflags or f not in GOOD_CFLAGS]
        return kept + added

    def test_the_file_is_of_the_machine_the_table_names(self):
        f = elf.read(self.baseline)
        self.assertEqual(elf_checks.architecture(f), self.ARCHITECTURE)
        self.assertEqual(f.elf_class, self.machine.elf_class)
        flag = next(s for s in f.symbols if s.name == elf_checks.MAIN_FLAG)
        self.assertEqual([r.type for r in f.relocations if r.symbol == flag.index], [self.machine.glob_dat])

    def test_baseline_passes_every_check(self):
        assert_fails_exactly(self, self.baseline, {}, self.machine.prefix)
        self.assertEqual(elf_checks.hardening_faults(elf.read(self.baseline)), [])

    def test_each_fault_fails_exactly_its_checks(self):
        for name in ON_EVERY_MACHINE:
            source, cflags, ldflags, faults = VARIANTS[name]
            with self.subTest(name):
                assert_fails_exactly(self, self.build(name, source, self.own_cflags(cflags), ldflags), faults,
                                     self.machine.prefix)

    def test_e_flags_and_load_alignment_are_the_machine_rows(self):
        assert_machine_abi_is_held(self, self.baseline, self.folder, self.machine)

    def test_code_for_other_processors_fails_the_compile_check(self):
        self.assertTrue(self.FOREIGN_CODE_GENERATION)
        for options, words in self.FOREIGN_CODE_GENERATION:
            with self.subTest(" ".join(options)):
                library = self.build("foreign " + " ".join(options), fixture_source(NAMES), self.cflags + options,
                                     GOOD_LDFLAGS)
                assert_fails_exactly(self, library, {"compile options": words}, self.machine.prefix)


class Aarch64(OtherMachine, unittest.TestCase):
    ARCHITECTURE = "aarch64"
    # aarch64 keeps the compiler's defaults, so any choice is a fault.
    FOREIGN_CODE_GENERATION = (
        (["-march=armv8.2-a"], "instruction set baseline: wanted the compiler's default, got -march=armv8.2-a"),
        (["-mtune=neoverse-n1"], "tuning: wanted the compiler's default, got -mtune=neoverse-n1"),
    )


class I686(OtherMachine, unittest.TestCase):
    ARCHITECTURE = "i686"
    FOREIGN_CODE_GENERATION = (
        (["-march=pentium4"], "instruction set baseline: wanted -march=i686, got -march=pentium4"),
        (["-mtune=atom"], "tuning: wanted -mtune=generic, got -mtune=atom"),
    )


if __name__ == "__main__":
    unittest.main()
