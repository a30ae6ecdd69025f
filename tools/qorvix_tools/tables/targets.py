"""Readers for the tables under targets/: the targets, the interpreter names they use
and the deliverables' build options. Each checks every row it reads and names the file
and line of a bad one."""

import os
import re
from collections import namedtuple

from qorvix_tools import paths
from qorvix_tools.tables import contract, machines, tsv

ROOT = paths.ROOT
TARGET_TABLE = os.path.join(ROOT, "targets", "targets.tsv")
NAMES_TABLE = os.path.join(ROOT, "targets", "interpreter_names.tsv")
BUILD_OPTIONS_TABLE = os.path.join(ROOT, "targets", "build_options.tsv")

Target = namedtuple("Target", "platform architecture version python_tag abi_tag suffix platform_tags "
                              "interpreter_library interpreter_source")
InterpreterName = namedtuple("InterpreterName", "name kind first last")

NAME_KINDS = ("function", "data")
# The architecture of this machine's own interpreters: its target ids name no architecture,
# and its rows are the ones whose deliverables run here.
HOST_ARCHITECTURE = "x86_64"
# Where a target's interpreter headers come from (see the target table's comment), and the
# sources each kind of row may name: the host's rows build against the host's interpreters,
# the other architectures' against derived headers or a root of their own.
HOST_SOURCE = "host"
CROSS_SOURCES = ("derived", "root")
# The one effect an option may be marked with: it changes what the dynamic linker does.
OPTION_EFFECTS = ("load",)
_VERSION = re.compile(r"[0-9]+\.[0-9]+\Z")


def version_key(version):
    """'3.10' -> (3, 10), so versions compare as numbers."""
    major, minor = version.split(".")
    return int(major), int(minor)


def _check_version(version, where, column="version"):
    if not _VERSION.match(version):
        raise ValueError("%s: %s must be written like 3.12, not %r" % (where, column, version))


def target_id(t):
    """'linux-3.12', 'linux-aarch64-3.12': how the build names a target."""
    if t.architecture == HOST_ARCHITECTURE:
        return "%s-%s" % (t.platform, t.version)
    return "%s-%s-%s" % (t.platform, t.architecture, t.version)


def cmake_stem(t):
    """'linux_py312', 'linux_aarch64_py312': the piece of the build's target names that stands
    for the target (the deliverable test_qorvix_<stem>, its wheel wheel_<stem>)."""
    vv = t.version.replace(".", "")
    if t.architecture == HOST_ARCHITECTURE:
        return "%s_py%s" % (t.platform, vv)
    return "%s_%s_py%s" % (t.platform, t.architecture, vv)


def is_native(t):
    """Whether the deliverable runs on this machine's own interpreters."""
    return t.architecture == HOST_ARCHITECTURE


def _check_row(t, where, known_architectures):
    empty = [name for name, value in zip(Target._fields, t) if not value]
    if empty:
        raise ValueError("%s: %s is empty" % (where, ", ".join(empty)))
    _check_version(t.version, where)
    if t.architecture not in known_architectures:
        raise ValueError("%s: architecture must be one of %s (the rows of %s), not %r"
                         % (where, ", ".join(known_architectures), machines.MACHINES_TABLE, t.architecture))
    allowed = (HOST_SOURCE,) if t.architecture == HOST_ARCHITECTURE else CROSS_SOURCES
    if t.interpreter_source not in allowed:
        raise ValueError("%s: interpreter_source of a %s row must be %s, not %r"
                         % (where, t.architecture, " or ".join(allowed), t.interpreter_source))


def targets(platform=None, path=TARGET_TABLE, architecture=None):
    """Every target, in table order; only one platform's, or one architecture's, if asked."""
    found = []
    seen = set()
    known_architectures = list(machines.machines())
    for number, row in tsv.rows(path, len(Target._fields)):
        where = "%s:%d" % (path, number)
        t = Target(*row)
        _check_row(t, where, known_architectures)
        if target_id(t) in seen:
            raise ValueError("%s: a second row for %s" % (where, target_id(t)))
        seen.add(target_id(t))
        found.append(t)
    host_versions = {(t.platform, t.version) for t in found if t.architecture == HOST_ARCHITECTURE}
    for t in found:
        if t.interpreter_source == "derived" and (t.platform, t.version) not in host_versions:
            raise ValueError("%s: %s derives its headers from the %s %s target, which has no row"
                             % (path, target_id(t), HOST_ARCHITECTURE, t.version))
    return [t for t in found
            if (platform is None or t.platform == platform) and (architecture is None or t.architecture == architecture)]


