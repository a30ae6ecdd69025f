"""How a test run ends (qorvix_harness.testing): a test that finds something missing makes
the run end with the skip status and its reason, which CTest reports as a skip; any failure
still wins, and an ordinary skip changes nothing."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

CASES = {
    "missing": ("testing.missing('no CPython 3.99 here')", 77, "SKIPPED: no CPython 3.99 here"),
    "ordinary skip": ("self.skipTest('not for this version')", 0, None),
    "missing and failing": ("testing.missing('no wine')\n    def test_other(self):\n        self.fail('broken')",
                            1, None),
    "passing": ("pass", 0, None),
}
TEMPLATE = """import unittest
from qorvix_harness import testing


class Case(unittest.TestCase):
    def test_it(self):
        %s
"""


class RunEndings(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="qorvix-testing-")
        self.addCleanup(shutil.rmtree, self.folder)

    def run_case(self, body, *command):
        with open(os.path.join(self.folder, "test_case.py"), "w") as f:
            f.write(TEMPLATE % body + "\n\nif __name__ == '__main__':\n    testing.main()\n")
        return subprocess.run([sys.executable, *command], cwd=self.folder, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, universal_newlines=True,
                              env=dict(os.environ, QORVIX_SKIP_STATUS="77"))

    def test_status_and_reason_through_both_runners(self):
        for runner in (["-m", "qorvix_harness.unit", "test_case"], ["test_case.py"]):
            for label, (body, status, line) in CASES.items():
                with self.subTest(runner=runner[-1], case=label):
                    result = self.run_case(body, *runner)
                    self.assertEqual(result.returncode, status, result.stdout)
                    if line:
                        self.assertIn(line, result.stdout.splitlines())


if __name__ == "__main__":
    unittest.main()
