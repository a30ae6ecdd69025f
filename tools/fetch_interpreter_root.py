#!/usr/bin/python3
"""Fetches Debian's interpreters into private roots in the user's cache, one root per (suite,
architecture) of tools/interpreter_root/packages.txt, keyed by the packages' versions, and
makes them run there: Debian testing's x86-64 and i686 interpreters and bookworm's i686 one
(with their debug builds) run natively on the root's own loader and libraries; the aarch64
ones run under qemu-user, started by a host stand-in at each interpreter's path.
The x86-64 root's interpreters, and the debug builds of every natively run root, also get a
launcher with the C API in libpython's shared library (for LD_PRELOAD), built by the
architecture's own C compiler; the x86-64 root gets valgrind. Every root's standard library
is byte-compiled (foreign ones by the x86-64 interpreter of the same minor version).

  fetch_interpreter_root.py [fetch] [--root NAME] [--refresh] [--cache DIR]   reuse or fetch
  fetch_interpreter_root.py where [--only IDS] [--cache DIR]
                                                    one line per root: name, architecture,
                                                    its table of interpreters (empty when it
                                                    has none), required (1 or 0), why not
  fetch_interpreter_root.py versions                print the versions of the x86-64 root

A finished root of this checkout's recipe is used as it is, without asking the archive;
--refresh (or QORVIX_REFRESH_INTERPRETERS=1) asks whether the suite has newer packages and
makes a new root when it has. A root is made in a '.partial' folder and renamed into place
once checked, so an interrupted run never leaves a root that looks usable. When one cannot be
had (the archive cannot be reached, a package no longer served) that is an error, unless the
build is narrowed (QORVIX_ONLY_TARGETS or QORVIX_PYTHONS set) outside CI: then it is a
warning, and the configure step says which of the wanted targets lack an interpreter. A build
narrowed to targets that take no headers or interpreter from a root does not need that root at
all, and a fetch under QORVIX_ONLY_TARGETS leaves it out."""

import argparse
import fcntl
import glob
import os
import shutil
import subprocess
import sys
import time
import zipfile

from qorvix_tools.plan import toolchains
from qorvix_tools.roots import interpreter_root as ir
from qorvix_tools.roots.emulator import emulator_command
from qorvix_tools.tables import targets
from qorvix_tools.tables.setup_packages import MissingProgram, require_programs

CC = os.environ.get("CC", "cc")
PROBE_SOURCE = os.path.join(ir.RECIPE_DIR, "interposition_probe.c")
# What every interpreter of the root must import (the ssl, ctypes and test C API modules).
SMOKE = ("import os, sys, sysconfig, platform, ssl, ctypes, _testcapi, pip\n"
         "print(platform.python_version())\n"
         "print(sysconfig.get_paths()['include'])\n"
         "print(sysconfig.get_config_var('EXT_SUFFIX'))\n"
         "print(sysconfig.get_config_var('INSTSONAME'))\n"
         "print(sys.prefix)\n"
         "import importlib.util; print(importlib.util.MAGIC_NUMBER.hex())\n")


def log(text):
    print("interpreter root: " + text, flush=True)


def run(command, **kw):
    return subprocess.run(command, check=True, **kw)


