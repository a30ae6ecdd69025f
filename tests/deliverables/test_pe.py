"""The PE checks refuse what they are there to catch.

Each fixture (pe_fixtures) breaks exactly one rule. The baseline must pass every check,
and each broken fixture must fail its own check and no other, so a check that fails for
the wrong reason shows up too. The fixtures are made for every Windows architecture the
build makes deliverables of, with its toolchain and link options; a fixture that breaks a
rule only some machines have (a row of targets/windows_machines.tsv) is made for those.
"""

import os
import shutil
import tempfile
import unittest

from pe_fixtures import (INTERPRETER_LIBRARY, VERSION, as_the_other_kind_of_machine, build_fixture, interpreter_libraries,
                         of_an_unknown_machine,
                         other_name, pyd_name, with_padding_relocations_only, without_base_relocations, without_no_seh)
from qorvix_harness import build, testing, toolchains
from qorvix_harness.checks import failed as failing
from qorvix_tools import paths
from qorvix_tools.tables import contract, targets, windows_machines
from qorvix_tools.binary import pe
from qorvix_tools.inspect import pe_checks

TITLE = {fn: title for title, fn in pe_checks.CHECKS}
SLASH_FILE = contract.texts("linux")["module_source_file"]

# Interpreter names some deliverable uses that CPython added after 3.10, and the version
# that added each.
ADDED_IN = {"Py_Version": "3.11", "PyThreadState_GetUnchecked": "3.13"}


def _requires(name):
    """Whether a machine's row makes every deliverable carry the DllCharacteristics bit name."""
    return lambda machine: name in dict(machine.characteristics)


def _entry_is_decorated(machine):
    """Whether the machine's entry symbol is not the function's plain name (x86's __stdcall one)."""
    return "-Wl,-e," + ENTRY_FUNCTION not in build.windows_link(machine.architecture)["link_flags"]


ENTRY_FUNCTION = "qorvix_dll_entry"
# The fixture's file name after linking, for each architecture: another deliverable's.
RENAMED = "another deliverable's name"

