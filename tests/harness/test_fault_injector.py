"""The fault injector as the failure tests use it: it is preloaded into the interpreter
that loads the deliverable under test, counts the module's own calls only, and arms
from the environment as well as through its functions."""

import os
import shutil
import tempfile
import unittest

from qorvix_harness import build, child, fault_injector, testing
from qorvix_harness.failures import FailureTestCase, run_each, run_steps


def steps_with(injector, steps, armed=""):
    """run_steps with the injector preloaded from another file."""
    return run_steps(steps, package_root=build.output_root(), armed=armed, injector=injector)


class FaultInjector(FailureTestCase):
    def test_the_tests_load_the_deliverable_under_test(self):
        (result,) = run_steps([{}])
        self.assertImportsNormally(result)
        self.assertEqual(os.path.realpath(result["file"]), os.path.realpath(build.own().path))

    def test_only_the_module_calls_are_counted(self):
        # The interpreter makes many of these calls itself while importing; a successful
        # import shows the module's own calls alone.
        expected = {"PyDict_New": 1, "PyImport_AddModule": 1, "PyModule_GetDict": 2, "PyImport_GetModuleDict": 4,
                    "_PyDict_GetItem_KnownHash": 3, "PyUnicode_InternFromString": 5, "PyTuple_New": 1,
                    "PyDict_SetItemString": 3, "PyCode_NewEmpty": 0}
        (result,) = run_steps([{"count": sorted(expected)}])
        self.assertImportsNormally(result)
        self.assertEqual(result["counts"], expected)

    def test_arming_from_the_environment(self):
        failed, retry = run_steps([{}, {}], armed="PyTuple_New:1,PyDict_New:1")
        # The first armed call that the module makes fails; PyDict_New is never reached.
        self.assertInjectedFailure(failed, "PyTuple_New")
        self.assertEqual(failed["frames"], [])
        # Arming from the environment fails those calls only once; the next import
        # meets the armed PyDict_New.
        self.assertInjectedFailure(retry, "PyDict_New")
        self.assertModuleEntry(retry)


class Preloading(FailureTestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="qorvix preload ")
        self.addCleanup(shutil.rmtree, self.folder)

    def test_an_injector_in_a_folder_with_a_space_is_preloaded(self):
        spaced = os.path.join(self.folder, "a folder with spaces", os.path.basename(fault_injector.path()))
        os.makedirs(os.path.dirname(spaced))
        shutil.copy(fault_injector.path(), spaced)
        (failed,) = steps_with(spaced, [{}], armed="PyTuple_New:1:1")
        self.assertInjectedFailure(failed, "PyTuple_New")

    def test_a_failed_preload_stops_the_child_with_the_loaders_message(self):
        absent = os.path.join(self.folder, "nowhere", os.path.basename(fault_injector.path()))
        with self.assertRaises(child.ChildFailed) as caught:
            steps_with(absent, [{}])
        text = str(caught.exception)
        self.assertIn("from LD_PRELOAD cannot be preloaded", text)
        self.assertIn("the fault injector %s was not preloaded" % os.path.basename(absent), text)

    def test_an_executable_holding_the_c_api_is_skipped_as_missing(self):
        static = build.tool("python")  # Debian's own interpreter is linked that way
        self.assertFalse(fault_injector.c_api_in_shared_library(static))
        with self.assertRaises(unittest.SkipTest) as caught:
            fault_injector.environment(python=static)
        self.assertTrue(str(caught.exception).startswith(testing.MISSING + static + " holds the C API"))


class ForkedCases(FailureTestCase):
    """Cases run by run_each, each forked from one interpreter start, begin as a fresh
    interpreter does: no case sees what another imported, failed or counted."""

    COUNTED = ["PyDict_New", "PyTuple_New"]

    def test_each_case_starts_as_a_fresh_interpreter(self):
        fresh = run_steps([{"count": self.COUNTED}])
        failing = [{"fault": [["PyDict_New", 1, 1]]}, {"count": self.COUNTED}]
        cases = [[{"count": self.COUNTED}], failing, [{"count": self.COUNTED}], failing]
        observed = run_each(cases)
        self.assertEqual(len(observed), len(cases))
        for index, (steps, result) in enumerate(zip(cases, observed)):
            with self.subTest(case=index):
                self.assertIsInstance(result, list, "the case's process died")
                if len(steps) == 2:
                    self.assertInjectedFailure(result[0], "PyDict_New")
                    self.assertEqual(result[0]["registry"], "absent")
                # The import that succeeds made exactly the calls of one import in a fresh
                # interpreter, and registers the module it made.
                self.assertImportsNormally(result[-1])
                self.assertEqual(result[-1]["counts"], fresh[0]["counts"])


if __name__ == "__main__":
    unittest.main()
