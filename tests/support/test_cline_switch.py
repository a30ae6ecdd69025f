"""The switch cline_in_traceback of "qorvix_runtime", read by every failure that adds a
traceback entry: its default, its truth values, how often it is looked up, and that the
exception being reported survives whatever the switch does."""

import sys
import unittest

from qorvix_harness.failures import FRAME_NAME, POINT, FailureTestCase, fault_at, frame_name_with_line, run_steps

# Each import of these steps fails at the new dictionary for __test__.
BODY = POINT["TestDictNew"]
FAIL_IN_BODY = fault_at(BODY)
SHOWN = frame_name_with_line(BODY)
# Up to 3.11 the lookup is remembered while the dictionary's version tag stands still.
CACHES_LOOKUP = sys.version_info < (3, 12)
# The execution slot's own registry lookups, made before the body fails: the last of them
# is the lookup of its own name.
SLOT_LOOKUPS = POINT["RegistryLookup"].call


def failing(**step):
    step.setdefault("fault", FAIL_IN_BODY)
    return step


class SwitchTest(FailureTestCase):

    def test_missing_until_consulted_then_false(self):
        # A failure before the names are made fetches "qorvix_runtime" but never
        # consults the switch; the first failure that adds an entry writes False.
        early, first, second = run_steps([
            {"fault": fault_at(POINT["EmptyTuple"])},
            failing(),
            failing(),
        ])
        self.assertEqual(early["switch_before"], "no module")
        self.assertEqual(early["switch_after"], "missing")
        for result in (first, second):
            self.assertInjectedFailure(result, BODY.fails)
            self.assertModuleEntry(result, FRAME_NAME)
            self.assertEqual(result["switch_after"], "False")

    def test_truth_values(self):
        table = [
            ("True", True), ("False", False), ("0", False), ("1", True), ("empty string", False),
            ("x", True), ("None", False), ("raising bool", False),
        ]
        results = run_steps([failing(switch=value) for value, _ in table])
        for (value, shown), result in zip(table, results):
            with self.subTest(switch=value):
                # The exception of the failure point is the one reported, also when the
                # truth test of the switch raised.
                self.assertInjectedFailure(result, BODY.fails)
                self.assertModuleEntry(result, SHOWN if shown else FRAME_NAME)
                self.assertEqual(result["switch_after"], result["switch_before"])

    def test_truth_values_without_instance_dictionary(self):
        # Without a dictionary slot the switch is read as an attribute; a missing one
        # (AttributeError from the module type's own lookup) counts as False and is written.
        table = [(None, False), ("True", True), ("0", False), ("x", True), ("raising bool", False)]
        no_dict_slot = FAIL_IN_BODY + [["_PyObject_GetDictPtr", 1, -1]]
        results = run_steps([failing(fault=no_dict_slot, **({} if value is None else {"switch": value}))
                             for value, _ in table])
        for (value, shown), result in zip(table, results):
            with self.subTest(switch=value):
                self.assertInjectedFailure(result, BODY.fails)
                self.assertModuleEntry(result, SHOWN if shown else FRAME_NAME)
                expected_after = "False" if value is None else result["switch_before"]
                self.assertEqual(result["switch_after"], expected_after)

    def test_module_present_before_the_first_import_is_used(self):
        # Another module made "qorvix_runtime" first: its switch is honoured, it stays the
        # registered one, and a later failure reads the same object's changed switch.
        shown, hidden = run_steps([failing(switch="True"), failing(switch="0")])
        for result, name in ((shown, SHOWN), (hidden, FRAME_NAME)):
            self.assertInjectedFailure(result, BODY.fails)
            self.assertModuleEntry(result, name)
            self.assertTrue(result["runtime_kept"])
            self.assertEqual(result["switch_after"], result["switch_before"])

    def test_change_between_two_failures_at_one_point(self):
        hidden, shown = run_steps([failing(), failing(switch="True")])
        self.assertModuleEntry(hidden, FRAME_NAME)
        self.assertModuleEntry(shown, SHOWN)
        self.assertInjectedFailure(shown, BODY.fails)

    def test_lookups_per_consultation(self):
        count = ["_PyDict_GetItem_KnownHash"]
        steps = [
            failing(count=count),                         # missing: looked up, False written
            failing(count=count),                         # the write changed the dictionary
            failing(count=count),                         # unchanged
            failing(count=count, touch_runtime=True),     # any attribute changes it
            failing(count=count),
            failing(count=count, switch="True"),
            failing(count=count),
        ]
        results = run_steps(steps)
        lookups = [r["counts"]["_PyDict_GetItem_KnownHash"] - SLOT_LOOKUPS for r in results]
        if CACHES_LOOKUP:
            self.assertEqual(lookups, [1, 1, 0, 1, 0, 1, 0])
        else:
            self.assertEqual(lookups, [1] * len(steps))
        names = [r["frames"][0]["name"] for r in results]
        self.assertEqual(names, [FRAME_NAME] * 5 + [SHOWN] * 2)

    def test_shared_module_whose_dictionary_slot_is_empty(self):
        # A module made without __init__ has no dictionary yet (before 3.12); the switch is
        # then read as an attribute, found missing, and writing False makes the dictionary.
        bare, after = run_steps([failing(bare_runtime=True), failing()])
        self.assertIn(bare["switch_before"], ("no dictionary", "missing"))
        for result in (bare, after):
            self.assertInjectedFailure(result, BODY.fails)
            self.assertModuleEntry(result, FRAME_NAME)
            self.assertEqual(result["switch_after"], "False")

    def test_failing_lookup_counts_as_missing(self):
        # Even a true switch: the lookup raised, so the line is hidden and False written.
        switch_lookup = ["_PyDict_GetItem_KnownHash", SLOT_LOOKUPS + 1, 1]
        (result,) = run_steps([failing(switch="True", fault=FAIL_IN_BODY + [switch_lookup])])
        self.assertInjectedFailure(result, BODY.fails)
        self.assertModuleEntry(result, FRAME_NAME)
        self.assertEqual(result["switch_after"], "False")

    def test_failing_write_of_false_is_retried(self):
        count = ["PyObject_SetAttr"]
        failed_write, retried = run_steps([
            failing(count=count, fault=FAIL_IN_BODY + [["PyObject_SetAttr", 1, 1]]),
            failing(count=count),
        ])
        self.assertInjectedFailure(failed_write, BODY.fails)
        self.assertModuleEntry(failed_write, FRAME_NAME)
        self.assertEqual(failed_write["switch_after"], "missing")
        self.assertEqual(retried["counts"]["PyObject_SetAttr"], 1)
        self.assertEqual(retried["switch_after"], "False")


if __name__ == "__main__":
    unittest.main()
