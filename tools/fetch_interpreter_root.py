#!/usr/bin/python3
"""Fetches Debian testing's interpreters (the packages of tools/interpreter_root/packages.txt)
into a private root in the user's cache, keyed by the packages' versions, and makes them run
there: each executable uses the root's loader and libraries, each version gets a launcher
with the C API in libpython's shared library (for LD_PRELOAD), and valgrind runs from the root.

  fetch_interpreter_root.py [fetch] [--refresh] [--cache DIR]   reuse or fetch; print what it has
  fetch_interpreter_root.py where [--cache DIR]     print the current root's table of interpreters
  fetch_interpreter_root.py versions                print the versions the root is made for

A finished root of this checkout's recipe is used as it is, without asking the archive;
--refresh (or QORVIX_REFRESH_INTERPRETERS=1) asks whether the suite has newer packages and
makes a new root when it has. The root is made in a '.partial' folder and renamed into place
once checked, so an interrupted run never leaves a root that looks usable. When it cannot be
had (the archive cannot be reached, a package no longer served) that is an error, unless the
build is narrowed (QORVIX_ONLY_TARGETS or QORVIX_PYTHONS set) outside CI: then it is a
warning, and the configure step says which of the wanted targets lack an interpreter."""

import argparse
import fcntl
import glob
import os
import shutil
import subprocess
import sys
import time
import zipfile

from qorvix_tools.roots import interpreter_root as ir
from qorvix_tools.tables.setup_packages import MissingProgram, require_programs

CC = os.environ.get("CC", "cc")
PROBE_SOURCE = os.path.join(ir.RECIPE_DIR, "interposition_probe.c")
# What every interpreter of the root must import (the ssl, ctypes and test C API modules).
SMOKE = ("import os, sys, sysconfig, platform, ssl, ctypes, _testcapi, pip\n"
         "print(platform.python_version())\n"
         "print(sysconfig.get_paths()['include'])\n"
         "print(sysconfig.get_config_var('EXT_SUFFIX'))\n"
         "print(sysconfig.get_config_var('INSTSONAME'))\n"
         "print(sys.prefix)\n")


def log(text):
    print("interpreter root: " + text, flush=True)


def run(command, **kw):
    return subprocess.run(command, check=True, **kw)


class Apt:
    """apt-get and apt-cache with a configuration of their own, under the suite's cache."""

    def __init__(self, directory, suite, apt_config, lock_fd):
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


def unpack(debs, root):
    for deb in sorted(debs):
        run(["dpkg-deb", "-x", deb, root])
    # Static libraries and documentation: nothing here links or reads them.
    for pattern in ("usr/lib/python3*/config-*/*.a", "usr/lib/x86_64-linux-gnu/libpython*.a",
                    "usr/share/doc", "usr/share/man"):
        for path in glob.glob(os.path.join(root, pattern)):
            shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)


def place(root, final, relative):
    """A path as it will be once the root is renamed into place."""
    return os.path.join(final, relative)


def relocate_executable(root, final, relative):
    run(["patchelf", "--set-interpreter", place(root, final, ir.LOADER),
         "--force-rpath", "--set-rpath", place(root, final, ir.LIBRARY_DIR),
         os.path.join(root, relative)])


def point_wheels_into_root(root, final, version):
    # venv's pip comes from the wheel folder that the build configured, under /usr.
    for path in glob.glob(os.path.join(root, "usr/lib/python%s/_sysconfigdata_*.py" % version)):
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


def build_launcher(root, final, library_name, out_relative):
    libdir = place(root, final, ir.LIBRARY_DIR)
    run([CC, "-O2", "-o", os.path.join(root, out_relative), ir.LAUNCHER_SOURCE,
         os.path.join(root, ir.LIBRARY_DIR, library_name),
         # libpython asks for a newer glibc than the build machine's; the root's provides it.
         "-Wl,--allow-shlib-undefined", "-Wl,--dynamic-linker=" + place(root, final, ir.LOADER),
         "-Wl,--disable-new-dtags", "-Wl,-rpath," + libdir])


