"""The exported main-program flag, set before the import by another part of the process."""

import shutil
import tempfile
import unittest

from qorvix_harness import toolchains
from qorvix_harness.child import FULL_NAME, TEXTS, run_code

FLAG = TEXTS["main_flag_symbol"]

IMPORT_AND_DESCRIBE = """
import {module} as module
report({"name": module.__name__, "registered": sys.modules.get(NAME) is module,
        "main_untouched": sys.modules["__main__"] is not module, "test": module.__test__})
"""

AS_MAIN = {"name": "__main__", "registered": True, "main_untouched": True, "test": {}}


class MainProgramFlag(unittest.TestCase):
    def test_flag_set_through_the_module_symbol(self):
        for value in (1, -1, 0x10000):
            with self.subTest(value=value):
                result = run_code("""
                    import ctypes
                    library = ctypes.CDLL(PATH, ctypes.RTLD_GLOBAL)
                    ctypes.c_int.in_dll(library, %r).value = %d
                """ % (FLAG, value), IMPORT_AND_DESCRIBE)
                self.assertEqual(result, AS_MAIN)

    def test_flag_left_alone(self):
        result = run_code(IMPORT_AND_DESCRIBE)
        self.assertEqual(result, dict(AS_MAIN, name=FULL_NAME))

    def test_definition_of_another_library_is_the_one_read(self):
        # A library loaded first into the global scope defines the flag as 1; the module's
        # reference binds to that definition, while its own copy stays 0.
        folder = tempfile.mkdtemp(prefix="qorvix-flag-")
        self.addCleanup(shutil.rmtree, folder)
        library = toolchains.shared_object(folder, "libflag.so", "int %s = 1;\n" % FLAG)
        result = run_code("""
            import ctypes
            other = ctypes.CDLL(%r, ctypes.RTLD_GLOBAL)
        """ % library, IMPORT_AND_DESCRIBE.replace("report({", """own = ctypes.c_int.in_dll(ctypes.CDLL(PATH), %r).value
report({"own_copy": own, """ % FLAG))
        self.assertEqual(result, dict(AS_MAIN, own_copy=0))


if __name__ == "__main__":
    unittest.main()
