"""The one reader of targets/platform_policy.tsv and targets/own_promise.tsv, and the one
place a platform tag is judged: which needed libraries and symbol versions a tag allows,
whether a library keeps every tag of its target, and which tag it keeps at best.

Everything is keyed on the architecture column, so a new architecture is rows of the
tables: its machine, its glibc floor and its tags with their glibc limits. The libraries and
the other version limits a family of tags allows are the family's rows (architecture "*"),
written once for every architecture. Standard library only: what it judges are the readers'
records, of which it reads machine, needed and versions (Linux) or machine_name, is_dll and
imports (Windows).
"""

import os
import re
from collections import namedtuple

from qorvix_tools import paths
from qorvix_tools.tables import tsv

POLICY_TABLE = os.path.join(paths.ROOT, "targets", "platform_policy.tsv")
PROMISE_TABLE = os.path.join(paths.ROOT, "targets", "own_promise.tsv")
KINDS = ("machine", "glibc-floor", "alias", "glibc", "library", "version-limit", "as", "any")
PROMISE_KINDS = ("library", "version", "start-up-library")
# The architecture column of a tag family's rows, and what those rows may state.
EVERY_ARCHITECTURE = "*"
FAMILY_KINDS = ("library", "version-limit")

# libraries None: any library. limits None: any version; else version-name prefix -> the
# newest version allowed, as a tuple of numbers.
Policy = namedtuple("Policy", "tag architecture platform machine libraries limits")
# What the project itself promises for one platform and architecture (frozensets).
Promise = namedtuple("Promise", "libraries versions start_up_libraries")
# What a Linux library needs at load, as the ELF reader's record states it.
LinuxNeeds = namedtuple("LinuxNeeds", "machine needed versions")

_VERSION_NAME = re.compile(r"^([A-Z_]+?)_(\d+(?:\.\d+)*)$")
# A manylinux tag by the glibc it claims: manylinux_<major>_<minor>_<architecture>.
_MANYLINUX = re.compile(r"^manylinux_(\d+)_(\d+)_(\w+)$")


class BelowFloor(ValueError):
    """A manylinux tag claims a glibc older than any its architecture has."""


_INTERPRETER_LIBRARY = re.compile(r"(?i)^python\d+\.dll$")


def _numbers(text):
    return tuple(int(n) for n in text.split("."))


def _dotted(version):
    return ".".join(str(n) for n in version)


def _rows(path=POLICY_TABLE):
    """{(architecture, platform, tag): [(kind, value, where)]} in table order."""
    found = {}
    for number, (architecture, platform, tag, kind, value) in tsv.rows(path, 5):
        if kind not in KINDS:
            raise ValueError("%s:%d: kind must be one of %s, not %r" % (path, number, ", ".join(KINDS), kind))
        if architecture == EVERY_ARCHITECTURE and kind not in FAMILY_KINDS:
            raise ValueError("%s:%d: a tag family's row (architecture %s) states %s, not %r"
                             % (path, number, EVERY_ARCHITECTURE, " or ".join(FAMILY_KINDS), kind))
        found.setdefault((architecture, platform, tag), []).append((kind, value, "%s:%d" % (path, number)))
    return found


def _architecture_fact(rows, architecture, platform, kind):
    return next((v for k, v, _ in rows.get((architecture, platform, "*"), []) if k == kind), None)


def _is_tag(key):
    """Whether the rows of key are one tag's: not an architecture's facts nor a family's lists."""
    return key[2] != "*" and key[0] != EVERY_ARCHITECTURE


def _family(rows, platform, name):
    """(libraries, limits) of the tag family name on platform, or None when it has no rows."""
    entries = rows.get((EVERY_ARCHITECTURE, platform, name))
    if entries is None:
        return None
    libraries, limits = set(), {}
    for kind, value, where in entries:
        if kind == "library":
            libraries.add(value)
            continue
        prefix, limit = _version_limit(value, where)
        if prefix == "GLIBC":
            raise ValueError("%s: %s: the glibc limit is each tag's own (a glibc row), not its family's" % (where, value))
        limits[prefix] = limit
    return libraries, limits


