"""The PE checks refuse what they are there to catch.

Each fixture is a small DLL linked like the deliverables (same link flags, same entry
point, an import library from the same export list) that imports every interpreter name
of 3.12, carries the Windows path texts and exports PyInit_test_qorvix, and then breaks
exactly one rule. The baseline must pass every check, and each broken fixture must fail
its own check and no other, so a check that fails for the wrong reason shows up too.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(HERE, "..", "..", "tools")
sys.path.insert(0, TOOLS)
sys.path.insert(0, os.path.join(HERE, "..", "..", "targets", "windows"))

import pefile  # noqa: E402

from qorvix_tools import contract, pe, tables  # noqa: E402
from write_import_def import def_text  # noqa: E402

VERSION = "3.12"
PYD_NAME = tables.deliverable_name(tables.target("windows", VERSION))
INTERPRETER_LIBRARY = tables.interpreter_library(VERSION)
CC = os.environ.get("QORVIX_MINGW_CC", "x86_64-w64-mingw32-gcc")
DLLTOOL = os.environ.get("QORVIX_MINGW_DLLTOOL", "x86_64-w64-mingw32-dlltool")
LINK_FLAGS = os.environ.get("QORVIX_WINDOWS_LINK_FLAGS", "").split()
ENTRY_SOURCE = os.environ.get("QORVIX_WINDOWS_ENTRY_SOURCE", os.path.join(HERE, "..", "..", "targets", "windows", "dll_entry.c"))
FIXTURE_DIR = os.environ.get("QORVIX_FIXTURE_DIR") or tempfile.mkdtemp(prefix="qorvix_pe_fixtures_")

TITLE = {fn: title for title, fn in pe.CHECKS}

TEMPLATE = r"""
%(declarations)s
static const char texts[] = %(texts)s;
static const void *volatile sink;

__declspec(dllexport) const void *PyInit_test_qorvix(void) {
%(uses)s
    return texts;
}
%(extra)s
"""
SLASH_FILE = contract.texts("linux")["module_source_file"]
# The Windows path texts as one C literal of NUL-separated texts.
WINDOWS_TEXTS = '"%s"' % "\\0".join(contract.texts("windows")[k].replace("\\", "\\\\") for k in pe.PATH_TEXTS)

# name: (changes to the baseline, the check that must fail or None)
FIXTURES = {
    "baseline": ({}, None),
    "start-up import from KERNEL32": ({"imports": ["GetTickCount"], "libs": ["-lkernel32"]}, None),
    "second export": ({"extra": "__declspec(dllexport) int qorvix_second_export;"}, pe.check_exports),
    "renamed after linking": ({"rename": "test_qorvix.cp311-win_amd64.pyd"}, pe.check_exports),
    "import from msvcrt.dll": ({"imports": ["_getpid"], "libs": ["-lmsvcrt"]}, pe.check_other_imports),
    "interpreter name missing": ({"drop": ["PyTuple_New"]}, pe.check_interpreter_imports),
    "interpreter name not in the table": ({"more_names": ["PyList_New"]}, pe.check_interpreter_imports),
    "interpreter name by ordinal": ({"more_names": ["PyList_Append @900 NONAME"]}, pe.check_interpreter_imports),
    "slash path text": ({"extra": 'const char slash_text[] = "%s";' % SLASH_FILE}, pe.check_path_texts),
    "no backslash path texts": ({"texts": '"qorvix_nelt"'}, pe.check_path_texts),
    "checkout path": ({"extra": 'const char where[] = "%s/module/entry.cpp";' % tables.ROOT}, pe.check_no_build_paths),
    "time stamp": ({"link": ["-Wl,--insert-timestamp"]}, pe.check_no_timestamps),
    "console subsystem": ({"link": ["-Wl,--subsystem,console"]}, pe.check_image_kind),
    "debug information kept": ({"cflags": ["-g", "-ffile-prefix-map=%s=." % tables.ROOT]}, pe.check_lean),
    "static initialiser": (
        {"extra": "int counter; __attribute__((constructor)) static void at_load(void) { counter = 1; }"},
        pe.check_nothing_runs_at_load),
    "TLS callback": ({"extra": r"""
