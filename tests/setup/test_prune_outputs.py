"""The output folders after a configure that builds fewer targets than the one before: the
files only the earlier build made are gone, with their build-ID entries; this build's files,
and every file not named like one of the project's outputs, stay."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from qorvix_harness import build

TOOL = os.path.join(build.source_dir(), "tools", "prune_outputs.py")


class PruneOutputs(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="qorvix-prune-")
        self.addCleanup(shutil.rmtree, self.root)
        self.package, self.debug, self.dist = (os.path.join(self.root, d) for d in ("pkg", "debug", "dist"))

    def make(self, *parts):
        path = os.path.join(self.root, *parts)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(path)
        return path

    def debug_file(self, name, build_id):
        path = self.make("debug", name + ".debug")
        link = os.path.join(self.debug, ".build-id", build_id[:2], build_id[2:] + ".debug")
        os.makedirs(os.path.dirname(link), exist_ok=True)
        os.link(path, link)
        return path, link

    def prune(self, *keep):
        return subprocess.run([sys.executable, TOOL, "--package-dir", self.package, "--debug-dir", self.debug,
                               "--dist-dir", self.dist, "--module", "mod", "--package", "pkg", *keep],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True)

    def test_only_the_files_this_build_does_not_make_go(self):
        kept_library = self.make("pkg", "mod.cpython-312-x86_64-linux-gnu.so")
        kept_debug, kept_link = self.debug_file("mod.cpython-312-x86_64-linux-gnu.so", "aa11")
        kept_wheel = self.make("dist", "pkg-1.0-cp312-cp312-linux_x86_64.whl")
        kept_sdist = self.make("dist", "pkg-1.0.tar.gz")
        gone_library = self.make("pkg", "mod.cp37-win_amd64.pyd")
        gone_debug, gone_link = self.debug_file("mod.cp37-win_amd64.pyd", "bb22")
        gone_wheel = self.make("dist", "pkg-1.0-cp37-cp37m-win_amd64.whl")
        gone_sdist = self.make("dist", "pkg-0.9.tar.gz")
        others = [self.make("pkg", "__init__.py"), self.make("dist", "other-1.0-py3-none-any.whl"),
                  self.make("debug", "notes.txt"), self.make("pkg", "helper.so")]

        result = self.prune(kept_library, kept_debug, kept_wheel, kept_sdist)

        self.assertEqual(result.returncode, 0, result.stdout)
        for path in (kept_library, kept_debug, kept_link, kept_wheel, kept_sdist, *others):
            self.assertTrue(os.path.exists(path), path)
        for path in (gone_library, gone_debug, gone_link, gone_wheel, gone_sdist):
            self.assertFalse(os.path.exists(path), path)
            self.assertIn(path, result.stdout)
        self.assertFalse(os.path.exists(os.path.dirname(gone_link)), "empty build-ID folder left")

    def test_missing_output_folders_are_no_error(self):
        result = self.prune()
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(result.stdout, "")


if __name__ == "__main__":
    unittest.main()