def _version_limit(value, where):
    """(prefix, newest version as numbers) of a version-limit row's value."""
    m = _VERSION_NAME.match(value)
    if not m:
        raise ValueError("%s: %r is no version name like GLIBCXX_3.4.8" % (where, value))
    return m.group(1), _numbers(m.group(2))


def _build(key, rows, seen=()):
    architecture, platform, tag = key
    entries = rows[key]
    machine = _architecture_fact(rows, architecture, platform, "machine")
    if machine is None:
        raise ValueError("%s names no machine for %s on %s" % (POLICY_TABLE, platform, architecture))
    floor = _architecture_fact(rows, architecture, platform, "glibc-floor")
    if any(k == "any" for k, _, _ in entries):
        return Policy(tag, architecture, platform, machine, None, None)
    libraries, limits = set(), {}
    for kind, value, where in entries:
        if kind == "as":
            base = (architecture, platform, value)
            family = _family(rows, platform, value) if base not in rows else None
            if family is not None:
                libraries |= family[0]
                limits.update(family[1])
                continue
            if base not in rows or value in seen:
                raise ValueError("%s: %s is no other tag of %s %s, nor a tag family of %s"
                                 % (where, value, platform, architecture, platform))
            other = _build(base, rows, seen + (tag,))
            libraries |= other.libraries
            limits.update((p, v) for p, v in other.limits.items() if p != "GLIBC")
        elif kind == "library":
            libraries.add(value)
        elif kind == "glibc":
            if floor is not None and _numbers(value) < _numbers(floor):
                raise ValueError("%s: %s allows glibc %s, older than %s's floor %s" % (where, tag, value, architecture, floor))
            limits["GLIBC"] = _numbers(value)
        elif kind == "version-limit":
            limits.update([_version_limit(value, where)])
    return Policy(tag, architecture, platform, machine, frozenset(libraries), limits)


def policies(platform=None, architecture=None, path=POLICY_TABLE):
    """Every tag's Policy in table order, only one platform's and architecture's if asked."""
    rows = _rows(path)
    return [_build(key, rows) for key in rows
            if _is_tag(key) and platform in (None, key[1]) and architecture in (None, key[0])]


def policy(platform_tag, platform=None, path=POLICY_TABLE):
    """The Policy of a tag or of one of its aliases (of that platform only, if asked); an
    unknown tag is a ValueError."""
    rows = _rows(path)
    for key, entries in rows.items():
        if platform not in (None, key[1]) or not _is_tag(key):
            continue
        if key[2] == platform_tag or any(k == "alias" and v == platform_tag for k, v, _ in entries):
            return _build(key, rows)._replace(tag=platform_tag)
    _refuse_below_floor(platform_tag, platform, rows, path)
    raise ValueError("unknown platform tag %r (%s holds the known ones)" % (platform_tag, path))


def _refuse_below_floor(platform_tag, platform, rows, path):
    """Raises BelowFloor when platform_tag is a manylinux tag of an architecture the table
    knows, claiming a glibc older than that architecture's floor."""
    m = _MANYLINUX.match(platform_tag)
    if not m or platform not in (None, "linux"):
        return
    claimed, architecture = (int(m.group(1)), int(m.group(2))), m.group(3)
    floor = _architecture_fact(rows, architecture, "linux", "glibc-floor")
    if floor is not None and claimed < _numbers(floor):
        raise BelowFloor("%s claims glibc %s, older than the oldest glibc of %s, %s (%s)"
                         % (platform_tag, _dotted(claimed), architecture, floor, path))