def set_up_valgrind(root, final):
    """The suite's valgrind with its tools in the root, finding the loader's symbols."""
    relocate_executable(root, final, ir.VALGRIND + ".bin")
    with open(os.path.join(root, ir.VALGRIND), "w") as f:
        f.write("#!/bin/sh\n# Debian testing's valgrind, with its tools from this root.\n"
                "VALGRIND_LIB='%s' exec '%s' \"$@\"\n"
                % (place(root, final, "usr/libexec/valgrind"), place(root, final, ir.VALGRIND + ".bin")))
    # valgrind looks a stripped object's symbols up by its debug link, next to the object.
    debug_dir = os.path.join(root, ir.LIBRARY_DIR, ".debug")
    os.makedirs(debug_dir, exist_ok=True)
    for path in glob.glob(os.path.join(root, "usr/lib/debug/.build-id/*/*.debug")):
        link = os.path.join(debug_dir, os.path.basename(path))
        if not os.path.lexists(link):
            os.symlink(os.path.relpath(path, debug_dir), link)


def run_in(root, argv, **kw):
    """Runs a program of the root before it is in place, through the root's loader."""
    return subprocess.run([os.path.join(root, ir.LOADER), "--library-path",
                           os.path.join(root, ir.LIBRARY_DIR)] + argv,
                          capture_output=True, text=True, timeout=120, **kw)


def check_interpreter(root, final, version, build, executable, launcher, probe):
    result = run_in(root, [os.path.join(root, executable), "-c", SMOKE])
    if result.returncode != 0:
        raise ir.RootError("%s does not run in the new root:\n%s" % (executable, result.stderr))
    micro, include, suffix, soname, prefix = result.stdout.split()
    if not micro.startswith(version + "."):
        raise ir.RootError("%s reports CPython %s, not %s" % (executable, micro, version))
    script = "import ctypes; f = ctypes.pythonapi.Py_GetVersion; f.restype = ctypes.c_char_p; print(f().decode())"
    seen = run_in(root, [os.path.join(root, launcher), "-c", script], env=dict(os.environ, LD_PRELOAD=probe))
    if seen.returncode != 0 or "interposed" not in seen.stdout:
        raise ir.RootError("a preloaded library does not interpose through %s: %s%s"
                           % (launcher, seen.stdout, seen.stderr))
    final_include = place(root, final, os.path.relpath(include, root))
    return ir.Interpreter(version, micro, build, place(root, final, executable), place(root, final, launcher),
                          [final_include, place(root, final, "usr/include")], suffix,
                          place(root, final, os.path.join(ir.LIBRARY_DIR, soname)),
                          place(root, final, os.path.relpath(prefix, root)))


def make_root(recipe, apt, versions, directory, key, digest):
    final = os.path.join(directory, key)
    partial = final + ir.PARTIAL
    os.makedirs(partial)
    try:
        return fill_root(recipe, apt, versions, final, partial, digest)
    except BaseException:
        # A failed fetch leaves nothing behind; an interrupted one leaves the '.partial'
        # folder, which the next run names and removes.
        shutil.rmtree(partial, ignore_errors=True)
        raise


def fill_root(recipe, apt, versions, final, partial, digest):
    debs = os.path.join(partial, ".debs")
    os.makedirs(debs)
    started = time.monotonic()
    apt.download(["%s=%s" % (p, versions[p]) for p in recipe.packages], debs)
    downloaded = time.monotonic()
    unpack(glob.glob(os.path.join(debs, "*.deb")), partial)
    shutil.rmtree(debs)
    install_pip(partial)

    probe = os.path.join(partial, ".interposition_probe.so")
    run([CC, "-shared", "-fPIC", "-o", probe, PROBE_SOURCE])
    interpreters = []
    for version in recipe.versions:
        for build, tag in (("release", ""), ("debug", "d")):
            executable = "usr/bin/python%s%s" % (version, tag)
            launcher = "usr/bin/python%s%s-launcher" % (version, tag)
            relocate_executable(partial, final, executable)
            build_launcher(partial, final, "libpython%s%s.so.1.0" % (version, tag), launcher)
            interpreters.append(check_interpreter(partial, final, version, build, executable, launcher, probe))
        point_wheels_into_root(partial, final, version)
    os.remove(probe)
    set_up_valgrind(partial, final)

    with open(os.path.join(partial, ir.FETCHED), "w") as f:
        f.write("# package\tversion\n" + "".join("%s\t%s\n" % (p, versions[p]) for p in recipe.packages))
    ir.write_table(partial, interpreters)
    with open(os.path.join(partial, ir.RECIPE_DIGEST), "w") as f:
        f.write(digest + "\n")
    open(os.path.join(partial, ir.COMPLETE), "w").close()
    os.rename(partial, final)
    log("made %s (download %.0f s, unpacking and checks %.0f s)"
        % (final, downloaded - started, time.monotonic() - downloaded))
    return final


