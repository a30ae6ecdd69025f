"""The source distribution in dist/, built by pip in a fresh virtual environment of the
interpreter under test (one of this machine's, or another architecture's with architecture=
on the command line, whose build runs this machine's CMake and cross compiler): installed,
it imports the deliverable the build made; built as a wheel in that environment, it is the
very wheel in dist/. The environment's path holds a blank, as a user's folder may: the
build hands the interpreter's path to CMake whole."""

import os
import shutil
import tempfile
import unittest

import build_fixtures as fx
from qorvix_harness import build, child, testing
from qorvix_tools.tables import targets


class SdistInstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="qorvix-sdist-install-")
        cls.venv = os.path.join(cls.folder, "v env")
        made = fx.run(fx.test_python(), "-m", "venv", cls.venv)
        if made.returncode != 0:
            shutil.rmtree(cls.folder, ignore_errors=True)
            raise RuntimeError("making the virtual environment failed:\n" + made.stdout)
        cls.python = os.path.join(cls.venv, "bin", "python")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_installs_and_imports_from_the_sdist(self):
        installed = fx.run(self.python, "-m", "pip", "install", "--no-index", fx.dist_sdist())
        self.assertEqual(installed.returncode, 0, installed.stdout[-4000:])

        # From a folder of its own, so that the checkout's package cannot be the one found.
        probe = fx.run(self.python, "-c", child.IMPORT_PROBE, cwd=self.folder)
        found = child.result(probe)
        self.assertEqual((found["test"], found["registered"]), ({}, True))
        where = found["file"]
        name = targets.deliverable_name(fx.test_target())
        self.assertEqual(os.path.basename(where), name)
        self.assertTrue(where.startswith(self.venv + os.sep), where)
        self.assertTrue(fx.read(where) == fx.read(os.path.join(build.package_dir(), name)),
                        "the deliverable built from the sdist differs from the build's")

    def test_the_sdist_builds_the_wheel_in_dist(self):
        out = os.path.join(self.folder, "wheels")
        built = fx.run(self.python, "-m", "pip", "wheel", "--no-index", "--no-deps", "--no-build-isolation",
                       "-w", out, fx.dist_sdist())
        self.assertEqual(built.returncode, 0, built.stdout[-4000:])
        expected = fx.dist_wheel(fx.test_version(), fx.test_architecture())
        self.assertEqual(os.listdir(out), [os.path.basename(expected)])
        self.assertTrue(fx.read(os.path.join(out, os.path.basename(expected))) == fx.read(expected),
                        "the wheel pip built from the sdist differs from %s" % expected)


if __name__ == "__main__":
    testing.main()
