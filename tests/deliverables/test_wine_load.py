"""One Windows deliverable loaded under Wine by a host program of our own, beside a
stand-in interpreter library that exports exactly that version's names (data as data).

    python3 test_wine_load.py target=windows-3.X      (or target=windows-x86-3.X)

The host checks the entry point and the definition it returns (load_host.c); this test
builds the host and the stand-in with the target's architecture's toolchain, checks the
stand-in's exports, and runs the host (an x86 one in Wine's 32-bit half).
"""

import os
import shutil
import tempfile
import unittest

import pefile

import stand_in
from qorvix_harness import build, testing, toolchains, wine
from qorvix_tools.tables import contract, targets

HERE = os.path.dirname(os.path.abspath(__file__))


class WineLoad(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.target = testing.target()
        cls.folder = tempfile.mkdtemp(prefix="qorvix-wine-load-")
        version = cls.target.version
        architecture = cls.target.architecture
        # Side by side: the host's folder is the first place the loader looks for the
        # deliverable's interpreter library.
        cls.stand_in = toolchains.windows_image(
            cls.folder, cls.target.interpreter_library, [("stand_in.c", stand_in.stub_source(version))],
            link_flags=["-shared", "-Wl,--no-insert-timestamp"], exports=stand_in.exports(version),
            architecture=architecture)
        windows = build.windows_link(architecture)
        cls.host = toolchains.windows_image(
            cls.folder, "load_host.exe", [os.path.join(HERE, "load_host.c")],
            compile_flags=["-std=c11", "-O2", "-municode", "-Wall", "-Wextra", "-Werror", "-Wno-unused-parameter",
                           "-I" + cls.target.include, "-I" + windows["include"],
                           '-DQORVIX_SHORT_NAME="%s"' % contract.texts()["module_short_name"],
                           '-DQORVIX_ENTRY_POINT="%s"' % contract.texts("windows")["entry_point"]],
            link_flags=["-municode"], architecture=architecture)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def test_host_and_stand_in_are_of_the_deliverables_machine(self):
        wanted = pefile.PE(self.target.path, fast_load=True).FILE_HEADER.Machine
        for path in (self.host, self.stand_in):
            with self.subTest(os.path.basename(path)):
                self.assertEqual(pefile.PE(path, fast_load=True).FILE_HEADER.Machine, wanted)

    def test_stand_in_exports_exactly_the_names_table(self):
        image = pefile.PE(self.stand_in)
        exports = {s.name.decode(): s.address for s in image.DIRECTORY_ENTRY_EXPORT.symbols}
        self.assertEqual(sorted(exports), targets.interpreter_names(self.target.version))
        data = set(targets.data_names(self.target.version))
        for name, rva in exports.items():
            section = image.get_section_by_rva(rva)
            executable = bool(section.Characteristics & pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_MEM_EXECUTE"])
            self.assertEqual(executable, name not in data, name)

    def test_host_loads_the_deliverable_and_checks_its_entry_point(self):
        # From the build, and from a folder whose name Wine's ANSI code page cannot spell.
        foreign = os.path.join(self.folder, "\u00fc\u0142\u4e2d")
        os.makedirs(foreign)
        copy = shutil.copy(self.target.path, foreign)
        for label, path in (("the build's", self.target.path), ("a non-ASCII folder's", copy)):
            with self.subTest(label):
                result = wine.run([self.host, path])
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertIn("loading %s\n" % path, result.stdout)
                self.assertIn("all checks passed", result.stdout)
                self.assertNotIn("FAIL", result.stdout)


if __name__ == "__main__":
    testing.main()