class Apt:
    """apt-get and apt-cache with a configuration of their own, under the suite's cache."""

    def __init__(self, directory, suite, apt_config, lock_fd, debian_architecture):
        self.lock_fd = lock_fd
        self.dir = os.path.join(directory, ".apt")
        for sub in ("lists/partial", "cache/archives/partial", "sources.list.d"):
            os.makedirs(os.path.join(self.dir, sub), exist_ok=True)
        self.apt_config = apt_config
        uri, keyring = ir.archive_source(apt_config)
        with open(os.path.join(self.dir, "sources.list"), "w") as f:
            f.write(ir.sources_line(uri, keyring, suite))
        self.options = []
        for key, value in (("Dir::Etc::SourceList", "sources.list"),
                           ("Dir::Etc::SourceParts", "sources.list.d"),
                           ("Dir::State::Lists", "lists"), ("Dir::Cache", "cache")):
            self.options += ["-o", "%s=%s" % (key, os.path.join(self.dir, value))]
        # Nothing of the machine's installed set, and no preferences or pins of its own.
        self.options += ["-o", "Dir::State::status=/dev/null",
                         "-o", "Dir::Etc::Preferences=/dev/null",
                         "-o", "Dir::Etc::PreferencesParts=" + os.path.join(self.dir, "sources.list.d")]
        # The root's architecture only, whatever dpkg's own are: no foreign architecture is
        # added to the machine for it.
        self.options += ["-o", "APT::Architecture=" + debian_architecture,
                         "-o", "APT::Architectures=" + debian_architecture]
        if os.getuid() == 0:
            # apt's download user cannot enter private temporary folders; root writes itself.
            self.options += ["-o", "APT::Sandbox::User=root"]
        self.described = "apt-get " + " ".join(self.options)

    def update(self):
        result = subprocess.run(["apt-get", "-q"] + self.options + ["update"],
                                capture_output=True, text=True)
        failed = []
        for line in (result.stdout + "\n" + result.stderr).splitlines():
            # An 'Err:' line is followed by its reason, indented.
            if line.startswith(("E:", "Err:")) or (line[:1].isspace() and failed and line.strip()
                                                   and failed[-1].startswith(("Err:", " "))):
                failed.append(line)
        if result.returncode != 0 or failed:
            lines = [f.strip() for f in failed or [result.stderr.strip()]]
            if ir.unreachable(lines):
                why, fix = "Debian's archive cannot be reached (offline?)", "Connect to the network"
            else:
                why = "Debian's archive answers, but its lists do not verify (a keyring that does not sign the suite?)"
                fix = "Give apt's Debian source (under %s) a keyring that verifies the suite in Signed-By" % self.apt_config
            raise ir.RootError("%s, so it cannot read or verify the package lists:\n  %s\n%s, and run %s again"
                               % (why, "\n  ".join(lines), fix, ir.FETCH_COMMAND))

    def versions(self, packages):
        result = subprocess.run(["apt-cache"] + self.options + ["show", "--no-all-versions"]
                                + list(packages), capture_output=True, text=True)
        return ir.candidate_versions(result.stdout)

    def download(self, pins, into):
        # apt-get holds the suite's lock too: if this process is killed, the next fetch
        # waits for the download it left running before it clears the half-made root.
        result = subprocess.run(["apt-get", "-q"] + self.options + ["download"] + pins,
                                cwd=into, capture_output=True, text=True, pass_fds=(self.lock_fd,))
        if result.returncode != 0:
            lines = result.stderr.strip().splitlines()
            if ir.unreachable(lines):
                why = "Debian's archive cannot be reached (offline?)"
            else:
                why = "Debian's archive no longer serves some of these versions (the suite moved on since its lists were read)"
            raise ir.RootError("downloading the packages failed: %s:\n  %s\nRun %s --refresh again"
                               % (why, "\n  ".join(lines), ir.FETCH_COMMAND))


def merge_into(source, target):
    """Moves what the folder source holds into the folder target, folder by folder."""
    for name in os.listdir(source):
        here, there = os.path.join(source, name), os.path.join(target, name)
        if os.path.isdir(here) and not os.path.islink(here) and os.path.isdir(there):
            merge_into(here, there)
        elif os.path.lexists(there):
            raise ir.RootError("%s and %s are both in the root: it cannot be /usr-merged" % (here, there))
        else:
            os.rename(here, there)
    os.rmdir(source)


