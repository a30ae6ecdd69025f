"""A wheel installed into a fresh virtual environment of its own interpreter, offline.

Runs inside the interpreter under test: one of this machine's, or another architecture's
(target=linux-aarch64-3.13 on the command line; an aarch64 one runs under its emulator).
Installs with pip from dist/ by the project's name, imports the module from a folder outside
the checkout with warnings as errors, asks pip what it installed, uninstalls, and compares
site-packages before and after. pip's own tags of the interpreter take the wheel's tags and
none below the oldest C library they name; a wheel of another version, of another
architecture, or tagged below that floor is refused by pip as unsupported."""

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
        cls.target = testing.target()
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
        t = targets.by_id(self.target.id)
        library = targets.deliverable_name(t)
        before = walk(self.site_packages)

        # pip picks the wheel of this interpreter among all of dist/ by itself.
        result = self.pip("install", "--no-index", "--no-deps", "--find-links", os.path.dirname(self.wheel),
                          "qorvix_nelt")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn(os.path.basename(self.wheel), result.stdout)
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

    def other_wheels(self):
        """{what: wheel} of the wheels this interpreter must refuse that the build made: the
        same architecture's before this one in the table (the last one, for the first), and
        the same version's of the next architecture of the table."""
        found = {}
        same_architecture = build.deliverables("linux", architecture=self.target.architecture)
        if len(same_architecture) > 1:
            found["another version"] = same_architecture[same_architecture.index(self.target) - 1].wheel
        same_version = [d for d in build.deliverables("linux", architecture=None) if d.version == self.version]
        if len(same_version) > 1:
            found["another architecture"] = same_version[(same_version.index(self.target) + 1) % len(same_version)].wheel
        return found

    def assertRefused(self, wheel):
        before = walk(self.site_packages)
        result = self.pip("install", "--no-index", "--no-deps", wheel)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("%s is not a supported wheel on this platform" % os.path.basename(wheel), result.stderr)
        self.assertEqual(walk(self.site_packages), before)

    def test_wheels_of_another_version_or_architecture_are_unsupported(self):
        wheels = self.other_wheels()
        for what in ("another version", "another architecture"):
            with self.subTest(what):
                if what not in wheels:
                    testing.missing("no wheel of %s was built: the build is narrowed" % what)
                self.assertRefused(wheels[what])

    def test_pip_takes_the_tags_of_the_row_and_none_below_its_floor(self):
        supported = set(self.ask("from pip._vendor.packaging import tags\n"
                                 "print(' '.join(str(t) for t in tags.sys_tags()))").split())
        below = below_floor(self.target)
        for tag in self.target.wheel_tags:
            with self.subTest(tag):
                self.assertIn(tag, supported)
        with self.subTest(below):
            self.assertNotIn(below, supported)
            # pip refuses a file of that tag, whatever it holds.
            renamed = os.path.join(self.tmp, "qorvix_nelt-%s-%s.whl" % (fx.version(), below))
            shutil.copyfile(self.wheel, renamed)
            self.assertRefused(renamed)


def below_floor(deliverable):
    """The tag one C library release below the oldest glibc that the row's tags name
    (cp313-cp313-manylinux_2_17_aarch64 -> cp313-cp313-manylinux_2_16_aarch64)."""
    for tag in deliverable.wheel_tags:
        found = re.match(r"(.+-manylinux)_(\d+)_(\d+)_(.+)\Z", tag)
        if found:
            prefix, major, minor, machine = found.groups()
            return "%s_%s_%d_%s" % (prefix, major, int(minor) - 1, machine)
    raise ValueError("%s has no manylinux_X_Y tag: %s" % (deliverable.id, ", ".join(deliverable.wheel_tags)))


if __name__ == "__main__":
    testing.main()