def point_current(directory, key):
    link = os.path.join(directory, ir.CURRENT)
    tmp = link + ".new"
    if os.path.lexists(tmp):
        os.remove(tmp)
    os.symlink(key, tmp)
    os.replace(tmp, link)


def fetch(directory, apt_config="/etc/apt", refresh=False):
    recipe = ir.read_recipe()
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
            root, _ = ir.current_root(directory, ir.this_recipe())
            if root is not None:
                log("using %s, made from this checkout's recipe (not checked against the archive: "
                    "--refresh or QORVIX_REFRESH_INTERPRETERS=1 asks for newer packages)" % root)
                return root
        require_programs("reading Debian's '%s' suite" % recipe.suite, "apt-get", "apt-cache", "gpgv")
        apt = Apt(directory, recipe.suite, apt_config, lock.fileno())
        log("reading Debian's '%s' suite with %s" % (recipe.suite, apt.described))
        try:
            apt.update()
        except ir.RootError as offline:
            root, _ = ir.current_root(directory, ir.this_recipe())
            if root is None:
                raise
            log("%s\nusing the root fetched before: %s" % (offline, root))
            return root
        versions = apt.versions(recipe.packages)
        missing = [p for p in recipe.packages if p not in versions]
        if missing:
            raise ir.missing_packages_error(recipe, missing)
        micro = ir.check_interpreter_versions(recipe, versions)
        digest = ir.this_recipe()
        key = ir.root_key(digest, versions)
        final = os.path.join(directory, key)
        if ir.is_complete(final, digest):
            log("up to date: %s" % final)
        else:
            require_programs("making the interpreter root", "dpkg-deb", "patchelf", CC)
            log("fetching CPython %s from '%s':\n  %s" % (", ".join(micro[v] for v in recipe.versions),
                recipe.suite, "\n  ".join("%s %s" % (p, versions[p]) for p in recipe.packages)))
            make_root(recipe, apt, versions, directory, key, digest)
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


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("action", nargs="?", choices=("fetch", "where", "versions"), default="fetch")
    parser.add_argument("--refresh", action="store_true",
                        help="ask the archive for newer packages even when a finished root is there")
    parser.add_argument("--cache", help="the cache folder (default: $XDG_CACHE_HOME or ~/.cache)")
    parser.add_argument("--apt-config", default="/etc/apt",
                        help="the apt configuration whose Debian archive is used (default: /etc/apt)")
    args = parser.parse_args(argv)
    recipe = ir.read_recipe()
    if args.action == "versions":
        print(" ".join(recipe.versions))
        return 0
    directory = ir.suite_dir(recipe.suite, args.cache)
    if args.action == "where":
        root, why = ir.current_root(directory, ir.this_recipe())
        if root is None:
            print(why, file=sys.stderr)
            return 1
        print(os.path.join(root, ir.TABLE))
        return 0
    refresh = args.refresh or os.environ.get("QORVIX_REFRESH_INTERPRETERS", "") not in ("", "0")
    try:
        root = fetch(directory, args.apt_config, refresh)
    except (ir.RootError, MissingProgram, subprocess.CalledProcessError, OSError) as e:
        message = ("Debian testing's interpreters (CPython %s) are not available: %s\nThe packages wanted "
                   "from '%s': %s" % (", ".join(recipe.versions), e, recipe.suite, " ".join(recipe.packages)))
        earlier, _ = ir.current_root(directory, ir.this_recipe())
        if not earlier:
            write_failure_note(directory, message)
        if ir.required():
            print("error: " + message, file=sys.stderr)
            print("error: the targets of CPython %s cannot be built without them; a build narrowed with "
                  "QORVIX_ONLY_TARGETS or QORVIX_PYTHONS goes on without them" % ", ".join(recipe.versions),
                  file=sys.stderr)
            return 1
        if not earlier:
            print("warning: %s\nThe build is narrowed: the targets that need them are skipped." % message,
                  file=sys.stderr)
            return 0
        print("warning: %s\nThe root fetched before stays in use: %s" % (message, earlier), file=sys.stderr)
        root = earlier
    for i in ir.read_table(root):
        log("CPython %s (%s): %s, launcher %s" % (i.micro, i.build, i.executable, i.launcher))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
