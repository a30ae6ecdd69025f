"""Running a test file: unittest's main, with the target the test is about.

A test file that is the same for every target of a platform takes the target's id
(e.g. windows-3.12) as its first argument; one run inside an interpreter under test
takes that interpreter's own Linux deliverable.
"""

import sys
import unittest

from . import build

_target_id = []


def target():
    """The deliverable this run is about."""
    if _target_id:
        platform, _, version = _target_id[0].partition("-")
        return build.deliverable(platform, version)
    return build.own()


def main():
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        _target_id.append(sys.argv.pop(1))
    unittest.main(verbosity=2)
