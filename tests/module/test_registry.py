"""The module registry entry, the entry that is left alone, the entry taken back after a
failure, and re-import."""

import unittest

from qorvix_harness.child import run_code

from pieces import BODY_KEY_ERROR, FAILING_BODY, HOSTILE_ENTRY, HOSTILE_ENTRY_KINDS, HOSTILE_ENTRY_OUTCOMES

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


class FailedBody(unittest.TestCase):
    """The module body fails after the execution slot entered the module in the registry
    itself. The failure takes back that entry, and only that one: a later import starts
    again from the beginning."""

    def test_the_entry_the_failed_run_made_is_taken_back(self):
        # Each case fails once, then reports the registry and imports the module again
        # with the import statement.
        cases = {
            # The name is free for a load by hand.
            "load by hand": """
                module, failed = load_by_hand()
                registry = sys.modules
            """,
            # importlib enters the name in the copy; the interpreter's registry is another.
            "import while sys.modules is a copy": """
                registry = sys.modules
                sys.modules = CopiedRegistry(registry)
                try:
                    import {module}
                    failed = None
                except LookupError as e:
                    failed = str(e)
            """,
        }
        for name, attempt in cases.items():
            with self.subTest(name):
                result = run_code(FAILING_BODY, attempt, """
                    left = registry.get(NAME)
                    import {module} as later
                    report({"failed": failed, "left": None if left is None else vars(left).get("__test__", "none"),
                            "later": vars(later).get("__test__"), "registered": registry.get(NAME) is later})
                """)
                self.assertEqual(result, {"failed": BODY_KEY_ERROR, "left": None, "later": {}, "registered": True})

    def test_an_entry_the_failed_run_did_not_make_stays(self):
        cases = {
            # The slot finds the name taken and enters nothing.
            "there before": """
                sys.modules[NAME] = sentinel
                module, failed = load_by_hand()
            """,
            # The failing comparison replaces the entry the slot made before it raises.
            "replaced while failing": """
                module, failed = load_by_hand(lambda: sys.modules.__setitem__(NAME, sentinel))
            """,
        }
        for name, attempt in cases.items():
            with self.subTest(name):
                result = run_code(FAILING_BODY, "sentinel = object()\n", attempt, """
                    report({"failed": failed, "kept": sys.modules.get(NAME) is sentinel})
                """)
                self.assertEqual(result, {"failed": BODY_KEY_ERROR, "kept": True})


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
