"""Child side of the failure tests: runs a sequence of import attempts of the module in
a fresh interpreter with the fault injector preloaded, and reports what it observed
(qorvix_harness.child's protocol). It judges nothing; the tests do.

Usage: python -m qorvix_harness.scenarios '<json list of steps>'
       python -m qorvix_harness.scenarios --each '<json list of lists of steps>'

With --each, every list of steps runs in a process of its own, forked from this
interpreter before it ever loaded the module: each starts from the state a fresh
interpreter has, at a fraction of a start's cost (under an emulator most of all). What
each reported comes back in order, or {"died": status} for one that did not report.

A step may hold:
  fault        [[function, nth, times], ...] armed just before the attempt
  switch       a value name from SWITCH_VALUES, stored as cline_in_traceback on
               "qorvix_runtime" (the module is made first if the registry has none)
  touch_runtime  true: set an unrelated attribute of "qorvix_runtime"
  bare_runtime true: register as "qorvix_runtime" a module object made without running
               its __init__, whose dictionary slot is still empty on interpreters whose
               module __new__ makes no dictionary
  main_flag    0 or 1, written into the deliverable's main-program flag
  loader       "import" (the import statement's machinery, default) or "manual"
               (creation and execution through the loader, without the registry)
  registry     "copy": the attempt runs with sys.modules bound to a copy of the
               interpreter's registry, so that importlib's own entry goes into the copy
               and the module meets a free name; the registry is bound again after it,
               and what it holds then is what "registry" reports
  warnings     "error" to turn warnings into exceptions, else the default filters
  count        interpreter functions whose calls from the module are reported
"""

import ctypes
import importlib
import importlib.util
import json
import os
import sys
import traceback
import types
import warnings

from qorvix_harness.child import report
from qorvix_harness.fault_injector import Injector
from qorvix_tools.tables import contract

NAME = contract.texts()["module_full_name"]
FRAME_NAME = contract.frame_name()


class RaisingBool:
    def __bool__(self):
        raise ZeroDivisionError("truth test of the switch")


SWITCH_VALUES = {
    "True": lambda: True,
    "False": lambda: False,
    "0": lambda: 0,
    "1": lambda: 1,
    "empty string": lambda: "",
    "x": lambda: "x",
    "None": lambda: None,
    "raising bool": RaisingBool,
}


def runtime_switch():
    runtime = sys.modules.get("qorvix_runtime")
    if runtime is None:
        return "no module"
    namespace = getattr(runtime, "__dict__", None)
    if namespace is None:
        return "no dictionary"
    if "cline_in_traceback" not in namespace:
        return "missing"
    return repr(namespace["cline_in_traceback"])


def runtime_module():
    runtime = sys.modules.get("qorvix_runtime")
    if runtime is None:
        runtime = sys.modules["qorvix_runtime"] = types.ModuleType("qorvix_runtime")
    return runtime


def index_by_identity(seen, obj):
    """Position of obj in seen, compared by identity; appended first if it is new."""
    for i, known in enumerate(seen):
        if known is obj:
            return i
    seen.append(obj)
    return len(seen) - 1


