"""The layers of qorvix_tools, as their imports keep them: each module is imported by an
isolated interpreter (-I) in which the modules it must not need are blocked, so that a wrong
import fails naming the module it reached for.

- the table-level modules and the stdlib parts of the other layers need nothing but the
  standard library, on every target interpreter found (they run inside them too);
- the checkers and the facts need the readers and the policy, never the packer;
- the sdist checker needs neither the binary readers nor the packer;
- the packer writes RECORD itself, without python3-wheel.
"""

import os
import subprocess
import sys
import unittest

from qorvix_harness import build

TOOLS = os.path.join(build.source_dir(), "tools")
THIRD_PARTY = ("elftools", "pefile", "packaging", "wheel")

# Run by the isolated interpreter: argv[1] the tools folder, argv[2] the blocked modules,
# argv[3] the modules to import, both comma-separated. A blocked module, or one inside it,
# raises ImportError naming it as soon as anything imports it.
IMPORTER = r"""
import importlib
import sys


class Blocked(object):
    def __init__(self, names):
        self.names = names

    def find_spec(self, name, path=None, target=None):
        if any(name == n or name.startswith(n + ".") for n in self.names):
            raise ImportError("%s is blocked in this layer" % name, name=name)
        return None


sys.meta_path.insert(0, Blocked([n for n in sys.argv[2].split(",") if n]))
sys.path.insert(0, sys.argv[1])
for module in sys.argv[3].split(","):
    importlib.import_module(module)
"""

STDLIB_LAYERS = (
    "qorvix_tools.tables.tsv", "qorvix_tools.tables.targets", "qorvix_tools.tables.contract",
    "qorvix_tools.tables.setup_packages", "qorvix_tools.tables.pyconfig_overrides", "qorvix_tools.headers.derived_pyconfig",
    "qorvix_tools.packaging.metadata", "qorvix_tools.packaging.sdist",
    "qorvix_tools.packaging.backend", "qorvix_tools.packaging.record", "qorvix_tools.packaging.atomic",
    "qorvix_tools.packaging.step_inputs", "qorvix_tools.roots.interpreter_root", "qorvix_tools.roots.emulator",
    "qorvix_tools.paths", "qorvix_tools.third_party",
    "qorvix_tools.policy.platform_tags", "qorvix_tools.binary.bounded_read", "qorvix_tools.binary.elf_bounds",
    "qorvix_tools.binary.header_bounds",
    "qorvix_tools.binary.pe_bounds", "qorvix_tools.binary.debug_files", "qorvix_tools.binary.import_def",
    "qorvix_tools.archives.metadata_check", "qorvix_tools.binary.elf_machine", "qorvix_tools.tables.machines",
    "qorvix_tools.plan.records", "qorvix_tools.plan.probe", "qorvix_tools.plan.search", "qorvix_tools.plan.discovery",
    "qorvix_tools.plan.toolchains", "qorvix_tools.plan.roots", "qorvix_tools.plan.target_records",
    "qorvix_tools.plan.headers_advice",
    "qorvix_tools.plan.debug_interpreters", "qorvix_tools.plan.planner",
)
PACKER = "qorvix_tools.archives.wheel_pack"
BINARY_READERS = ("qorvix_tools.binary.elf", "qorvix_tools.binary.pe")
CHECKERS = ("qorvix_tools.inspect.elf_checks", "qorvix_tools.inspect.pe_checks", "qorvix_tools.inspect.common_checks",
            "qorvix_tools.inspect.facts",
            "qorvix_tools.inspect.deliverable", "qorvix_tools.archives.wheel_check", "qorvix_tools.archives.sdist_check")

# (what, modules imported, modules blocked)
LAYERS = (
    ("checkers without the packer", CHECKERS, (PACKER, "wheel")),
    ("sdist checker without the binary readers or the packer", ("qorvix_tools.archives.sdist_check",),
     ("elftools", "pefile", "wheel", PACKER) + BINARY_READERS),
    ("packer without python3-wheel", (PACKER,), ("wheel",)),
)


def import_in_isolation(python, modules, blocked):
    return subprocess.run([python, "-I", "-c", IMPORTER, TOOLS, ",".join(blocked), ",".join(modules)],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)


def target_interpreters():
    """version -> executable of each target interpreter the build found."""
    return {version: build.interpreter(choice.interpreter).executable for version, choice in build.plan().choices.items()
            if choice.interpreter}


class Layers(unittest.TestCase):
    def assert_imports(self, python, modules, blocked):
        result = import_in_isolation(python, modules, blocked)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_stdlib_layers_need_no_third_party_module(self):
        pythons = dict(target_interpreters(), tools=sys.executable)
        for version, python in sorted(pythons.items()):
            with self.subTest(version):
                self.assert_imports(python, STDLIB_LAYERS, THIRD_PARTY)

    def test_each_layer_imports_without_what_it_must_not_need(self):
        for what, modules, blocked in LAYERS:
            with self.subTest(what):
                self.assert_imports(sys.executable, modules, blocked)

    def test_a_wrong_import_fails_naming_the_module(self):
        # The readers need their format libraries, the name reader packaging, and the packer
        # the checks it refuses a library with: blocked, each import fails by its name.
        cases = (("qorvix_tools.binary.elf", "elftools"), ("qorvix_tools.binary.pe", "pefile"),
                 ("qorvix_tools.archives.names", "packaging"), (PACKER, "qorvix_tools.inspect"))
        for module, blocked in cases:
            with self.subTest(module):
                result = import_in_isolation(sys.executable, [module], [blocked])
                self.assertNotEqual(result.returncode, 0)
                self.assertIn("ImportError: %s" % blocked, result.stderr)


if __name__ == "__main__":
    unittest.main()
