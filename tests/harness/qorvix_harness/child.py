"""Runs code in a fresh interpreter process and hands back the one value it reported.

The protocol: the child calls report(value) once, which prints {"result": value} as JSON
on the last line of its standard output; anything it prints before that is free text.
Every case that changes process-wide state of the module (the module object, the
remembered interpreter, the main-program flag, the code-object cache) runs in a child of
its own, so the order of tests does not matter.
"""

import json
import os
import shlex
import subprocess
import sys
import tempfile
import textwrap

from qorvix_tools.tables import contract

from . import build

TEXTS = contract.texts()
FULL_NAME = TEXTS["module_full_name"]
ENTRY_POINT = TEXTS["entry_point"]
RESULT_KEY = "result"
# A command to run each child under, for one-off checks such as valgrind.
WRAPPER_VARIABLE = "QORVIX_CHILD_WRAPPER"

_reported = []


def report(value):
    """Child side: prints the child's one result as the last line of its output."""
    if _reported:
        raise RuntimeError("a child reports one result")
    _reported.append(value)
    sys.stdout.write("\n" + json.dumps({RESULT_KEY: value}) + "\n")
    sys.stdout.flush()


# Code run with run_code gets PATH (the deliverable), NAME (the module's full name), ENTRY
# (its entry point's name) and report; where it imports the module with the import
# statement it names it {module} (see naming_the_module).
PREAMBLE = """\
import sys
from qorvix_harness.child import report
PATH = {path!r}
NAME = {name!r}
ENTRY = {entry!r}
"""


# For a child that cannot see the harness (an installed copy of the module, run with an
# environment of its own): it imports the module and reports, in the protocol above, the
# module's file, its __test__ and whether the registry holds it under its full name.
IMPORT_PROBE = """\
import importlib, json, sys
m = importlib.import_module({name!r})
print(json.dumps({{{key!r}: {{"file": m.__file__, "test": m.__test__, "registered": sys.modules[{name!r}] is m}}}}))
""".format(name=FULL_NAME, key=RESULT_KEY)


MODULE_PLACEHOLDER = "{module}"


def naming_the_module(code):
    """code with the module's full name in place of {module}: `import {module} as m`."""
    return code.replace(MODULE_PLACEHOLDER, FULL_NAME)


def environment(package_root=None, extra=None, base=None):
    """The child's environment: package_root first on PYTHONPATH, before the harness."""
    env = dict(os.environ if base is None else base)
    if package_root is not None:
        inherited = env.get("PYTHONPATH")
        env["PYTHONPATH"] = package_root + (os.pathsep + inherited if inherited else "")
    env.pop("PYTHONWARNINGS", None)
    env.update(extra or {})
    return env


def run(args, python=None, options=(), package_root=None, env=None, timeout=120):
    """Runs python (the running interpreter by default) with options and args in an empty
    working folder; returns the finished process. package_root goes first on PYTHONPATH;
    env replaces the environment the child starts from."""
    wrapper = shlex.split(os.environ.get(WRAPPER_VARIABLE, ""))
    with tempfile.TemporaryDirectory(prefix="qorvix-child-") as cwd:
        return subprocess.run(wrapper + [python or sys.executable] + list(options) + list(args), cwd=cwd,
                              env=environment(package_root, base=env), stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, universal_newlines=True, timeout=timeout)


class ChildFailed(AssertionError):
    pass


_NO_VALUE = object()


def _reported_value(line):
    try:
        return json.loads(line)[RESULT_KEY]
    except (ValueError, KeyError, TypeError):
        return _NO_VALUE


def _check_exit(process):
    if process.returncode != 0:
        raise ChildFailed("child failed (%d):\n%s\n%s" % (process.returncode, process.stdout, process.stderr))


def result(process):
    """The value the child reported; ChildFailed if it failed or reported none."""
    _check_exit(process)
    lines = process.stdout.rstrip("\n").splitlines()
    value = _reported_value(lines[-1]) if lines else _NO_VALUE
    if value is _NO_VALUE:
        raise ChildFailed("child reported no result:\n%s\n%s" % (process.stdout, process.stderr))
    return value


def results(process):
    """What a program that runs several interpreter lives in turn reported, each life once
    through report, in order; ChildFailed if it failed."""
    _check_exit(process)
    values = [_reported_value(line) for line in process.stdout.splitlines()]
    return [v for v in values if v is not _NO_VALUE]


def run_code(*pieces, **kwargs):
    """Runs the pieces of code (each dedented on its own, after the preamble) in a child
    that imports the running interpreter's build of the module; returns the value it reported.
    path names the deliverable under test (the running version's by default)."""
    path = kwargs.pop("path", None) or build.own().path
    kwargs.setdefault("package_root", build.module_root())
    source = PREAMBLE.format(path=path, name=FULL_NAME, entry=ENTRY_POINT)
    source += "".join(naming_the_module(textwrap.dedent(piece)) for piece in pieces)
    return result(run(["-c", source], **kwargs))


def run_script(script, *args, **kwargs):
    """Runs a script file with arguments in a child; returns the value it reported."""
    kwargs.setdefault("package_root", build.module_root())
    return result(run([script] + list(args), **kwargs))