class Observer:
    def __init__(self):
        self.injector = Injector()
        self.codes = []      # every module code object seen, kept alive for identity
        self.modules = []    # every module object seen, likewise
        self.kept = []       # exceptions, kept so their frames and codes stay alive
        self.flag_lib = None

    def code_index(self, code):
        return index_by_identity(self.codes, code)

    def module_index(self, module):
        return index_by_identity(self.modules, module)

    def set_main_flag(self, value):
        if self.flag_lib is None:
            spec = importlib.util.find_spec(NAME)
            self.flag_lib = ctypes.CDLL(spec.origin, ctypes.RTLD_GLOBAL)
        flag = ctypes.c_int.in_dll(self.flag_lib, contract.texts()["main_flag_symbol"])
        flag.value = value

    def frames(self, exc):
        found = []
        tb = exc.__traceback__
        while tb is not None:
            code = tb.tb_frame.f_code
            if code.co_name.startswith(FRAME_NAME):
                found.append({
                    "name": code.co_name,
                    "file": code.co_filename,
                    "line": tb.tb_lineno,
                    "first_line": code.co_firstlineno,
                    "code": self.code_index(code),
                    "globals": tb.tb_frame.f_globals,
                })
            tb = tb.tb_next
        return found

    def registry_state(self, attempted, frames):
        entry = sys.modules.get(NAME)
        if entry is None:
            return "absent"
        if entry is attempted or any(f["globals"] is vars(entry) for f in frames):
            return "attempted module"
        if any(entry is m for m in self.modules):
            return "earlier module"
        return "other"

    def attempt(self, step):
        loader = step.get("loader", "import")
        attempted = None
        caught = []
        before = {name: self.injector.calls(name) for name in step.get("count", [])}
        interpreter_registry = sys.modules
        with warnings.catch_warnings(record=True) as shown:
            warnings.simplefilter(step.get("warnings", "always"))
            if step.get("registry") == "copy":
                sys.modules = dict(interpreter_registry)
            try:
                if loader == "manual":
                    spec = importlib.util.find_spec(NAME)
                    attempted = importlib.util.module_from_spec(spec)
                    spec.loader.exec_module(attempted)
                    module = attempted
                else:
                    module = importlib.import_module(NAME)
            except BaseException as e:  # the import's exception is what is observed
                caught.append(e)
            finally:
                sys.modules = interpreter_registry
        result = {
            "counts": {name: self.injector.calls(name) - n for name, n in before.items()},
            "warnings": [str(w.message) for w in shown],
            "switch_after": runtime_switch(),
            "parent_has_attribute": hasattr(sys.modules.get("qorvix_nelt"), "test_qorvix"),
        }
        if caught:
            exc = caught[0]
            self.kept.append(exc)
            frames = self.frames(exc)
            result.update({
                "ok": False,
                "type": type(exc).__name__,
                "message": str(exc),
                "is_injected": self.injector.is_injected(exc),
                "registry": self.registry_state(attempted, frames),
            })
            if attempted is not None:
                self.module_index(attempted)
            for f in frames:
                f["globals_is_registered_module_dict"] = (
                    NAME in sys.modules and f["globals"] is vars(sys.modules[NAME]))
                f["globals_is_attempted_module_dict"] = attempted is not None and f["globals"] is vars(attempted)
                del f["globals"]
            result["frames"] = frames
        else:
            result.update({
                "ok": True,
                "registry": "attempted module" if sys.modules.get(NAME) is module
                            else self.registry_state(None, []),
                "module_name": module.__name__,
                "file": module.__file__,
                "test_is_new_empty_dict": (type(vars(module).get("__test__")) is dict
                                           and vars(module)["__test__"] == {}),
                "builtins_is_module": vars(module).get("__builtins__") is sys.modules["builtins"],
            })
            self.module_index(module)
        return result

    def run_step(self, step):
        if step.get("bare_runtime"):
            sys.modules["qorvix_runtime"] = types.ModuleType.__new__(types.ModuleType)
        if "switch" in step:
            runtime_module().cline_in_traceback = SWITCH_VALUES[step["switch"]]()
        if step.get("touch_runtime"):
            runtime_module().unrelated_attribute = object()
        if "main_flag" in step:
            self.set_main_flag(step["main_flag"])
        result = {"switch_before": runtime_switch()}
        present = sys.modules.get("qorvix_runtime")
        # A step without faults leaves whatever the environment armed.
        if "fault" in step:
            self.injector.disarm()
            self.injector.arm_all(step["fault"])
        result.update(self.attempt(step))
        if "fault" in step:
            self.injector.disarm()
        # Whether the shared module present before the attempt is still the registered one.
        result["runtime_kept"] = present is not None and sys.modules.get("qorvix_runtime") is present
        return result


def run_steps(steps):
    observer = Observer()
    return [observer.run_step(step) for step in steps]


def run_forked(steps):
    """Runs the steps in a forked process and returns what it observed."""
    sys.stdout.flush()
    sys.stderr.flush()
    reading, writing = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(reading)
        status = 0
        try:
            text = json.dumps(run_steps(steps))
        except BaseException:
            traceback.print_exc()
            text, status = "", 1
        with os.fdopen(writing, "w") as out:
            out.write(text)
        sys.stdout.flush()
        sys.stderr.flush()
        os._exit(status)
    os.close(writing)
    with os.fdopen(reading) as pipe:
        text = pipe.read()
    _, status = os.waitpid(pid, 0)
    if status != 0 or not text:
        return {"died": status}
    return json.loads(text)


def main():
    if sys.argv[1] == "--each":
        report([run_forked(steps) for steps in json.loads(sys.argv[2])])
    else:
        report(run_steps(json.loads(sys.argv[1])))


if __name__ == "__main__":
    main()
