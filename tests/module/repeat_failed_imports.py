"""Child of the failed-import memory test: fails the import of the module COUNT times in
one process, after a warm-up, and reports how much tracemalloc's traced memory and the
resident size grew over those failures. It judges no figure; it
only makes sure that every attempt failed the expected way, so that no figure comes from
another path.

Usage: python repeat_failed_imports.py COUNT EXCEPTION_TYPE MESSAGE [FRAME_NAME]
Every attempt must raise EXCEPTION_TYPE (a builtin's name) with exactly MESSAGE; with
FRAME_NAME, its traceback must hold the module's entry of that name. The environment
(warning filters, an armed fault injector) makes the attempts fail.
"""

import builtins
import gc
import importlib
import os
import sys
import tracemalloc

from qorvix_harness.child import FULL_NAME, report

WARM_UP = 200

count = int(sys.argv[1])
expected_type = getattr(builtins, sys.argv[2])
expected_message = sys.argv[3]
frame_name = sys.argv[4] if len(sys.argv) > 4 else None

# The names the module interns, held here: otherwise each failure lets them die and
# makes them again, and the interpreter's table of interned strings rebuilds itself once
# in a while, a one-off the size of that table and no cost of a failure.
kept_names = [sys.intern(text) for text in ("?", "cline_in_traceback", "__main__", "__name__", "__test__")]


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def has_module_frame(exc):
    tb = exc.__traceback__
    while tb is not None:
        if tb.tb_frame.f_code.co_name == frame_name:
            return True
        tb = tb.tb_next
    return False


def fail_once():
    try:
        importlib.import_module(FULL_NAME)
    except expected_type as e:
        if str(e) != expected_message:
            raise
        if frame_name is not None and not has_module_frame(e):
            raise SystemExit("the failed import carries no entry named %r" % frame_name)
    else:
        raise SystemExit("the import succeeded")


tracemalloc.start()
for _ in range(WARM_UP):
    fail_once()
gc.collect()
traced_before, resident_before = tracemalloc.get_traced_memory()[0], resident_bytes()
for _ in range(count):
    fail_once()
gc.collect()
traced_after, resident_after = tracemalloc.get_traced_memory()[0], resident_bytes()
report({"traced": traced_after - traced_before, "resident": resident_after - resident_before})
