"""What an ordinary import leaves in the module, compared by object where it matters.

This file's process is fresh (one CTest test), so it imports the module itself.
"""

import builtins
import importlib.machinery
import os
import sys
import unittest
import warnings

from casework import DELIVERABLE, FULL_NAME, OUTPUT_ROOT

sys.path.insert(0, OUTPUT_ROOT)


class ImportedModule(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            import qorvix_nelt.test_qorvix as module
        cls.module = module
        cls.warnings = [str(w.message) for w in caught]

    def test_imports_its_own_build_without_a_warning(self):
        self.assertEqual(os.path.realpath(self.module.__file__), os.path.realpath(DELIVERABLE))
        self.assertEqual(self.warnings, [])

    def test_exact_attribute_set(self):
        # Nothing public; __spec__ is the import system's, the rest the module's own.
        self.assertEqual(sorted(vars(self.module)),
                         ["__builtins__", "__doc__", "__file__", "__loader__", "__name__",
                          "__package__", "__spec__", "__test__"])
        self.assertEqual([n for n in dir(self.module) if not n.startswith("_")], [])

    def test_attribute_values(self):
        m = self.module
        self.assertIs(m.__builtins__, builtins)
        self.assertIsNone(m.__doc__)
        self.assertEqual(m.__name__, FULL_NAME)
        self.assertEqual(m.__package__, "qorvix_nelt")
        self.assertFalse(hasattr(m, "__path__"))
        self.assertIs(m.__loader__, m.__spec__.loader)
        self.assertIsInstance(m.__loader__, importlib.machinery.ExtensionFileLoader)
        self.assertEqual(m.__file__, m.__spec__.origin)
        self.assertIs(sys.modules[FULL_NAME], m)
        self.assertIs(sys.modules["qorvix_nelt"].test_qorvix, m)

    def test_test_is_an_empty_dict_under_the_interned_key(self):
        namespace = vars(self.module)
        self.assertIs(type(namespace["__test__"]), dict)
        self.assertEqual(namespace["__test__"], {})
        key = next(k for k in namespace if k == "__test__")
        # A key made by concatenation is not interned on its own; interning it must
        # hand back the module's very key object.
        probe = "".join(["__te", "st__"])
        self.assertIs(sys.intern(probe), key)

    def test_dictionary_and_type_are_the_plain_ones(self):
        self.assertIs(type(self.module), type(sys))
        self.assertIs(type(vars(self.module)), dict)


if __name__ == "__main__":
    unittest.main()
