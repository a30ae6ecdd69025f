"""A restarted interpreter (Py_FinalizeEx, then Py_Initialize again in the same process)
counts as another interpreter: the first life that reads its identifier keeps the
module, and every later life's import is refused as a second interpreter's is. No life
ever gets an earlier life's module, whose dictionary finalisation has already cleared.

An embedding program built against this version's interpreter library runs three lives,
each a piece of Python source that reports what its import gave. The first life's module
registry, which the module holds to tell the lives apart, stays allocated and is never a
later life's. The main case and that one also run under valgrind's memcheck with the
interpreter on the plain C allocator.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from qorvix_harness import build, child, toolchains
from qorvix_tools.tables import contract, targets

from pieces import (COLLIDING_GLOBALS, COLLIDING_RUNTIME_KEY, COLLIDING_RUNTIME_KEY_ERROR, HOSTILE_ENTRY,
                    HOSTILE_ENTRY_OUTCOMES)

PROGRAM_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "three_lives.c")
TEXTS = contract.texts()

REFUSED = {"error": "ImportError", "message": TEXTS["interpreter_change_message"]}
SOUND = {"imported": True, "test_is_new_empty_dict": True, "builtins_of_this_life": True}
NOT_IMPORTED = {"imported": False}
# Set by a life for a later one (os.environ writes the process's environment).
FIRST_REGISTRY_VARIABLE = "QORVIX_FIRST_LIFE_REGISTRY"
# The registry's lookup of "qorvix_runtime" raises, so the execution slot fails.
FAILED = {"error": "LookupError", "message": COLLIDING_RUNTIME_KEY_ERROR}

# The hostile entries that one life meets, as (registry name, kind).
HOSTILE_LIFE = (("qorvix_runtime", "evicts its successor"), ("builtins", "leaves None"))
HOSTILE_OUTCOME = dict({kind: HOSTILE_ENTRY_OUTCOMES[kind] for _, kind in HOSTILE_LIFE},
                       **{"colliding globals": "LookupError", "imported": True})

ACTIONS = {
    "import": """
import {module} as module
namespace = vars(module)
outcome = {"imported": True,
           "test_is_new_empty_dict": type(namespace.get("__test__")) is dict and namespace["__test__"] == {},
           "builtins_of_this_life": namespace.get("__builtins__") is sys.modules["builtins"]}
""",
    "failing import": COLLIDING_RUNTIME_KEY + """
try:
    import {module}
finally:
    del sys.modules[collider]
""",
    # The first life's registry, which the module holds, is read again in a later life
    # through its address. Were it freed at finalisation, a later life's registry could
    # take that address and pass for the first life's (memcheck flags the read too).
    "import, noting the registry": """
import os
os.environ[{first_registry}] = str(id(sys.modules))
import {module}
outcome = {"imported": True}
""",
    "look at the first registry, then import": """
import ctypes, os
held = ctypes.cast(int(os.environ[{first_registry}]), ctypes.py_object).value
outcome = {"first registry": [type(held).__name__, len(held), held is sys.modules]}
try:
    import {module}
    outcome["import"] = "imported"
except ImportError as e:
    outcome["import"] = str(e)
""",
    "nothing": """
outcome = {"imported": False}
""",
    # Registry entries whose finalisers take away what the module was just given, and a
    # failure whose traceback entry's frame runs Python code: memcheck sees any read of
    # a freed object.
    "meet hostile registry entries": "NAME = %r\n" % child.FULL_NAME + HOSTILE_ENTRY + COLLIDING_GLOBALS + """
outcome = {kind: import_with_entry(target, kind) for target, kind in %r}
outcome["colliding globals"] = exec_with_colliding_globals("code", %r)["error"]
import {module}
outcome["imported"] = True
""" % (HOSTILE_LIFE, TEXTS["traceback_function"]),
}

LIFE = """\
import sys
from qorvix_harness.child import report
try:
{action}
except Exception as e:
    outcome = {{"error": type(e).__name__, "message": str(e)}}
