"""Running a test file: unittest's main, with the settings of this run.

A test file that is the same for every target takes what it is about as leading
name=value arguments, e.g. `test_wine_load.py target=windows-3.12 -v`; everything after
them goes to unittest. A run inside an interpreter under test is about that interpreter's
own Linux deliverable unless a target is given.

A test that needs something this machine lacks calls missing(reason) (or is decorated with
needs(condition, reason)). The run then ends with the status CTest reads as a skip, after
the reasons, once every other test has passed; the CI preset makes that status a failure.
`python -m qorvix_harness.unit` is `python -m unittest` with the same ending.
"""

import os
import sys
import unittest

from . import build

_settings = {}


def setting(name):
    """The value given as name=value on the command line."""
    if name not in _settings:
        raise KeyError("this test needs %s=... on its command line" % name)
    return _settings[name]


def target():
    """The deliverable this run is about."""
    if "target" in _settings:
        wanted = _settings["target"]
        for d in build.deliverables(architecture=None):
            if d.id == wanted:
                return d
        raise KeyError("no deliverable of the target %s was built" % wanted)
    return build.own()


MISSING = "missing here: "


def missing(reason):
    """Skips the running test because the machine lacks something (the reason says what)."""
    raise unittest.SkipTest(MISSING + reason)


def needs(condition, reason):
    """Decorator: the test or class is skipped as missing(reason) unless condition holds."""
    return unittest.skipUnless(condition, MISSING + reason)


SKIP_STATUS_VARIABLE = "QORVIX_SKIP_STATUS"


def skip_status():
    """The exit status CTest reads as a skip, which the build chose (tests/skips.cmake)."""
    value = _settings.get("skip_status") or os.environ.get(SKIP_STATUS_VARIABLE)
    if not value:
        raise RuntimeError("%s is not set: run the tests through CTest" % SKIP_STATUS_VARIABLE)
    return int(value)


def status_of(result):
    """0, 1 for a failure, or the skip status when a test found something missing."""
    if not result.wasSuccessful():
        return 1
    reasons = sorted({reason[len(MISSING):] for _, reason in result.skipped if reason.startswith(MISSING)})
    if reasons:
        print("SKIPPED: " + "; ".join(reasons))
        return skip_status()
    return 0


def main(skip_reason=None):
    """Runs the file's tests. With a skip_reason, runs none and ends with the skip status."""
    while len(sys.argv) > 1 and "=" in sys.argv[1] and not sys.argv[1].startswith("-"):
        name, _, value = sys.argv.pop(1).partition("=")
        _settings[name] = value
    if skip_reason:
        print("SKIPPED: " + skip_reason)
        sys.exit(skip_status())
    program = unittest.main(verbosity=2, exit=False)
    sys.exit(status_of(program.result))
