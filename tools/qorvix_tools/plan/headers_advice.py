"""What to do about an interpreter without its headers, by where the interpreter came from:
a Debian package's interpreter gets the Debian package of its headers; any other gets where
its headers are expected and what of its own installation provides them, since Debian has
no package of them (there is no python3.12-dev in Debian 12)."""

import os
import subprocess

from qorvix_tools.roots import interpreter_root as ir


def debian_owner(path):
    """The Debian package that installed the file at path, or None (not Debian's, or no dpkg)."""
    try:
        found = subprocess.run(["dpkg-query", "-S", os.path.realpath(path)], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, universal_newlines=True)
    except OSError:
        return None
    if found.returncode != 0 or ":" not in found.stdout:
        return None
    return found.stdout.split(":", 1)[0].strip()


def fix(interpreter, version, include_dir, owner=debian_owner):
    """The fix for an interpreter record of version whose include_dir lacks Python.h."""
    expected = "its headers are expected in %s (Python.h)" % include_dir
    package = owner(interpreter.executable) if interpreter.kind == "debian" else None
    if package:
        # Debian's python3.X-minimal or python3.X installs the interpreter; python3.X-dev its headers.
        return "install its development files: apt-get install python%s-dev (%s is Debian's, package %s)" % (
            version, interpreter.executable, package)
    if interpreter.kind == "pyenv":
        return ("%s, which pyenv installs with the interpreter: install it again with them "
                "(pyenv install --force %s), or name another CPython %s in QORVIX_PYTHONS" % (
                    expected, interpreter.micro, version))
    recipe = ir.recipe_of(interpreter.architecture, version) if interpreter.kind == "root" else None
    if recipe:
        return "%s, which its interpreter root holds: fetch the root again (%s --root %s --refresh)" % (
            expected, ir.FETCH_COMMAND, recipe.name)
    return ("%s, which come with the interpreter's own installation (its installer, or the 'make install' of "
            "its build), not with a Debian package: install it with them, or name another CPython %s in "
            "QORVIX_PYTHONS" % (expected, version))
