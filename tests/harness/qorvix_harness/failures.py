"""Parent side of the failure tests: runs qorvix_harness.scenarios in a fresh interpreter
of the version under test with the fault injector preloaded, and returns its
observations; the module's failure points and texts, and the assertions on what a failed
import leaves."""

import json
import os
import unittest

from qorvix_harness import build, child, fault_injector
from qorvix_tools.tables import contract

TEXTS = contract.texts()
MODULE_FILE = TEXTS["module_source_file"]
SOURCE_LINE = TEXTS["module_source_line"]
MODULE_NAME = TEXTS["module_full_name"]
FRAME_NAME = contract.frame_name()
POINTS = contract.failure_points()
POINT = {p.name: p for p in POINTS}

# Each way to fail a point: (point, function whose call fails, which of the module's
# calls to it), every row of the table but those of the point an import reaches only with
# a version mismatch (that one needs a build of another version).
FAULTS = [(p, p.fails, p.call) for p in contract.failure_ways() if p.reached_by != "version-mismatch"]


def fault_at(point):
    """The fault that makes an import fail at this point, as the table gives it."""
    return [contract.fault_spec(point)]


def main_flag_for(point):
    """The main-program flag an import needs to reach this point: 1 where only the flag
    leads there, else 0."""
    return 1 if point.reached_by == "main-flag" else 0


def frame_name_with_line(point):
    return contract.frame_name(point.point)


def run_steps(steps, package_root=None, armed="", injector=None):
    """Runs the steps in a fresh interpreter with the injector (the build's, or the file
    injector) preloaded, armed at load by the QORVIX_FAULT text armed if given, and returns
    one observation per step."""
    env = dict(os.environ, **fault_injector.environment(armed, injector=injector))
    return child.result(child.run(["-m", "qorvix_harness.scenarios", json.dumps(steps)],
                                  package_root=package_root or build.module_root(), env=env))


def run_each(cases, package_root=None):
    """Runs each list of steps in cases as run_steps does, all from one interpreter start:
    each in a process forked from it before it loaded the module. Returns one list of
    observations per case, or {"died": status} for a case whose process did not report."""
    env = dict(os.environ, **fault_injector.environment())
    return child.result(child.run(["-m", "qorvix_harness.scenarios", "--each", json.dumps(cases)],
                                  package_root=package_root or build.module_root(), env=env, timeout=600))


class FailureTestCase(unittest.TestCase):
    maxDiff = None

    def assertInjectedFailure(self, result, function):
        """The import raised the injector's own exception object for this function."""
        self.assertFalse(result["ok"], result)
        self.assertEqual((result["type"], result["message"]),
                         ("RuntimeError", "injected fault in " + function))
        self.assertTrue(result["is_injected"], "the import raised another object than the injected one")

    def assertModuleEntry(self, result, name=FRAME_NAME):
        """Exactly one traceback entry of the module, with its file and line."""
        frames = result["frames"]
        self.assertEqual(len(frames), 1, frames)
        frame = frames[0]
        self.assertEqual((frame["name"], frame["file"], frame["line"], frame["first_line"]),
                         (name, MODULE_FILE, SOURCE_LINE, SOURCE_LINE))
        return frame

    def assertImportsNormally(self, result, registry="attempted module"):
        self.assertTrue(result["ok"], result)
        self.assertTrue(result["test_is_new_empty_dict"])
        self.assertTrue(result["builtins_is_module"])
        self.assertEqual(result["registry"], registry)
