"""The plan's record types and its one reader. The planner (plan/planner.py) writes them as
JSON objects of the same fields; every consumer reads them back through load(), then
target(id) and interpreter(id)."""

import json
from collections import namedtuple

PLAN_FILE = "qorvix_plan.json"
# Raised whenever a record changes its fields, so that a reader never takes an older plan.
FORMAT = 3

# A record's state: a target is built, missing (it cannot be built here: the reason and the
# fix) or left out (a narrowing setting leaves it out: the reason); an interpreter or a
# toolchain is found, or missing with the reason and the fix.
BUILT, MISSING, LEFT_OUT, FOUND = "built", "missing", "left-out", "found"
STATES = (BUILT, MISSING, LEFT_OUT, FOUND)
Status = namedtuple("Status", "state reason fix")

# One interpreter, whatever found it. kind: where it comes from ("named" in QORVIX_PYTHONS or
# QORVIX_DEBUG_PYTHONS, "pyenv", "root" for one of Debian's roots, "path", "debian" for
# /usr/bin); build: "release" or "debug"; architecture: a row of targets/machines.tsv.
# launcher: what to preload a library into; run_prefix: the command line that runs the
# architecture's other programs here (empty when the host runs them); library: its shared
# libpython, or None; home: the PYTHONHOME of a program embedding that library (None: the
# library finds its own); link_options: what such a program links with; found_by: where it
# was found; abi_variant: "-", or the letter of its ABI variant ("t": free-threaded), which
# its id carries too, so that the records of two variants of one micro version never collide;
# program_options: what a program built to run in it (a launcher, the fault injector) compiles
# and links with beyond its toolchain's defaults, [] but for a root that carries its own C
# library (interpreter_root.c_library_options).
Interpreter = namedtuple("Interpreter", "id kind version micro build architecture executable launcher run_prefix "
                                        "library suffix include_dirs prefix home link_options found_by abi_variant "
                                        "program_options status")

# The interpreter that serves one interpreter version ("3.12", "3.14t": the version and its
# ABI variant) on this machine (the x86-64 ones), as discovery chose it; the plan keys the
# choices by it: its id, or None with the status's reason and fix; found_by says where it was
# found and why it was taken; others are the ids of the other candidates that run, in the
# order they were tried (the tests of a second micro version take the first).
Choice = namedtuple("Choice", "version interpreter found_by others status")

# The tools of one architecture's Linux toolchain, or of the Windows one: full paths (None
# when missing); emulator: how its programs run here ([] when natively); packages: the
# Debian package of every tool, in the toolchain file's order.
Toolchain = namedtuple("Toolchain", "name platform architecture file c_compiler cxx_compiler objcopy dlltool "
                                    "emulator packages status")

# One target of targets/targets.tsv and what the build makes of it. row: the table's fields
# by name; stem: the piece of the build's target names for it; file: the library's name;
# wheel: the wheel's file name, wheel_tags its tags; machine: the machine table's row of its
# architecture (None for Windows); toolchain: the name of its toolchain; headers: where its
# interpreter headers come from ({"source", "include_dirs", "from"}); test_interpreter: the
# id of the interpreter of its own architecture and version that loads it here, or None.
Target = namedtuple("Target", "id row platform architecture version stem file suffix wheel wheel_tags machine "
                              "toolchain headers test_interpreter status")

# The test-only variant of the module for one debug interpreter (Py_DEBUG), keyed by that
# interpreter's id: interpreter, that id; target: the Linux target of the same version and
# architecture, whose sources and options it is built with; toolchain: the name of the
# toolchain record that builds it; include_dirs and suffix: the debug interpreter's headers
# and extension suffix; name: the piece of its build and test names (py313d on x86-64,
# py313d.i686 on another architecture); root: the folder it lands in, which holds its
# qorvix_nelt/.
DebugVariant = namedtuple("DebugVariant", "interpreter target architecture toolchain include_dirs suffix name root")

# The whole plan: the records by id (in table order for the targets), the choices by
# version, the debug variants by their interpreter's id (in the order found), the roots
# used ({"x86_64": {path, why_not, valgrind, link_options}, "foreign": [folders]}), the
# versions QORVIX_PYTHONS names, and the settings it was made with.
Plan = namedtuple("Plan", "format source_dir binary_dir settings roots interpreters choices toolchains targets "
                          "debug_interpreters named_versions")

_RECORDS = {"interpreters": Interpreter, "choices": Choice, "toolchains": Toolchain, "targets": Target,
            "debug_interpreters": DebugVariant}


def as_json(record):
    """A record, status and all, as plain JSON data."""
    if isinstance(record, Status):
        return dict(record._asdict())
    if hasattr(record, "_asdict"):
        return {k: as_json(v) for k, v in record._asdict().items()}
    if isinstance(record, dict):
        return {k: as_json(v) for k, v in record.items()}
    if isinstance(record, (list, tuple)):
        return [as_json(v) for v in record]
    return record


def _record(kind, data, where):
    fields = kind._fields
    if sorted(data) != sorted(fields):
        raise ValueError("%s: a %s record has the fields %s, not %s"
                         % (where, kind.__name__, ", ".join(fields), ", ".join(sorted(data))))
    values = dict(data)
    if "status" in fields:
        values["status"] = Status(**values["status"])
        if values["status"].state not in STATES:
            raise ValueError("%s: %r is no state of a record" % (where, values["status"].state))
    return kind(**values)


def from_json(data, where="the plan"):
    """The Plan of the JSON data; a plan of another format is an error naming it."""
    if data.get("format") != FORMAT:
        raise ValueError("%s is of format %r, not %d: configure the build again" % (where, data.get("format"), FORMAT))
    values = dict(data)
    for name, kind in _RECORDS.items():
        values[name] = {k: _record(kind, v, "%s: %s %s" % (where, name, k)) for k, v in data[name].items()}
    return Plan(**values)


def load(path):
    with open(path, encoding="utf-8") as f:
        return from_json(json.load(f), path)


def dump(plan):
    """The plan's text as the planner writes it."""
    return json.dumps(as_json(plan), indent=1) + "\n"


def target(plan, target_id):
    """The Target of an id; an id the plan lacks is a KeyError naming the ids it has."""
    if target_id not in plan.targets:
        raise KeyError("the plan has no target %r, only %s" % (target_id, ", ".join(plan.targets)))
    return plan.targets[target_id]


def interpreter(plan, interpreter_id):
    """The Interpreter of an id; an id the plan lacks is a KeyError."""
    if interpreter_id not in plan.interpreters:
        raise KeyError("the plan has no interpreter %r" % (interpreter_id,))
    return plan.interpreters[interpreter_id]


def debug_variant(plan, interpreter_id):
    """The DebugVariant of a debug interpreter's id; an id without one is a KeyError."""
    if interpreter_id not in plan.debug_interpreters:
        raise KeyError("the plan has no debug variant for the interpreter %r" % (interpreter_id,))
    return plan.debug_interpreters[interpreter_id]


def chosen(plan, version):
    """The Interpreter that serves a version on this machine, or None."""
    choice = plan.choices.get(version)
    return interpreter(plan, choice.interpreter) if choice and choice.interpreter else None
