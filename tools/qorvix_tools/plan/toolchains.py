"""The toolchain records: each Linux architecture's and the Windows one's from its toolchain
file, cmake/toolchains/<platform>-<architecture>.cmake (which also serves as
CMAKE_TOOLCHAIN_FILE), and the host's from the compilers CMake was configured with. A
toolchain file is read as a list of set() commands. The Debian package of each tool is the
one tools/setup.sh's table lists for it, so that a missing tool is reported once, here, with
its package."""

import os
import re

from qorvix_tools import paths
from qorvix_tools.tables import setup_packages

from . import records, search

TOOLCHAINS_DIR = os.path.join(paths.ROOT, "cmake", "toolchains")
# A toolchain file's variables -> the record's fields.
TOOL_FIELDS = {"CMAKE_C_COMPILER": "c_compiler", "CMAKE_CXX_COMPILER": "cxx_compiler",
               "CMAKE_OBJCOPY": "objcopy", "CMAKE_DLLTOOL": "dlltool",
               "CMAKE_CROSSCOMPILING_EMULATOR": "emulator"}
_TOKEN = re.compile(r'"((?:[^"\\]|\\.)*)"|([^\s()"#]+)|(#[^\n]*)|(\()|(\))')


def toolchain_file(architecture, platform="linux"):
    return os.path.join(TOOLCHAINS_DIR, "%s-%s.cmake" % (platform, architecture))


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
    return records.Status(records.MISSING, "missing " + ", ".join(missing), "apt-get install -y " + " ".join(packages))


def _unique(items):
    found = []
    for item in items:
        if item not in found:
            found.append(item)
    return found


def read_toolchain(name, platform, architecture, where, path, given=None, table=None):
    """The Toolchain of a toolchain file, its tools looked up as the build looks them up
    (given: {field: path} found already, which stand); the emulator keeps its options. A
    tool that tools/setup.sh's table does not list is an error naming the file."""
    settings = read_settings(path)
    table = setup_packages.packages() if table is None else table
    fields = {f: None for f in TOOL_FIELDS.values()}
    fields["emulator"] = []
    missing, missing_packages, packages = [], [], []
    for variable, values in settings.items():
        if variable not in TOOL_FIELDS:
            continue
        field = TOOL_FIELDS[variable]
        program, options = values[0], values[1:]
        package = setup_packages.package_of(program, table)
        if package is None:
            raise ValueError("%s: %s names %s, which no package of %s's table provides"
                             % (path, variable, program, setup_packages.SETUP))
        packages.append(package.name)
        found = (given or {}).get(field) or search.find_program(program, where)
        if found is None:
            missing.append(program)
            missing_packages.append(package.name)
            found = ""
        fields[field] = [found] + options if field == "emulator" else (found or None)
    return records.Toolchain(name=name, platform=platform, architecture=architecture, file=path,
                             packages=_unique(packages), status=_status(missing, _unique(missing_packages)),
                             **fields)


def linux_toolchain(architecture, where, path=None, table=None):
    """The Toolchain of a Linux architecture's toolchain file."""
    return read_toolchain(architecture, "linux", architecture, where, path or toolchain_file(architecture),
                          table=table)


def windows_toolchain(name, architecture, where, given, path=None, table=None):
    """The Toolchain of the Windows toolchain file; given: the tools the configure step was
    told of ({field: path})."""
    return read_toolchain(name, "windows", architecture, where, path or toolchain_file(architecture, "windows"),
                          given=given, table=table)


def host_toolchain(architecture, c_compiler, cxx_compiler, objcopy):
    """The build's own compilers, which CMake found before the planner ran."""
    return records.Toolchain(name=architecture, platform="linux", architecture=architecture, file=None,
                             c_compiler=c_compiler or None, cxx_compiler=cxx_compiler or None, objcopy=objcopy or None,
                             dlltool=None, emulator=[], packages=[], status=records.Status(records.FOUND, None, None))
