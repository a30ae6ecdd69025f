"""The fault injector as the failure tests use it: it is preloaded into the interpreter
that loads the deliverable under test, counts the module's own calls only, and arms
from the environment as well as through its functions."""

import os
import unittest

from qorvix_harness import build
from qorvix_harness.failures import FailureTestCase, run_steps


class FaultInjector(FailureTestCase):
    def test_the_tests_load_the_deliverable_under_test(self):
        (result,) = run_steps([{}])
        self.assertImportsNormally(result)
        self.assertEqual(os.path.realpath(result["file"]), os.path.realpath(build.own().path))

    def test_only_the_module_calls_are_counted(self):
        # The interpreter makes many of these calls itself while importing; a successful
        # import shows the module's own calls alone.
        expected = {"PyDict_New": 1, "PyImport_AddModule": 2, "PyModule_GetDict": 2, "PyImport_GetModuleDict": 2,
                    "PyUnicode_InternFromString": 5, "PyTuple_New": 1,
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


if __name__ == "__main__":
    unittest.main()
