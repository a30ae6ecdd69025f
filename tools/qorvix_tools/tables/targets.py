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
                              "interpreter_library interpreter_source abi_variant c_library")
InterpreterName = namedtuple("InterpreterName", "name kind first last")

NAME_KINDS = ("function", "data")
# The last version of a name still used by the newest: the range is open.
OPEN = "-"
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
# The ABI variants of the interpreter a row may name, each with the first version that has
# it; "-" is the default build, which target ids do not name. The variant's letter follows
# the version wherever the interpreter names its ABI: python3.14t, cp314t, .cpython-314t-.
DEFAULT_VARIANT = "-"
VARIANTS = {"t": "3.13"}  # free-threaded (no global interpreter lock)
# The C libraries a row of each platform may name, the default first (target ids do not name
# it), and the platform-tag family of each: a glibc deliverable's tags are manylinux_*, a
# musl one's musllinux_*. Windows deliverables link no C library.
C_LIBRARIES = {"linux": ("glibc", "musl"), "windows": ("-",)}
TAG_FAMILIES = {"glibc": ("manylinux",), "musl": ("musllinux",), "-": ("win",)}
# An interpreter version: a version, and the letter of its ABI variant if it has one.
_INTERPRETER_VERSION = re.compile(r"([0-9]+\.[0-9]+)([a-z]*)\Z")
# Where the ABI flags are written: after the version digits of the ABI tag and of the suffix.
_ABI_TAG_FLAGS = re.compile(r"cp[0-9]+([a-z]*)\Z")
_SUFFIX_FLAGS = {"linux": re.compile(r"\.cpython-[0-9]+([a-z]*)-"), "windows": re.compile(r"\.cp[0-9]+([a-z]*)-")}


def version_key(version):
    """'3.10' -> (3, 10), so versions compare as numbers."""
    major, minor = version.split(".")
    return int(major), int(minor)


def _check_version(version, where, column="version"):
    if not _VERSION.match(version):
        raise ValueError("%s: %s must be written like 3.12, not %r" % (where, column, version))


def check_range(first, last, where):
    """A range of versions as a table writes it, first and last ("-": open, every version
    from first on); a bad one is a ValueError naming where."""
    _check_version(first, where, "first")
    if last != OPEN:
        _check_version(last, where, "last")
    if last != OPEN and version_key(first) > version_key(last):
        raise ValueError("%s: first %s comes after last %s" % (where, first, last))


def in_range(version, first, last):
    """Whether version lies in the range from first to last (OPEN: no end)."""
    v = version_key(version)
    return version_key(first) <= v and (last == OPEN or v <= version_key(last))


def interpreter_version(version, abi_variant=DEFAULT_VARIANT):
    """'3.12', '3.14t': a version as an interpreter of that ABI variant names itself."""
    return version + ("" if abi_variant == DEFAULT_VARIANT else abi_variant)


def split_interpreter_version(text, where="an interpreter version"):
    """('3.14', 't') of '3.14t', ('3.12', '-') of '3.12'; a ValueError naming WHERE for a
    text that is no version, or names a variant the target table does not know or that its
    version does not have."""
    match = _INTERPRETER_VERSION.match(text)
    if not match:
        raise ValueError("%s must be written like 3.12 or 3.14t, not %r" % (where, text))
    version, variant = match.group(1), match.group(2) or DEFAULT_VARIANT
    _check_variant(version, variant, where)
    return version, variant


def _check_variant(version, variant, where):
    if variant != DEFAULT_VARIANT and variant not in VARIANTS:
        raise ValueError("%s: abi_variant must be %s (the default build) or one of %s, not %r"
                         % (where, DEFAULT_VARIANT, ", ".join(VARIANTS), variant))
    if variant in VARIANTS and version_key(version) < version_key(VARIANTS[variant]):
        raise ValueError("%s: CPython %s has no %s variant (its first version is %s)"
                         % (where, version, variant, VARIANTS[variant]))


def suffix_variant(suffix):
    """The ABI variant a Linux extension suffix names ('t' of .cpython-314t-...), or "-"."""
    match = _SUFFIX_FLAGS["linux"].match(suffix or "")
    flags = set(match.group(1)) & set(VARIANTS) if match else set()
    return flags.pop() if flags else DEFAULT_VARIANT


def target_interpreter_version(t):
    """The interpreter version of a target's interpreters: '3.12', '3.14t'."""
    return interpreter_version(t.version, t.abi_variant)


def _named_parts(t):
    """The parts of a target's name besides platform and version: those not the default."""
    parts = [] if t.architecture == HOST_ARCHITECTURE else [t.architecture]
    return parts + ([] if _default_c_library(t) else [t.c_library])


def _default_c_library(t):
    return t.c_library == C_LIBRARIES[t.platform][0]


def target_id(t):
    """'linux-3.12', 'linux-aarch64-3.12', 'linux-3.14t', 'linux-musl-3.13': how the build
    names a target."""
    return "-".join([t.platform] + _named_parts(t) + [target_interpreter_version(t)])


def cmake_stem(t):
    """'linux_py312', 'linux_aarch64_py312', 'linux_py314t': the piece of the build's target
    names that stands for the target (the deliverable test_qorvix_<stem>, its wheel wheel_<stem>)."""
    return "_".join([t.platform] + _named_parts(t) + ["py" + target_interpreter_version(t).replace(".", "")])


