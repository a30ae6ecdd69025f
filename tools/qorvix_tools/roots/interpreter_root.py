"""The private roots of Debian's interpreters, one per (suite, architecture): their recipe,
their place in the cache, their keys, their tables of interpreters, and the checks that keep
a half-made root, or one of the wrong architecture, from use.

Nothing here runs apt or reaches the network; tools/fetch_interpreter_root.py does that."""

import hashlib
import os
import re
import shutil
import subprocess
from collections import namedtuple

from qorvix_tools import paths
from qorvix_tools.binary import elf_machine
from qorvix_tools.policy import platform_tags
from qorvix_tools.tables import machines, setup_packages, targets, tsv

RECIPE_DIR = os.path.join(paths.ROOT, "tools", "interpreter_root")
RECIPE = os.path.join(RECIPE_DIR, "packages.txt")
LAUNCHER_SOURCE = os.path.join(RECIPE_DIR, "launcher.c")
# The stand-in of an emulated interpreter: a host program that runs the emulator on the real one.
STAND_IN_SOURCE = os.path.join(RECIPE_DIR, "emulated_stand_in.c")

# The architecture that runs every root's programs, natively or through the emulator of
# the architecture's row of targets/machines.tsv.
HOST_ARCHITECTURE = targets.HOST_ARCHITECTURE

# Inside a root.
VALGRIND = "usr/bin/valgrind"
TABLE = "interpreters.tsv"
FETCHED = "packages.tsv"
COMPLETE = ".complete"
RECIPE_DIGEST = "recipe.sha256"
# An emulated interpreter's own executable, moved aside for its stand-in.
EMULATED_SUFFIX = ".emulated"

# Inside the cache folder of a root.
CURRENT = "current"
PARTIAL = ".partial"
FAILURE_NOTE = "last-failure.txt"

# Raised whenever the layout of a root changes, so that older roots are not taken for new ones.
LAYOUT = "5"

# Debian's python3, the one with the modules the tool needs.
FETCH_COMMAND = "/usr/bin/python3 tools/fetch_interpreter_root.py"

# name: "<suite>-<architecture>"; architecture: a row of targets/machines.tsv; builds:
# ("release",) or ("release", "debug").
Recipe = namedtuple("Recipe", "name suite architecture debian_architecture builds versions packages")
# One interpreter of a root. build: "release" or "debug"; include_dirs: a list; prefix: its
# sys.prefix, which a program embedding the library names in PYTHONHOME (Debian's library
# would look under /usr); architecture: a row of targets/machines.tsv; run_prefix: a list,
# the emulator command line that runs the root's other programs of that architecture (empty
# when the host runs them). The executable itself always runs as it is.
Interpreter = namedtuple("Interpreter", "version micro build executable launcher include_dirs ext_suffix library "
                                        "prefix architecture run_prefix")
TABLE_HEADER = "# " + "\t".join(Interpreter._fields) + "\n"
LIST_FIELDS = ("include_dirs", "run_prefix")


class RootError(Exception):
    """A root that cannot be had; the text names the package or folder and the fix."""


ONLY_TARGETS = "QORVIX_ONLY_TARGETS"


def only_targets(environ=os.environ):
    """The target ids QORVIX_ONLY_TARGETS names (';' or blank separated), as the configure step reads them."""
    return [i for i in re.split(r"[;\s]+", environ.get(ONLY_TARGETS, "")) if i]


def served_targets(recipe, rows=None):
    """The ids of the targets whose headers or interpreter may come from the root: its
    architecture's rows of its versions that take their headers from Debian's own interpreter
    (interpreter_source root); for the host's root, also every row of its versions whose
    headers are a host interpreter's (this machine's own, the derived and the Windows ones),
    which may be the root's."""
    rows = targets.targets() if rows is None else rows
    served = []
    for t in rows:
        if targets.target_interpreter_version(t) not in recipe.versions:
            continue
        if t.interpreter_source == "root" and t.platform == "linux" and t.architecture == recipe.architecture:
            served.append(targets.target_id(t))
        elif recipe.architecture == HOST_ARCHITECTURE and t.interpreter_source != "root":
            served.append(targets.target_id(t))
    return served


def needed(recipe, only, rows=None):
    """Whether a build of the targets only names (every target when it names none) may take
    headers or an interpreter from the root: a build narrowed to targets of other
    architectures or versions needs neither it nor its download."""
    return not only or bool(set(served_targets(recipe, rows)) & set(only))


