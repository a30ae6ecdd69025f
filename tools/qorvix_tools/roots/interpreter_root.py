"""The private root of Debian testing's interpreters: its recipe, its place in the cache, its
key, its table of interpreters, and the checks that keep a half-made or wrong root from use.

Nothing here runs apt or reaches the network; tools/fetch_interpreter_root.py does that."""

import hashlib
import os
import re
from collections import namedtuple

from qorvix_tools import paths
from qorvix_tools.tables import tsv

RECIPE_DIR = os.path.join(paths.ROOT, "tools", "interpreter_root")
RECIPE = os.path.join(RECIPE_DIR, "packages.txt")
LAUNCHER_SOURCE = os.path.join(RECIPE_DIR, "launcher.c")

# Inside a root.
LIBRARY_DIR = "usr/lib/x86_64-linux-gnu"
LOADER = LIBRARY_DIR + "/ld-linux-x86-64.so.2"
VALGRIND = "usr/bin/valgrind"
TABLE = "interpreters.tsv"
FETCHED = "packages.tsv"
COMPLETE = ".complete"
RECIPE_DIGEST = "recipe.sha256"

# Inside the suite's cache folder.
CURRENT = "current"
PARTIAL = ".partial"
FAILURE_NOTE = "last-failure.txt"

# Raised whenever the layout of a root changes, so that older roots are not taken for new ones.
LAYOUT = "3"

# Debian's python3, the one with the modules the tool needs.
FETCH_COMMAND = "/usr/bin/python3 tools/fetch_interpreter_root.py"

Recipe = namedtuple("Recipe", "suite versions packages")
# One interpreter of a root. build: "release" or "debug"; include_dirs: a list; prefix: its
# sys.prefix, which a program embedding the library names in PYTHONHOME (Debian's library
# would look under /usr).
Interpreter = namedtuple("Interpreter",
                         "version micro build executable launcher include_dirs ext_suffix library prefix")
TABLE_HEADER = "# " + "\t".join(Interpreter._fields) + "\n"


class RootError(Exception):
    """A root that cannot be had; the text names the package or folder and the fix."""


def required(environ=os.environ):
    """Every build needs the root, but one narrowed to some targets (QORVIX_ONLY_TARGETS or
    QORVIX_PYTHONS set) outside CI, whose configure step says what it lacks."""
    if environ.get("QORVIX_PRESET") == "ci" or environ.get("CI", "").lower() in ("true", "1"):
        return True
    return not any(environ.get(name, "").strip() for name in ("QORVIX_ONLY_TARGETS", "QORVIX_PYTHONS"))


def read_recipe(path=RECIPE):
    suite, versions, names = None, [], []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            if words[0] == "suite" and len(words) == 2:
                suite = words[1]
            elif words[0] == "versions" and len(words) > 1:
                versions = words[1:]
            elif len(words) == 1:
                names.append(words[0])
            else:
                raise RootError("%s:%d: cannot read '%s'" % (path, number, line.strip()))
    if not suite or not versions:
        raise RootError("%s names no 'suite' or no 'versions'" % path)
    packages = []
    for name in names:
        for expanded in ([name.replace("{X}", v) for v in versions] if "{X}" in name else [name]):
            if expanded not in packages:
                packages.append(expanded)
    return Recipe(suite, tuple(versions), tuple(packages))


def cache_home(environ=os.environ):
    """Where per-user caches live: $XDG_CACHE_HOME, else ~/.cache (found without $HOME too)."""
    return environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")


def suite_dir(suite, cache=None):
    return os.path.join(cache or cache_home(), "qorvix_nelt", suite)


# --- the archive, from the machine's own apt configuration -------------------------------
# apt's files are read here by hand rather than with python3-debian's deb822 parser: this
# layer stays on the standard library, and what it needs of them (the URIs, suites and keyring
# of a sources file, and Package/Version of `apt-cache show`) is a few fields of plain stanzas.

def _deb822_stanzas(text):
    stanza = {}
    for line in text.splitlines() + [""]:
        if line.startswith("#"):
            continue
        if not line.strip():
            if stanza:
                yield stanza
            stanza = {}
        elif line[0] in " \t":
            continue  # a continued field (an inline key): not needed here
        elif ":" in line:
            key, value = line.split(":", 1)
            stanza[key.strip().lower()] = value.split()
    return


