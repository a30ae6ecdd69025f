"""Every command-line tool that needs more than the standard library says so before it
imports anything that needs it: run by an interpreter without those modules (here the
tools' own with its site packages left out, as pyenv's interpreters are), it names each
module it lacks and the Debian package that provides it, and exits 2 without a traceback."""

import os
import subprocess
import sys
import unittest

from qorvix_harness import build

TOOLS = os.path.join(build.source_dir(), "tools")
READERS = (("elftools", "python3-pyelftools"), ("pefile", "python3-pefile"))
PACKAGING = (("packaging", "python3-packaging"),)

# (tool, its arguments, the modules it must name with their packages)
TOOL_CASES = (
    ("inspect_deliverable.py", ["some.so"], READERS + PACKAGING),
    ("check_wheel.py", ["some.whl"], READERS + PACKAGING),
    ("make_wheels.py", ["names"], READERS + PACKAGING),
    ("split_debug.py", ["--objcopy", "objcopy", "--debug-dir", "debug", "some.so"], READERS[:1]),
)


def without_site_packages(tool, args):
    environ = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    return subprocess.run([sys.executable, "-S", os.path.join(TOOLS, tool)] + args, env=environ,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)


class ToolRequirements(unittest.TestCase):
    def test_a_tool_names_what_it_lacks_and_exits_2(self):
        for tool, args, needed in TOOL_CASES:
            with self.subTest(tool):
                result = without_site_packages(tool, args)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertNotIn("Traceback", result.stderr)
                for module, package in needed:
                    self.assertIn("%s: needs the Python module %s, which %s cannot import; Debian's package %s provides it"
                                  % (tool, module, sys.executable, package), result.stderr)
                self.assertIn("apt-get install " + " ".join(p for _, p in needed), result.stderr)
                self.assertEqual(result.stdout, "")


if __name__ == "__main__":
    unittest.main()