def required(recipe, only, environ=os.environ, rows=None):
    """Whether a build cannot go on without the root: one that needs it, unless the build is
    narrowed (QORVIX_ONLY_TARGETS or QORVIX_PYTHONS) outside CI; then the configure step
    names the wanted targets that lack it, and the command that fetches it."""
    if not needed(recipe, only, rows):
        return False
    if environ.get("QORVIX_PRESET") == "ci" or environ.get("CI", "").lower() in ("true", "1"):
        return True
    return not (only or environ.get("QORVIX_PYTHONS", "").strip())


# The programs a fetch runs: reading the suite, then making the root (the C compiler builds its
# launchers and stand-ins; an emulated root's programs run under its emulator).
READ_PROGRAMS = ("apt-get", "apt-cache", "gpgv")
MAKE_PROGRAMS = ("dpkg-deb", "patchelf")


def fetch_programs(recipe, cc="cc", launcher_compilers=()):
    """The programs a fetch of this root runs: apt's, those that make the root, the host's C
    compiler (the stand-ins), the compilers of its launchers and its emulator."""
    found = READ_PROGRAMS + MAKE_PROGRAMS + (cc,)
    found += tuple(c for c in launcher_compilers if c not in found)
    return found + tuple(emulator(recipe.architecture)[:1])


def fetch_packages(recipe, which=shutil.which, table=None):
    """The Debian packages of the programs a fetch of this root runs that this machine lacks."""
    absent = [p for p in fetch_programs(recipe) if not which(p)]
    if not absent:
        return []
    table = setup_packages.packages() if table is None else table
    return sorted({setup_packages.package_of(p, table).name for p in absent if setup_packages.package_of(p, table)})


def fetch_command(recipe, which=shutil.which, table=None):
    """The one command that fetches this root alone, after the apt-get line of the programs it
    runs that this machine lacks."""
    packages = fetch_packages(recipe, which, table)
    first = "apt-get install -y %s && " % " ".join(packages) if packages else ""
    return "%s%s --root %s" % (first, FETCH_COMMAND, recipe.name)


def recipe_of(architecture, version, path=RECIPE):
    """The root whose interpreters include this architecture's CPython version, or None."""
    for recipe in read_recipes(path):
        if recipe.architecture == architecture and version in recipe.versions:
            return recipe
    return None


# --- the recipe --------------------------------------------------------------------------

BUILDS = ("release", "debug")
CONDITIONS = ("suite", "architecture", "build")


def _package_line(path, number, words):
    """(name, {condition: allowed values}) of a package line."""
    conditions = {}
    for word in words[1:]:
        key, _, values = word.partition("=")
        if key not in CONDITIONS or not values or key in conditions:
            raise RootError("%s:%d: '%s' is no condition of %s (KEY=VALUE,.. once each)"
                            % (path, number, word, ", ".join(CONDITIONS)))
        conditions[key] = values.split(",")
    return words[0], conditions


def _root_line(path, number, words, known):
    if len(words) < 5:
        raise RootError("%s:%d: a root line is 'root SUITE ARCHITECTURE BUILDS VERSIONS...'" % (path, number))
    suite, architecture, builds, versions = words[1], words[2], tuple(words[3].split(",")), tuple(words[4:])
    if architecture not in known:
        raise RootError("%s:%d: %s is no architecture of %s (%s)"
                        % (path, number, architecture, machines.MACHINES_TABLE, ", ".join(known)))
    if builds[0] != "release" or any(b not in BUILDS for b in builds) or len(set(builds)) != len(builds):
        raise RootError("%s:%d: builds must be release or release,debug, not %s" % (path, number, words[3]))
    return suite, architecture, builds, versions


