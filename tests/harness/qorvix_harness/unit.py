"""`python -m qorvix_harness.unit ARGS`: `python -m unittest ARGS`, ending with the skip
status when a test found something missing here (see testing.missing)."""

import sys
import unittest

from .testing import status_of

if __name__ == "__main__":
    program = unittest.main(module=None, argv=["python -m unittest"] + sys.argv[1:], exit=False)
    sys.exit(status_of(program.result))
