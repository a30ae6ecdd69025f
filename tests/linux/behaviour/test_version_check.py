"""The build's version against the running interpreter's.

Every other Linux deliverable is copied under the generic name test_qorvix.so into a
package of its own and imported here. Whether it loads at all is the dynamic linker's
call: it does when every interpreter name the build uses is defined in this process
(the 3.11 and 3.12 builds read Py_Version, which interpreters before 3.11 lack).
"""

import os
import shutil
import sys
import tempfile
import unittest

from casework import TARGET_VERSION, run_case

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from other_builds import (RUNNING, mismatch_text, other_builds, stage_under_generic_name,  # noqa: E402
                          tables, unresolved_names)

IMPORT_RECORDING_WARNINGS = """
import warnings
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always")
    import qorvix_nelt.test_qorvix as module
report({"warnings": [[w.category.__name__, str(w.message)] for w in caught],
        "test": module.__test__, "registered": sys.modules.get(NAME) is module})
"""

IMPORT_EXPECTING_FAILURE = """
import traceback
try:
    import qorvix_nelt.test_qorvix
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
        cls.roots = {version: stage_under_generic_name(path, os.path.join(cls.folder, version))
                     for version, path in other_builds().items()}
        if not cls.roots:
            shutil.rmtree(cls.folder)
            raise unittest.SkipTest("no deliverable of another version was built")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def test_loadable_build_warns_once_and_goes_on(self):
        for version, root in sorted(self.roots.items()):
            if unresolved_names(version):
                continue
            with self.subTest(build=version):
                result = run_case(self, IMPORT_RECORDING_WARNINGS, package_root=root)
                self.assertEqual(result, {"warnings": [["RuntimeWarning", mismatch_text(version, RUNNING)]],
                                          "test": {}, "registered": True})

    def test_loadable_build_fails_with_the_warning_under_W_error(self):
        for version, root in sorted(self.roots.items()):
            if unresolved_names(version):
                continue
            with self.subTest(build=version):
                result = run_case(self, IMPORT_EXPECTING_FAILURE, package_root=root, options=["-W", "error"])
                self.assertEqual(result, {"imported": False, "error": "RuntimeWarning",
                                          "message": mismatch_text(version, RUNNING),
                                          "module_frames": [], "registered": False})

    def test_failed_by_the_warning_then_imported_when_it_is_allowed(self):
        loadable = [v for v in self.roots if not unresolved_names(v)]
        if not loadable:
            self.skipTest("no other build loads into CPython %s" % RUNNING)
        version = loadable[0]
        result = run_case(self, """
            import warnings
            warnings.simplefilter("error")
            try:
                import qorvix_nelt.test_qorvix
                first = "imported"
            except RuntimeWarning as e:
                first = str(e)
            warnings.resetwarnings()
            warnings.simplefilter("ignore")
            import qorvix_nelt.test_qorvix as module
            report({"first": first, "test": module.__test__, "registered": sys.modules[NAME] is module})
        """, package_root=self.roots[version])
        self.assertEqual(result, {"first": mismatch_text(version, RUNNING), "test": {}, "registered": True})

    def test_unloadable_build_fails_on_a_name_this_interpreter_lacks(self):
        for version, root in sorted(self.roots.items()):
            missing = unresolved_names(version)
            if not missing:
                continue
            with self.subTest(build=version):
                result = run_case(self, IMPORT_EXPECTING_FAILURE, package_root=root)
                self.assertEqual(result["error"], "ImportError")
                self.assertTrue(any("undefined symbol: " + name in result["message"] for name in missing),
                                (missing, result["message"]))

    def test_which_builds_load_here(self):
        # Only builds that read Py_Version need an interpreter of 3.11 or later.
        expected = sorted(v for v in self.roots
                          if tables.version_key(v) < (3, 11) or tables.version_key(RUNNING) >= (3, 11))
        self.assertEqual(sorted(v for v in self.roots if not unresolved_names(v)), expected)


class OwnBuild(unittest.TestCase):
    def test_own_build_imports_cleanly_under_W_error(self):
        result = run_case(self, IMPORT_RECORDING_WARNINGS, options=["-W", "error"])
        self.assertEqual(result, {"warnings": [], "test": {}, "registered": True})

    @unittest.skipUnless(TARGET_VERSION == "3.11", "the other interpreter at hand is a 3.11")
    def test_other_micro_version_does_not_warn(self):
        debian = os.environ.get("QORVIX_DEBIAN_PY311", "")
        if not os.path.isfile(debian):
            self.skipTest("no Debian python3.11 (QORVIX_DEBIAN_PY311=%r)" % debian)
        versions = run_case(self, "report([list(sys.version_info[:3]), sys.executable])\n", python=debian)
        self.assertEqual(versions[0][:2], [3, 11])
        if versions[0] == list(sys.version_info[:3]):
            self.skipTest("%s is the same micro version as this interpreter" % debian)
        result = run_case(self, IMPORT_RECORDING_WARNINGS, python=debian, options=["-W", "error"])
        self.assertEqual(result, {"warnings": [], "test": {}, "registered": True})


if __name__ == "__main__":
    unittest.main()
