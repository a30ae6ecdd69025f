"""Finding a program by name as CMake's find_program does for the build: PATH first, then
the system's program folders, leaving out the folders the build is told to ignore
(CMAKE_IGNORE_PATH)."""

import os
from collections import namedtuple

SYSTEM_FOLDERS = ("/usr/local/bin", "/usr/bin", "/bin")
# Where Debian's own interpreters are, whatever PATH holds.
DEBIAN_FOLDER = "/usr/bin"

# environ: the environment (PATH, PYENV_ROOT, HOME); ignored: folders left out; system: the
# folders searched after PATH; debian: Debian's own interpreters' folder.
Lookup = namedtuple("Lookup", "environ ignored system debian")


def lookup(environ, ignored=(), system=SYSTEM_FOLDERS, debian=DEBIAN_FOLDER):
    return Lookup(environ, tuple(f.rstrip("/") for f in ignored), tuple(system), debian)


def folders(where):
    """The folders searched, in order, each once."""
    found = []
    for folder in where.environ.get("PATH", "").split(os.pathsep) + list(where.system):
        if folder and folder not in found and folder.rstrip("/") not in where.ignored:
            found.append(folder)
    return found


def find_program(name, where):
    """The full path of the program NAME (or NAME itself when absolute and present), or None."""
    if os.path.isabs(name):
        return name if os.path.exists(name) else None
    for folder in folders(where):
        path = os.path.join(folder, name)
        if os.path.isfile(path) and os.access(path, os.X_OK):
            return path
    return None
