"""Code pieces that the behaviour tests run in their children."""

# Makes the execution slot fail after the creation slot ran: a registry key that collides
# with "qorvix_runtime" and cannot be compared breaks the slot's lookup of that module.
# `collider` stays in sys.modules until the case removes it. The failure's message:
COLLIDING_RUNTIME_KEY_ERROR = "injected comparison failure"
COLLIDING_RUNTIME_KEY = """\
class Collider:
    def __hash__(self):
        return hash("qorvix_runtime")
    def __eq__(self, other):
        raise LookupError(%r)
sys.modules.pop("qorvix_runtime", None)
collider = Collider()
sys.modules[collider] = None
""" % COLLIDING_RUNTIME_KEY_ERROR

# Registry entries that the execution slot's lookups of "builtins" and "qorvix_runtime"
# meet: the interpreter replaces a non-module with a new module, and releasing the old
# entry runs its finaliser while the new module is borrowed. import_with_entry(target,
# kind) places one under target, imports the module and reports what came of it.
HOSTILE_ENTRY_KINDS = ("non-module", "evicts its successor", "leaves None", "re-enters the import")
HOSTILE_ENTRY = """\
import importlib

def import_with_entry(target, kind):
    outcome = {}
    saved = sys.modules.get(target)

    class Entry:
        def __del__(self):
            if kind == "evicts its successor":
                sys.modules.pop(target, None)
            elif kind == "leaves None":
                sys.modules[target] = None
            elif kind == "re-enters the import":
                nested = importlib.import_module(NAME)
                nested.__spec__.loader.exec_module(nested)
                outcome["nested"] = nested is sys.modules.get(NAME)

    sys.modules[target] = object() if kind == "non-module" else Entry()
    try:
        module = importlib.import_module(NAME)
    except RuntimeError as e:
        outcome.update(error=type(e).__name__, names_the_registry=str(e).startswith("sys.modules"),
                       registered=NAME in sys.modules)
    else:
        namespace = vars(module)
        outcome.update(imported=True, test=namespace["__test__"],
                       runtime_is_module=type(sys.modules.get("qorvix_runtime")).__name__ == "module",
                       builtins_is_entry=namespace["__builtins__"] is sys.modules.get("builtins"))
    if saved is not None:
        sys.modules[target] = saved
    return outcome
"""
# What each kind gives, whichever of the two names it stands under.
HOSTILE_ENTRY_OUTCOMES = {
    "non-module": {"imported": True, "test": {}, "runtime_is_module": True, "builtins_is_entry": True},
    "evicts its successor": {"error": "RuntimeError", "names_the_registry": True, "registered": False},
    "leaves None": {"error": "RuntimeError", "names_the_registry": True, "registered": False},
    "re-enters the import": {"nested": True, "imported": True, "test": {}, "runtime_is_module": True,
                             "builtins_is_entry": True},
}

# A failure after the names are made, with the module's dictionary holding a key that
# collides with "__builtins__", which making the traceback entry's frame looks up: a
# registry key colliding with the module's name cannot be compared, so looking up the
# registry entry fails; only then is the dictionary's key armed, to run Python code
# ("code") or raise ("raises") when it is compared. exec_with_colliding_globals(kind)
# loads the module by hand and reports the exception, whether it is the very object the
# registry key raised, and which of its traceback entries are the module's (frame_name)
# or a comparison's, in order.
COLLIDING_GLOBALS_KINDS = ("code", "raises")
COLLIDING_GLOBALS_KEY_ERROR = "dictionary key comparison"
COLLIDING_GLOBALS = """\
import importlib.util

def exec_with_colliding_globals(kind, frame_name):
    spec = importlib.util.find_spec(NAME)
    module = importlib.util.module_from_spec(spec)
    compared = []
    raised = []

    class GlobalsKey:
        armed = False
        def __hash__(self):
            return hash("__builtins__")
        def __eq__(self, other):
            if GlobalsKey.armed:
                compared.append(other)
                if kind == "raises":
                    raise ValueError(%r)
            return False

    class RegistryKey:
        def __hash__(self):
            return hash(NAME)
        def __eq__(self, other):
            GlobalsKey.armed = True
            raised.append(LookupError(%r))
            raise raised[-1]

    vars(module)[GlobalsKey()] = None
    registry_key = RegistryKey()
    sys.modules[registry_key] = None
    try:
        spec.loader.exec_module(module)
        outcome = {"error": None}
    except Exception as e:
        names = []
        entry = e.__traceback__
        while entry is not None:
            names.append(entry.tb_frame.f_code.co_name)
            entry = entry.tb_next
        outcome = {"error": type(e).__name__, "message": str(e), "raised_by_registry_key": e is raised[-1],
                   "entries": [n for n in names if n in (frame_name, "__eq__")], "compared": len(compared) > 0}
    finally:
        del sys.modules[registry_key]
    return outcome
""" % (COLLIDING_GLOBALS_KEY_ERROR, COLLIDING_RUNTIME_KEY_ERROR)

# A failure of the module body after the execution slot entered the module in the
# registry itself: a key in the module's dictionary that collides with "__test__" and
# cannot be compared makes storing __test__ fail. fail_body(module, on_compare) places one
# in the module's dictionary; on_compare, if given, runs first at the comparison.
# load_by_hand(on_compare) makes the module from its spec and runs its execution slot
# from the spec found first (the name is free in the registry, or taken by what a case
# placed there); it returns the module and the failure's message.
# CopiedRegistry is a copy of the registry for sys.modules that puts such a key into the
# module when importlib enters it, once.
BODY_KEY_ERROR = "comparison with the body's name"
FAILING_BODY = """\
import importlib.util

class BodyKey:
    def __init__(self, on_compare):
        self.on_compare = on_compare
    def __hash__(self):
        return hash("__test__")
    def __eq__(self, other):
        if self.on_compare:
            self.on_compare()
        raise LookupError(%r)

def fail_body(module, on_compare=None):
    vars(module)[BodyKey(on_compare)] = None

SPEC = importlib.util.find_spec(NAME)

def load_by_hand(on_compare=None):
    module = importlib.util.module_from_spec(SPEC)
    fail_body(module, on_compare)
    try:
        SPEC.loader.exec_module(module)
    except LookupError as e:
        return module, str(e)
    return module, None

class CopiedRegistry(dict):
    armed = True
    def __setitem__(self, key, value):
        if key == NAME and CopiedRegistry.armed:
            CopiedRegistry.armed = False
            fail_body(value)
        dict.__setitem__(self, key, value)
""" % BODY_KEY_ERROR