def own_promise(platform, architecture, path=PROMISE_TABLE):
    found = {kind: set() for kind in PROMISE_KINDS}
    for number, (row_architecture, row_platform, kind, value) in tsv.rows(path, 4):
        if kind not in PROMISE_KINDS:
            raise ValueError("%s:%d: kind must be one of %s, not %r" % (path, number, ", ".join(PROMISE_KINDS), kind))
        if (row_architecture, row_platform) == (architecture, platform):
            found[kind].add(value)
    return Promise(*(frozenset(found[kind]) for kind in PROMISE_KINDS))


def linux_violations(needs, pol):
    """Every way what one shared object needs at load breaks a Linux tag's policy, as messages."""
    faults = []
    if needs.machine != pol.machine:
        faults.append("is built for %s, but %s means %s" % (needs.machine, pol.tag, pol.machine))
    if pol.libraries is None:
        return faults
    for library in needs.needed:
        if library not in pol.libraries:
            faults.append("needs library %s, which %s does not allow" % (library, pol.tag))
    for (library, name), symbols in sorted(needs.versions.items()):
        used_by = " (%s)" % ", ".join(symbols) if symbols else ""
        m = _VERSION_NAME.match(name)
        if not m or m.group(1) not in pol.limits:
            faults.append("needs symbol version %s from %s%s, which %s does not allow"
                          % (name, library, used_by, pol.tag))
            continue
        limit = pol.limits[m.group(1)]
        if _numbers(m.group(2)) > limit:
            faults.append("needs symbol version %s from %s%s, newer than the %s_%s that %s allows"
                          % (name, library, used_by, m.group(1), _dotted(limit), pol.tag))
    return faults


def windows_violations(needs, pol, t):
    """How a .pyd fails the promise of one Windows tag and of its target t's python tag."""
    faults = []
    if needs.machine_name != pol.machine:
        faults.append("is built for %s, but %s means %s" % (needs.machine_name, pol.tag, pol.machine))
    if not needs.is_dll:
        faults.append("is not a DLL")
    # The interpreter library ties a .pyd to its version.
    pythons = [dll for dll, _ in needs.imports if _INTERPRETER_LIBRARY.match(dll)]
    if [dll.lower() for dll in pythons] != [t.interpreter_library.lower()]:
        faults.append("imports %s, but the tag %s needs exactly %s"
                      % (", ".join(pythons) or "no interpreter library", t.python_tag, t.interpreter_library))
    return faults


def _violations(record, pol, t):
    return linux_violations(record, pol) if pol.platform == "linux" else windows_violations(record, pol, t)


def tag_faults(record, t):
    """Messages, each naming record.path, for every tag of target t the library does not keep."""
    faults = []
    for tag in t.platform_tags.split("."):
        try:
            pol = policy(tag, t.platform)
        except BelowFloor as e:
            faults.append("%s has the platform tag %s" % (record.path, e))
            continue
        except ValueError:
            faults.append("%s has the unknown %s platform tag %s" % (record.path, t.platform.capitalize(), tag))
            continue
        faults += ["%s %s" % (record.path, fault) for fault in _violations(record, pol, t)]
    return faults


def _machine(record, platform):
    return record.machine if platform == "linux" else record.machine_name


def architecture_of(platform, machine, path=POLICY_TABLE):
    """The architecture whose machine on platform is machine ("EM_X86_64"), or None."""
    for (architecture, row_platform, tag), entries in _rows(path).items():
        if (row_platform, tag) == (platform, "*") and any(k == "machine" and v == machine for k, v, _ in entries):
            return architecture
    return None


def kept_tag(record, t, path=POLICY_TABLE):
    """The first tag, in table order, of t's platform and the library's architecture that the
    library keeps; None when it keeps none, or its machine is none the table knows."""
    architecture = architecture_of(t.platform, _machine(record, t.platform), path)
    for pol in policies(t.platform, architecture, path) if architecture else ():
        if not _violations(record, pol, t):
            return pol.tag
    return None