def unpack(debs, root, architecture):
    for deb in sorted(debs):
        run(["dpkg-deb", "-x", deb, root])
    # The root is /usr-merged like the suite: what a package still ships in /lib (bookworm's)
    # moves to usr/lib, and the loader that programs name as /lib/... is found through the link.
    lib = os.path.join(root, "lib")
    os.makedirs(os.path.join(root, "usr", "lib"), exist_ok=True)
    if os.path.isdir(lib) and not os.path.islink(lib):
        merge_into(lib, os.path.join(root, "usr", "lib"))
    if not os.path.lexists(lib):
        os.symlink("usr/lib", lib)
    # Links the packages give as absolute paths lead into the root, not to the machine's files.
    ir.relative_links(root)
    # Static libraries and documentation: nothing here links or reads them.
    for pattern in ("usr/lib/python3*/config-*/*.a", ir.library_dir(architecture) + "/libpython*.a",
                    "usr/share/doc", "usr/share/man"):
        for path in glob.glob(os.path.join(root, pattern)):
            shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)


def place(root, final, relative):
    """A path as it will be once the root is renamed into place."""
    return os.path.join(final, relative)


def relocate_executable(root, final, relative, architecture):
    run(["patchelf", "--set-interpreter", place(root, final, ir.loader(architecture)),
         "--force-rpath", "--set-rpath", place(root, final, ir.library_dir(architecture)),
         os.path.join(root, relative)])


def point_wheels_into_root(root, final, version):
    # venv's pip comes from the wheel folder that the build configured, under /usr, which
    # bullseye's ensurepip names itself.
    lib = os.path.join(root, "usr/lib/python%s" % version)
    for path in glob.glob(os.path.join(lib, "_sysconfigdata_*.py")) + glob.glob(os.path.join(lib, "ensurepip/__init__.py")):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        text = text.replace("'/usr/share/python-wheels", "'" + place(root, final, "usr/share/python-wheels"))
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


def install_pip(root):
    """pip for the interpreters themselves, where Debian's python3-pip would put it (their
    virtual environments get it from the same wheel)."""
    (wheel,) = glob.glob(os.path.join(root, "usr/share/python-wheels/pip-*.whl"))
    with zipfile.ZipFile(wheel) as z:
        z.extractall(os.path.join(root, "usr/lib/python3/dist-packages"))


def c_compiler(architecture):
    """The C compiler of the architecture's programs: this machine's for x86-64, else the one
    its toolchain file (cmake/toolchains/linux-<architecture>.cmake) names."""
    if architecture == ir.HOST_ARCHITECTURE:
        return CC
    return toolchains.read_settings(toolchains.toolchain_file(architecture))["CMAKE_C_COMPILER"][0]


def root_c_library(recipe, final):
    """The options that build a program against the root's own C library, or [] when the
    root carries none and the build machine's serves."""
    if not ir.carries_c_library(recipe):
        return []
    return ir.c_library_options(final, recipe.architecture, ir.compiler_include(c_compiler(recipe.architecture)))


def build_launcher(root, final, architecture, library_name, out_relative, c_library):
    library_dir = ir.library_dir(architecture)
    run([c_compiler(architecture), "-O2"] + c_library + [
        "-o", os.path.join(root, out_relative), ir.LAUNCHER_SOURCE, os.path.join(root, library_dir, library_name),
        # libpython asks for a newer glibc than the build machine's; the root's provides it.
        "-Wl,--allow-shlib-undefined", "-Wl,--dynamic-linker=" + place(root, final, ir.loader(architecture)),
        "-Wl,--disable-new-dtags", "-Wl,-rpath," + place(root, final, library_dir)])


def build_stand_in(root, final, architecture, executable):
    """Moves the interpreter's executable aside and builds its host stand-in in its place."""
    real = executable + ir.EMULATED_SUFFIX
    os.rename(os.path.join(root, executable), os.path.join(root, real))
    emulator, *options = emulator_command(architecture, final)[:-2]
    cpu = options[options.index("-cpu") + 1] if "-cpu" in options else ""

    def literal(text):
        return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')

    run([CC, "-O2", "-static", "-o", os.path.join(root, executable), ir.STAND_IN_SOURCE,
         "-DEMULATOR=" + literal(emulator), "-DCPU=" + literal(cpu), "-DROOT=" + literal(final),
         "-DREAL=" + literal(place(root, final, real)), "-DSELF=" + literal(place(root, final, executable))])
    return real


