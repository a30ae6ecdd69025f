"""The build's version against the running interpreter's.

Every other Linux deliverable is copied under the generic name test_qorvix.so into a
package of its own and imported here. Whether it loads at all is first the dynamic
linker's call (every interpreter name the build uses must be defined in this process),
then the import system's (it refuses module slots it does not know); other_builds
states the loading matrix.
"""

import os
import shutil
import sys
import tempfile
import unittest

from qorvix_harness import build, fault_injector, testing
from qorvix_harness.child import FULL_NAME, run_code
from qorvix_harness.failures import FailureTestCase, run_steps
from qorvix_harness.other_builds import (RUNNING, definition_slot_ids, expected_refusal, mismatch_text,
                                         other_builds, stage_under_generic_name, unresolved_names)
from qorvix_tools.tables import targets

# The interpreter's refusal of a definition with a slot it does not know.
UNKNOWN_SLOT = "module " + FULL_NAME + " uses unknown slot ID %d"

IMPORT_RECORDING_WARNINGS = """
import warnings
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always")
    import {module} as module
report({"warnings": [[w.category.__name__, str(w.message)] for w in caught],
        "test": module.__test__, "registered": sys.modules.get(NAME) is module})
"""

IMPORT_EXPECTING_FAILURE = """
import traceback
try:
    import {module}
    report({"imported": True})
except BaseException as e:
    frames = [f.name for f in traceback.extract_tb(e.__traceback__)]
    report({"imported": False, "error": type(e).__name__, "message": str(e),
            "module_frames": [f for f in frames if f.startswith("init ")],
            "registered": NAME in sys.modules})
"""


class OtherBuilds(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="qorvix-versions-")
        cls.paths = other_builds()
        cls.roots = {version: stage_under_generic_name(path, os.path.join(cls.folder, version))
                     for version, path in cls.paths.items()}
        if not cls.roots:
            shutil.rmtree(cls.folder)
            testing.missing("no deliverable of another version was built: one Linux interpreter was found")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def builds(self, refusal):
        return sorted((v, root) for v, root in self.roots.items() if expected_refusal(v) == refusal)

    def test_loadable_build_warns_once_and_goes_on(self):
        for version, root in self.builds(None):
            with self.subTest(build=version):
                result = run_code(IMPORT_RECORDING_WARNINGS, package_root=root)
                self.assertEqual(result, {"warnings": [["RuntimeWarning", mismatch_text(version, RUNNING)]],
                                          "test": {}, "registered": True})

    def test_loadable_build_fails_with_the_warning_under_W_error(self):
        for version, root in self.builds(None):
            with self.subTest(build=version):
                result = run_code(IMPORT_EXPECTING_FAILURE, package_root=root, options=["-W", "error"])
                self.assertEqual(result, {"imported": False, "error": "RuntimeWarning",
                                          "message": mismatch_text(version, RUNNING),
                                          "module_frames": [], "registered": False})

    def test_failed_by_the_warning_then_imported_when_it_is_allowed(self):
        loadable = self.builds(None)
        if not loadable:
            self.skipTest("no other build loads into CPython %s" % RUNNING)
        version = loadable[0][0]
        result = run_code("""
            import warnings
            warnings.simplefilter("error")
            try:
                import {module}
                first = "imported"
            except RuntimeWarning as e:
                first = str(e)
            warnings.resetwarnings()
            warnings.simplefilter("ignore")
            import {module} as module
            report({"first": first, "test": module.__test__, "registered": sys.modules[NAME] is module})
        """, package_root=self.roots[version])
        self.assertEqual(result, {"first": mismatch_text(version, RUNNING), "test": {}, "registered": True})

    def test_unloadable_build_fails_on_a_name_this_interpreter_lacks(self):
        for version, root in self.builds("undefined symbol"):
            missing = unresolved_names(version)
            with self.subTest(build=version):
                result = run_code(IMPORT_EXPECTING_FAILURE, package_root=root)
                self.assertEqual((result["error"], result["registered"]), ("ImportError", False))
                self.assertTrue(any("undefined symbol: " + name in result["message"] for name in missing),
                                (missing, result["message"]))

    def test_build_with_unknown_slots_is_refused_before_its_code_runs(self):
        for version, root in self.builds("unknown slot ID"):
            with self.subTest(build=version):
                result = run_code(IMPORT_EXPECTING_FAILURE, package_root=root, options=["-W", "error"])
                # The creation slot never runs, so neither does the version check.
                self.assertEqual(result, {
                    "imported": False, "error": "SystemError", "module_frames": [], "registered": False,
                    "message": UNKNOWN_SLOT % definition_slot_ids(self.paths[version])[0]})

    def test_the_loading_matrix_matches_the_names_this_interpreter_defines(self):
        self.assertEqual(sorted(v for v in self.roots if expected_refusal(v) != "undefined symbol"),
                         sorted(v for v in self.roots if not unresolved_names(v)))


class OwnBuild(unittest.TestCase):
    def test_own_build_imports_cleanly_under_W_error(self):
        result = run_code(IMPORT_RECORDING_WARNINGS, options=["-W", "error"])
        self.assertEqual(result, {"warnings": [], "test": {}, "registered": True})

    def test_other_micro_version_does_not_warn(self):
        # Another interpreter of this version and architecture on the machine (Debian's
        # own), if there is one; the other architectures' roots hold one each.
        other = None
        if build.RUNNING_ARCHITECTURE == targets.HOST_ARCHITECTURE:
            others = build.plan().choices[RUNNING].others
            other = build.interpreter(others[0]).executable if others else None
        if not other:
            self.skipTest("no other %s CPython %s on this machine" % (build.RUNNING_ARCHITECTURE, RUNNING))
        versions = run_code("report([list(sys.version_info[:3]), sys.executable])\n", python=other)
        self.assertEqual(versions[0][:2], list(targets.version_key(RUNNING)))
        if versions[0] == list(sys.version_info[:3]):
            self.skipTest("%s is the same micro version as this interpreter" % other)
        result = run_code(IMPORT_RECORDING_WARNINGS, python=other, options=["-W", "error"])
        self.assertEqual(result, {"warnings": [], "test": {}, "registered": True})


class VersionWarningTest(FailureTestCase):
    """The failure point of the version warning turned into an exception. A deliverable
    of another version, loaded under the generic file name, makes the check warn."""

    def package_with(self, path):
        root = tempfile.mkdtemp(prefix="qorvix-foreign-")
        self.addCleanup(shutil.rmtree, root)
        return stage_under_generic_name(path, os.path.join(root, "root"))

    def test_mismatch_under_error_filters(self):
        # Skipped as a whole where faults cannot be injected: the count below needs every case.
        fault_injector.environment()
        loaded = 0
        for version, path in sorted(other_builds().items()):
            with self.subTest(build=version):
                refusal = expected_refusal(version)
                missing = unresolved_names(version)
                if missing and not set(missing) & set(targets.data_names(version)):
                    # The injector defines every function some build calls, so this build
                    # would load here with nothing behind those names: not a pairing to try.
                    continue
                failed, retry = run_steps([{"warnings": "error"}, {}], package_root=self.package_with(path))
                message = mismatch_text(version)
                if refusal == "undefined symbol":
                    self.assertEqual(failed["type"], "ImportError")
                    self.assertIn("undefined symbol", failed["message"])
                    continue
                if refusal == "unknown slot ID":
                    self.assertEqual((failed["type"], failed["message"]),
                                     ("SystemError", UNKNOWN_SLOT % definition_slot_ids(path)[0]))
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


if __name__ == "__main__":
    unittest.main()
