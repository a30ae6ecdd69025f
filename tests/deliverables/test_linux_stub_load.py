"""A Linux deliverable loaded by a host program of our own beside a stand-in interpreter
library that defines exactly that version's names, for an architecture whose interpreters
cannot run here; host and stand-in are built with the architecture's compiler and run
through its emulator prefix (none for the build machine's own architecture).

    python3 test_linux_stub_load.py arch=aarch64 version=3.12 cc=aarch64-linux-gnu-gcc \\
        include='DIR;...' emulator='qemu-aarch64-static;-cpu;max,pauth-impdef=on;-L;/usr/aarch64-linux-gnu' \\
        deliverable=PATH

include and emulator are CMake lists. The host checks the load, the entry point and the
definition it returns (linux_load_host.c); this test builds the host and the stand-in,
checks what they are, and runs the host on the deliverable and on small fixtures that
each carry one fault the host must report (stub_load_fixtures.py).
"""

import os
import re
import shutil
import tempfile
import unittest

from elftools.elf.elffile import ELFFile

import linux_stand_in
import stub_load_fixtures
from qorvix_harness import foreign, testing, toolchains
from qorvix_tools.policy import platform_tags
from qorvix_tools.tables import contract, targets

HERE = os.path.dirname(os.path.abspath(__file__))
FAIL_LINE = re.compile(r"^FAIL  (.*)$", re.MULTILINE)


def defined_dynamic_names(path):
    """{name: section holding it} of every name the library's dynamic symbol table defines."""
    with open(path, "rb") as f:
        elf = ELFFile(f)
        table = elf.get_section_by_name(".dynsym")
        found = {}
        for symbol in table.iter_symbols():
            if symbol.name and symbol["st_shndx"] != "SHN_UNDEF":
                found[symbol.name] = elf.get_section(symbol["st_shndx"]).name
        return found


def architecture_of(path):
    with open(path, "rb") as f:
        return platform_tags.architecture_of("linux", ELFFile(f).header["e_machine"])


class LinuxStubLoad(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.arch = testing.setting("arch")
        cls.version = testing.setting("version")
        cls.cc = testing.setting("cc")
        cls.emulator = foreign.cmake_list(testing.setting("emulator"))
        include = ["-I" + d for d in foreign.cmake_list(testing.setting("include"))]
        cls.folder = tempfile.mkdtemp(prefix="qorvix-linux-load-%s-" % cls.arch)
        cls.stand_in = toolchains.shared_object(
            cls.folder, "stand_in.so", linux_stand_in.stub_source(cls.version),
            cflags=["-fPIC"] + list(linux_stand_in.LINK_FLAGS), compiler=cls.cc)
        cls.host = toolchains.linux_program(
            cls.folder, "linux_load_host", os.path.join(HERE, "linux_load_host.c"), cls.cc,
            cflags=["-std=c11", "-O2", "-Wall", "-Wextra", "-Werror", "-Wno-unused-parameter"] + include
            + ['-DQORVIX_SHORT_NAME="%s"' % contract.texts()["module_short_name"],
               '-DQORVIX_ENTRY_POINT="%s"' % contract.texts("linux")["entry_point"]],
            ldflags=["-rdynamic", "-ldl"])
        cls.fixtures = {}
        for fixture in stub_load_fixtures.FIXTURES:
            cls.fixtures[fixture.name] = toolchains.shared_object(
                cls.folder, stub_load_fixtures.file_name(fixture), stub_load_fixtures.source(fixture),
                cflags=["-fPIC", "-nostartfiles"] + include, compiler=cls.cc)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def load(self, path):
        result = foreign.run(self.emulator, self.host, [self.stand_in, path])
        self.assertIn("CPython %s layout, loading %s\n" % (self.version, path), result.stdout, result.stderr)
        return result

    def test_host_and_stand_in_are_built_for_the_architecture(self):
        for path in (self.host, self.stand_in):
            with self.subTest(os.path.basename(path)):
                self.assertEqual(architecture_of(path), self.arch)

    def test_stand_in_defines_exactly_the_names_table(self):
        defined = defined_dynamic_names(self.stand_in)
        self.assertEqual(sorted(defined), targets.interpreter_names(self.version))
        data = set(targets.data_names(self.version))
        for name, section in defined.items():
            self.assertEqual(section, ".bss" if name in data else ".text", name)

    def test_absent_names_are_not_in_the_version_list(self):
        # The fixtures that must not load rely on this.
        names = targets.interpreter_names(self.version)
        for name in (stub_load_fixtures.ABSENT_FUNCTION, stub_load_fixtures.ABSENT_DATUM):
            with self.subTest(name):
                self.assertNotIn(name, names)

    def test_deliverable_loads_and_passes_every_check(self):
        path = testing.setting("deliverable")
        self.assertEqual(architecture_of(path), self.arch)
        result = self.load(path)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(FAIL_LINE.findall(result.stdout), [])
        self.assertIn("call 1: PyModuleDef_Init\n", result.stdout)
        self.assertIn("all checks passed", result.stdout)

    def test_host_reports_each_fixture_fault(self):
        for fixture in stub_load_fixtures.FIXTURES:
            with self.subTest(fixture.name):
                result = self.load(self.fixtures[fixture.name])
                self.assertEqual(FAIL_LINE.findall(result.stdout), fixture.failures, result.stdout)
                self.assertEqual(result.returncode, 1 if fixture.failures else 0, result.stdout + result.stderr)
                self.assertIn("%d checks failed" % len(fixture.failures) if fixture.failures else "all checks passed",
                              result.stdout)
                if fixture.load_error:
                    self.assertRegex(result.stdout, r"\n      dlopen: .*%s" % re.escape(fixture.load_error))
                else:
                    self.assertIn("the deliverable loads\n", result.stdout)

    def test_host_lists_the_calls_it_saw(self):
        for name, calls in (("another call", "      call 1: PyDict_New\n      call 2: PyModuleDef_Init\n"),
                            ("call at load", "the interpreter\n      at load, call 1: PyDict_New\nPASS  ")):
            with self.subTest(name):
                self.assertIn(calls, self.load(self.fixtures[name]).stdout)


if __name__ == "__main__":
    testing.main()