def link_multiarch_headers(root, folder, architecture):
    """Debian's python3.X/pyconfig.h includes <TRIPLET/python3.X/pyconfig.h> (python3.Xd for a
    debug build): a link in that folder makes it find it, so that a cross compiler needs only
    it and the architecture's pyconfig folder, never the root's whole usr/include."""
    triplet = ir.machines.machine(architecture).triplet
    for needed in ("usr/include/%s" % folder, "usr/include/%s/%s/pyconfig.h" % (triplet, folder)):
        if not os.path.exists(os.path.join(root, needed)):
            raise ir.RootError("the root has no %s: its packages do not hold the headers of %s" % (needed, folder))
    link = os.path.join(root, "usr/include", folder, triplet)
    if not os.path.lexists(link):
        os.symlink(os.path.join("..", triplet), link)
    return ["usr/include/%s" % folder, "usr/include/%s/%s" % (triplet, folder)]


def link_debug_files(root, architecture):
    # valgrind looks a stripped object's symbols up by its debug link, next to the object.
    debug_dir = os.path.join(root, ir.library_dir(architecture), ".debug")
    os.makedirs(debug_dir, exist_ok=True)
    for path in glob.glob(os.path.join(root, "usr/lib/debug/.build-id/*/*.debug")):
        link = os.path.join(debug_dir, os.path.basename(path))
        if not os.path.lexists(link):
            os.symlink(os.path.relpath(path, debug_dir), link)


def set_up_valgrind(root, final):
    """The suite's valgrind with its tools in the root, finding the loader's symbols."""
    relocate_executable(root, final, ir.VALGRIND + ".bin", ir.HOST_ARCHITECTURE)
    with open(os.path.join(root, ir.VALGRIND), "w") as f:
        f.write("#!/bin/sh\n# Debian testing's valgrind, with its tools from this root.\n"
                "VALGRIND_LIB='%s' exec '%s' \"$@\"\n"
                % (place(root, final, "usr/libexec/valgrind"), place(root, final, ir.VALGRIND + ".bin")))


def run_in(root, architecture, argv, executable=None, **kw):
    """Runs a program of the root before it is in place: through the root's loader, or the
    emulator with the root as its prefix (argv[0] given to the program as executable)."""
    emulator = emulator_command(architecture, root)
    if emulator:
        command = emulator + (["-0", executable] if executable else []) + argv
    else:
        command = [os.path.join(root, ir.loader(architecture)), "--library-path",
                   os.path.join(root, ir.library_dir(architecture))] + argv
    return subprocess.run(command, capture_output=True, text=True, timeout=600, **kw)


def check_interpreter(recipe, root, final, version, build, executable, launcher, probe, real):
    """Runs the new interpreter (its real executable, before the root is in place) and
    returns its row of the root's table."""
    architecture = recipe.architecture
    ir.check_architecture(os.path.join(root, real), architecture)
    result = run_in(root, architecture, [os.path.join(root, real), "-c", SMOKE],
                    executable=os.path.join(root, executable))
    if result.returncode != 0:
        raise ir.RootError("%s does not run in the new root:\n%s" % (executable, result.stderr))
    micro, include, suffix, soname, prefix, magic = result.stdout.split()
    if not micro.startswith(version + "."):
        raise ir.RootError("%s reports CPython %s, not %s" % (executable, micro, version))
    if probe:
        script = ("import ctypes; f = ctypes.pythonapi.Py_GetVersion; f.restype = ctypes.c_char_p; "
                  "print(f().decode())")
        seen = run_in(root, architecture, [os.path.join(root, launcher), "-c", script],
                      env=dict(os.environ, LD_PRELOAD=probe))
        if seen.returncode != 0 or "interposed" not in seen.stdout:
            raise ir.RootError("a preloaded library does not interpose through %s: %s%s"
                               % (launcher, seen.stdout, seen.stderr))
    if architecture == ir.HOST_ARCHITECTURE:
        include_dirs = [place(root, final, os.path.relpath(include, root)), place(root, final, "usr/include")]
    else:
        # The headers of the build that runs (python3.X, or python3.Xd for a debug build).
        include_dirs = [place(root, final, d) for d in link_multiarch_headers(root, os.path.basename(include),
                                                                              architecture)]
    row = ir.Interpreter(version, micro, build, place(root, final, executable), place(root, final, launcher),
                         include_dirs, suffix, place(root, final, os.path.join(ir.library_dir(architecture), soname)),
                         place(root, final, os.path.relpath(prefix, root)), architecture,
                         emulator_command(architecture, final))
    return row, magic


