"""The README's ctest lines, run from the root with this build's preset: a selection that
matches nothing fails instead of passing, and one that matches runs."""

import json
import os
import subprocess
import unittest

from qorvix_harness import build


def this_preset():
    """The configure preset whose build folder is this build's."""
    with open(os.path.join(build.source_dir(), "CMakePresets.json"), encoding="utf-8") as f:
        presets = json.load(f)["configurePresets"]
    folders = {}
    for p in presets:
        folder = p.get("binaryDir") or next(q for q in presets if q["name"] == p["inherits"])["binaryDir"]
        folders[p["name"]] = os.path.realpath(folder.replace("${sourceDir}", build.source_dir()))
    return next(name for name, folder in folders.items() if folder == os.path.realpath(build.binary_dir()))


def ctest(*args):
    return subprocess.run(["ctest", "--preset", this_preset(), *args], cwd=build.source_dir(),
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True)


class PresetTest(unittest.TestCase):
    def test_a_selection_that_runs_nothing_fails(self):
        result = ctest("-R", "^no-such-test$")
        self.assertNotEqual(result.returncode, 0, result.stdout)
        self.assertIn("No tests were found", result.stdout)

    def test_a_selection_from_the_root_runs_its_tests(self):
        result = ctest("-R", r"^deliverables\.debug_files$")
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertIn("100% tests passed, 0 tests failed out of 1", result.stdout)


if __name__ == "__main__":
    unittest.main()
