"""Which interpreter serves each target version on this machine. The candidates, in this order:

  1. QORVIX_PYTHONS, as a list of entries (paths, each optionally written 3.X=/path): each is
     asked its version; one that does not run, that is not the version its name (python3.X)
     or its 3.X= says, or a second one of a version is an error. A named one is taken;
  2. pyenv's versions folder ($PYENV_ROOT, else ~/.pyenv), highest micro version first;
  3. the x86-64 root of Debian testing's interpreters;
  4. python3.X on PATH, if it really runs and reports 3.X (pyenv shims often do not);
  5. Debian's /usr/bin/python3.X.

Versions are interpreter versions: 3.12, or 3.14t for the free-threaded build, whose programs
are python3.14t and whose probe must say it is free-threaded (a 3.14t install's python3.14 is
no candidate for 3.14, nor a default one for 3.14t).

Of 2-5 the first whose C API a preloaded library can take over is taken (a shared libpython,
or the root's, whose launcher starts it from libpython); only when none can is the first one
that runs taken, with the reason. Every other candidate that runs is kept, in order: another
one of the same version is what the tests of a second micro version use.
"""

import glob
import os
import re

from qorvix_tools.tables import targets

from . import records, search
from .probe import probe as probe_interpreter

ROOT_LABEL = "Debian testing's interpreter root"
# Each candidate source after the named ones: its kind of record.
PYENV, ROOT, PATH, DEBIAN, NAMED = "pyenv", "root", "path", "debian", "named"


class PlanError(Exception):
    """A setting that cannot be planned for; the text says which and why."""


def pyenv_root(environ):
    if "PYENV_ROOT" in environ:
        return environ["PYENV_ROOT"]
    if environ.get("HOME", "") != "":
        return os.path.join(environ["HOME"], ".pyenv")
    # A job started without HOME (some CI runners) still finds root's pyenv.
    return "/root/.pyenv"


def _natural_key(path):
    return [int(p) if p.isdigit() else p for p in re.split(r"([0-9]+)", path)]


def interpreter_version(probed):
    """'3.12', '3.14t': the interpreter version of a probed interpreter or of a record."""
    return targets.interpreter_version(probed.version, probed.abi_variant)


def candidates(version, where, root_interpreters):
    """[(kind, where it was found, executable)] for the interpreter VERSION from pyenv, the
    root, PATH and Debian's /usr/bin (where: a search.Lookup), in order."""
    found = []
    versions = os.path.join(pyenv_root(where.environ), "versions")
    plain, _ = targets.split_interpreter_version(version)
    for exe in sorted(glob.glob(os.path.join(glob.escape(versions), plain + ".*", "bin", "python" + version)),
                      key=_natural_key, reverse=True):
        found.append((PYENV, "pyenv's versions folder " + versions, exe))
    for i in root_interpreters:
        if interpreter_version(i) == version and i.build == "release" and i.architecture == targets.HOST_ARCHITECTURE:
            found.append((ROOT, ROOT_LABEL, i.executable))
    on_path = search.find_program("python" + version, where)
    if on_path:
        found.append((PATH, "PATH", on_path))
    # Debian's own, whatever PATH holds: a second micro version for the tests.
    debian = os.path.join(where.debian, "python" + version)
    if os.path.exists(debian):
        found.append((DEBIAN, "Debian's " + where.debian, debian))
    return found


def named_entries(entries, named_from, versions, warn):
    """[(version, Probed)] of the QORVIX_PYTHONS entries, in their order; a wrong one is a
    PlanError, and one of a version no target is built for a warning."""
    found = []
    for entry in entries:
        if entry == "":
            continue
        match = re.match(r"([0-9]+\.[0-9]+[a-z]*)=(.+)\Z", entry)
        if match:
            named, exe = match.groups()
            try:
                targets.split_interpreter_version(named, "%s names %r, whose version" % (named_from, entry))
            except ValueError as e:
                raise PlanError(str(e)) from None
        else:
            exe = entry
            match = re.match(r"python([0-9]+\.[0-9]+(?:[%s](?![a-z]))?)" % "".join(targets.VARIANTS),
                             os.path.basename(exe))
            named = match.group(1) if match else None
        probed = probe_interpreter(exe)
        if probed is None:
            raise PlanError("%s names '%s', which does not run as a Python interpreter" % (named_from, exe))
        found_version = interpreter_version(probed)
        if named and found_version != named:
            raise PlanError("%s names '%s' for CPython %s, but it is CPython %s" % (named_from, exe, named, found_version))
        if any(found_version == v for v, _ in found):
            raise PlanError("%s names two interpreters of CPython %s, the second '%s'" % (named_from, found_version, exe))
        if found_version not in versions:
            warn("%s names '%s', CPython %s, which no target here is built for" % (named_from, exe, found_version))
        found.append((found_version, probed))
    return found


def fix(version, root_recipe_versions, root_why_not):
    """How to supply CPython VERSION when no interpreter of it is found."""
    text = ("install CPython %s with its headers (e.g. 'pyenv install %s') or name it in QORVIX_PYTHONS=/path/to/python%s"
            % (version, version, version))
    if version in root_recipe_versions and root_why_not is not None:
        text = ("fetch Debian testing's interpreters (/usr/bin/python3 tools/fetch_interpreter_root.py; now: %s), or %s"
                % (root_why_not, text))
    return text


