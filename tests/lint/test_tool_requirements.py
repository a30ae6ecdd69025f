"""Every command-line tool that needs more than the standard library says so before it
imports anything that needs it: run by an interpreter without those modules (here the
tools' own with its site packages left out, as pyenv's interpreters are), it names each
module it lacks and the Debian package that provides it, and exits 2 without a traceback."""

import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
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


class BuildRequirements(unittest.TestCase):
    """The configure step's check (cmake/tool_python.cmake), in the tools' own interpreter
    without its site packages and a folder that offers only some of the modules."""

    def test_the_build_names_only_the_modules_it_lacks(self):
        wanted = ["elftools", "packaging", "pefile"]
        providers = dict(READERS + PACKAGING)
        for lacking in ([], ["elftools"], ["pefile"], ["elftools", "packaging"]):
            with self.subTest(lacking=lacking):
                offered = tempfile.mkdtemp(prefix="qorvix-modules-")
                self.addCleanup(shutil.rmtree, offered)
                for module in wanted:
                    if module not in lacking:
                        where = importlib.util.find_spec(module).origin
                        source = os.path.dirname(where) if where.endswith("__init__.py") else where
                        os.symlink(source, os.path.join(offered, os.path.basename(source)))
                environ = dict(os.environ, PYTHONPATH=offered)
                result = subprocess.run([sys.executable, "-S", "-m", "qorvix_tools.third_party"] + wanted, cwd=TOOLS,
                                        env=environ, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        universal_newlines=True)
                self.assertEqual(result.returncode, 2 if lacking else 0, result.stdout + result.stderr)
                for module in wanted:
                    if module in lacking:
                        self.assertIn("%s (Debian's %s)" % (module, providers[module]), result.stdout)
                    else:
                        self.assertNotIn(module, result.stdout)
                if lacking:
                    self.assertIn("apt-get install -y " + " ".join(providers[m] for m in lacking), result.stdout)


if __name__ == "__main__":
    unittest.main()
