"""Fake interpreters for the planner's tests: small shell scripts that answer the planner's
probe as an interpreter of the given version would, each in a scratch folder laid out like
pyenv's, a root's, PATH's or Debian's, with a header folder when asked."""

import json
import os
import re

from qorvix_tools.roots import interpreter_root as ir
from qorvix_tools.tables import targets

SCRIPT = "#!/bin/sh\ncat <<'EOF'\n%s\nEOF\n"


def suffix_of(version, architecture=targets.HOST_ARCHITECTURE):
    """The extension suffix the target table gives the Linux target of that version."""
    return targets.target("linux", version, architecture).suffix


def write_program(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(path, 0o755)
    return path


def interpreter(path, micro, shared=True, debug=False, suffix=None, headers=True, base_prefix=None, reports=None,
                free_threaded=False):
    """A fake interpreter at path, of the micro version ('3.12.4'): its C API in a shared
    libpython or not, a debug build or not, free-threaded or not, with Python.h in its
    include folder or not.
    base_prefix defaults to the folder above its bin/; reports is the executable it reports
    (itself by default)."""
    version = ".".join(micro.split(".")[:2])
    prefix = base_prefix or os.path.dirname(os.path.dirname(path))
    include = os.path.join(prefix, "include", "python" + version + ("t" if free_threaded else "") + ("d" if debug else ""))
    if headers:
        os.makedirs(include, exist_ok=True)
        with open(os.path.join(include, "Python.h"), "w", encoding="utf-8") as f:
            f.write("/* a fake header */\n")
    answer = {"version": version, "micro": micro, "include": include, "above": "",
              "suffix": suffix or suffix_of(version), "library": os.path.join(prefix, "lib", "libpython%s.so" % version),
              "executable": reports or path, "base_prefix": prefix, "shared": shared, "debug": debug,
              "free_threaded": free_threaded}
    return write_program(path, SCRIPT % json.dumps(answer))


def broken(path):
    """A program that does not run as an interpreter."""
    return write_program(path, "#!/bin/sh\nexit 1\n")


def tool(folder, name):
    """A program a toolchain names; the planner only looks it up."""
    return write_program(os.path.join(folder, name), "#!/bin/sh\nexit 0\n")


def free_threaded_suffix(suffix):
    """.cpython-314t-... of .cpython-314-...: the suffix of the free-threaded build."""
    return re.sub(r"\A(\.cpython-[0-9]+)-", r"\1t-", suffix)


def root(cache, name, rows):
    """A root of Debian's interpreters in cache/name/key, whose table lists rows: (micro,
    build, architecture), or with a fourth item "t" a free-threaded build, each with its fake
    executable, headers, prefix and extension suffix (a debug build's names its d), and a
    launcher where the fetch makes one: for every x86-64 interpreter, and for the debug
    builds of an architecture the host runs natively."""
    folder = os.path.join(cache, name, "0123456789abcdef")
    found = []
    for micro, build, architecture, *variant in rows:
        version = ".".join(micro.split(".")[:2])
        t = "t" if variant == ["t"] else ""
        d = "d" if build == "debug" else ""
        suffix = suffix_of(version, architecture)
        suffix = free_threaded_suffix(suffix) if t else suffix
        suffix = re.sub(r"\A(\.cpython-[0-9]+t?)-", r"\1d-", suffix) if d else suffix
        exe = os.path.join(folder, "usr", "bin", "python%s%s%s" % (version, t, d))
        interpreter(exe, micro, shared=False, debug=bool(d), suffix=suffix, base_prefix=os.path.join(folder, "usr"),
                    free_threaded=bool(t))
        include = os.path.join(folder, "usr", "include", "python%s%s%s" % (version, t, d))
        found.append(ir.Interpreter(
            version=version, micro=micro, build=build, executable=exe,
            launcher=exe + "-launcher" if ir.has_launcher(architecture, build) else "",
            include_dirs=[include], ext_suffix=suffix,
            library=os.path.join(folder, "usr", "lib", "libpython%s%s.so.1.0" % (version, d)),
            prefix=os.path.join(folder, "usr"), architecture=architecture,
            run_prefix=["qemu-aarch64-static"] if architecture == "aarch64" else []))
    ir.write_table(folder, found)
    return folder