def byte_compiler(recipe, version, magic, cache):
    """A host interpreter of the version whose byte-code the root's interpreter reads (the
    same magic number): the x86-64 root's of the suite, else Debian's or pyenv's; None when
    there is none."""
    candidates = []
    for other in ir.read_recipes():
        if other.architecture == ir.HOST_ARCHITECTURE and other.suite == recipe.suite:
            root, _ = ir.current_root(ir.root_dir(other.name, cache), ir.this_recipe(other))
            if root is not None and version in other.versions:
                candidates.append(ir.find(ir.read_table(root), version).executable)
    candidates.append("/usr/bin/python" + version)
    pyenv = os.environ.get("PYENV_ROOT") or os.path.join(os.path.expanduser("~"), ".pyenv")
    candidates += sorted(glob.glob(os.path.join(pyenv, "versions", version + ".*", "bin", "python" + version)),
                         reverse=True)
    tried = []
    for candidate in candidates:
        if not os.path.isfile(candidate):
            continue
        found = subprocess.run([candidate, "-I", "-c", "import importlib.util; print(importlib.util.MAGIC_NUMBER.hex())"],
                               capture_output=True, text=True)
        if found.returncode == 0 and found.stdout.strip() == magic:
            return candidate
        tried.append("%s (%s)" % (candidate, found.stdout.strip() or "does not run"))
    # The root's own interpreter compiles it then: slower where it runs under the emulator,
    # but the root needs no other root.
    log("no x86-64 interpreter of CPython %s writes the byte-code of the %s root's (magic %s; tried: %s): "
        "its own interpreter compiles its standard library" % (version, recipe.name, magic, ", ".join(tried) or "none"))
    return None


def byte_compile(recipe, root, final, version, compiler):
    """The standard library's byte-code, written at fetch time: the tests run without writing
    any, and compiling the library again in every child costs much, under qemu most."""
    folders = [os.path.join(root, "usr/lib/python" + version), os.path.join(root, "usr/lib/python3/dist-packages")]
    argv = ["-I", "-m", "compileall", "-q", "-j", "0", "--invalidation-mode", "timestamp",
            "-s", root, "-p", final] + folders
    result = subprocess.run([compiler or place(root, final, "usr/bin/python" + version)] + argv,
                            capture_output=True, text=True, timeout=600)
    if result.returncode != 0:
        raise ir.RootError("byte-compiling CPython %s's library of the %s root failed:\n%s%s"
                           % (version, recipe.name, result.stdout[-3000:], result.stderr[-3000:]))


def make_root(recipe, apt, versions, directory, key, digest, cache):
    final = os.path.join(directory, key)
    partial = final + ir.PARTIAL
    os.makedirs(partial)
    # While it is filled, the root's final path leads to it, so that its programs (patchelf'd
    # to that path) and their children run; no reader takes a link for a root.
    if os.path.islink(final):
        os.remove(final)
    os.symlink(os.path.basename(partial), final)
    try:
        return fill_root(recipe, apt, versions, final, partial, digest, cache)
    except BaseException:
        # A failed fetch leaves nothing behind; an interrupted one leaves the '.partial'
        # folder, which the next run names and removes.
        shutil.rmtree(partial, ignore_errors=True)
        raise
    finally:
        if os.path.islink(final):
            os.remove(final)


