"""Debug information: shipped apart from every built deliverable, in the debug folder, and
paired with the shipped file by its debug link and, on Linux, its build ID."""

import io
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zlib

from elftools.elf.elffile import ELFFile

from qorvix_harness import build, toolchains
from qorvix_tools.tables import contract, targets
from qorvix_tools.binary import debug_files, elf, pe

SPLIT = os.path.join(build.source_dir(), "tools", "split_debug.py")
OBJCOPY = build.tool("objcopy")
# One function of each slot, by the name the symbol table gives it (mangled).
SLOT_FUNCTIONS = ("__pyx_pymod_create", contract.texts()["exec_slot_function"])


def read(path):
    with open(path, "rb") as f:
        return f.read()


def opened_elf(path):
    # A debug file's dynamic sections are empty placeholders, so not the deliverables' reader here.
    with open(path, "rb") as f:
        return ELFFile(io.BytesIO(f.read()))


def link_of(path, platform):
    return (elf if platform == "linux" else pe).read(path).debug_link


def section_names(path, platform):
    return [s.name for s in (elf if platform == "linux" else pe).read(path).sections]


class BuiltDebugFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.package_dir = build.package_dir()
        cls.debug_dir = build.debug_dir()
        cls.targets = [targets.by_id(d.id) for d in build.deliverables(architecture=None)]

    def test_each_deliverable_links_to_its_debug_file(self):
        for t in self.targets:
            name = targets.deliverable_name(t)
            with self.subTest(name):
                library = os.path.join(self.package_dir, name)
                debug_file = os.path.join(self.debug_dir, name + ".debug")
                self.assertEqual(debug_files.debug_sections(section_names(library, t.platform)), [])
                self.assertEqual(link_of(library, t.platform), (name + ".debug", zlib.crc32(read(debug_file))))
                kept = section_names(debug_file, t.platform)
                self.assertIn(".debug_info", kept)
                self.assertIn(".debug_line", kept)

    def test_linux_debug_files_share_the_build_id_and_name_the_slots(self):
        for t in self.targets:
            if t.platform != "linux":
                continue
            name = targets.deliverable_name(t)
            with self.subTest(name):
                library = os.path.join(self.package_dir, name)
                debug_file = os.path.join(self.debug_dir, name + ".debug")
                build_id = elf.build_id_of(library)
                self.assertRegex(build_id or "", r"^[0-9a-f]{40}$")
                self.assertEqual(elf.build_id_of(debug_file), build_id)
                by_id = os.path.join(self.debug_dir, ".build-id", build_id[:2], build_id[2:] + ".debug")
                self.assertTrue(os.path.samefile(by_id, debug_file), by_id)
                symbols = [s.name for s in opened_elf(debug_file).get_section_by_name(".symtab").iter_symbols()]
                for function in SLOT_FUNCTIONS:
                    self.assertTrue(any(function in s for s in symbols), function)
                self.assertIsNone(elf.read(library).function_names)

    def test_debug_folder_holds_only_the_built_deliverables_files(self):
        names = {targets.deliverable_name(t) + ".debug" for t in self.targets}
        present = {n for n in os.listdir(self.debug_dir) if not n.startswith(".")}
        self.assertEqual(present, names)
        linux = {elf.build_id_of(os.path.join(self.package_dir, targets.deliverable_name(t)))
                 for t in self.targets if t.platform == "linux"}
        by_id = {os.path.basename(folder) + n[:-len(".debug")]
                 for folder, _, files in os.walk(os.path.join(self.debug_dir, ".build-id")) for n in files}
        self.assertEqual(by_id, linux)


class SplitTool(unittest.TestCase):
    """The split itself, on small libraries: in place, and no stale build-ID entry after a relink."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="qorvix-split-")
        self.addCleanup(shutil.rmtree, self.folder)
        self.library = os.path.join(self.folder, "lib", "probe.so")
        self.debug_dir = os.path.join(self.folder, "debug")
        os.makedirs(os.path.dirname(self.library))

    def link_and_split(self, body):
        toolchains.shared_object(os.path.dirname(self.library), os.path.basename(self.library),
                                 "int probe_value(void) { return %s; }\n" % body, cflags=["-fPIC", "-g", "-O2"],
                                 ldflags=["-Wl,--build-id=sha1"])
        subprocess.run([sys.executable, SPLIT, "--objcopy", OBJCOPY, "--debug-dir", self.debug_dir,
                        self.library], check=True)
        return elf.build_id_of(self.library)

    def entries(self):
        return sorted(os.path.relpath(os.path.join(d, n), self.debug_dir)
                      for d, _, files in os.walk(self.debug_dir) for n in files)

    def test_relinking_replaces_the_build_id_entry(self):
        first = self.link_and_split("1")
        second = self.link_and_split("2")
        self.assertNotEqual(first, second)
        self.assertEqual(self.entries(), sorted([os.path.join(".build-id", second[:2], second[2:] + ".debug"),
                                                 "probe.so.debug"]))
        self.assertEqual(debug_files.debug_sections(section_names(self.library, "linux")), [])
        self.assertEqual(elf.build_id_of(os.path.join(self.debug_dir, "probe.so.debug")), second)

    def test_a_failing_objcopy_is_reported_with_the_file(self):
        with open(self.library, "w") as f:
            f.write("not an object file\n")
        out = subprocess.run([sys.executable, SPLIT, "--objcopy", OBJCOPY, "--debug-dir", self.debug_dir,
                              self.library], capture_output=True, text=True)
        self.assertEqual(out.returncode, 1)
        self.assertIn("split_debug: %s:" % self.library, out.stderr)


if __name__ == "__main__":
    unittest.main()
