"""Every failure point of the execution slot, driven by failing the interpreter call of
its step: the import raises that very exception, the module's traceback entry is there
exactly from the point where the names are made, nothing half-made stays registered
behind the import statement, and a retry without faults imports normally."""

import unittest

from qorvix_harness.failures import (FAULTS, MODULE_NAME, POINT, FailureTestCase, frame_name_with_line, main_flag_for,
                                     run_each, run_steps)

# The module's body: failures there leave the module's own registry entry behind.
BODY = (POINT["TestDictNew"], POINT["TestDictStore"])


def fault_step(point, function, nth, loader, **extra):
    step = {"fault": [[function, nth, 1]], "loader": loader,
            "count": ["PyDict_SetItemString", "PyCode_NewEmpty"]}
    if main_flag_for(point):
        step["main_flag"] = 1
    step.update(extra)
    return step


def loaders_reaching(point):
    # The import statement's machinery registers the module before the execution slot
    # runs, so the slot finds the name taken and never makes the registry entry.
    return ["manual"] if point.reached_by == "manual-load" else ["import", "manual"]


class FailurePointTest(FailureTestCase):

    def test_each_failure_point(self):
        cases = [(point, function, nth, loader) for point, function, nth in FAULTS for loader in loaders_reaching(point)]
        observed = run_each([[fault_step(point, function, nth, loader), {"loader": loader}]
                             for point, function, nth, loader in cases])
        self.assertEqual(len(observed), len(cases))
        for (point, function, nth, loader), steps in zip(cases, observed):
            with self.subTest(point=point.point, function=function, nth=nth, loader=loader):
                self.assertIsInstance(steps, list, "the case's process died")
                failed, retry = steps
                self.assertInjectedFailure(failed, function)
                if point.entry:
                    frame = self.assertModuleEntry(failed)
                else:
                    self.assertEqual(failed["frames"], [])
                self.assertFalse(failed["parent_has_attribute"])
                self.check_registry_after_failure(point, loader, failed, retry)
                self.assertImportsNormally(retry, self.registry_after_retry(point, loader))
                self.assertEqual(retry["module_name"],
                                 "__main__" if main_flag_for(point) else MODULE_NAME)
                if loader == "manual" and point in BODY:
                    # The failed module is the one registered; its dictionary is the
                    # globals of the entry's frame.
                    self.assertTrue(frame["globals_is_registered_module_dict"])

    def check_registry_after_failure(self, point, loader, failed, retry):
        if loader == "import":
            # importlib removes the name it entered before running the slot.
            self.assertEqual(failed["registry"], "absent")
        elif point in BODY:
            # The module entered itself before the body failed, and that entry stays.
            self.assertEqual(failed["registry"], "attempted module")
        else:
            self.assertEqual(failed["registry"], "absent")

    def registry_after_retry(self, point, loader):
        if loader == "manual" and point in BODY:
            # An entry already under the name is never replaced: the failed module keeps it.
            return "earlier module"
        return "attempted module"

    def test_native_line_names_the_failure_point(self):
        # Shown native lines tell which step failed: the table reaches the intended point.
        cases = [(point, function, nth) for point, function, nth in FAULTS if point.entry]
        observed = run_each([[fault_step(point, function, nth, loaders_reaching(point)[0], switch="True")]
                             for point, function, nth in cases])
        self.assertEqual(len(observed), len(cases))
        for (point, function, nth), steps in zip(cases, observed):
            with self.subTest(point=point.point, function=function, nth=nth):
                self.assertIsInstance(steps, list, "the case's process died")
                (failed,) = steps
                self.assertInjectedFailure(failed, function)
                self.assertModuleEntry(failed, frame_name_with_line(point))

    def test_failure_after_a_first_failure_at_another_point(self):
        # A failed run releases what it stored; the next run makes it all afresh and
        # fails again on its own, then a third run succeeds.
        early, late = POINT["EmptyBytes"], POINT["TestDictNew"]
        first, second, third = run_steps([
            fault_step(early, early.fails, early.call, "import"),
            fault_step(late, late.fails, late.call, "import"),
            {},
        ])
        self.assertInjectedFailure(first, early.fails)
        self.assertEqual(first["frames"], [])
        self.assertInjectedFailure(second, late.fails)
        self.assertModuleEntry(second)
        self.assertImportsNormally(third)


if __name__ == "__main__":
    unittest.main()
