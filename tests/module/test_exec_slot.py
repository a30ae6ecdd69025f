"""The execution slot reached directly: a second module object is refused, the adopted
one is left alone, a failed run leaves the module importable again, and a failure's
traceback entry is made with its exception set aside."""

import importlib.util
import sys
import unittest

from qorvix_harness import testing
from qorvix_harness.child import TEXTS, run_code

from pieces import (COLLIDING_GLOBALS, COLLIDING_GLOBALS_KEY_ERROR, COLLIDING_GLOBALS_KINDS, COLLIDING_RUNTIME_KEY,
                    COLLIDING_RUNTIME_KEY_ERROR)

# The entry point hands back the definition; PyModule_ExecDef runs its slots on a
# module of our making. PyDLL keeps the interpreter lock held and raises what is pending.
EXEC_DEF = """
import ctypes, traceback, types
init = getattr(ctypes.PyDLL(PATH), ENTRY)
init.restype = ctypes.c_void_p
definition = init()
exec_def = ctypes.pythonapi.PyModule_ExecDef
exec_def.argtypes = [ctypes.py_object, ctypes.c_void_p]
exec_def.restype = ctypes.c_int

def run_exec(module):
    try:
        return {"result": exec_def(module, definition)}
    except Exception as e:
        frames = [f.name for f in traceback.extract_tb(e.__traceback__)]
        return {"error": type(e).__name__, "message": str(e), "frames": frames}
"""

REFUSAL = TEXTS["reinitialisation_message"]
FRAME = TEXTS["traceback_function"]


class ExecutionSlot(unittest.TestCase):
    def test_second_module_object_is_refused(self):
        result = run_code(EXEC_DEF, """
            import {module} as module
            stranger = types.ModuleType(NAME)
            before = sorted(vars(stranger))
            outcome = run_exec(stranger)
            # The adopted module is still the one the slot knows: running it again is a no-op.
            again = run_exec(module)
            del sys.modules[NAME]
            import {module} as reimported
            report({"outcome": outcome, "stranger_untouched": sorted(vars(stranger)) == before,
                    "again": again, "same_after_reimport": reimported is module})
        """)
        outcome = result.pop("outcome")
        self.assertEqual(outcome["error"], "RuntimeError")
        self.assertEqual(outcome["message"], REFUSAL)
        self.assertFalse([f for f in outcome["frames"] if f.startswith("init ")], outcome["frames"])
        self.assertEqual(result, {"stranger_untouched": True, "again": {"result": 0},
                                  "same_after_reimport": True})

    def test_running_again_on_the_adopted_module_changes_nothing(self):
        result = run_code(EXEC_DEF, """
            import {module} as module
            # Rebind what the body and the slot set, so a second run would show.
            module.__test__ = marker = ["not the module's"]
            module.__builtins__ = None
            namespace = dict(vars(module))
            entries = dict(sys.modules)
            outcome = run_exec(module)
            report({"outcome": outcome, "test_kept": module.__test__ is marker,
                    "builtins_kept": module.__builtins__ is None,
                    "namespace_same": dict(vars(module)) == namespace
                                      and all(vars(module)[k] is v for k, v in namespace.items()),
                    "registry_same": dict(sys.modules) == entries})
        """)
        self.assertEqual(result, {"outcome": {"result": 0}, "test_kept": True, "builtins_kept": True,
                                  "namespace_same": True, "registry_same": True})

    def test_first_module_to_reach_the_slot_is_adopted(self):
        # Before any import, a module of our own making is adopted and registered;
        # the import then finds it in the registry, and another module is refused.
        result = run_code(EXEC_DEF, """
            mine = types.ModuleType(NAME)
            first = run_exec(mine)
            import {module} as imported
            other = run_exec(types.ModuleType(NAME))
            report({"first": first, "test": mine.__test__, "imported_is_mine": imported is mine,
                    "other": [other.get("error"), other.get("message")]})
        """)
        self.assertEqual(result, {"first": {"result": 0}, "test": {}, "imported_is_mine": True,
                                  "other": ["RuntimeError", REFUSAL]})

    def test_failed_run_drops_the_module_and_a_later_import_succeeds(self):
        result = run_code(COLLIDING_RUNTIME_KEY, """
            try:
                import {module}
                failed = None
            except LookupError as e:
                failed = str(e)
            registered_after_failure = NAME in sys.modules
            del sys.modules[collider]
            import {module} as module
            report({"failed": failed, "registered_after_failure": registered_after_failure,
                    "test": module.__test__, "registered": sys.modules[NAME] is module,
                    "runtime_made": type(sys.modules.get("qorvix_runtime")).__name__})
        """)
        self.assertEqual(result, {"failed": COLLIDING_RUNTIME_KEY_ERROR, "registered_after_failure": False,
                                  "test": {}, "registered": True, "runtime_made": "module"})