def _one_line_entries(text):
    for line in text.splitlines():
        line = line.split("#", 1)[0].split()
        if len(line) < 4 or line[0] != "deb":
            continue
        options = {}
        if line[1].startswith("["):
            end = next(i for i, w in enumerate(line) if w.endswith("]"))
            for option in " ".join(line[1:end + 1]).strip("[]").split():
                if "=" in option:
                    k, v = option.split("=", 1)
                    options[k.lower()] = v.split(",")
            line = [line[0]] + line[end + 1:]
        yield {"types": ["deb"], "uris": [line[1]], "suites": [line[2]],
               "components": line[3:], "signed-by": options.get("signed-by", [])}


def _is_main_archive(entry):
    # The distribution's own archive: a release suite (no -security or -updates) with 'main'.
    return ("deb" in entry.get("types", []) and "main" in entry.get("components", [])
            and any("-" not in s and "/" not in s for s in entry.get("suites", []))
            and entry.get("uris"))


def archive_source(apt_dir="/etc/apt"):
    """(archive URI, keyring or None) of the Debian archive that apt already uses."""
    entries = []
    parts = os.path.join(apt_dir, "sources.list.d")
    names = sorted(os.listdir(parts)) if os.path.isdir(parts) else []
    for name in names:
        with open(os.path.join(parts, name), encoding="utf-8", errors="replace") as f:
            text = f.read()
        if name.endswith(".sources"):
            entries.extend(_deb822_stanzas(text))
        elif name.endswith(".list"):
            entries.extend(_one_line_entries(text))
    main_list = os.path.join(apt_dir, "sources.list")
    if os.path.isfile(main_list):
        with open(main_list, encoding="utf-8", errors="replace") as f:
            entries.extend(_one_line_entries(f.read()))
    for entry in entries:
        if _is_main_archive(entry):
            keyring = entry.get("signed-by") or [None]
            return entry["uris"][0], keyring[0]
    raise RootError("apt's configuration under %s names no Debian archive (a 'deb' source with "
                    "a release suite and component 'main'); add one, as Debian's own "
                    "debian.sources does" % apt_dir)


def sources_line(uri, keyring, suite):
    options = "[signed-by=%s] " % keyring if keyring else ""
    return "deb %s%s %s main\n" % (options, uri, suite)


# --- the suite's packages --------------------------------------------------------------

def candidate_versions(show_output):
    """{package: version} from `apt-cache show --no-all-versions` output."""
    found, package = {}, None
    for line in show_output.splitlines():
        if line.startswith("Package:"):
            package = line.split(":", 1)[1].strip()
        elif line.startswith("Version:") and package:
            found.setdefault(package, line.split(":", 1)[1].strip())
    return found


# What apt prints when the archive cannot be reached at all (as opposed to answering wrongly).
UNREACHABLE = ("Temporary failure resolving", "Could not resolve", "Could not connect", "Connection failed",
               "Connection timed out", "No route to host", "Network is unreachable", "Connection refused")


def unreachable(apt_lines):
    """Whether apt's error lines say that the archive could not be reached."""
    return any(mark in line for line in apt_lines for mark in UNREACHABLE)


def missing_packages_error(recipe, missing):
    return RootError(
        "Debian's '%s' suite no longer serves the package %s. The suite has moved on: change "
        "tools/interpreter_root/packages.txt to what it holds now (see `apt-cache search "
        "python3.1` with the private configuration printed above), then run %s again"
        % (recipe.suite, ", ".join(sorted(missing)), FETCH_COMMAND))


def upstream_version(debian_version):
    """'1:3.14.8-1' -> '3.14.8': no epoch, no Debian revision."""
    version = debian_version.split(":", 1)[-1]
    return version.rsplit("-", 1)[0] if "-" in version else version


def check_interpreter_versions(recipe, versions):
    """The micro version of each interpreter version; a RootError where python3.X is not 3.X."""
    micro, wrong = {}, []
    for version in recipe.versions:
        package = "python" + version
        upstream = upstream_version(versions[package])
        if re.match(r"^%s(\.|$)" % re.escape(version), upstream):
            micro[version] = upstream
        else:
            wrong.append("%s is %s, not CPython %s" % (package, versions[package], version))
    if wrong:
        raise RootError("Debian's '%s' suite: %s. Change the 'versions' line of "
                        "tools/interpreter_root/packages.txt" % (recipe.suite, "; ".join(wrong)))
    return micro


