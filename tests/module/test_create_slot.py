"""The creation slot driven directly with odd import-spec objects.

PyModule_FromDefAndSpec2 runs the definition's creation slot; until the execution
slot has adopted a module the creation slot stores nothing, so one fresh process can
try every import spec in turn. The interpreter reads the spec's name itself before
it calls the slot, so the rows about the name show the interpreter's answer.
"""

import unittest

from qorvix_harness.build import RUNNING
from qorvix_harness.child import FULL_NAME, run_code

# 3.13 aborts when a module's name is an object the garbage collector tracks (an
# instance of a str subclass, say); its builds hand the interpreter an exact str with
# the same text instead. Every other build passes the spec's name on unchanged.
NAME_COPIED_AS_EXACT_STR = RUNNING == "3.13"

CREATE = """
import ctypes
init = getattr(ctypes.PyDLL(PATH), ENTRY)
init.restype = ctypes.c_void_p
definition = init()
from_spec = ctypes.pythonapi.PyModule_FromDefAndSpec2
from_spec.argtypes = [ctypes.c_void_p, ctypes.py_object, ctypes.c_int]
from_spec.restype = ctypes.py_object

class Spec:
    def __init__(self, **attributes):
        self.__dict__.update(attributes)

class Failing(property):
    def __init__(self, error):
        def get(spec):
            raise error
        property.__init__(self, get)

class MissingSubclass(AttributeError):
    pass

LOADER, ORIGIN, PARENT, LOCATIONS = object(), "/somewhere/test_qorvix.so", "qorvix_nelt", ["/a", "/b"]
KEYS = ("__name__", "__loader__", "__file__", "__package__", "__path__")

def describe(spec, value):
    if value is None:
        return None
    if type(value) is str and value is not spec.name and value == spec.name:
        return "exact str of spec.name"
    for attribute, name in (("name", "name"), ("loader", "loader"), ("origin", "origin"),
                            ("parent", "parent"), ("submodule_search_locations", "locations")):
        try:
            if value is getattr(spec, attribute):
                return "spec." + name
        except Exception:
            pass
    return repr(value)

def create(spec):
    try:
        module = from_spec(definition, spec, sys.api_version)
    except Exception as e:
        return {"error": type(e).__name__, "message": str(e)}
    namespace = vars(module)
    return {k: describe(spec, namespace[k]) if k in namespace else "absent" for k in KEYS}
"""

FULL = "name=NAME, loader=LOADER, origin=ORIGIN, parent=PARENT"

# row: (spec class body or constructor expression, expected outcome)
ROWS = {
    "ordinary module": (
        "Spec(%s, submodule_search_locations=None)" % FULL,
        {"__name__": "spec.name", "__loader__": "spec.loader", "__file__": "spec.origin",
         "__package__": "spec.parent", "__path__": "absent"}),
    "package search locations": (
        "Spec(%s, submodule_search_locations=LOCATIONS)" % FULL,
        {"__name__": "spec.name", "__loader__": "spec.loader", "__file__": "spec.origin",
         "__package__": "spec.parent", "__path__": "spec.locations"}),
    "empty search locations": (
        "Spec(%s, submodule_search_locations=[])" % FULL,
        {"__name__": "spec.name", "__loader__": "spec.loader", "__file__": "spec.origin",
         "__package__": "spec.parent", "__path__": "spec.locations"}),
    "no parent": (
        "Spec(name=NAME, loader=LOADER, origin=ORIGIN)",
        {"__name__": "spec.name", "__loader__": "spec.loader", "__file__": "spec.origin",
         "__package__": None, "__path__": "absent"}),
    "origin None": (
        "Spec(name=NAME, loader=LOADER, origin=None, parent=PARENT)",
        {"__name__": "spec.name", "__loader__": "spec.loader", "__file__": None,
         "__package__": "spec.parent", "__path__": "absent"}),
    "loader None": (
        "Spec(name=NAME, loader=None, origin=ORIGIN, parent=PARENT)",
        {"__name__": "spec.name", "__loader__": None, "__file__": "spec.origin",
         "__package__": "spec.parent", "__path__": "absent"}),
    "only a name": (
        "Spec(name=NAME)",
        {"__name__": "spec.name", "__loader__": None, "__file__": "absent",
         "__package__": None, "__path__": "absent"}),
    "name of a str subclass": (
        "Spec(name=type('Text', (str,), {})(NAME))",
        {"__name__": "exact str of spec.name" if NAME_COPIED_AS_EXACT_STR else "spec.name",
         "__loader__": None, "__file__": "absent", "__package__": None, "__path__": "absent"}),
    "name of a str subclass without instance dictionary": (
        "Spec(name=type('Text', (str,), {'__slots__': ()})(NAME))",
        {"__name__": "exact str of spec.name" if NAME_COPIED_AS_EXACT_STR else "spec.name",
         "__loader__": None, "__file__": "absent", "__package__": None, "__path__": "absent"}),
    "loader raising AttributeError subclass": (
        "type('S', (Spec,), {'loader': Failing(MissingSubclass('gone'))})(name=NAME, origin=ORIGIN)",
        {"__name__": "spec.name", "__loader__": None, "__file__": "spec.origin",
         "__package__": None, "__path__": "absent"}),
    "loader raising another error": (
        "type('S', (Spec,), {'loader': Failing(ValueError('bad loader'))})(name=NAME, origin=ORIGIN)",
        {"error": "ValueError", "message": "bad loader"}),
    "origin raising another error": (
        "type('S', (Spec,), {'origin': Failing(KeyError('bad origin'))})(name=NAME)",
        {"error": "KeyError", "message": "'bad origin'"}),
    "search locations raising another error": (
        "type('S', (Spec,), {'submodule_search_locations': Failing(TypeError('bad path'))})(%s)" % FULL,
        {"error": "TypeError", "message": "bad path"}),
    "no name": (
        "Spec(loader=LOADER, origin=ORIGIN, parent=PARENT)",
        {"error": "AttributeError", "message": "'Spec' object has no attribute 'name'"}),
    "name raising": (
        "type('S', (Spec,), {'name': Failing(RuntimeError('no name today'))})()",
        {"error": "RuntimeError", "message": "no name today"}),
    "spec is None": (
        "None",
        {"error": "AttributeError", "message": "'NoneType' object has no attribute 'name'"}),
}


