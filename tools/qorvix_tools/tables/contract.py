"""Readers for the module's own tables under module/: its failure points and its texts.

The native build generates its headers from the same tables (tools/write_contract_headers.py),
so the tests and tools that read them here see exactly what the deliverables hold. Runs
inside the interpreters under test too, so it needs nothing but the standard library.
"""

import os
import re
from collections import namedtuple

from qorvix_tools import paths
from qorvix_tools.tables import tsv

ROOT = paths.ROOT
FAILURE_POINT_TABLE = os.path.join(ROOT, "module", "failure_points.tsv")
TEXT_TABLE = os.path.join(ROOT, "module", "texts.tsv")

# One row of the failure-point table: a point and one way to fail it. point and call are
# ints, entry is a bool; see the table's header.
FailurePoint = namedtuple("FailurePoint", "point name fails call entry reached_by")
# One text: kind is "text", "path" (written with "/") or "number".
Text = namedtuple("Text", "key kind value")

REACHED_BY = ("import", "main-flag", "version-mismatch", "manual-load")
TEXT_KINDS = ("text", "path", "number")
_REFERENCE = re.compile(r"\{(\w+)\}")


def _yes_no(value, where):
    if value not in ("yes", "no"):
        raise ValueError("%s: entry must be yes or no, not %r" % (where, value))
    return value == "yes"


def failure_ways(path=FAILURE_POINT_TABLE):
    """Every row of the failure-point table, in table order: one way (the call in fails, the
    call-th of them) to fail each point, a point's further ways in the rows after its first."""
    found = []
    for number, (point, name, fails, call, entry, reached_by) in tsv.rows(path, 6):
        where = "%s:%d" % (path, number)
        if reached_by not in REACHED_BY:
            raise ValueError("%s: reached_by must be one of %s, not %r" % (where, ", ".join(REACHED_BY), reached_by))
        found.append(FailurePoint(int(point), name, fails, int(call), _yes_no(entry, where), reached_by))
    _check_failure_points(found, path)
    return found


def failure_points(path=FAILURE_POINT_TABLE):
    """Every failure point, in the order of the execution slot's steps, as its first row
    gives it."""
    found = []
    for way in failure_ways(path):
        if not found or found[-1].point != way.point:
            found.append(way)
    return found


def _check_failure_points(found, path):
    firsts, ways = [], set()
    for way in found:
        if firsts and way.point == firsts[-1].point:
            # A further way into the point before: only its call (fails, call) is its own.
            first = firsts[-1]
            if (way.name, way.entry, way.reached_by) != (first.name, first.entry, first.reached_by):
                raise ValueError("%s: the points must be distinct and in ascending order; a further row of point %d "
                                 "repeats its name, entry and reached_by" % (path, way.point))
        else:
            firsts.append(way)
        if (way.point, way.fails, way.call) in ways:
            raise ValueError("%s: point %d has the way %s %d twice" % (path, way.point, way.fails, way.call))
        ways.add((way.point, way.fails, way.call))
    lines = [p.point for p in firsts]
    if lines != sorted(set(lines)):
        raise ValueError("%s: the points must be distinct and in ascending order" % path)
    names = [p.name for p in firsts]
    if len(set(names)) != len(names):
        raise ValueError("%s: a name is used twice" % path)
    # One flag, set once the names are made, decides the entry: every point after the
    # first one with an entry has one too.
    entries = [p.entry for p in firsts]
    if entries != sorted(entries):
        raise ValueError("%s: a point without a traceback entry follows one with an entry" % path)


def failure_point(name):
    """The failure point of that name ("TestDictNew")."""
    for p in failure_points():
        if p.name == name:
            return p
    raise KeyError("no failure point %r in %s" % (name, FAILURE_POINT_TABLE))


def fault_spec(point, times=1):
    """The injector's fault [function, call, times] that makes an import fail at point."""
    return [point.fails, point.call, times]


def raw_texts(path=TEXT_TABLE):
    """Every row as written, references still unresolved, in table order."""
    found = []
    for number, (key, kind, value) in tsv.rows(path, 3):
        if kind not in TEXT_KINDS:
            raise ValueError("%s:%d: kind must be one of %s, not %r" % (path, number, ", ".join(TEXT_KINDS), kind))
        found.append(Text(key, kind, value))
    return found


def texts(platform="linux", path=TEXT_TABLE):
    """{key: value} with every reference resolved and paths in the platform's form;
    numbers are ints."""
    rows = raw_texts(path)
    by_key = {t.key: t for t in rows}
    if len(by_key) != len(rows):
        raise ValueError("%s: a key is used twice" % path)
    resolved = {}

    def resolve(key, seen):
        if key in resolved:
            return resolved[key]
        if key not in by_key:
            raise KeyError("%s: no text %r" % (path, key))
        if key in seen:
            raise ValueError("%s: %r refers to itself" % (path, key))
        value = _REFERENCE.sub(lambda m: str(resolve(m.group(1), seen | {key})), by_key[key].value)
        resolved[key] = value
        return value

    result = {}
    for t in rows:
        value = resolve(t.key, frozenset())
        if t.kind == "path" and platform == "windows":
            value = value.replace("/", "\\")
        elif t.kind == "number":
            value = int(value)
        result[t.key] = value
    return result


def text_kinds(path=TEXT_TABLE):
    return {t.key: t.kind for t in raw_texts(path)}


def frame_name(native_line=None, platform="linux"):
    """The traceback entry's function name, with the native source line when shown."""
    t = texts(platform)
    if native_line is None:
        return t["traceback_function"]
    return "%s (%s:%d)" % (t["traceback_function"], t["native_source_path"], native_line)


def version_warning(build, running):
    """The warning a build for version build ("3.8") gives when running is ("3.9")."""
    t = texts()
    b_major, b_minor = (int(x) for x in build.split("."))
    r_major, r_minor = (int(x) for x in running.split("."))
    return t["version_warning_format"] % (b_major, b_minor, t["module_full_name"],
                                          t["version_mismatch_words"], r_major, r_minor)