static void on_thread(void *h, unsigned long reason, void *r) { (void)h; (void)reason; (void)r; }
static void (*const tls_callbacks[])(void *, unsigned long, void *) = {on_thread, 0};
static int tls_index;
const struct { void *start, *end; int *index; const void *callbacks; unsigned zero_fill, flags; }
    _tls_used = {0, 0, &tls_index, tls_callbacks, 0, 0};"""}, pe.check_nothing_runs_at_load),
    "entry point doing work": (
        {"entry": "int qorvix_dll_entry(void *h, unsigned long reason, void *r) { return reason != 3; }"},
        pe.check_nothing_runs_at_load),
}


def run(*command):
    subprocess.run(command, check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


def build_fixture(folder, changes):
    os.makedirs(folder)
    names = [n for n in tables.interpreter_names(VERSION) if n not in changes.get("drop", ())]
    extra_names = changes.get("more_names", [])
    imports = names + [n.split()[0] for n in extra_names] + changes.get("imports", [])
    source = TEMPLATE % {
        "declarations": "\n".join("extern __declspec(dllimport) char %s;" % n for n in imports),
        "uses": "\n".join("    sink = &%s;" % n for n in imports),
        "texts": changes.get("texts", WINDOWS_TEXTS),
        "extra": changes.get("extra", ""),
    }
    with open(os.path.join(folder, "fixture.c"), "w") as f:
        f.write(source)
    definition = os.path.join(folder, "interpreter.def")
    with open(definition, "w") as f:
        f.write(def_text(VERSION) + "".join("    %s\n" % n for n in extra_names))
    entry = ENTRY_SOURCE
    if "entry" in changes:
        entry = os.path.join(folder, "entry.c")
        with open(entry, "w") as f:
            f.write(changes["entry"] + "\n")
    implib = os.path.join(folder, "libinterpreter.a")
    run(DLLTOOL, "--input-def", definition, "--dllname", INTERPRETER_LIBRARY, "--output-lib", implib)
    objects = []
    for src in (os.path.join(folder, "fixture.c"), entry):
        obj = os.path.join(folder, os.path.basename(src) + ".obj")
        run(CC, "-O2", "-fno-stack-protector", "-w", *changes.get("cflags", []), "-c", src, "-o", obj)
        objects.append(obj)
    pyd = os.path.join(folder, PYD_NAME)
    run(CC, *LINK_FLAGS, *changes.get("link", []), "-o", pyd, *objects, implib, *changes.get("libs", []))
    if "rename" in changes:
        renamed = os.path.join(folder, changes["rename"])
        os.rename(pyd, renamed)
        pyd = renamed
    return pyd


def failing(results):
    return {title: problems for title, problems in results if problems}


@unittest.skipUnless(shutil.which(CC) and shutil.which(DLLTOOL) and LINK_FLAGS,
                     "needs the mingw-w64 toolchain and the link flags from the build")
class PeChecksOnFixtures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(FIXTURE_DIR, ignore_errors=True)
        cls.paths = {}
        for index, (name, (changes, _)) in enumerate(FIXTURES.items()):
            cls.paths[name] = build_fixture(os.path.join(FIXTURE_DIR, "f%02d" % index), changes)

    def test_each_fixture_fails_its_own_check_only(self):
        for name, (_, broken_check) in FIXTURES.items():
            with self.subTest(name):
                failed = failing(pe.check(self.paths[name], VERSION))
                expected = {TITLE[broken_check]} if broken_check else set()
                self.assertEqual(set(failed), expected, failed)

    def test_problems_name_what_differs(self):
        cases = [
            ("second export", "qorvix_second_export"),
            ("renamed after linking", PYD_NAME),
            ("import from msvcrt.dll", "msvcrt.dll (_getpid)"),
            ("interpreter name missing", "not imported from python312.dll: PyTuple_New"),
            ("interpreter name not in the table", "not in the names table for 3.12: PyList_New"),
            ("interpreter name by ordinal", "imported by ordinal 900"),
            ("slash path text", SLASH_FILE),
            ("static initialiser", "holds 1 entries"),
            ("TLS callback", "TLS directory"),
            ("entry point doing work", "is not just 'mov eax, 1; ret'"),
            ("debug information kept", "carries debug information: .debug_abbrev"),
        ]
        for name, text in cases:
            with self.subTest(name):
                problems = [p for ps in failing(pe.check(self.paths[name], VERSION)).values() for p in ps]
                self.assertTrue(any(text in p for p in problems), problems)

    def test_inspection_tool_dispatches_pe_files(self):
        tool = os.path.join(TOOLS, "inspect_deliverable.py")
        cases = [("baseline", 0, "PASS  " + TITLE[pe.check_exports]),
                 ("second export", 1, "FAIL  " + TITLE[pe.check_exports])]
        for name, status, line in cases:
            with self.subTest(name):
                out = subprocess.run([sys.executable, tool, self.paths[name]], stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True)
                self.assertEqual(out.returncode, status, out.stdout)
                self.assertIn(line, out.stdout)

    def test_imported_names_are_looked_up_in_libpython(self):
        libraries = [("3.12", os.environ.get("QORVIX_PY312_LIBRARY"), []),
                     ("3.10", os.environ.get("QORVIX_PY310_LIBRARY"), ["Py_Version"])]
        d = pe.open_deliverable(self.paths["baseline"])
        for version, library, undefined in libraries:
            with self.subTest(version):
                if not library:
                    self.skipTest("no CPython %s library configured" % version)
                problems = pe.check_names_in_libpython(d, VERSION, library)
                if undefined:
                    self.assertEqual(len(problems), 1)
                    self.assertTrue(problems[0].endswith(": " + ", ".join(undefined)), problems)
                else:
                    self.assertEqual(problems, [])


class StandInInterpreterLibraries(unittest.TestCase):
    """The load test's stand-in python3X.dll exports exactly the version's names."""

    def test_exports_match_the_names_table(self):
        stubs = [item.split("=", 1) for item in os.environ.get("QORVIX_WINDOWS_STUBS", "").split(",") if item]
        if not stubs:
            self.skipTest("no stand-in libraries configured")
        for version, path in stubs:
            with self.subTest(version):
                image = pefile.PE(path)
                exports = {s.name.decode(): s.address for s in image.DIRECTORY_ENTRY_EXPORT.symbols}
                self.assertEqual(sorted(exports), tables.interpreter_names(version))
                data = set(tables.data_names(version))
                for name, rva in exports.items():
                    section = image.get_section_by_rva(rva)
                    executable = bool(section.Characteristics & pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_MEM_EXECUTE"])
                    self.assertEqual(executable, name not in data, name)


if __name__ == "__main__":
    unittest.main()
