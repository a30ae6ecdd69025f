"""Running a test file: unittest's main, with the settings of this run.

A test file that is the same for every target takes what it is about as leading
name=value arguments, e.g. `test_wine_load.py target=windows-3.12 -v`; everything after
them goes to unittest. A run inside an interpreter under test is about that interpreter's
own Linux deliverable unless a target is given.
"""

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
        platform, _, version = _settings["target"].partition("-")
        return build.deliverable(platform, version)
    return build.own()


def main(skip_reason=None):
    """Runs the file's tests. With a skip_reason, runs none and ends with the status CTest
    reads as a skip (the setting skip_status), which the CI preset makes a failure."""
    while len(sys.argv) > 1 and "=" in sys.argv[1] and not sys.argv[1].startswith("-"):
        name, _, value = sys.argv.pop(1).partition("=")
        _settings[name] = value
    if skip_reason:
        print("skipped: " + skip_reason)
        sys.exit(int(setting("skip_status")))
    unittest.main(verbosity=2)