class CreationSlot(unittest.TestCase):
    def test_odd_import_specs(self):
        rows = "".join("results[%r] = create(%s)\n" % (name, expression)
                       for name, (expression, _) in ROWS.items())
        results = run_code(CREATE, "results = {}\n", rows, "report(results)\n")
        for name, (_, expected) in ROWS.items():
            with self.subTest(name):
                self.assertEqual(results[name], expected)

    def test_name_that_is_not_a_string(self):
        # Refused by the interpreter's own reading of the name; the message varies by version.
        results = run_code(CREATE, "report([create(Spec(name=42)), create(Spec(name=b'x'))])\n")
        self.assertEqual([r.get("error") for r in results], ["TypeError", "TypeError"])

    def test_name_the_collector_tracks_through_module_from_spec(self):
        result = run_code("""
            import importlib.util
            class Text(str):
                pass
            spec = importlib.util.spec_from_file_location(NAME, PATH)
            spec.name = Text(NAME)
            module = importlib.util.module_from_spec(spec)
            report({"name": module.__name__, "type": type(module.__name__).__name__,
                    "is_spec_name": module.__name__ is spec.name, "registered": NAME in sys.modules})
        """)
        self.assertEqual(result, {"name": FULL_NAME, "registered": False,
                                  "type": "str" if NAME_COPIED_AS_EXACT_STR else "Text",
                                  "is_spec_name": not NAME_COPIED_AS_EXACT_STR})

    def test_name_read_again_as_another_tracked_object(self):
        # The interpreter checks the first reading of the name; the slot reads it again.
        # Texts that no UTF-8 round trip would keep (a NUL, a lone surrogate) stay whole.
        result = run_code(CREATE, """
            class Text(str):
                pass
            def changing(*later):
                readings = iter(("plain",) + later)
                return type('S', (Spec,), {'name': property(lambda spec: next(readings))})()
            results = {}
            for label, later in (("str subclass", Text("odd\\x00text\\udcff")), ("list", ["a", 1])):
                module = from_spec(definition, changing(later, later), sys.api_version)
                results[label] = [module.__name__ if isinstance(module.__name__, str) else repr(module.__name__),
                                  type(module.__name__).__name__]
            report(results)
        """)
        if NAME_COPIED_AS_EXACT_STR:
            self.assertEqual(result, {"str subclass": ["odd\x00text\udcff", "str"], "list": ["['a', 1]", "str"]})
        else:
            self.assertEqual(result, {"str subclass": ["odd\x00text\udcff", "Text"], "list": ["['a', 1]", "list"]})

    def test_nothing_is_stored_until_the_execution_slot_runs(self):
        result = run_code(CREATE, """
            made = [from_spec(definition, Spec(name=NAME), sys.api_version) for _ in range(2)]
            import {module} as module
            # Once a module is adopted the slot hands it back without reading the spec.
            reading_fails = type('S', (Spec,), {'loader': Failing(ValueError())})(name="other")
            handed = from_spec(definition, reading_fails, sys.api_version)
            report({"distinct": made[0] is not made[1], "imported_fresh": all(m is not module for m in made),
                    "handed_back": handed is module})
        """)
        self.assertEqual(result, {"distinct": True, "imported_fresh": True, "handed_back": True})


if __name__ == "__main__":
    unittest.main()
