"""Each Wine installation gets a prefix of its own (qorvix_harness.wine): installing Wine's
32-bit loader beside the 64-bit one, or replacing a program, changes the key, so that a
prefix made by the other installation is never booted again."""

import os
import tempfile
import unittest

from qorvix_harness import wine


def _program(folder, name, mtime_ns):
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n")
    os.chmod(path, 0o755)
    os.utime(path, ns=(mtime_ns, mtime_ns))


def _installation(folder):
    """Wine's 64-bit half alone, as before its 32-bit loader is installed."""
    _program(folder, "wine64", 10**18)
    _program(folder, "wineserver64", 10**18)
    return wine.installation_key(folder)


class InstallationKey(unittest.TestCase):
    def test_what_changes_the_key(self):
        cases = {
            "the 32-bit loader installed": lambda folder: _program(folder, "wine", 10**18),
            "a program replaced": lambda folder: _program(folder, "wine64", 2 * 10**18),
        }
        for name, change in cases.items():
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                before = _installation(folder)
                change(folder)
                self.assertNotEqual(wine.installation_key(folder), before)

    def test_what_keeps_it(self):
        with tempfile.TemporaryDirectory() as folder:
            before = _installation(folder)
            with open(os.path.join(folder, "README"), "w") as f:
                f.write("not a program\n")
            self.assertEqual(wine.installation_key(folder), before)


if __name__ == "__main__":
    unittest.main()