def read_recipes(path=RECIPE, machines_path=machines.MACHINES_TABLE):
    """Every root of the recipe, in its order; a line it cannot read is an error naming it."""
    known = machines.machines(machines_path)
    roots, lines = [], []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            if words[0] == "root":
                roots.append((number,) + _root_line(path, number, words, known))
            else:
                lines.append(_package_line(path, number, words))
    if not roots:
        raise RootError("%s names no root ('root SUITE ARCHITECTURE BUILDS VERSIONS...')" % path)
    recipes = []
    for number, suite, architecture, builds, versions in roots:
        name = "%s-%s" % (suite, architecture)
        if any(r.name == name for r in recipes):
            raise RootError("%s:%d: the root %s has a line already" % (path, number, name))
        facts = {"suite": suite, "architecture": architecture}
        packages = []
        for package, conditions in lines:
            if any(facts[k] not in v for k, v in conditions.items() if k != "build"):
                continue
            if not all(b in builds for b in conditions.get("build", ())):
                continue
            for expanded in ([package.replace("{X}", v) for v in versions] if "{X}" in package else [package]):
                if expanded not in packages:
                    packages.append(expanded)
        debian = known[architecture].debian_architecture
        recipes.append(Recipe(name, suite, architecture, debian, builds, versions, tuple(packages)))
    return tuple(recipes)


def recipe_named(name, path=RECIPE):
    for recipe in read_recipes(path):
        if recipe.name == name:
            return recipe
    raise RootError("%s has no root %s" % (path, name))


def host_recipe(path=RECIPE):
    """The root of the host's own architecture (with the debug builds); the first one."""
    for recipe in read_recipes(path):
        if recipe.architecture == HOST_ARCHITECTURE:
            return recipe
    raise RootError("%s has no %s root" % (path, HOST_ARCHITECTURE))


def library_dir(architecture):
    return "usr/lib/" + machines.machine(architecture).triplet


def loader(architecture):
    """The root's loader, in its library folder (the /usr-merged place)."""
    return library_dir(architecture) + "/" + machines.machine(architecture).loader


# The x86-64 root's, which the build links its test programs against.
LIBRARY_DIR = library_dir(HOST_ARCHITECTURE)
LOADER = loader(HOST_ARCHITECTURE)


def emulator(architecture):
    """The command and options that run the architecture's programs here; () when the host
    runs them itself."""
    return machines.machine(architecture).emulator


def emulated(architecture):
    return bool(emulator(architecture))


def has_launcher(architecture, build):
    """Whether the fetch links a launcher for an interpreter of the root: for every x86-64
    one (the build's interposition tests run there), and for the debug builds of a root the
    host runs natively (their variants' cases preload the fault injector too)."""
    return architecture == HOST_ARCHITECTURE or (build == "debug" and not emulated(architecture))


def cache_home(environ=os.environ):
    """Where per-user caches live: $XDG_CACHE_HOME, else ~/.cache (found without $HOME too)."""
    return environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")


def root_dir(name, cache=None):
    """The cache folder of the roots of one (suite, architecture)."""
    return os.path.join(cache or cache_home(), "qorvix_nelt", name)


# --- links inside a root ---------------------------------------------------------------

def relative_links(root):
    """Rewrites every absolute link in the root as the relative link to the same path inside
    the root (a package's /lib/... link would otherwise name the machine's own file, or
    nothing); returns the rewritten links' paths, relative to the root."""
    rewritten = []
    for folder, folders, files in os.walk(root):
        for name in folders + files:
            path = os.path.join(folder, name)
            target = os.readlink(path) if os.path.islink(path) else ""
            if not target.startswith("/"):
                continue
            inside = os.path.join(root, target.lstrip("/"))
            os.remove(path)
            os.symlink(os.path.relpath(inside, folder), path)
            rewritten.append(os.path.relpath(path, root))
    return sorted(rewritten)


# --- programs built to run in a root ---------------------------------------------------
# A root whose recipe has its C library's development package carries its own headers,
# start files and link libraries: a suite whose glibc is older than the toolchains' (bullseye's
# 2.31) cannot run what they link against their own, which asks for newer symbol versions.

C_LIBRARY_PACKAGE = "libc6-dev"


def carries_c_library(recipe):
    return C_LIBRARY_PACKAGE in recipe.packages


def compiler_include(compiler):
    """The C compiler's own header folder (stddef.h, stdarg.h ...), as it names it."""
    return subprocess.run([compiler, "-print-file-name=include"], check=True, capture_output=True,
                          text=True).stdout.strip()