def recipe_digest(recipe_text, launcher_text):
    """What a checkout's recipe makes: its package list, its launcher and the root layout."""
    h = hashlib.sha256()
    for part in ("layout " + LAYOUT, recipe_text, launcher_text):
        h.update(part.encode("utf-8") + b"\0")
    return h.hexdigest()


def this_recipe():
    with open(RECIPE, encoding="utf-8") as f, open(LAUNCHER_SOURCE, encoding="utf-8") as g:
        return recipe_digest(f.read(), g.read())


def root_key(digest, versions):
    """A name for the root that changes with the recipe or any fetched package's version."""
    h = hashlib.sha256(digest.encode("ascii") + b"\0")
    for package in sorted(versions):
        h.update(("%s=%s\n" % (package, versions[package])).encode("utf-8"))
    return h.hexdigest()[:16]


# --- roots in the cache ----------------------------------------------------------------

def is_finished(root):
    """The fetch that made it got to the end: the mark it writes last is there, and the
    folder was renamed from its '.partial' name."""
    return not root.rstrip("/").endswith(PARTIAL) and os.path.isfile(os.path.join(root, COMPLETE))


def is_complete(root, digest):
    """Finished, and made from the recipe of that digest (other checkouts may hold others)."""
    if not is_finished(root):
        return False
    try:
        with open(os.path.join(root, RECIPE_DIGEST), encoding="ascii") as f:
            return f.read().strip() == digest
    except OSError:
        return False


def _root_folders(directory):
    # Every root the suite's cache holds: not the apt state, the lock or the 'current' link.
    if not os.path.isdir(directory):
        return []
    return [os.path.join(directory, name) for name in sorted(os.listdir(directory))
            if not name.startswith(".") and os.path.isdir(os.path.join(directory, name))
            and not os.path.islink(os.path.join(directory, name))]


def half_made_roots(directory):
    """Folders of the suite's cache that a fetch left unfinished (interrupted, or failed)."""
    return [p for p in _root_folders(directory) if not is_finished(p)]


def finished_roots(directory):
    """Every root a fetch finished, of any layout: builds configured earlier may use them."""
    return [p for p in _root_folders(directory) if is_finished(p)]


def half_made_message(path):
    return ("a half-made interpreter root from an earlier run is at %s (the fetch that made it "
            "was interrupted or failed); it is not used" % path)


def current_root(directory, digest):
    """(root, None) for the root to use with the recipe of that digest, else (None, why not):
    the one 'current' names if it is of that recipe, else the newest finished one that is."""
    link = os.path.join(directory, CURRENT)
    linked = os.path.realpath(link) if os.path.lexists(link) else None
    if linked and is_complete(linked, digest):
        return linked, None
    ours = [r for r in finished_roots(directory) if is_complete(r, digest)]
    if ours:
        return max(ours, key=lambda r: os.path.getmtime(os.path.join(r, COMPLETE))), None
    note = os.path.join(directory, FAILURE_NOTE)
    if os.path.isfile(note):
        with open(note, encoding="utf-8") as f:
            return None, f.read().strip()
    half_made = ([linked] if linked and not is_finished(linked) else []) or half_made_roots(directory)
    if half_made:
        return None, "%s; %s removes it and fetches again" % (half_made_message(half_made[0]), FETCH_COMMAND)
    return None, ("no interpreter root of this checkout's tools/interpreter_root/ has been fetched "
                  "into %s; run %s" % (directory, FETCH_COMMAND))


# --- the table of a root's interpreters ------------------------------------------------

def write_table(root, interpreters):
    path = os.path.join(root, TABLE)
    with open(path + ".new", "w", encoding="utf-8") as f:
        f.write(TABLE_HEADER)
        for i in interpreters:
            f.write("\t".join(":".join(v) if isinstance(v, list) else v for v in i) + "\n")
    os.replace(path + ".new", path)


BUILDS = ("release", "debug")


def read_table(root):
    """Every interpreter of the root's table; a bad row is an error naming the line."""
    interpreters = []
    path = os.path.join(root, TABLE)
    for number, fields in tsv.rows(path, len(Interpreter._fields)):
        if fields[2] not in BUILDS:
            raise ValueError("%s:%d: build must be one of %s, not %r" % (path, number, ", ".join(BUILDS), fields[2]))
        fields[5] = fields[5].split(":")
        interpreters.append(Interpreter(*fields))
    return interpreters


def find(interpreters, version, build="release"):
    for i in interpreters:
        if i.version == version and i.build == build:
            return i
    raise KeyError("no %s interpreter %s in the root" % (build, version))
