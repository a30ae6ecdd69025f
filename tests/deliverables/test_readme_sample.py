"""The README's sample of the inspection tool's output is what the tool prints now for the
wheel it names (tools/dev/readme_sample.py makes it), and a sample that drifted is caught."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from qorvix_harness import build

SAMPLE = os.path.join(build.source_dir(), "tools", "dev", "readme_sample.py")
README = os.path.join(build.source_dir(), "README.md")


def check(readme):
    return subprocess.run([sys.executable, SAMPLE, "--check", "--readme", readme], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, universal_newlines=True, timeout=120)


class ReadmeSample(unittest.TestCase):
    def test_the_sample_is_what_the_tool_prints(self):
        result = check(README)
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_a_drifted_sample_is_caught(self):
        folder = tempfile.mkdtemp(prefix="qorvix-readme-")
        self.addCleanup(shutil.rmtree, folder)
        with open(README, encoding="utf-8") as f:
            text = f.read()
        passed = [line for line in text.splitlines() if line.startswith("all ") and line.endswith(" checks passed")]
        self.assertEqual(len(passed), 1, "the sample's last line")
        copy = os.path.join(folder, "README.md")
        with open(copy, "w", encoding="utf-8") as f:
            f.write(text.replace(passed[0] + "\n", "all 13 checks passed\n"))
        result = check(copy)
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn("-all 13 checks passed", result.stdout)
        self.assertIn("+" + passed[0], result.stdout)


if __name__ == "__main__":
    unittest.main()
