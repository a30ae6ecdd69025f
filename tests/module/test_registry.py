"""The module registry entry, the entry that is left alone, and re-import."""

import unittest

from qorvix_harness.child import run_code

from pieces import HOSTILE_ENTRY, HOSTILE_ENTRY_KINDS, HOSTILE_ENTRY_OUTCOMES

# Drives the creation and execution slots the way the import system does, but without
# the import system's own registry bookkeeping, so only the module's writes show.
DRIVE_SLOTS = """
import importlib.machinery, importlib.util, types
def drive(spec_name):
    loader = importlib.machinery.ExtensionFileLoader(spec_name, PATH)
    spec = importlib.util.spec_from_file_location(spec_name, PATH, loader=loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module
"""


class Registry(unittest.TestCase):
    def test_entry_made_by_the_module_itself(self):
        result = run_code(DRIVE_SLOTS, """
            assert NAME not in sys.modules
            module = drive(NAME)
            report({"entered": sys.modules.get(NAME) is module, "test": module.__test__ == {}})
        """)
        self.assertEqual(result, {"entered": True, "test": True})

    def test_entry_uses_the_full_name_whatever_the_spec_says(self):
        result = run_code(DRIVE_SLOTS, """
            module = drive("elsewhere.test_qorvix")
            report({"name": module.__name__, "entered": sys.modules.get(NAME) is module,
                    "spec_name_entered": "elsewhere.test_qorvix" in sys.modules})
        """)
        self.assertEqual(result, {"name": "elsewhere.test_qorvix", "entered": True,
                                  "spec_name_entered": False})

    def test_existing_entry_is_not_replaced(self):
        placed = {
            "plain object": "object()",
            "None": "None",
            "another module": "types.ModuleType(NAME)",
            "false value": "0",
        }
        for name, expression in placed.items():
            with self.subTest(name):
                result = run_code(DRIVE_SLOTS, """
                    sentinel = %s
                    sys.modules[NAME] = sentinel
                    module = drive(NAME)
                    report({"kept": sys.modules[NAME] is sentinel, "initialised": module.__test__ == {}})
                """ % expression)
                self.assertEqual(result, {"kept": True, "initialised": True})

    def test_reimport_after_removal_gives_the_same_module(self):
        result = run_code("""
            import {module} as first
            first_test = first.__test__
            first.__file__ = "changed after the first import"
            del sys.modules[NAME]
            import {module} as second
            report({"same": second is first, "same_test": second.__test__ is first_test,
                    "file": second.__file__, "registered": sys.modules[NAME] is first})
        """)
        # The spec's attributes are not copied again onto the existing module.
        self.assertEqual(result, {"same": True, "same_test": True, "registered": True,
                                  "file": "changed after the first import"})


class HostileEntries(unittest.TestCase):
    def test_entries_met_by_the_module_lookups(self):
        # The module holds its own reference to what the registry gives it, or fails
        # the import with the registry named and keeps nothing; a later import then
        # succeeds in the same process.
        for target in ("builtins", "qorvix_runtime"):
            for kind in HOSTILE_ENTRY_KINDS:
                with self.subTest(target=target, kind=kind):
                    result = run_code(HOSTILE_ENTRY, """
                        first = import_with_entry(%r, %r)
                        import {module} as module
                        report({"first": first, "later": module.__test__})
                    """ % (target, kind))
                    self.assertEqual(result, {"first": HOSTILE_ENTRY_OUTCOMES[kind], "later": {}})


if __name__ == "__main__":
    unittest.main()
