"""A wheel installed into a fresh virtual environment of its own interpreter, offline.

Installs with pip from the file alone, imports the module from a folder outside the checkout
with warnings as errors, asks pip what it installed, uninstalls, and compares site-packages
before and after. A wheel of another version must be refused by pip as unsupported."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import wheel_fixtures as fx
from qorvix_harness import build, child, testing
from qorvix_tools.tables import targets


def isolated_env():
    """No pip configuration, index or find-links of the machine; nothing from the checkout."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("PIP_", "PYTHON", "VIRTUAL_ENV"))}
    # No bytecode either: an interpreter's standard library may live in a shared, read-only
    # place (the cached root of Debian testing's interpreters).
    env.update(PIP_CONFIG_FILE=os.devnull, PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1",
               PIP_NO_INPUT="1", PIP_NO_CACHE_DIR="1", PYTHONDONTWRITEBYTECODE="1")
    return env


def walk(root):
    found = set()
    for folder, dirs, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        found.update(os.path.normpath(os.path.join(rel, n)) for n in dirs + files)
    return found


class InstalledWheelTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Runs in the interpreter of the wheel under test.
        cls.interpreter = sys.executable
        cls.target = build.own()
        cls.wheel = cls.target.wheel
        cls.version = cls.target.version
        cls.tmp = tempfile.mkdtemp(prefix="qorvix-venv-")
        cls.outside = os.path.join(cls.tmp, "elsewhere")  # the working folder of every run
        os.mkdir(cls.outside)
        cls.venv = os.path.join(cls.tmp, "venv")
        cls.env = isolated_env()
        subprocess.run([cls.interpreter, "-m", "venv", cls.venv], check=True, env=cls.env, cwd=cls.outside)
        cls.python = os.path.join(cls.venv, "bin", "python")
        cls.site_packages = cls.ask("import sysconfig; print(sysconfig.get_paths()['platlib'])")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def ask(cls, code):
        out = subprocess.run([cls.python, "-c", code], check=True, capture_output=True, text=True,
                             env=cls.env, cwd=cls.outside).stdout
        return out.strip()

    def run_in_venv(self, *args):
        return subprocess.run([self.python] + list(args), capture_output=True, text=True,
                              env=self.env, cwd=self.outside)

    def pip(self, *args):
        return self.run_in_venv("-m", "pip", *args)

    def test_install_import_show_uninstall(self):
        t = targets.target("linux", self.version)
        library = targets.deliverable_name(t)
        before = walk(self.site_packages)

        result = self.pip("install", "--no-index", "--no-deps", self.wheel)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertRegex(result.stdout, r"Successfully installed qorvix[-_]nelt-%s\b" % re.escape(fx.version()))

        result = self.run_in_venv("-W", "error", "-c", child.IMPORT_PROBE)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertEqual(child.result(result), {"file": os.path.join(self.site_packages, "qorvix_nelt", library),
                                                "test": {}, "registered": True})

        result = self.pip("show", "-f", "qorvix_nelt")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("Version: " + fx.version(), result.stdout.splitlines())
        files = [line.strip() for line in result.stdout.splitlines() if line.startswith("  ")]
        self.assertIn("qorvix_nelt/" + library, files)
        self.assertIn("qorvix_nelt/__init__.py", files)

        result = self.pip("uninstall", "-y", "qorvix_nelt")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(walk(self.site_packages) - before), [], "left behind by uninstall")
        self.assertEqual(sorted(before - walk(self.site_packages)), [], "removed by uninstall")

    def test_wheel_of_another_version_is_unsupported(self):
        # The Linux wheel before this one in the table (the last one, for the first).
        linux = build.deliverables("linux")
        if len(linux) < 2:
            testing.missing("no other version's wheel was built: one Linux interpreter was found")
        foreign = linux[linux.index(self.target) - 1].wheel
        before = walk(self.site_packages)
        result = self.pip("install", "--no-index", "--no-deps", foreign)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("%s is not a supported wheel on this platform" % os.path.basename(foreign), result.stderr)
        self.assertEqual(walk(self.site_packages), before)


if __name__ == "__main__":
    unittest.main()
