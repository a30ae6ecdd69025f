"""The output folders after a configure: the pruning tool removes the files of targets no
build makes, with their build-ID entries, and keeps this build's files and every file not
named like one of the project's outputs; a narrowed configure keeps the other targets'
files, and only a full one prunes, naming each file it removed."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from qorvix_harness import build
from qorvix_tools.packaging import metadata
from qorvix_tools.tables import targets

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


class ConfigurePrunes(unittest.TestCase):
    """The configure step in a scratch folder whose output root holds a file of another target
    of the table (linux-3.13) and one of a target no row makes any more (CPython 3.99)."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="qorvix-prune-configure-")
        self.addCleanup(shutil.rmtree, self.root)
        self.out = os.path.join(self.root, "out")
        other = targets.by_id("linux-3.13")
        self.other = [os.path.join(self.out, metadata.PACKAGE, targets.deliverable_name(other)),
                      os.path.join(self.out, "dist", metadata.wheel_name(other, metadata.project_version()))]
        self.gone = [os.path.join(self.out, metadata.PACKAGE, "test_qorvix.cpython-399-x86_64-linux-gnu.so"),
                     os.path.join(self.out, "dist", "%s-%s-cp399-cp399-linux_x86_64.whl"
                                  % (metadata.DIST_NAME, metadata.project_version()))]
        for path in self.other + self.gone:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write("made by an earlier build")

    def configure(self, only):
        environ = {k: v for k, v in os.environ.items() if k not in ("QORVIX_ONLY_TARGETS", "QORVIX_PYTHONS")}
        result = subprocess.run(["cmake", "-S", build.source_dir(), "-B", os.path.join(self.root, "build"), "-G",
                                 "Ninja", "-DBUILD_TESTING=OFF", "-DQORVIX_OUTPUT_ROOT=" + self.out,
                                 "-DQORVIX_ONLY_TARGETS=" + only], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                universal_newlines=True, env=environ, timeout=240)
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        return result.stdout

    def test_a_narrowed_configure_keeps_them_and_a_full_one_prunes_what_no_target_makes(self):
        output = self.configure("linux-3.12")
        for path in self.other + self.gone:
            self.assertTrue(os.path.exists(path), path)
        self.assertIn("Outputs kept: this build is narrowed", output)
        self.assertNotIn("removed ", output)

        output = self.configure("")
        for path in self.other:
            self.assertTrue(os.path.exists(path), path)
        for path in self.gone:
            self.assertFalse(os.path.exists(path), path)
            self.assertIn("removed %s: no target of this build makes it" % path, output)
        self.assertIn("Pruned 2 files of an earlier build that no target of this one makes", output)


if __name__ == "__main__":
    unittest.main()
