"""The standard front end and installer on Debian's own interpreter: `python3 -m build` makes
the very sdist in dist/ and, from it, a sound wheel for that interpreter; `python3 -m
installer` lays the wheel out under a prefix, where the module imports."""

import importlib.util
import os
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import unittest

import build_fixtures as fx
from qorvix_harness import build, child, testing
from qorvix_tools.packaging import backend
from qorvix_tools.archives import names, wheel_check

HAS_BUILD = importlib.util.find_spec("build") is not None
HAS_INSTALLER = importlib.util.find_spec("installer") is not None


def headers(folder):
    """{relative path: bytes} of every header under folder."""
    found = {}
    for where, _, files in os.walk(folder):
        for name in files:
            if name.endswith(".h"):
                path = os.path.join(where, name)
                found[os.path.relpath(path, folder)] = fx.read(path)
    return found


@testing.needs(HAS_BUILD, "python3-build is not installed (apt-get install -y python3-build)")
class PythonBuild(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="qorvix-python-build-")
        cls.out = os.path.join(cls.folder, "dist")
        # Without isolation: the backend needs nothing, and no index is reachable.
        cls.result = fx.run(sys.executable, "-m", "build", "--no-isolation", "--outdir", cls.out, fx.ROOT)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def built(self, suffix):
        self.assertEqual(self.result.returncode, 0, self.result.stdout[-4000:])
        found = [n for n in os.listdir(self.out) if n.endswith(suffix)]
        self.assertEqual(len(found), 1, found)
        return os.path.join(self.out, found[0])

    def test_the_sdist_is_the_one_in_dist(self):
        sdist = self.built(".tar.gz")
        self.assertEqual(os.path.basename(sdist), os.path.basename(fx.dist_sdist()))
        self.assertTrue(fx.read(sdist) == fx.read(fx.dist_sdist()), "python -m build wrote another sdist")

    def test_the_wheel_from_the_sdist_is_sound_and_for_this_interpreter(self):
        wheel = self.built(".whl")
        t = backend.running_target()
        self.assertEqual(names.target_of_name(os.path.basename(wheel)), t)
        self.assertEqual(wheel_check.check_wheel(wheel), [])

    def test_the_wheel_is_the_one_in_dist_exactly_when_the_headers_are_the_builds(self):
        # The README promises dist/'s bytes for a source build against the same interpreter
        # headers as the quick-start build: this interpreter's headers decide it.
        wheel = self.built(".whl")
        version = "%d.%d" % sys.version_info[:2]
        ours = sysconfig.get_paths()["include"]
        builds = build.deliverable("linux", version).include
        same_headers = headers(ours) == headers(builds)
        same_wheel = fx.read(wheel) == fx.read(fx.dist_wheel(version))
        self.assertEqual(same_wheel, same_headers, "headers %s and %s are %s, the wheels %s"
                         % (ours, builds, "the same" if same_headers else "not the same",
                            "the same" if same_wheel else "not the same"))

    def test_pip_isolation_on_this_interpreter_leaves_the_build_tools_their_packages(self):
        # pip hides this interpreter's site-packages from its isolated build, through
        # PYTHONPATH; the build's tools run on this very interpreter and need them.
        wheels = os.path.join(self.folder, "pip")
        result = fx.run(sys.executable, "-m", "pip", "wheel", "--no-index", "--no-deps", "-w", wheels, fx.ROOT)
        self.assertEqual(result.returncode, 0, result.stdout[-4000:])
        (wheel,) = os.listdir(wheels)
        self.assertTrue(fx.read(os.path.join(wheels, wheel)) == fx.read(self.built(".whl")),
                        "pip and python -m build made different wheels")

    @testing.needs(HAS_INSTALLER, "python3-installer is not installed (apt-get install -y python3-installer)")
    def test_installer_lays_the_wheel_out_and_it_imports(self):
        wheel = self.built(".whl")
        stage = os.path.join(self.folder, "stage")
        installed = fx.run(sys.executable, "-m", "installer", "--destdir", stage, "--prefix", "/usr/local", wheel)
        self.assertEqual(installed.returncode, 0, installed.stdout)
        site = [os.path.join(d) for d, _, files in os.walk(stage) if "__init__.py" in files and d.endswith("qorvix_nelt")]
        self.assertEqual(len(site), 1, site)
        probe = subprocess.run([sys.executable, "-c", child.IMPORT_PROBE],
                               cwd=self.folder, env=dict(os.environ, PYTHONPATH=os.path.dirname(site[0])),
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True)
        found = child.result(probe)
        self.assertEqual(os.path.dirname(found["file"]), site[0], probe.stdout)
        self.assertTrue(os.path.basename(found["file"]).startswith(child.TEXTS["module_short_name"] + "."), probe.stdout)
        self.assertEqual((found["test"], found["registered"]), ({}, True))


if __name__ == "__main__":
    testing.main()
