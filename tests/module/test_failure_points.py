"""Every failure point of the execution slot, driven by failing each interpreter call the
table gives for its step: the import raises that very exception, the module's traceback
entry is there exactly from the point where the names are made, nothing half-made stays in
the interpreter's registry, whoever entered it there, and a retry without faults imports
normally."""

import unittest

from qorvix_harness.failures import (FAULTS, MODULE_NAME, POINT, FailureTestCase, frame_name_with_line, main_flag_for,
                                     run_each, run_steps)

# How an attempt loads the module: the loader of the scenario step, and the registry it
# runs with. Behind the import statement importlib enters the name in the registry before
# the execution slot runs, which then finds it taken; a load by hand, or an import while
# sys.modules is a copy of the registry, leaves the name free, and the slot enters the
# module itself.
LOADS = {
    "import": {"loader": "import"},
    "manual": {"loader": "manual"},
    "copied registry": {"loader": "import", "registry": "copy"},
}
ENTERS_ITSELF = ("manual", "copied registry")


def fault_step(point, function, nth, load, **extra):
    step = dict(LOADS[load], fault=[[function, nth, 1]], count=["PyDict_SetItemString", "PyCode_NewEmpty"])
    if main_flag_for(point):
        step["main_flag"] = 1
    step.update(extra)
    return step


def loads_reaching(point):
    return list(ENTERS_ITSELF) if point.reached_by == "manual-load" else list(LOADS)


class FailurePointTest(FailureTestCase):

    def test_each_failure_point(self):
        cases = [(point, function, nth, load) for point, function, nth in FAULTS for load in loads_reaching(point)]
        observed = run_each([[fault_step(point, function, nth, load), {"loader": "import"}]
                             for point, function, nth, load in cases])
        self.assertEqual(len(observed), len(cases))
        for (point, function, nth, load), steps in zip(cases, observed):
            with self.subTest(point=point.point, function=function, nth=nth, load=load):
                self.assertIsInstance(steps, list, "the case's process died")
                failed, retry = steps
                self.assertInjectedFailure(failed, function)
                if point.entry:
                    frame = self.assertModuleEntry(failed)
                    # The entry's frame has the failed module's dictionary for its globals.
                    if load == "manual":
                        self.assertTrue(frame["globals_is_attempted_module_dict"])
                else:
                    self.assertEqual(failed["frames"], [])
                self.assertFalse(failed["parent_has_attribute"])
                # importlib takes back the entry it made, and the module the one it made
                # itself: the next import starts from the beginning.
                self.assertEqual(failed["registry"], "absent")
                self.assertImportsNormally(retry)
                self.assertEqual(retry["module_name"],
                                 "__main__" if main_flag_for(point) else MODULE_NAME)

    def test_a_failed_removal_keeps_the_failures_exception(self):
        # The failure path's lookup of the entry it made fails (every lookup after the
        # slot's own of its name does): the module cannot tell the entry is its own and
        # leaves it, and the import still raises the body's exception, not the lookup's.
        body, lookup = POINT["TestDictNew"], POINT["RegistryLookup"]
        observed = run_each([[fault_step(body, body.fails, body.call, load,
                                         fault=[[body.fails, body.call, 1], [lookup.fails, lookup.call + 1, -1]])]
                             for load in ENTERS_ITSELF])
        for load, steps in zip(ENTERS_ITSELF, observed):
            with self.subTest(load=load):
                self.assertIsInstance(steps, list, "the case's process died")
                (failed,) = steps
                self.assertInjectedFailure(failed, body.fails)
                self.assertModuleEntry(failed)
                self.assertEqual(failed["registry"], "attempted module")

    def test_native_line_names_the_failure_point(self):
        # Shown native lines tell which step failed: the table reaches the intended point.
        cases = [(point, function, nth) for point, function, nth in FAULTS if point.entry]
        observed = run_each([[fault_step(point, function, nth, loads_reaching(point)[0], switch="True")]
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
