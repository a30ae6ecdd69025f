"""Imports the module COUNT times in one process (run under callgrind); bench.py fills in its name.

With the fault injector armed every import fails; the script checks that each one did
(or, with 'succeed', that the one import worked) so a figure never comes from the wrong path."""

import sys

mode, count = sys.argv[1], int(sys.argv[2])
name = "@MODULE_FULL_NAME@"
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