class Discovery(object):
    """Interpreter records made while discovering, by executable, with ids unique in the plan."""

    def __init__(self, root_interpreters, root_link_options):
        self.by_executable = {i.executable: i for i in root_interpreters if i.build == "release"}
        self.root_prefixes = {interpreter_version(i): i for i in root_interpreters
                              if i.build == "release" and i.architecture == targets.HOST_ARCHITECTURE}
        self.root_link_options = list(root_link_options)

    def from_root(self, version, probed):
        """The root's release interpreter of the version, when PROBED runs from it (itself, or a
        virtual environment made from it)."""
        root = self.root_prefixes.get(version)
        return root if root is not None and probed.base_prefix == root.prefix else None

    def interposable(self, version, probed):
        return probed.shared or self.from_root(version, probed) is not None

    def record(self, kind, where, version, probed, ids):
        """The record of a probed interpreter: the root's own record when it is a root's
        executable, else a new one (a root's virtual environment takes its launcher)."""
        if probed.executable in self.by_executable:
            return self.by_executable[probed.executable]
        root = self.from_root(version, probed)
        library = probed.library if os.path.exists(probed.library) else None
        record = records.Interpreter(
            id=unique_id(record_id(kind, probed.micro, probed.abi_variant, probed.debug), ids), kind=kind,
            version=probed.version, micro=probed.micro, build="debug" if probed.debug else "release",
            architecture=targets.HOST_ARCHITECTURE, executable=probed.executable,
            launcher=root.launcher if root else probed.executable, run_prefix=[], library=library,
            suffix=probed.suffix, include_dirs=list(probed.include_dirs), prefix=probed.base_prefix,
            home=probed.base_prefix if root else None, link_options=self.root_link_options if root else [],
            found_by=where, abi_variant=probed.abi_variant, program_options=root.program_options if root else [],
            status=records.Status(records.FOUND, None, None))
        ids.add(record.id)
        self.by_executable[probed.executable] = record
        return record


def record_id(where, micro, abi_variant, debug):
    """'pyenv-3.12.4', 'pyenv-3.14.0t', 'forky-x86_64-3.13.5d': where an interpreter was
    found, its micro version, the letter of its ABI variant and d for a debug build."""
    return "%s-%s%s%s" % (where, micro, "" if abi_variant == targets.DEFAULT_VARIANT else abi_variant,
                          "d" if debug else "")


def unique_id(wanted, ids):
    if wanted not in ids:
        return wanted
    n = 2
    while "%s-%d" % (wanted, n) in ids:
        n += 1
    return "%s-%d" % (wanted, n)


def discover(versions, named, named_from, where, root_interpreters, root_link_options, root_recipe_versions,
             root_why_not, warn=lambda text: None):
    """({version: Choice}, [Interpreter], [version]) for every version of VERSIONS: the
    choices, every interpreter record they refer to (the root's among them when discovery
    took one), and the versions of the interpreters named in NAMED."""
    finder = Discovery(root_interpreters, root_link_options)
    ids = {i.id for i in root_interpreters}
    explicit = named_entries(named, named_from, versions, warn)
    choices, used = {}, []
    for version in versions:
        chosen, found_by, others, passed_over, fallback = None, None, [], [], None
        for v, probed in explicit:
            if v == version and chosen is None:
                chosen = finder.record(NAMED, "named in " + named_from, version, probed, ids)
                found_by = "named in " + named_from
        for kind, label, exe in candidates(version, where, root_interpreters):
            probed = probe_interpreter(exe)
            if probed is None or interpreter_version(probed) != version:
                continue
            record = finder.record(kind, label, version, probed, ids)
            if record is chosen or record in others:
                continue
            if chosen is None and finder.interposable(version, probed):
                found_by = label + ("; its launcher starts it from libpython" if kind == ROOT
                                    else "; its C API is in a shared libpython")
                if passed_over:
                    found_by += "; passed over: " + "; ".join(passed_over)
                chosen = record
                continue
            if chosen is None:
                passed_over.append("%s (%s: its C API is in the executable, not in a shared libpython)"
                                   % (record.executable, label))
                if fallback is None:
                    fallback = (record, label)
            others.append(record)
        if chosen is None and fallback is not None:
            # Nothing better: the build is the same, but the tests that preload the fault
            # injector cannot run in it and are reported as skipped.
            chosen = fallback[0]
            others.remove(chosen)
            found_by = (fallback[1] + "; no candidate has its C API in a shared libpython, so the tests that preload "
                        "the fault injector skip")
        for record in ([chosen] if chosen else []) + others:
            if record not in used:
                used.append(record)
        if chosen is None:
            status = records.Status(records.MISSING, "no CPython %s interpreter" % version,
                                    fix(version, root_recipe_versions, root_why_not))
            choices[version] = records.Choice(version, None, None, [], status)
        else:
            choices[version] = records.Choice(version, chosen.id, found_by, [o.id for o in others],
                                              records.Status(records.FOUND, None, None))
    return choices, used, [v for v, _ in explicit]