# name: (changes to the baseline, the check that must fail, a tuple of those that must, or
# None[, the machines it is made for, a predicate on their row: every machine when left out])
FIXTURES = {
    "baseline": ({}, None),
    # Declared as kernel32 declares it: on x86 its symbol is the __stdcall one, GetTickCount@0.
    "start-up import from KERNEL32": (
        {"extra": "__declspec(dllimport) unsigned long __attribute__((stdcall)) GetTickCount(void);\n"
                  "const void *qorvix_tick(void) { return (const void *)&GetTickCount; }", "libs": ["-lkernel32"]},
        None),
    "second export": ({"extra": "__declspec(dllexport) int qorvix_second_export;"}, pe_checks.check_exports),
    "renamed after linking": ({"rename": RENAMED}, pe_checks.check_exports),
    "import from msvcrt.dll": ({"imports": ["_getpid"], "libs": ["-lmsvcrt"]}, pe_checks.check_other_imports),
    "interpreter name missing": ({"drop": ["PyTuple_New"]}, pe_checks.check_interpreter_imports),
    "interpreter name not in the table": ({"more_names": ["PyList_New"]}, pe_checks.check_interpreter_imports),
    "interpreter name by ordinal": ({"more_names": ["PyList_Append @900 NONAME"]}, pe_checks.check_interpreter_imports),
    "slash path text": ({"extra": 'const char slash_text[] = "%s";' % SLASH_FILE}, pe_checks.check_path_texts),
    "no backslash path texts": ({"texts": '"qorvix_nelt"'}, pe_checks.check_path_texts),
    "checkout path": ({"extra": 'const char where[] = "%s/module/entry.cpp";' % paths.ROOT},
                      pe_checks.check_no_build_paths),
    "time stamp": ({"link": ["-Wl,--insert-timestamp"]}, pe_checks.check_no_timestamps),
    "console subsystem": ({"link": ["-Wl,--subsystem,console"]}, pe_checks.check_image_kind),
    "debug information kept": ({"cflags": ["-g", "-ffile-prefix-map=%s=." % paths.ROOT]}, pe_checks.check_lean),
    "static initialiser": (
        {"extra": "int counter; __attribute__((constructor)) static void at_load(void) { counter = 1; }"},
        pe_checks.check_nothing_runs_at_load),
    "TLS callback": ({"extra": r"""
static void on_thread(void *h, unsigned long reason, void *r) { (void)h; (void)reason; (void)r; }
static void (*const tls_callbacks[])(void *, unsigned long, void *) = {on_thread, 0};
static int tls_index;
const struct { void *start, *end; int *index; const void *callbacks; unsigned zero_fill, flags; }
    _tls_used = {0, 0, &tls_index, tls_callbacks, 0, 0};"""}, pe_checks.check_nothing_runs_at_load),
    "entry point doing work": (
        {"entry": "__attribute__((stdcall)) int %s(void *h, unsigned long reason, void *r) { return reason != 3; }"
                  % ENTRY_FUNCTION},
        pe_checks.check_nothing_runs_at_load),
    # x86's linker takes the entry point by its decorated symbol; given the plain name it
    # finds none and leaves AddressOfEntryPoint at 0, with only a warning.
    "entry point by its plain name": ({"link": ["-Wl,-e," + ENTRY_FUNCTION]}, pe_checks.check_nothing_runs_at_load,
                                      _entry_is_decorated),
    "machine no table knows": ({"patch": of_an_unknown_machine}, pe_checks.check_image_kind),
    # Judged by the other machine's row: its image kind, its entry code and its DllCharacteristics.
    "the other kind of machine": ({"patch": as_the_other_kind_of_machine},
                                  (pe_checks.check_image_kind, pe_checks.check_nothing_runs_at_load,
                                   pe_checks.check_dll_characteristics)),
    # The loader's protections, which mingw's linker gives by default.
    "fixed base": ({"link": ["-Wl,--disable-dynamicbase"]}, pe_checks.check_dll_characteristics),
    "data executable": ({"link": ["-Wl,--disable-nxcompat"]}, pe_checks.check_dll_characteristics),
    "low addresses only": ({"link": ["-Wl,--disable-high-entropy-va"]}, pe_checks.check_dll_characteristics,
                           _requires("HIGH_ENTROPY_VA")),
    "exception handlers allowed": ({"patch": without_no_seh}, pe_checks.check_dll_characteristics, _requires("NO_SEH")),
    "no base relocations": ({"patch": without_base_relocations}, pe_checks.check_base_relocations),
    "padding relocations only": ({"patch": with_padding_relocations_only}, pe_checks.check_base_relocations),
    "writable code": ({"extra": r'__asm__(".section .wx,\"wx\"\n.byte 0xc3\n.text");'}, pe_checks.check_no_writable_code),
}


def fixtures_of(architecture):
    """{name: (changes, broken check)} of the fixtures made for the architecture."""
    machine = windows_machines.windows_machine(architecture)
    found = {}
    for name, (changes, broken_check, *made_for) in FIXTURES.items():
        if not made_for or made_for[0](machine):
            if changes.get("rename") == RENAMED:
                changes = dict(changes, rename=other_name(architecture))
            found[name] = (changes, broken_check)
    return found