def fill_root(recipe, apt, versions, final, partial, digest, cache):
    architecture = recipe.architecture
    debs = os.path.join(partial, ".debs")
    os.makedirs(debs)
    started = time.monotonic()
    apt.download(["%s=%s" % (p, versions[p]) for p in recipe.packages], debs)
    downloaded = time.monotonic()
    size = sum(os.path.getsize(p) for p in glob.glob(os.path.join(debs, "*.deb")))
    unpack(glob.glob(os.path.join(debs, "*.deb")), partial, architecture)
    shutil.rmtree(debs)
    install_pip(partial)

    host = architecture == ir.HOST_ARCHITECTURE
    probe = None
    if any(ir.has_launcher(architecture, build) for build in recipe.builds):
        probe = os.path.join(partial, ".interposition_probe.so")
        run([c_compiler(architecture), "-shared", "-fPIC"] + root_c_library(recipe, final) + ["-o", probe, PROBE_SOURCE])
    interpreters = []
    for version in recipe.versions:
        # Before the standard library is byte-compiled.
        point_wheels_into_root(partial, final, version)
        for build in recipe.builds:
            tag = "d" if build == "debug" else ""
            executable = "usr/bin/python%s%s" % (version, tag)
            if ir.emulated(architecture):
                real = build_stand_in(partial, final, architecture, executable)
            else:
                real = executable
                relocate_executable(partial, final, executable, architecture)
            launcher = executable
            if ir.has_launcher(architecture, build):
                launcher = "usr/bin/python%s%s-launcher" % (version, tag)
                build_launcher(partial, final, architecture, "libpython%s%s.so.1.0" % (version, tag), launcher,
                               root_c_library(recipe, final))
            row, magic = check_interpreter(recipe, partial, final, version, build, executable, launcher,
                                           probe if launcher != executable else None, real)
            interpreters.append(row)
            if build == "release":
                byte_compile(recipe, partial, final, version, None if host else byte_compiler(recipe, version, magic, cache))
    if probe:
        os.remove(probe)
    if "valgrind" in recipe.packages:
        set_up_valgrind(partial, final)
    if "libc6-dbg" in recipe.packages:
        link_debug_files(partial, architecture)

    with open(os.path.join(partial, ir.FETCHED), "w") as f:
        f.write("# package\tversion\n" + "".join("%s\t%s\n" % (p, versions[p]) for p in recipe.packages))
    ir.write_table(partial, interpreters)
    with open(os.path.join(partial, ir.RECIPE_DIGEST), "w") as f:
        f.write(digest + "\n")
    open(os.path.join(partial, ir.COMPLETE), "w").close()
    os.remove(final)
    os.rename(partial, final)
    log("made %s (%s: %.1f MB downloaded in %.0f s, unpacking, byte-compiling and checks %.0f s)"
        % (final, recipe.name, size / 1e6, downloaded - started, time.monotonic() - downloaded))
    return final


def point_current(directory, key):
    link = os.path.join(directory, ir.CURRENT)
    tmp = link + ".new"
    if os.path.lexists(tmp):
        os.remove(tmp)
    os.symlink(key, tmp)
    os.replace(tmp, link)


def checked(root, recipe):
    """The root, once its table is known to hold interpreters of the recipe's architecture."""
    try:
        ir.read_table(root, recipe.architecture)
    except ValueError as e:
        raise ir.RootError("the root %s cannot be used: %s" % (root, e)) from None
    return root


