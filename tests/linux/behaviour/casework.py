"""Runs a case in a fresh interpreter process and hands back what it reported.

Every case that touches the process-wide state of the module (the module object,
the remembered interpreter, the main-program flag) runs in a process of its own, so
that the order of tests does not matter. The case's code gets PATH (the deliverable
under test), NAME (the full module name) and report(value), which prints the value
as the case's JSON result.
"""

import json
import os
import subprocess
import sys
import tempfile
import textwrap

from qorvix_tools import contract

OUTPUT_ROOT = os.environ["QORVIX_OUTPUT_ROOT"]
DELIVERABLE = os.environ["QORVIX_DELIVERABLE"]
TARGET_VERSION = os.environ["QORVIX_TARGET_VERSION"]
TOOLS_DIR = os.environ["QORVIX_TOOLS_DIR"]
TEXTS = contract.texts()
FULL_NAME = TEXTS["module_full_name"]
MARKER = "@@qorvix-result@@ "

PREAMBLE = """\
import json, sys
PATH = {path!r}
NAME = {name!r}
def report(value):
    sys.stdout.write({marker!r} + json.dumps(value) + "\\n")
"""

# A piece that makes the execution slot fail after the creation slot ran: a registry key
# that collides with "cython_runtime" and cannot be compared breaks the slot's lookup of
# that module. `collider` stays in sys.modules until the case removes it.
COLLIDING_RUNTIME_KEY = """\
class Collider:
    def __hash__(self):
        return hash("cython_runtime")
    def __eq__(self, other):
        raise LookupError("injected comparison failure")
sys.modules.pop("cython_runtime", None)
collider = Collider()
sys.modules[collider] = None
"""


def run_python(*pieces, python=None, options=(), package_root=OUTPUT_ROOT, path=DELIVERABLE):
    """Runs the pieces of code (each dedented on its own, after the preamble) and
    returns the finished process."""
    source = PREAMBLE.format(path=path, name=FULL_NAME, marker=MARKER)
    source += "".join(textwrap.dedent(piece) for piece in pieces)
    env = dict(os.environ)
    env["PYTHONPATH"] = package_root
    env.pop("PYTHONWARNINGS", None)
    with tempfile.TemporaryDirectory(prefix="qorvix-case-") as cwd:
        return subprocess.run([python or sys.executable, *options, "-c", source], cwd=cwd, env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True,
                              timeout=120)


def run_case(test, *pieces, **kwargs):
    """Runs the code; fails the test unless it exits cleanly; returns its reported value."""
    result = run_python(*pieces, **kwargs)
    test.assertEqual(result.returncode, 0, "case failed:\n" + result.stderr)
    reported = [line[len(MARKER):] for line in result.stdout.splitlines() if line.startswith(MARKER)]
    test.assertEqual(len(reported), 1, "case reported %d results:\n%s%s"
                     % (len(reported), result.stdout, result.stderr))
    return json.loads(reported[0])
