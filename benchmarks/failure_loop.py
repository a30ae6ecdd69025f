"""Imports the module named NAME COUNT times in one process (run under callgrind).
Usage: python failure_loop.py fail|succeed COUNT NAME

With the fault injector armed every import fails; the script checks that each one did
(or, with 'succeed', that the one import worked) so a figure never comes from the wrong path."""

import sys

mode, count, name = sys.argv[1], int(sys.argv[2]), sys.argv[3]
for _ in range(count):
    sys.modules.pop(name, None)
    try:
        __import__(name)
    except RuntimeError as e:
        if mode != "fail" or "injected fault" not in str(e):
            raise
        if e.__traceback__ is None:
            raise SystemExit("failed import carries no traceback")
    else:
        if mode == "fail":
            raise SystemExit("the import did not fail")
