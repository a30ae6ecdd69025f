"""The config setting target=<id>: from one interpreter of this machine, pip builds the wheel
of a target it names, of another architecture or another version, and it is the very wheel
in dist/. pip checks the wheel's Requires-Python against the running interpreter, so a
target of another version needs its --ignore-requires-python."""

import os
import shutil
import tempfile
import unittest

import build_fixtures as fx
from qorvix_harness import build, testing
from qorvix_tools.tables import targets


def cross_cases(version):
    """The built deliverables a build from an interpreter of this version names: per other
    architecture and platform the one of the same version (else the first built), and this
    machine's of another version."""
    chosen = {}
    for d in build.deliverables(architecture=None):
        key = (d.platform, d.architecture)
        native = key == ("linux", targets.HOST_ARCHITECTURE)
        if native and d.version == version:
            continue
        if key not in chosen or (not native and d.version == version):
            chosen[key] = d
    return [chosen[k] for k in sorted(chosen)]


class CrossTarget(unittest.TestCase):
    def test_named_targets_build_the_wheels_in_dist(self):
        python = fx.pip_python()
        cases = cross_cases(fx.test_version())
        if len({(d.platform, d.architecture) for d in cases}) < 4:
            testing.missing("the build is narrowed: it lacks the deliverables of another architecture, "
                            "platform or version")
        for d in cases:
            with self.subTest(d.id):
                out = tempfile.mkdtemp(prefix="qorvix-cross-")
                self.addCleanup(shutil.rmtree, out, ignore_errors=True)
                result = fx.run(python, "-m", "pip", "wheel", "--no-index", "--no-deps", "--no-build-isolation",
                                "--ignore-requires-python", "--config-settings", "target=" + d.id, "-w", out, fx.ROOT)
                self.assertEqual(result.returncode, 0, result.stdout[-4000:])
                self.assertEqual(os.listdir(out), [os.path.basename(d.wheel)])
                self.assertTrue(fx.read(os.path.join(out, os.path.basename(d.wheel))) == fx.read(d.wheel),
                                "the wheel of target=%s differs from %s" % (d.id, d.wheel))


if __name__ == "__main__":
    testing.main()
