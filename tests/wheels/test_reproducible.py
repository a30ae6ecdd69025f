"""Two builds of the committed tree, cloned into two different folders, give the same bytes.

Covers one Linux and one Windows deliverable, their debug files and their wheels, and the sdist; only those targets are built."""

import concurrent.futures
import os
import shutil
import subprocess
import tempfile
import unittest

from qorvix_harness import build as built
from qorvix_harness import testing
from qorvix_tools.packaging import metadata, sdist

# The newest version's targets stand for all.
from qorvix_tools.tables import targets
VERSION = targets.targets()[-1].version


def build(source, folder, interpreter, targets):
    clone = os.path.join(folder, "src")
    subprocess.run(["git", "clone", "--quiet", "--no-hardlinks", source, clone], check=True)
    binary = os.path.join(folder, "build")
    out = os.path.join(folder, "out")
    env = {k: v for k, v in os.environ.items() if k not in ("SOURCE_DATE_EPOCH", "QORVIX_PYTHONS")}
    subprocess.run(["cmake", "-S", clone, "-B", binary, "-G", "Ninja", "-DBUILD_TESTING=OFF",
                    "-DQORVIX_OUTPUT_ROOT=" + out, "-DQORVIX_PYTHONS=" + interpreter],
                   check=True, capture_output=True, env=env)
    subprocess.run(["cmake", "--build", binary, "--target"] + targets, check=True, capture_output=True, env=env)
    return out


class ReproducibleBuildTest(unittest.TestCase):
    def test_two_clean_clones_give_identical_outputs(self):
        source = built.source_dir()
        wanted = [d for d in built.deliverables(architecture=None) if d.version == VERSION]
        if not wanted:
            testing.missing("no CPython %s deliverable is built here: no CPython %s was found" % (VERSION, VERSION))
        interpreter = built.interpreter(built.deliverable("linux", VERSION).test_interpreter).executable
        cmake_targets = []
        for d in wanted:
            cmake_targets += [d.cmake_target, "wheel_" + d.cmake_stem]

        cmake_targets.append("sdist")
        tmp = tempfile.mkdtemp(prefix="qorvix-repro-")
        self.addCleanup(shutil.rmtree, tmp, ignore_errors=True)
        # Different names and depths, so that any path that leaks in shows as a difference.
        folders = [os.path.join(tmp, "first"), os.path.join(tmp, "b", "second-build-folder")]
        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            outs = list(pool.map(lambda f: build(source, f, interpreter, cmake_targets), folders))

        version = metadata.project_version(os.path.join(folders[0], "src", "VERSION"))
        relatives = ["dist/" + sdist.sdist_name(version)]
        for t in (targets.by_id(d.id) for d in wanted):
            name = targets.deliverable_name(t)
            relatives += ["qorvix_nelt/" + name, "debug/" + name + ".debug", "dist/" + metadata.wheel_name(t, version)]
        for relative in relatives:
            with self.subTest(relative):
                contents = []
                for out in outs:
                    with open(os.path.join(out, relative), "rb") as f:
                        contents.append(f.read())
                self.assertTrue(contents[0], "empty output")
                self.assertEqual(contents[0] == contents[1], True,
                                 "%s differs between %s and %s" % (relative, outs[0], outs[1]))


if __name__ == "__main__":
    unittest.main()