@testing.needs(toolchains.cross_tools_present(), "the mingw-w64 toolchain (apt-get install -y gcc-mingw-w64-x86-64)")
class PeChecksOnFixtures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="qorvix-pe-fixtures-")
        # {architecture: {name: path}}, of each Windows architecture the build makes.
        cls.paths = {}
        cls.architectures = build.windows_architectures()
        for architecture in cls.architectures:
            made = cls.paths[architecture] = {}
            for index, (name, (changes, _)) in enumerate(fixtures_of(architecture).items()):
                made[name] = build_fixture(os.path.join(cls.folder, architecture, "f%02d" % index), changes,
                                           architecture)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def test_each_fixture_fails_its_own_check_only(self):
        for architecture in self.architectures:
            for name, (_, broken_check) in fixtures_of(architecture).items():
                with self.subTest(architecture=architecture, fixture=name):
                    failed = failing(pe_checks.check(pe.read(self.paths[architecture][name]), VERSION))
                    broken = broken_check if isinstance(broken_check, tuple) else (broken_check,) if broken_check else ()
                    expected = {TITLE[check] for check in broken}
                    self.assertEqual(set(failed), expected, failed)

    def test_each_machine_is_read_as_its_row_says(self):
        # The baseline of each architecture is its own machine's image kind, and nothing
        # of one machine's row passes for another's.
        for architecture in self.architectures:
            with self.subTest(architecture):
                f = pe.read(self.paths[architecture]["baseline"])
                self.assertEqual(pe_checks.architecture(f), architecture)
                self.assertEqual(f.magic, windows_machines.windows_machine(architecture).magic)
                body = windows_machines.windows_machine(architecture).entry_body
                self.assertEqual(pe.bytes_at(f, f.entry_point, len(body)), body)

    def test_problems_name_what_differs(self):
        for architecture in self.architectures:
            machine = windows_machines.windows_machine(architecture)
            made = self.paths[architecture]
            cases = [(name, text) for name, text in self.cases(architecture, machine) if name in made]
            for name, text in cases:
                with self.subTest(architecture=architecture, fixture=name):
                    problems = [p for ps in failing(pe_checks.check(pe.read(made[name]), VERSION)).values() for p in ps]
                    self.assertTrue(any(text in p for p in problems), problems)

    @staticmethod
    def cases(architecture, machine):
        return [
            ("second export", "qorvix_second_export"),
            ("renamed after linking", pyd_name(architecture)),
            ("import from msvcrt.dll", "msvcrt.dll (_getpid)"),
            ("interpreter name missing", "not imported from %s: PyTuple_New" % INTERPRETER_LIBRARY),
            ("interpreter name not in the table", "not in the names table for %s: PyList_New" % VERSION),
            ("interpreter name by ordinal", "imported by ordinal 900"),
            ("slash path text", SLASH_FILE),
            ("static initialiser", "holds 1 entries"),
            ("TLS callback", "TLS directory"),
            ("entry point doing work", "is not just '%s'" % machine.entry_text),
            ("entry point by its plain name", "has no entry point"),
            ("machine no table knows", "machine IMAGE_FILE_MACHINE_ARM64 (0xaa64) is none that"),
            ("the other kind of machine", "optional header magic 0x%x, but " % machine.magic),
            ("debug information kept", "carries debug information: .debug_abbrev"),
            ("fixed base", "lacks DYNAMIC_BASE"),
            ("data executable", "lacks NX_COMPAT"),
            ("low addresses only", "lacks HIGH_ENTROPY_VA"),
            ("exception handlers allowed", "lacks NO_SEH"),
            ("no base relocations", "no base relocation directory"),
            ("padding relocations only", "relocates nothing"),
            ("writable code", "section .wx is both writable and executable"),
        ]

    def test_imported_names_are_looked_up_in_libpython(self):
        # The fixture's own version's library defines every name it imports; an older
        # library lacks those that CPython added since.
        older = "3.10"
        libraries = [(VERSION, []),
                     (older, sorted(n for n in targets.interpreter_names(VERSION)
                                    if targets.version_key(ADDED_IN.get(n, older)) > targets.version_key(older)))]
        d = pe.read(self.paths[targets.HOST_ARCHITECTURE]["baseline"])
        for version, undefined in libraries:
            with self.subTest(version):
                library = interpreter_libraries().get(version)
                if not library:
                    testing.missing("no CPython %s interpreter library was found" % version)
                problems = pe_checks.check_names_in_libpython(d, VERSION, pe_checks.read_reference(library))
                if undefined:
                    self.assertEqual(len(problems), 1)
                    self.assertTrue(problems[0].endswith(": " + ", ".join(undefined)), problems)
                else:
                    self.assertEqual(problems, [])

    def test_a_library_of_another_version_is_refused(self):
        # Each interpreter library found names its version in its SONAME; only the fixture's
        # own version's is taken as the reference.
        libraries = interpreter_libraries()
        if set(libraries) <= {VERSION}:
            testing.missing("no interpreter library of another version than %s was found" % VERSION)
        for version, library in sorted(libraries.items()):
            with self.subTest(version):
                reference = pe_checks.read_reference(library)
                self.assertEqual(pe_checks.libpython_version(reference), version)
                if version == VERSION:
                    pe_checks.require_reference(reference, VERSION)
                    self.assertEqual(failing(pe_checks.check(pe.read(self.paths[targets.HOST_ARCHITECTURE]["baseline"]),
                                                             VERSION, reference)), {})
                    continue
                with self.assertRaises(pe_checks.WrongReference) as caught:
                    pe_checks.require_reference(reference, VERSION)
                self.assertIn("interpreter library of CPython %s, not of %s" % (version, VERSION), str(caught.exception))


if __name__ == "__main__":
    unittest.main()
