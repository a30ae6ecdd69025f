"""`pip wheel .` on this tree, by the interpreter under test (architecture= names another
architecture's): the very wheel the build wrote.

The setting isolation= says whether pip builds in an isolated environment ("isolated") or in
the interpreter's own ("no-isolation")."""

import os
import shutil
import tempfile
import unittest

import build_fixtures as fx
from qorvix_harness import testing


class PipWheelTest(unittest.TestCase):
    def test_pip_wheel_gives_the_wheel_in_dist(self):
        python = fx.pip_python()
        version = fx.test_version()
        isolation = testing.setting("isolation")
        out = tempfile.mkdtemp(prefix="qorvix-pip-wheel-")
        self.addCleanup(shutil.rmtree, out, ignore_errors=True)
        flags = ["--no-build-isolation"] if isolation == "no-isolation" else []
        result = fx.run(python, "-m", "pip", "wheel", "--no-index", "--no-deps", *flags, "-w", out, fx.ROOT)
        self.assertEqual(result.returncode, 0, result.stdout[-4000:])
        expected = fx.dist_wheel(version, fx.test_architecture())
        self.assertEqual(os.listdir(out), [os.path.basename(expected)])
        self.assertTrue(fx.read(os.path.join(out, os.path.basename(expected))) == fx.read(expected),
                        "the wheel pip built differs from %s" % expected)


if __name__ == "__main__":
    testing.main()