def fetch(recipe, cache=None, apt_config="/etc/apt", refresh=False):
    directory = ir.root_dir(recipe.name, cache)
    digest = ir.this_recipe(recipe)
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, ".lock"), "w") as lock:
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            log("waiting for another fetch into %s (or the download of an interrupted one) to end" % directory)
            fcntl.flock(lock, fcntl.LOCK_EX)
        for path in ir.half_made_roots(directory):
            log(ir.half_made_message(path) + ", and is removed now")
            shutil.rmtree(path)
        if not refresh:
            root, _ = ir.current_root(directory, digest)
            if root is not None:
                log("using %s, made from this checkout's recipe (not checked against the archive: "
                    "--refresh or QORVIX_REFRESH_INTERPRETERS=1 asks for newer packages)" % root)
                return checked(root, recipe)
        require_programs("reading Debian's '%s' suite" % recipe.suite, *ir.READ_PROGRAMS)
        apt = Apt(directory, recipe.suite, apt_config, lock.fileno(), recipe.debian_architecture)
        log("reading Debian's '%s' suite for %s with %s" % (recipe.suite, recipe.debian_architecture, apt.described))
        try:
            apt.update()
        except ir.RootError as offline:
            root, _ = ir.current_root(directory, digest)
            if root is None:
                raise
            log("%s\nusing the root fetched before: %s" % (offline, root))
            return checked(root, recipe)
        versions = apt.versions(recipe.packages)
        missing = [p for p in recipe.packages if p not in versions]
        if missing:
            raise ir.missing_packages_error(recipe, missing)
        micro = ir.check_interpreter_versions(recipe, versions)
        key = ir.root_key(digest, versions)
        final = os.path.join(directory, key)
        if ir.is_complete(final, digest):
            log("up to date: %s" % checked(final, recipe))
        else:
            compilers = (c_compiler(recipe.architecture),) if any(
                ir.has_launcher(recipe.architecture, b) for b in recipe.builds) else ()
            require_programs("making the %s interpreter root" % recipe.name,
                             *ir.fetch_programs(recipe, CC, compilers)[len(ir.READ_PROGRAMS):])
            log("fetching CPython %s from '%s' for %s:\n  %s" % (
                ", ".join(micro[v] for v in recipe.versions), recipe.suite, recipe.debian_architecture,
                "\n  ".join("%s %s" % (p, versions[p]) for p in recipe.packages)))
            make_root(recipe, apt, versions, directory, key, digest, cache)
        point_current(directory, key)
        older = [os.path.basename(p) for p in ir.finished_roots(directory) if p != final]
        if older:
            # Builds configured before may still run from them; remove them when unused.
            log("older roots kept in %s: %s" % (directory, ", ".join(older)))
        note = os.path.join(directory, ir.FAILURE_NOTE)
        if os.path.exists(note):
            os.remove(note)
        return final


def write_failure_note(directory, message):
    # Read by the build's interpreter discovery, which reports it as the reason for a skip.
    try:
        os.makedirs(directory, exist_ok=True)
        with open(os.path.join(directory, ir.FAILURE_NOTE), "w", encoding="utf-8") as f:
            f.write(message + "\n")
    except OSError:
        pass


def fetch_one(recipe, args, refresh):
    """Fetches or reuses one root; 0, or 1 when it cannot be had and the build needs it."""
    directory = ir.root_dir(recipe.name, args.cache)
    try:
        root = fetch(recipe, args.cache, args.apt_config, refresh)
    except (ir.RootError, MissingProgram, subprocess.CalledProcessError, OSError) as e:
        message = ("Debian's %s interpreters of '%s' (CPython %s) are not available: %s\nThe packages wanted "
                   "from '%s' for %s: %s" % (recipe.architecture, recipe.suite, ", ".join(recipe.versions), e,
                                             recipe.suite, recipe.debian_architecture, " ".join(recipe.packages)))
        earlier, _ = ir.current_root(directory, ir.this_recipe(recipe))
        try:
            earlier = earlier and checked(earlier, recipe)
        except ir.RootError:
            earlier = None
        if not earlier:
            write_failure_note(directory, message)
        if ir.required(recipe, ir.only_targets()):
            print("error: " + message, file=sys.stderr)
            print("error: the %s targets of CPython %s cannot be built without them; a build narrowed with "
                  "QORVIX_ONLY_TARGETS or QORVIX_PYTHONS goes on without them"
                  % (recipe.architecture, ", ".join(recipe.versions)), file=sys.stderr)
            return 1
        if not earlier:
            print("warning: %s\nThe build is narrowed: the targets that need them are skipped." % message,
                  file=sys.stderr)
            return 0
        print("warning: %s\nThe root fetched before stays in use: %s" % (message, earlier), file=sys.stderr)
        root = earlier
    for i in ir.read_table(root, recipe.architecture):
        launcher = ", launcher %s" % i.launcher if i.launcher != i.executable else ""
        log("%s: CPython %s (%s): %s%s" % (recipe.name, i.micro, i.build, i.executable, launcher))
    return 0


