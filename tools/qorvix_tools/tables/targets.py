"""Readers for the tables under targets/: the targets, the interpreter names they use
and the deliverables' build options."""

import os
from collections import namedtuple

from qorvix_tools import paths
from qorvix_tools.tables import contract, tsv

ROOT = paths.ROOT
TARGET_TABLE = os.path.join(ROOT, "targets", "targets.tsv")
NAMES_TABLE = os.path.join(ROOT, "targets", "interpreter_names.tsv")
BUILD_OPTIONS_TABLE = os.path.join(ROOT, "targets", "build_options.tsv")

Target = namedtuple("Target", "platform version python_tag abi_tag suffix platform_tags interpreter_library")
InterpreterName = namedtuple("InterpreterName", "name kind first last")


def version_key(version):
    """'3.10' -> (3, 10), so versions compare as numbers."""
    major, minor = version.split(".")
    return int(major), int(minor)


def targets(platform=None):
    """Every target, in table order; only one platform's if asked."""
    found = [Target(*row) for _, row in tsv.rows(TARGET_TABLE)]
    return [t for t in found if platform is None or t.platform == platform]


def target(platform, version):
    for t in targets(platform):
        if t.version == version:
            return t
    raise KeyError("no %s target for CPython %s in %s" % (platform, version, TARGET_TABLE))


def interpreter_library(version):
    """The interpreter library a Windows deliverable of this version imports from."""
    return target("windows", version).interpreter_library


def deliverable_name(t):
    return contract.texts()["module_short_name"] + t.suffix


def interpreter_names(version, kind=None):
    """The interpreter names a deliverable of this version uses, as a sorted list."""
    v = version_key(version)
    names = []
    for _, row in tsv.rows(NAMES_TABLE):
        entry = InterpreterName(*row)
        if version_key(entry.first) <= v <= version_key(entry.last):
            if kind is None or entry.kind == kind:
                names.append(entry.name)
    return sorted(names)


def build_options(option_set, effect=None):
    """The options of one set of the build-options table ("linux-compile"), in table order;
    only those with that effect ("load") if asked. Placeholders of build folders stay as
    written, since no check looks at those options."""
    found = []
    for _, row in tsv.rows(BUILD_OPTIONS_TABLE):
        row_set, option, row_effect = (row + [""])[:3]
        if row_set == option_set and (effect is None or row_effect == effect):
            found.append(option)
    if not found and effect is None:
        raise KeyError("%s has no options of the set %r" % (BUILD_OPTIONS_TABLE, option_set))
    return found


def data_names(version):
    return interpreter_names(version, "data")
