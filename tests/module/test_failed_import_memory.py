"""Failed imports cost no memory beyond the first: a failed attempt releases everything
it stored, so thousands of failures in one process leave the traced memory and the
resident size where a few failures left them.

Each case fails 5,000 imports in a fresh process of the interpreter under test, one way
before the module's names are made and one way after them (with its traceback entry).
A failure that kept its module's dictionary, its names and its references to "builtins"
and "qorvix_runtime" costs about 700 to 950 traced bytes, some 3.4 MiB or more per 5,000,
and some 8 MiB of resident size; the bounds sit far below that and far above the few
kilobytes of one-off growth a sound module shows.
"""

import os
import shutil
import tempfile
import unittest

from qorvix_harness import build, child, fault_injector
from qorvix_harness.other_builds import expected_refusal, mismatch_text, other_builds, stage_under_generic_name
from qorvix_tools.tables import contract

CHILD = os.path.join(os.path.dirname(os.path.abspath(__file__)), "repeat_failed_imports.py")
# The last failure point, in the module body: every name is made by then.
BODY = contract.failure_points()[-1]

FAILURES = 5000
TRACED_BOUND = 64 * 1024
RESIDENT_BOUND = 2 * 1024 * 1024


def loadable_other_build():
    """(version, path) of a build of another version that loads into this interpreter, or None."""
    for version, path in sorted(other_builds().items()):
        if expected_refusal(version) is None:
            return version, path
    return None


class FailedImportMemoryTest(unittest.TestCase):

    def staged(self, path):
        folder = tempfile.mkdtemp(prefix="qorvix-memory-")
        self.addCleanup(shutil.rmtree, folder)
        return stage_under_generic_name(path, os.path.join(folder, "root"))

    def cases(self):
        """name -> (interpreter options, package root, extra environment, child arguments),
        or None for a case that cannot be made here"""
        other = loadable_other_build()
        return {
            # The version check's warning, turned into the import's exception.
            "version warning, before the names": other and (
                ["-W", "error::RuntimeWarning"], self.staged(other[1]), {},
                ["RuntimeWarning", mismatch_text(other[0])]),
            # A step of the module body fails: every name is made and the failure path
            # adds its traceback entry.
            "fault in the module body, after the names": (
                [], build.module_root(),
                fault_injector.environment(fault_injector.arming_text([contract.fault_spec(BODY, times=-1)])),
                ["RuntimeError", fault_injector.MESSAGE_PREFIX + BODY.fails, contract.frame_name()]),
        }

    def run_failures(self, options, package_root, extra_env, arguments):
        return child.run_script(CHILD, str(FAILURES), *arguments, options=options, package_root=package_root,
                                env=child.environment(extra=extra_env), timeout=240)

    def test_failed_imports_release_what_they_stored(self):
        for name, case in self.cases().items():
            with self.subTest(name):
                if case is None:
                    self.skipTest("no build of another version loads into this interpreter")
                grown = self.run_failures(*case)
                self.assertLess(grown["traced"], TRACED_BOUND,
                                "traced memory grew by %d bytes over %d failed imports" % (grown["traced"], FAILURES))
                self.assertLess(grown["resident"], RESIDENT_BOUND,
                                "resident size grew by %d bytes over %d failed imports" % (grown["resident"], FAILURES))


if __name__ == "__main__":
    unittest.main()
