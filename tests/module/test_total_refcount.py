"""In a debug interpreter, which counts every reference it hands out, imports of the module
leave the count exactly where it was once warmed up: 1,000 further successful re-imports
(the same module object comes back), and 1,000 further failed imports at a point before
the names are made and at one after them (with the traceback entry), change
sys.gettotalrefcount() by nothing; so do 1,000 failed loads by hand after the names, each
of which enters the module in the registry itself and takes the entry back. A failed
attempt that kept one reference it stored shows at once, as a count that grows by 1,000 or
more."""

import sys
import unittest

from qorvix_harness import build, child, fault_injector
from qorvix_tools.tables import contract

POINTS = contract.failure_points()
# The last point an import reaches before the names are made, and the last point of all.
BEFORE_NAMES = [p for p in POINTS if not p.entry and p.reached_by == "import"][-1]
AFTER_NAMES = POINTS[-1]
WARM_UP = 100
IMPORTS = 1000

COUNTING = """
import gc
import importlib
import importlib.util
FAILING = {failing!r}
SPEC = importlib.util.find_spec(NAME) if {by_hand!r} else None

def attempt():
    if not FAILING:
        sys.modules.pop(NAME, None)
    try:
        if SPEC:
            SPEC.loader.exec_module(importlib.util.module_from_spec(SPEC))
        else:
            importlib.import_module(NAME)
    except RuntimeError as e:
        if not FAILING or not str(e).startswith({prefix!r}):
            raise
    else:
        if FAILING:
            raise SystemExit("the import succeeded")

def total_after(count):
    for _ in range(count):
        attempt()
    # Cycles (a failure's traceback and its frame) count until the collector frees them,
    # and the type attribute cache holds a reference to each name it has cached, filling
    # its slots over thousands of lookups.
    gc.collect()
    sys._clear_type_cache()
    return sys.gettotalrefcount()

if not FAILING:
    importlib.import_module(NAME)
# Each slot holds an int of its own at first, so storing a count into one frees one object
# for the one it stores and changes the count by nothing. Warming up takes imports and
# one count: the first count itself leaves a few references more behind.
totals = [10 ** 6 + i for i in range(3)]
totals[0] = total_after({warm_up})
totals[1] = total_after({imports})
totals[2] = total_after({imports})
report(totals[1:])
"""


class TotalRefcountTest(unittest.TestCase):

    def totals(self, armed=None, by_hand=False):
        code = COUNTING.format(failing=armed is not None, by_hand=by_hand, prefix=fault_injector.MESSAGE_PREFIX,
                               warm_up=WARM_UP, imports=IMPORTS)
        env = child.environment(extra=fault_injector.environment(armed or ""))
        return child.run_code(code, env=env, timeout=240)

    def test_the_running_interpreter_counts_references(self):
        self.assertTrue(build.RUNNING_DEBUG_BUILD, "%s is not a debug build" % sys.executable)

    def test_imports_leave_the_count_unchanged(self):
        cases = {
            "successful re-imports": (None, False),
            "failures before the names": (BEFORE_NAMES, False),
            "failures after the names": (AFTER_NAMES, False),
            "failed loads by hand after the names": (AFTER_NAMES, True),
        }
        for name, (point, by_hand) in cases.items():
            with self.subTest(name):
                armed = None if point is None else fault_injector.arming_text([contract.fault_spec(point, times=-1)])
                before, after = self.totals(armed, by_hand)
                self.assertEqual(after - before, 0, "%d references more after %d %s" % (after - before, IMPORTS, name))


if __name__ == "__main__":
    unittest.main()
