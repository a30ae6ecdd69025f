"""Parent side of the failure tests: runs scenarios.py in a fresh interpreter of the
version under test with the fault injector preloaded, and returns its observations."""

import json
import os
import shlex
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCENARIOS = os.path.join(HERE, "scenarios.py")
OUTPUT_ROOT = os.environ["QORVIX_OUTPUT_ROOT"]
DELIVERABLE = os.environ["QORVIX_DELIVERABLE"]
INJECTOR = os.environ["QORVIX_FAULT_INJECTOR"]

MODULE_FILE = "qorvix_nelt/test_qorvix.py"
NATIVE_FILE = "build/qorvix_nelt/test_qorvix.cpp"
FRAME_NAME = "init qorvix_nelt.test_qorvix"
# First and last failure point at which the module adds its traceback entry.
FIRST_POINT_WITH_ENTRY = 2266

# failure point -> (function whose call fails, which of the module's calls to it).
# The creation slot makes the first PyModule_GetDict call and three
# PyDict_SetItemString calls (loader, origin, parent) before the execution slot runs.
FAILURE_POINTS = [
    (2213, "PyModule_GetDict", 2),
    (2215, "PyImport_AddModule", 1),            # "builtins"
    (2216, "PyImport_AddModule", 2),            # "cython_runtime"
    (2217, "PyObject_SetAttrString", 1),        # __builtins__
    (2232, "PyTuple_New", 1),
    (2233, "PyBytes_FromStringAndSize", 1),
    (2234, "PyUnicode_FromStringAndSize", 1),
    (2259, "PyUnicode_InternFromString", 1),    # first name
    (2259, "PyUnicode_InternFromString", 5),    # last name
    (2259, "PyObject_Hash", 3),                 # a name made, hashing it fails
    (2266, "PyObject_SetAttr", 1),              # __name__ = "__main__", main-program flag set
    (2270, "PyImport_GetModuleDict", 1),
    (2272, "PyDict_SetItemString", 4),          # registry entry; reached only without one
    (2298, "PyDict_New", 1),
    (2300, "PyDict_SetItem", 1),
]


def fault_at(point):
    """The fault that makes an import fail at this point (the first way the table gives)."""
    function, nth = next((f, n) for p, f, n in FAILURE_POINTS if p == point)
    return [[function, nth, 1]]


def frame_name_with_line(point):
    return "%s (%s:%d)" % (FRAME_NAME, NATIVE_FILE, point)


def run_steps(steps, package_root=OUTPUT_ROOT, extra_env=None):
    env = dict(os.environ)
    env["LD_PRELOAD"] = INJECTOR
    env["PYTHONPATH"] = package_root
    env.pop("QORVIX_FAULT", None)
    env.update(extra_env or {})
    # A command to run each child under, for one-off checks such as valgrind.
    wrapper = shlex.split(os.environ.get("QORVIX_CHILD_WRAPPER", ""))
    proc = subprocess.run(wrapper + [sys.executable, SCENARIOS, json.dumps(steps)], env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          universal_newlines=True, timeout=120)
    if proc.returncode != 0:
        raise AssertionError("scenario child failed (%d):\n%s\n%s"
                             % (proc.returncode, proc.stdout, proc.stderr))
    return json.loads(proc.stdout.strip().splitlines()[-1])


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
                         (name, MODULE_FILE, 1, 1))
        return frame

    def assertImportsNormally(self, result, registry="attempted module"):
        self.assertTrue(result["ok"], result)
        self.assertTrue(result["test_is_new_empty_dict"])
        self.assertTrue(result["builtins_is_module"])
        self.assertEqual(result["registry"], registry)
