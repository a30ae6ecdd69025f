"""Only the first interpreter of the process that reaches the creation slot may load
the module. A sub-interpreter writes what its import did to a file, since an
exception inside it does not reach the main interpreter.

From 3.14, concurrent.interpreters makes isolated interpreters with a lock of their own,
into which the interpreter itself refuses to load a module that does not declare support
for them, before any of its code runs."""

import importlib.util
import unittest

from qorvix_harness.child import FULL_NAME, TEXTS, run_code
from qorvix_harness.failures import FailureTestCase, run_steps

from pieces import COLLIDING_RUNTIME_KEY, COLLIDING_RUNTIME_KEY_ERROR

SUBINTERPRETER = r"""
import json, os, tempfile, _testcapi

SUB_IMPORT = '''
import json
try:
    import {module} as m
    out = {"ok": True, "test": m.__test__, "name": m.__name__}
except BaseException as e:
    out = {"ok": False, "error": type(e).__name__, "message": str(e)}
with open(%r, "w") as f:
    json.dump(out, f)
'''

def import_in_subinterpreter():
    fd, result_path = tempfile.mkstemp(suffix=".json")
    os.close(fd)
    try:
        status = _testcapi.run_in_subinterp(SUB_IMPORT % result_path)
        with open(result_path) as f:
            return dict(json.load(f), status=status)
    finally:
        os.unlink(result_path)

def import_in_main():
    try:
        import {module} as m
        return {"ok": True, "test": m.__test__, "name": m.__name__}
    except BaseException as e:
        return {"ok": False, "error": type(e).__name__, "message": str(e)}
"""

ISOLATED = r"""
import json, os, tempfile
from concurrent import interpreters

def import_in_isolated_interpreter():
    fd, result_path = tempfile.mkstemp(suffix=".json")
    os.close(fd)
    interpreter = interpreters.create()
    try:
        interpreter.exec(SUB_IMPORT % result_path)
        with open(result_path) as f:
            return json.load(f)
    finally:
        interpreter.close()
        os.unlink(result_path)
"""

REFUSED_BY_THE_INTERPRETER = {"ok": False, "error": "ImportError",
                              "message": "module %s does not support loading in subinterpreters" % FULL_NAME}
REFUSED = {"ok": False, "error": "ImportError", "message": TEXTS["interpreter_change_message"]}
LOADED = {"ok": True, "test": {}, "name": FULL_NAME}


class SubInterpreters(unittest.TestCase):
    def test_refused_after_the_main_interpreter_imported(self):
        result = run_code(SUBINTERPRETER, """
            report([import_in_main(), import_in_subinterpreter()])
        """)
        self.assertEqual(result, [LOADED, dict(REFUSED, status=0)])

    def test_first_subinterpreter_wins_and_the_others_are_refused(self):
        result = run_code(SUBINTERPRETER, """
            report([import_in_subinterpreter(), import_in_subinterpreter(), import_in_main()])
        """)
        self.assertEqual(result, [dict(LOADED, status=0), dict(REFUSED, status=0), REFUSED])

    def test_refused_after_the_main_import_failed_past_the_creation_slot(self):
        # The creation slot has already remembered the main interpreter when the
        # execution slot fails.
        result = run_code(SUBINTERPRETER, COLLIDING_RUNTIME_KEY, """
            failed = import_in_main()
            del sys.modules[collider]
            report([failed, import_in_subinterpreter(), import_in_main()])
        """)
        self.assertEqual(result, [{"ok": False, "error": "LookupError", "message": COLLIDING_RUNTIME_KEY_ERROR},
                                  dict(REFUSED, status=0), LOADED])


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


@unittest.skipUnless(importlib.util.find_spec("concurrent.interpreters"), "no concurrent.interpreters before 3.14")
class IsolatedInterpreters(unittest.TestCase):
    def test_refused_before_the_creation_slot_runs(self):
        # Had the slot run in the isolated interpreter, it would have remembered that
        # one, and the main interpreter's import would be refused next.
        result = run_code(SUBINTERPRETER, ISOLATED, """
            report([import_in_isolated_interpreter(), import_in_main(), import_in_isolated_interpreter(),
                    import_in_subinterpreter()])
        """)
        self.assertEqual(result, [REFUSED_BY_THE_INTERPRETER, LOADED, REFUSED_BY_THE_INTERPRETER,
                                  dict(REFUSED, status=0)])


if __name__ == "__main__":
    unittest.main()