def c_library_options(root, architecture, compiler_include):
    """What a program built to run in the root compiles and links with, so that it needs
    nothing newer than the root's own C library: no header folder but the compiler's own
    (COMPILER_INCLUDE, its -print-file-name=include) and the root's, in the order the compiler
    searches its own, and the root's start files and libraries before the toolchain's (the
    root's linker scripts name their files inside it through --sysroot)."""
    lib = os.path.join(root, library_dir(architecture))
    include = os.path.join(root, "usr", "include")
    return ["-nostdinc", "-isystem", compiler_include,
            "-isystem", os.path.join(include, machines.machine(architecture).triplet), "-isystem", include,
            "--sysroot=" + root, "-B" + lib + "/", "-L" + lib]


# --- the architecture of a program -----------------------------------------------------

def program_architecture(path):
    """The architecture (a row of targets/machines.tsv) the ELF program at path is for, or
    its ELF machine's name when the tables know no architecture of it."""
    name = elf_machine.machine_name(path)
    return platform_tags.architecture_of("linux", name) or name


def check_architecture(path, architecture):
    """A RootError naming both when the program at path is not for the architecture."""
    found = program_architecture(path)
    if found != architecture:
        raise RootError("%s is a program for %s, not for %s, the architecture of its root"
                        % (path, found, architecture))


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
        "Debian's '%s' suite no longer serves the package %s (for %s). The suite has moved on: change "
        "tools/interpreter_root/packages.txt to what it holds now (see `apt-cache search "
        "python3.1` with the private configuration printed above), then run %s again"
        % (recipe.suite, ", ".join(sorted(missing)), recipe.debian_architecture, FETCH_COMMAND))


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


def recipe_text(recipe):
    """What the recipe file says of one root, as one text: other roots' lines do not change it."""
    head = " ".join(["root", recipe.suite, recipe.architecture, recipe.debian_architecture,
                     ",".join(recipe.builds)] + list(recipe.versions))
    return "%s\n%s\n" % (head, "\n".join(recipe.packages))


def this_recipe(recipe):
    """The digest of what this checkout makes of the root: its recipe and the sources built into it."""
    sources = [LAUNCHER_SOURCE] + ([STAND_IN_SOURCE] if emulated(recipe.architecture) else [])
    texts = []
    for source in sources:
        with open(source, encoding="utf-8") as f:
            texts.append(f.read())
    return recipe_digest(recipe_text(recipe), "\0".join(texts))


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
                  "into %s; run %s --root %s" % (directory, FETCH_COMMAND, os.path.basename(directory)))


def recipe_roots(cache=None, path=RECIPE):
    """[(recipe, root or None, why not)] for every root of the recipe, in its order."""
    found = []
    for recipe in read_recipes(path):
        root, why = current_root(root_dir(recipe.name, cache), this_recipe(recipe))
        found.append((recipe, root, why))
    return found


# --- the table of a root's interpreters ------------------------------------------------

def write_table(root, interpreters):
    path = os.path.join(root, TABLE)
    with open(path + ".new", "w", encoding="utf-8") as f:
        f.write(TABLE_HEADER)
        for i in interpreters:
            f.write("\t".join(":".join(getattr(i, k)) if k in LIST_FIELDS else getattr(i, k)
                              for k in Interpreter._fields) + "\n")
    os.replace(path + ".new", path)


def read_table(root, architecture=None):
    """Every interpreter of the root's table; a bad row is an error naming the line, and so
    is an interpreter of another architecture than the one given."""
    interpreters = []
    path = os.path.join(root, TABLE)
    known = machines.machines()
    for number, fields in tsv.rows(path, len(Interpreter._fields)):
        row = dict(zip(Interpreter._fields, fields))
        where = "%s:%d" % (path, number)
        if row["build"] not in BUILDS:
            raise ValueError("%s: build must be one of %s, not %r" % (where, ", ".join(BUILDS), row["build"]))
        if row["architecture"] not in known:
            raise ValueError("%s: %r is no architecture of %s" % (where, row["architecture"], machines.MACHINES_TABLE))
        if architecture is not None and row["architecture"] != architecture:
            raise ValueError("%s: %s is an interpreter for %s, not for %s, the architecture of its root"
                             % (where, row["executable"], row["architecture"], architecture))
        for k in LIST_FIELDS:
            row[k] = row[k].split(":") if row[k] else []
        interpreters.append(Interpreter(**row))
    return interpreters


def find(interpreters, version, build="release"):
    for i in interpreters:
        if i.version == version and i.build == build:
            return i
    raise KeyError("no %s interpreter %s in the root" % (build, version))