def where(cache, only):
    """One line per root of the recipe: name, architecture, table (or empty), required, why
    not. only: the target ids a narrowed build wants (none: every target)."""
    found = ir.recipe_roots(cache)
    try:
        need = {recipe.name: ir.required(recipe, only) for recipe, _, _ in found}
        wanted = {recipe.name: ir.needed(recipe, only) for recipe, _, _ in found}
    except ValueError:
        # A bad row of the target table is the table reader's to report, naming its file and
        # line (cmake/tables.cmake, next): no root stops the configure step before it.
        need = {recipe.name: False for recipe, _, _ in found}
        wanted = {recipe.name: True for recipe, _, _ in found}
    for recipe, root, why in found:
        table = os.path.join(root, ir.TABLE) if root else ""
        if root:
            try:
                ir.read_table(root, recipe.architecture)
            except ValueError as e:
                table, why = "", str(e)
        if not table and not wanted[recipe.name]:
            why = "not fetched, and not needed: no target built takes its headers or interpreter from it"
        elif not table:
            packages = ir.fetch_packages(recipe)
            why = "%s%s%s" % ("" if need[recipe.name] else "not available (the build is narrowed): ", why,
                              " (after apt-get install -y %s)" % " ".join(packages) if packages else "")
        # CMake reads a ';' as a list separator: the reason carries ',' in its place.
        print("\t".join([recipe.name, recipe.architecture, table, "1" if need[recipe.name] else "0",
                         " ".join((why or "").replace(";", ",").split()) if not table else ""]))
    return 0


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("action", nargs="?", choices=("fetch", "where", "versions"), default="fetch")
    parser.add_argument("--root", action="append",
                        help="fetch only this root (a name like forky-aarch64; may be given again)")
    parser.add_argument("--refresh", action="store_true",
                        help="ask the archive for newer packages even when a finished root is there")
    parser.add_argument("--only",
                        help="where: the target ids a narrowed build wants, ';' or blank separated "
                             "(default: QORVIX_ONLY_TARGETS)")
    parser.add_argument("--cache", help="the cache folder (default: $XDG_CACHE_HOME or ~/.cache)")
    parser.add_argument("--apt-config", default="/etc/apt",
                        help="the apt configuration whose Debian archive is used (default: /etc/apt)")
    args = parser.parse_args(argv)
    if args.action == "versions":
        print(" ".join(ir.host_recipe().versions))
        return 0
    if args.action == "where":
        return where(args.cache, ir.only_targets() if args.only is None else ir.only_targets({ir.ONLY_TARGETS: args.only}))
    try:
        # Before anything is fetched: a narrowing the configure step would refuse.
        targets.check_ids(ir.only_targets(), "the environment variable " + ir.ONLY_TARGETS)
    except ValueError as e:
        print("error: %s" % e, file=sys.stderr)
        return 2
    recipes = ir.read_recipes()
    if args.root:
        unknown = [n for n in args.root if n not in [r.name for r in recipes]]
        if unknown:
            parser.error("no root %s in %s (roots: %s)" % (", ".join(unknown), ir.RECIPE,
                                                           ", ".join(r.name for r in recipes)))
        recipes = [r for r in recipes if r.name in args.root]
    elif ir.only_targets():
        # A narrowed build fetches only the roots its targets may take headers or interpreters from.
        skipped = [r.name for r in recipes if not ir.needed(r, ir.only_targets())]
        if skipped:
            log("not fetched, no target %s names needs them: %s" % (ir.ONLY_TARGETS, ", ".join(skipped)))
        recipes = [r for r in recipes if r.name not in skipped]
    refresh = args.refresh or os.environ.get("QORVIX_REFRESH_INTERPRETERS", "") not in ("", "0")
    # In the recipe's order: a foreign root's library is byte-compiled by the x86-64 root's
    # interpreters, fetched first.
    status = 0
    for recipe in recipes:
        status |= fetch_one(recipe, args, refresh)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
