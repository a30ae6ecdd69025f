"""The entry point's module definition, and what an ordinary import through it leaves in
the module, compared by object where it matters."""

import os
import unittest

from qorvix_harness import build
from qorvix_harness.child import FULL_NAME, TEXTS, run_code

IMPORT_AND_DESCRIBE = """
import builtins, importlib.machinery, warnings
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always")
    import {module} as m
namespace = vars(m)
key = next(k for k in namespace if k == "__test__")
# A key made by concatenation is not interned on its own; interning it must hand back
# the module's very key object.
probe = "".join(["__te", "st__"])
report({
    "file": m.__file__,
    "warnings": [str(w.message) for w in caught],
    "attributes": sorted(namespace),
    "public": [n for n in dir(m) if not n.startswith("_")],
    "values": {
        "builtins is the builtins module": m.__builtins__ is builtins,
        "doc": m.__doc__,
        "name": m.__name__,
        "package": m.__package__,
        "has path": hasattr(m, "__path__"),
        "loader is the spec's": m.__loader__ is m.__spec__.loader,
        "loader is an extension loader": isinstance(m.__loader__, importlib.machinery.ExtensionFileLoader),
        "file is the spec's origin": m.__file__ == m.__spec__.origin,
        "registered": sys.modules[NAME] is m,
        "bound in the package": getattr(sys.modules[NAME.rpartition(".")[0]], NAME.rpartition(".")[2]) is m,
    },
    "test": {"type is dict": type(namespace["__test__"]) is dict, "value": namespace["__test__"],
             "key is interned": sys.intern(probe) is key},
    "plain types": {"module": type(m) is type(sys), "dictionary": type(namespace) is dict},
})
"""


# Reads the definition twice, before any import; says which of its parts lie in the build.
READ_DEFINITION = """
import ctypes, os
from qorvix_harness import definition
first, second = definition.read(PATH), definition.read(PATH)
in_build = lambda address: os.path.realpath(definition.file_of(address) or "/") == os.path.realpath(PATH)
report({
    "handed over again": first["address"] == second["address"],
    "definition in the build": in_build(first["address"]),
    "fields": {k: first[k] for k in ("name", "doc", "size", "traverse", "clear", "free")},
    "method table in the build": in_build(first["methods"]),
    "method table empty": ctypes.c_void_p.from_address(first["methods"]).value is None,
    "slots": len(first["slots"]),
    "slot identifiers distinct": len({i for i, _ in first["slots"]}) == len(first["slots"]),
    "slot functions in the build": [in_build(address) for _, address in first["slots"]],
})
"""


class EntryPoint(unittest.TestCase):
    def test_definition_handed_over(self):
        self.assertEqual(run_code(READ_DEFINITION), {
            "handed over again": True, "definition in the build": True,
            "fields": {"name": "test_qorvix", "doc": None, "size": 0, "traverse": None, "clear": None,
                       "free": None},
            "method table in the build": True, "method table empty": True,
            "slots": 2, "slot identifiers distinct": True, "slot functions in the build": [True, True]})


class ImportedModule(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.result = run_code(IMPORT_AND_DESCRIBE)

    def test_imports_its_own_build_without_a_warning(self):
        self.assertEqual(os.path.realpath(self.result["file"]), os.path.realpath(build.own().path))
        self.assertEqual(self.result["warnings"], [])

    def test_exact_attribute_set(self):
        # Nothing public; __spec__ is the import system's, the rest the module's own.
        self.assertEqual(self.result["attributes"],
                         ["__builtins__", "__doc__", "__file__", "__loader__", "__name__",
                          "__package__", "__spec__", "__test__"])
        self.assertEqual(self.result["public"], [])

    def test_attribute_values(self):
        self.assertEqual(self.result["values"], {
            "builtins is the builtins module": True, "doc": None, "name": FULL_NAME,
            "package": TEXTS["package"], "has path": False, "loader is the spec's": True,
            "loader is an extension loader": True, "file is the spec's origin": True,
            "registered": True, "bound in the package": True})

    def test_test_is_an_empty_dict_under_the_interned_key(self):
        self.assertEqual(self.result["test"], {"type is dict": True, "value": {}, "key is interned": True})

    def test_dictionary_and_type_are_the_plain_ones(self):
        self.assertEqual(self.result["plain types"], {"module": True, "dictionary": True})


if __name__ == "__main__":
    unittest.main()
