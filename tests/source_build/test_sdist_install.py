"""The source distribution in dist/, installed by pip into a fresh virtual environment of the
interpreter under test: it builds, installs the deliverable the build made, and imports."""

import os
import shutil
import tempfile
import unittest

import build_fixtures as fx
from qorvix_harness import build, child, testing
from qorvix_tools.tables import targets


class SdistInstallTest(unittest.TestCase):
    def test_installs_and_imports_from_the_sdist(self):
        python = fx.test_python()
        version = fx.test_version()
        folder = tempfile.mkdtemp(prefix="qorvix-sdist-install-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        venv = os.path.join(folder, "venv")
        made = fx.run(python, "-m", "venv", venv)
        self.assertEqual(made.returncode, 0, made.stdout)
        venv_python = os.path.join(venv, "bin", "python")
        installed = fx.run(venv_python, "-m", "pip", "install", "--no-index", fx.dist_sdist())
        self.assertEqual(installed.returncode, 0, installed.stdout[-4000:])

        # From a folder of its own, so that the checkout's package cannot be the one found.
        probe = fx.run(venv_python, "-c", child.IMPORT_PROBE, cwd=folder)
        found = child.result(probe)
        self.assertEqual((found["test"], found["registered"]), ({}, True))
        where = found["file"]
        name = targets.deliverable_name(targets.target("linux", version))
        self.assertEqual(os.path.basename(where), name)
        self.assertTrue(where.startswith(venv + os.sep), where)
        self.assertTrue(fx.read(where) == fx.read(os.path.join(build.package_dir(), name)),
                        "the deliverable built from the sdist differs from the build's")


if __name__ == "__main__":
    testing.main()
