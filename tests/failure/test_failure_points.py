"""Every failure point of the execution slot, driven by failing the interpreter call of
its step: the import raises that very exception, the module's traceback entry is there
exactly from the point where the names are made, nothing half-made stays registered
behind the import statement, and a retry without faults imports normally."""

import os
import shutil
import sys
import tempfile
import unittest

from faultcase import FAULTS, MODULE_NAME, POINT, FailureTestCase, frame_name_with_line, run_steps
from qorvix_harness import build
from qorvix_harness.other_builds import (definition_slot_ids, expected_refusal, mismatch_text, other_builds,
                                         stage_under_generic_name, unresolved_names)
from qorvix_tools import tables

# The module's body: failures there leave the module's own registry entry behind.
BODY = (POINT["TestDictNew"], POINT["TestDictStore"])

def fault_step(point, function, nth, loader, **extra):
    step = {"fault": [[function, nth, 1]], "loader": loader,
            "count": ["PyDict_SetItemString", "PyCode_NewEmpty"]}
    if point.reached_by == "main-flag":
        step["main_flag"] = 1
    step.update(extra)
    return step


def loaders_reaching(point):
    # The import statement's machinery registers the module before the execution slot
    # runs, so the slot finds the name taken and never makes the registry entry.
    return ["manual"] if point.reached_by == "manual-load" else ["import", "manual"]


class FailurePointTest(FailureTestCase):

    def test_each_failure_point(self):
        for point, function, nth in FAULTS:
            for loader in loaders_reaching(point):
                with self.subTest(point=point.point, function=function, nth=nth, loader=loader):
                    failed, retry = run_steps([fault_step(point, function, nth, loader), {"loader": loader}])
                    self.assertInjectedFailure(failed, function)
                    if point.entry:
                        frame = self.assertModuleEntry(failed)
                    else:
                        self.assertEqual(failed["frames"], [])
                    self.assertFalse(failed["parent_has_attribute"])
                    self.check_registry_after_failure(point, loader, failed, retry)
                    self.assertImportsNormally(retry, self.registry_after_retry(point, loader))
                    self.assertEqual(retry["module_name"],
                                     "__main__" if point.reached_by == "main-flag" else MODULE_NAME)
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
        for point, function, nth in FAULTS:
            if not point.entry:
                continue
            with self.subTest(point=point.point, function=function, nth=nth):
                (failed,) = run_steps([fault_step(point, function, nth, loaders_reaching(point)[0],
                                                  switch="True")])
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


class InterpreterIdentityTest(FailureTestCase):
    """The creation slot remembers the first interpreter by its identifier and its module
    registry; when either cannot be read it remembers nothing, and the next import reads
    both afresh instead of counting as another interpreter."""

    def test_unreadable_identity_is_not_remembered(self):
        for function in ("PyInterpreterState_GetID", "PyImport_GetModuleDict"):
            with self.subTest(function=function):
                failed, retry = run_steps([{"fault": [[function, 1, 1]]}, {}])
                self.assertInjectedFailure(failed, function)
                self.assertEqual(failed["frames"], [])
                self.assertEqual(failed["registry"], "absent")
                self.assertImportsNormally(retry)


class VersionWarningTest(FailureTestCase):
    """The failure point of the version warning turned into an exception. A deliverable
    of another version, loaded under the generic file name, makes the check warn."""

    def package_with(self, path):
        root = tempfile.mkdtemp(prefix="qorvix-foreign-")
        self.addCleanup(shutil.rmtree, root)
        return stage_under_generic_name(path, os.path.join(root, "root"))

    def test_mismatch_under_error_filters(self):
        loaded = 0
        for version, path in sorted(other_builds().items()):
            with self.subTest(build=version):
                refusal = expected_refusal(version)
                missing = unresolved_names(version)
                if missing and not set(missing) & set(tables.data_names(version)):
                    # The injector defines every function some build calls, so the build
                    # would load here with nothing behind those names.
                    self.skipTest("under the fault injector the %s build binds %s to it"
                                  % (version, ", ".join(missing)))
                failed, retry = run_steps([{"warnings": "error"}, {}], package_root=self.package_with(path))
                message = mismatch_text(version)
                if refusal == "undefined symbol":
                    self.assertEqual(failed["type"], "ImportError")
                    self.assertIn("undefined symbol", failed["message"])
                    continue
                if refusal == "unknown slot ID":
                    self.assertEqual((failed["type"], failed["message"]),
                                     ("SystemError", "module qorvix_nelt.test_qorvix uses unknown slot ID %d"
                                      % definition_slot_ids(path)[0]))
                    continue
                loaded += 1
                self.assertEqual((failed["ok"], failed["type"], failed["message"]),
                                 (False, "RuntimeWarning", message))
                self.assertEqual(failed["frames"], [])
                self.assertEqual(failed["registry"], "absent")
                self.assertFalse(failed["parent_has_attribute"])
                # Under the default filters the same build imports after one warning.
                self.assertImportsNormally(retry)
                self.assertEqual(retry["warnings"], [message])
        # Every build the loading matrix lets in was tried (none is skipped above).
        self.assertEqual(loaded, sum(expected_refusal(v) is None for v in other_builds()))

    @unittest.skipIf(sys.version_info >= (3, 11), "the running version is read from Py_Version")
    def test_mismatch_from_the_version_text(self):
        # The build of this very version, told another version by a faked version text.
        failed, retry = run_steps([{"warnings": "error", "fault": [["Py_GetVersion", 1, 1]]}, {}])
        self.assertEqual((failed["type"], failed["message"]),
                         ("RuntimeWarning", mismatch_text("%d.%d" % sys.version_info[:2], "2.7")))
        self.assertEqual(failed["frames"], [])
        self.assertEqual(failed["registry"], "absent")
        self.assertImportsNormally(retry)
        self.assertEqual(retry["warnings"], [])


class InjectorTest(FailureTestCase):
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