def is_native(t):
    """Whether the deliverable runs on this machine's own interpreters: those of its
    architecture and C library."""
    return t.architecture == HOST_ARCHITECTURE and _default_c_library(t)


def _check_row(t, where, known_architectures):
    empty = [name for name, value in zip(Target._fields, t) if not value]
    if empty:
        raise ValueError("%s: %s is empty" % (where, ", ".join(empty)))
    if _INTERPRETER_VERSION.match(t.version) and not _VERSION.match(t.version):
        raise ValueError("%s: version must be written like 3.12, not %r: an ABI variant goes in the "
                         "abi_variant column" % (where, t.version))
    _check_version(t.version, where)
    if t.architecture not in known_architectures:
        raise ValueError("%s: architecture must be one of %s (the rows of %s), not %r"
                         % (where, ", ".join(known_architectures), machines.MACHINES_TABLE, t.architecture))
    if t.platform not in C_LIBRARIES:
        raise ValueError("%s: platform must be one of %s, not %r" % (where, ", ".join(C_LIBRARIES), t.platform))
    if t.c_library not in C_LIBRARIES[t.platform]:
        raise ValueError("%s: c_library of a %s row must be %s, not %r"
                         % (where, t.platform, " or ".join(C_LIBRARIES[t.platform]), t.c_library))
    _check_variant(t.version, t.abi_variant, where)
    _check_abi_names(t, where)
    families = TAG_FAMILIES[t.c_library]
    wrong = [tag for tag in t.platform_tags.split(".") if not tag.startswith(families)]
    if wrong:
        raise ValueError("%s: a %s row's platform tags are %s, not %s"
                         % (where, t.c_library, " or ".join(f + "_*" for f in families), ", ".join(wrong)))
    allowed = (HOST_SOURCE,) if is_native(t) else CROSS_SOURCES
    if t.interpreter_source not in allowed:
        raise ValueError("%s: interpreter_source of a %s row must be %s, not %r"
                         % (where, _kind_of_row(t), " or ".join(allowed), t.interpreter_source))


def _kind_of_row(t):
    return " ".join([t.architecture] + ([] if _default_c_library(t) else [t.c_library]))


def _check_abi_names(t, where):
    """The variant's letter is among the ABI flags of the ABI tag and of the suffix, and no
    other variant's is: cp314t, .cpython-314t-x86_64-linux-gnu.so, .cp314t-win_amd64.pyd
    (3.7's m, of its pymalloc build, is no variant)."""
    wanted = set() if t.abi_variant == DEFAULT_VARIANT else {t.abi_variant}
    for column, pattern in (("abi_tag", _ABI_TAG_FLAGS), ("suffix", _SUFFIX_FLAGS[t.platform])):
        match = pattern.match(getattr(t, column))
        if match is None and not wanted:
            continue  # a text of another form carries no flags to compare; a variant row must carry them
        flags = set(match.group(1)) & set(VARIANTS) if match else None
        if flags != wanted:
            raise ValueError("%s: the %s %r does not carry the ABI flags of %s" % (
                where, column, getattr(t, column),
                "the default build" if not wanted else "the %s variant" % t.abi_variant))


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
    host_versions = {(t.platform, target_interpreter_version(t)) for t in found if is_native(t)}
    for t in found:
        if t.interpreter_source == "derived" and (t.platform, target_interpreter_version(t)) not in host_versions:
            raise ValueError("%s: %s derives its headers from the %s %s target, which has no row"
                             % (path, target_id(t), HOST_ARCHITECTURE, target_interpreter_version(t)))
    return [t for t in found
            if (platform is None or t.platform == platform) and (architecture is None or t.architecture == architecture)]


def native_targets(platform=None):
    """The targets whose deliverables run on this machine's interpreters, in table order."""
    return [t for t in targets(platform) if is_native(t)]


def target(platform, version, architecture=HOST_ARCHITECTURE, rows=None):
    """The row of the platform's default build of CPython VERSION ('3.12', or '3.14t' for a
    variant) on the architecture, with the platform's default C library; of ROWS if given."""
    for t in targets(platform, architecture=architecture) if rows is None else rows:
        if (t.platform, t.architecture, target_interpreter_version(t)) == (platform, architecture, version) \
                and _default_c_library(t):
            return t
    of = "" if architecture == HOST_ARCHITECTURE else " %s" % architecture
    raise KeyError("no %s%s target for CPython %s in %s" % (platform, of, version, TARGET_TABLE))


def by_id(wanted, path=TARGET_TABLE):
    """The target of an id ('linux-aarch64-3.12'); an unknown id is a KeyError."""
    for t in targets(path=path):
        if target_id(t) == wanted:
            return t
    raise KeyError("no row of %s has the target id %r" % (path, wanted))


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
        check_range(entry.first, entry.last, where)
        found.append(entry)
    return found


def interpreter_names(version, kind=None, path=NAMES_TABLE):
    """The interpreter names a deliverable of this version uses, as a sorted list."""
    return sorted(entry.name for entry in names_table(path)
                  if in_range(version, entry.first, entry.last) and kind in (None, entry.kind))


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