report(outcome)
"""

# name -> what each of the three lives does, and what each must report.
CASES = {
    "imported in the first life": (["import", "import", "import"], [SOUND, REFUSED, REFUSED]),
    "the first life's import failed": (["failing import", "import", "import"], [FAILED, REFUSED, REFUSED]),
    "first imported in the second life": (["nothing", "import", "import"], [NOT_IMPORTED, SOUND, REFUSED]),
    # Cleared by finalisation, and never this life's.
    "the first life's registry outlives it": (
        ["import, noting the registry", "look at the first registry, then import"],
        [{"imported": True}, {"first registry": ["dict", 0, False], "import": REFUSED["message"]}]),
    "hostile registry entries in the first life": (["meet hostile registry entries", "import"],
                                                   [HOSTILE_OUTCOME, REFUSED]),
}
# Run again under memcheck.
VALGRIND_CASES = ("imported in the first life", "the first life's registry outlives it",
                  "hostile registry entries in the first life")


def life_source(action):
    code = child.naming_the_module(ACTIONS[action].strip())
    code = code.replace("{first_registry}", repr(FIRST_REGISTRY_VARIABLE))
    body = "".join("    " + line + "\n" for line in code.splitlines())
    return LIFE.format(action=body)


def run_lives(program, actions, wrapper=(), allocator=None):
    """Runs the embedding program with one life per action; allocator sets PYTHONMALLOC."""
    env = child.environment(build.module_root(), {"PYTHONHOME": sys.base_prefix})
    env.pop("PYTHONMALLOC", None)
    env.pop(FIRST_REGISTRY_VARIABLE, None)
    if allocator:
        env["PYTHONMALLOC"] = allocator
    return subprocess.run([*wrapper, *toolchains.run_prefix(), program, *map(life_source, actions)], env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True,
                          timeout=600)


class RestartedInterpreterTestCase(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="qorvix-lives-")
        self.addCleanup(shutil.rmtree, self.folder)
        self.program = toolchains.embedding_program(self.folder, "three_lives", PROGRAM_SOURCE, build.RUNNING)

    def assertLives(self, proc, expected):
        self.assertEqual(child.results(proc), expected, proc.stderr)


class RestartedInterpreterTest(RestartedInterpreterTestCase):

    def test_lives(self):
        for name, (actions, expected) in CASES.items():
            with self.subTest(name):
                self.assertLives(run_lives(self.program, actions), expected)


def valgrind():
    """The valgrind that runs programs of the running interpreter's architecture: the one
    on PATH for the host's, the x86-64 root's for i686 programs on their root's loader."""
    if build.RUNNING_ARCHITECTURE == targets.HOST_ARCHITECTURE:
        return "valgrind"
    return build.plan().roots[targets.HOST_ARCHITECTURE]["valgrind"]


class RestartedInterpreterUnderValgrindTest(RestartedInterpreterTestCase):
    VALGRIND = [valgrind(), "-q", "--leak-check=no"]

    def interpreter_own_reports(self):
        """A suppression file for what memcheck reports of the interpreter alone: the same
        three lives without the module. Some interpreter builds have such reports of
        their own; only what comes on top of them is the module's."""
        log = os.path.join(self.folder, "interpreter_alone.log")
        proc = run_lives(self.program, ["nothing"] * 3,
                         wrapper=self.VALGRIND + ["--gen-suppressions=all", "--log-file=" + log], allocator="malloc")
        self.assertLives(proc, [NOT_IMPORTED] * 3)
        with open(log) as f:
            blocks = re.findall(r"^\{$.*?^\}$", f.read(), re.M | re.S)
        path = os.path.join(self.folder, "interpreter_alone.supp")
        with open(path, "w") as f:
            f.write("\n".join(blocks) + "\n")
        return path

    def test_lives_under_memcheck(self):
        suppressions = self.interpreter_own_reports()
        for name in VALGRIND_CASES:
            actions, expected = CASES[name]
            with self.subTest(name):
                proc = run_lives(self.program, actions, allocator="malloc",
                                 wrapper=self.VALGRIND + ["--error-exitcode=97", "--suppressions=" + suppressions])
                self.assertLives(proc, expected)
                self.assertNotIn("==", proc.stderr, "memcheck reported:\n" + proc.stderr)


if __name__ == "__main__":
    unittest.main()