# From 3.8 the frame's lookup of "__builtins__" reports what a comparison raised, and
# making the frame then fails with that exception; 3.7's lookup swallows it.
FRAME_LOOKUP_RAISES = sys.version_info >= (3, 8)


class CollidingGlobals(unittest.TestCase):
    def test_failure_keeps_its_exception_while_the_entry_is_made(self):
        # A debug interpreter asserts, and a release one reports a SystemError, if Python
        # code runs while the failure's exception is pending.
        reported = {"error": "LookupError", "message": COLLIDING_RUNTIME_KEY_ERROR, "raised_by_registry_key": True,
                    "entries": [FRAME, "__eq__"], "compared": True}
        frame_failed = {"error": "ValueError", "message": COLLIDING_GLOBALS_KEY_ERROR,
                        "raised_by_registry_key": False, "entries": ["__eq__"],
                        "compared": True}
        expected = {"code": reported, "raises": frame_failed if FRAME_LOOKUP_RAISES else reported}
        for kind in COLLIDING_GLOBALS_KINDS:
            with self.subTest(kind):
                result = run_code(COLLIDING_GLOBALS, """
                    first = exec_with_colliding_globals(%r, %r)
                    import {module} as module
                    report({"first": first, "later": module.__test__})
                """ % (kind, FRAME))
                self.assertEqual(result, {"first": expected[kind], "later": {}})


# Fails the n-th allocation the interpreter makes once the execution slot is about to run
# (the module made from its spec beforehand), for n = 0, 1, ... in turn, each in a process
# forked before the module was loaded, until the slot has run through untouched a good many
# times in a row. Reports, per n: the run's outcome ("ok", or the exception's type and
# message), whether the registry is left without an entry (or with the module, once the
# slot ran to its end and bound __test__), and what the next import's module holds as
# __test__.
EACH_ALLOCATION = """
import importlib, importlib.util, json, os
import _testcapi
SPEC = importlib.util.find_spec(NAME)
UNTOUCHED_IN_A_ROW = 25

def attempt(n):
    module = importlib.util.module_from_spec(SPEC)
    _testcapi.set_nomemory(n, n + 1)
    try:
        SPEC.loader.exec_module(module)
        outcome = "ok"
    except BaseException as e:
        outcome = "%s: %s" % (type(e).__name__, e)
    finally:
        _testcapi.remove_mem_hooks()
    left = sys.modules.get(NAME)
    clean = left is (module if "__test__" in vars(module) else None)
    later = importlib.import_module(NAME)
    return [outcome, clean, repr(vars(later).get("__test__"))]

def forked(n):
    reading, writing = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(reading)
        with os.fdopen(writing, "w") as out:
            out.write(json.dumps(attempt(n)))
        os._exit(0)
    os.close(writing)
    with os.fdopen(reading) as pipe:
        text = pipe.read()
    os.waitpid(pid, 0)
    return json.loads(text) if text else ["the process died", False, None]

results, untouched = [], 0
while untouched < UNTOUCHED_IN_A_ROW:
    results.append(forked(len(results)))
    untouched = untouched + 1 if results[-1][0] == "ok" else 0
report(results)
"""


@testing.needs(importlib.util.find_spec("_testcapi") is not None,
               "%s has no _testcapi, whose allocation hooks fail allocations" % sys.executable)
class FailedAllocations(unittest.TestCase):
    def test_each_failed_allocation_is_reported_as_such(self):
        # A lookup that swallowed its own MemoryError, then reported the registry entry as
        # lost, showed as a RuntimeError; a failure after the module entered itself in the
        # registry left the half-made module there for the next import.
        results = run_code(EACH_ALLOCATION)
        failed = [n for n, (outcome, _, _) in enumerate(results) if outcome != "ok"]
        self.assertTrue(failed, "no allocation of the slot was failed")
        for n, (outcome, clean, later) in enumerate(results):
            with self.subTest(allocation=n):
                self.assertIn(outcome, ("ok", "MemoryError: "))
                self.assertTrue(clean, "the registry holds another entry after: " + outcome)
                self.assertEqual(later, "{}")


if __name__ == "__main__":
    unittest.main()
