"""The toolchain records: each Linux architecture's from its toolchain file,
cmake/toolchains/linux-<architecture>.cmake (which also serves as CMAKE_TOOLCHAIN_FILE),
and the host's from the compilers CMake was configured with. A toolchain file is read as a
list of set() commands; QORVIX_TOOLCHAIN_PACKAGES names the Debian package of each tool
("variable|package")."""

import os
import re

from qorvix_tools import paths

from . import records, search

TOOLCHAINS_DIR = os.path.join(paths.ROOT, "cmake", "toolchains")
# A toolchain file's variables -> the record's fields.
TOOL_FIELDS = {"CMAKE_C_COMPILER": "c_compiler", "CMAKE_CXX_COMPILER": "cxx_compiler",
               "CMAKE_OBJCOPY": "objcopy", "CMAKE_DLLTOOL": "dlltool",
               "CMAKE_CROSSCOMPILING_EMULATOR": "emulator"}
_TOKEN = re.compile(r'"((?:[^"\\]|\\.)*)"|([^\s()"#]+)|(#[^\n]*)|(\()|(\))')


def toolchain_file(architecture):
    return os.path.join(TOOLCHAINS_DIR, "linux-%s.cmake" % architecture)


def read_settings(path):
    """{variable: [values]} of the file's set() commands, in order; any other command, or a
    set() left open, is an error naming the file."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    found, words, depth = {}, None, 0
    for quoted, word, comment, opening, closing in _TOKEN.findall(text):
        if comment:
            continue
        if opening:
            if words is None or depth:
                raise ValueError("%s: only set() commands are read, each on its own" % path)
            depth = 1
        elif closing:
            if not depth or not words or words[0] != "set" or len(words) < 2:
                raise ValueError("%s: only set(NAME value...) commands are read" % path)
            found[words[1]] = words[2:]
            words, depth = None, 0
        elif depth:
            words.append(quoted.replace('\\"', '"') if quoted else word)
        else:
            if words is not None:
                raise ValueError("%s: %r is not a command this reader knows" % (path, words[0]))
            words = [word.lower()]
    if words is not None:
        raise ValueError("%s: a command is left open" % path)
    return found


def _status(missing, packages):
    if not missing:
        return records.Status(records.FOUND, None, None)
    unique = []
    for p in packages:
        if p not in unique:
            unique.append(p)
    return records.Status(records.MISSING, "missing " + ", ".join(missing), "apt-get install -y " + " ".join(unique))


def linux_toolchain(architecture, where, path=None):
    """The Toolchain of an architecture's toolchain file, its tools looked up as the build
    looks them up; the emulator keeps its options."""
    path = path or toolchain_file(architecture)
    settings = read_settings(path)
    fields = {f: None for f in TOOL_FIELDS.values()}
    fields["emulator"] = []
    missing, missing_packages, packages = [], [], []
    for entry in settings.get("QORVIX_TOOLCHAIN_PACKAGES", []):
        variable, package = entry.split("|")
        packages.append(package)
        program, options = settings[variable][0], settings[variable][1:]
        found = search.find_program(program, where)
        if found is None:
            missing.append(program)
            missing_packages.append(package)
            found = ""
        value = [found] + options
        fields[TOOL_FIELDS[variable]] = value if variable == "CMAKE_CROSSCOMPILING_EMULATOR" else (found or None)
    return records.Toolchain(name=architecture, platform="linux", architecture=architecture, file=path,
                             packages=packages, status=_status(missing, missing_packages), **fields)


def host_toolchain(architecture, c_compiler, cxx_compiler, objcopy):
    """The build's own compilers, which CMake found before the planner ran."""
    return records.Toolchain(name=architecture, platform="linux", architecture=architecture, file=None,
                             c_compiler=c_compiler or None, cxx_compiler=cxx_compiler or None, objcopy=objcopy or None,
                             dlltool=None, emulator=[], packages=[], status=records.Status(records.FOUND, None, None))