def native_targets(platform=None):
    """The targets whose deliverables run on this machine's interpreters, in table order."""
    return targets(platform, architecture=HOST_ARCHITECTURE)


def target(platform, version, architecture=HOST_ARCHITECTURE):
    for t in targets(platform, architecture=architecture):
        if t.version == version:
            return t
    of = "" if architecture == HOST_ARCHITECTURE else " %s" % architecture
    raise KeyError("no %s%s target for CPython %s in %s" % (platform, of, version, TARGET_TABLE))


def by_id(wanted):
    """The target of an id ('linux-aarch64-3.12'); an unknown id is a KeyError."""
    for t in targets():
        if target_id(t) == wanted:
            return t
    raise KeyError("no row of %s has the target id %r" % (TARGET_TABLE, wanted))


def interpreter_library(version):
    """The interpreter library a Windows deliverable of this version imports from."""
    return target("windows", version).interpreter_library


def deliverable_name(t):
    return contract.texts()["module_short_name"] + t.suffix


def names_table(path=NAMES_TABLE):
    """Every row of the interpreter-names table, in table order."""
    found = []
    for number, row in tsv.rows(path, len(InterpreterName._fields)):
        where = "%s:%d" % (path, number)
        entry = InterpreterName(*row)
        if entry.kind not in NAME_KINDS:
            raise ValueError("%s: kind must be one of %s, not %r" % (where, ", ".join(NAME_KINDS), entry.kind))
        _check_version(entry.first, where, "first")
        _check_version(entry.last, where, "last")
        if version_key(entry.first) > version_key(entry.last):
            raise ValueError("%s: first %s comes after last %s" % (where, entry.first, entry.last))
        found.append(entry)
    return found


def interpreter_names(version, kind=None):
    """The interpreter names a deliverable of this version uses, as a sorted list."""
    v = version_key(version)
    return sorted(entry.name for entry in names_table()
                  if version_key(entry.first) <= v <= version_key(entry.last) and kind in (None, entry.kind))


def option_sets(path=BUILD_OPTIONS_TABLE):
    """{set: [(option, effect)]} of the build-options table, sets and options in table
    order; effect is "" for an option without one."""
    found = {}
    for number, row in tsv.rows(path, (2, 3)):
        row_set, option, effect = (row + [""])[:3]
        if not row_set or not option:
            raise ValueError("%s:%d: the set and the option must not be empty" % (path, number))
        if len(row) == 3 and effect not in OPTION_EFFECTS:
            raise ValueError("%s:%d: effect must be one of %s, not %r" % (path, number, ", ".join(OPTION_EFFECTS), effect))
        found.setdefault(row_set, []).append((option, effect))
    # An architecture without options of its own compiles with its compiler's defaults.
    for architecture in machines.machines():
        found.setdefault(architecture_option_set("linux", architecture), [])
    return found


def architecture_option_set(platform, architecture):
    """The name of the set of compiler options one architecture adds to its platform's
    ("linux-aarch64-compile"); the table may leave it out, which makes it empty."""
    return "%s-%s-compile" % (platform, architecture)


def build_options(option_set, effect=None):
    """The options of one set of the build-options table ("linux-compile"), in table order;
    only those with that effect ("load") if asked. Placeholders of build folders stay as
    written, since no check looks at those options."""
    sets = option_sets()
    if option_set not in sets:
        raise KeyError("%s has no options of the set %r" % (BUILD_OPTIONS_TABLE, option_set))
    return [option for option, row_effect in sets[option_set] if effect is None or row_effect == effect]


def data_names(version):
    return interpreter_names(version, "data")
