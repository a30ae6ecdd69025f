#!/usr/bin/python3
"""Checks a built deliverable of qorvix_nelt.test_qorvix and prints each check with
PASS or FAIL and what differs. Exit status 0 when every check passed, 1 when one
failed, 2 when the file cannot be inspected at all.

    /usr/bin/python3 tools/inspect_deliverable.py FILE [--version 3.X] [--libpython LIB]

The interpreter version is taken from the file name (its extension-module suffix in
targets/targets.tsv) unless --version names it. The file's first bytes pick the
checker: ELF files go to qorvix_tools/elf.py, PE files to qorvix_tools/pe.py. For a PE
file, --libpython names the same version's Linux interpreter library, in which every
imported name must then be defined too.
"""

import argparse
import importlib
import os
import sys


from qorvix_tools import tables

# First bytes of a file -> (platform in the target table, checker module).
FORMATS = (
    (b"\x7fELF", "linux", "qorvix_tools.elf"),
    (b"MZ", "windows", "qorvix_tools.pe"),
)


class InspectionError(Exception):
    """The file cannot be inspected (unknown format, unknown version, no checker)."""


def file_format(path):
    with open(path, "rb") as f:
        head = f.read(4)
    for magic, platform, checker in FORMATS:
        if head.startswith(magic):
            return platform, checker
    raise InspectionError("%s is neither an ELF nor a PE file (starts with %r)" % (path, head))


def infer_version(path, platform):
    name = os.path.basename(path)
    for t in tables.targets(platform):
        if name == tables.deliverable_name(t):
            return t.version
    known = ", ".join(tables.deliverable_name(t) for t in tables.targets(platform))
    raise InspectionError("cannot tell the interpreter version from the name %r (known: %s); "
                          "give it with --version 3.X" % (name, known))


def load_checker(module_name, platform):
    try:
        return importlib.import_module(module_name)
    except ModuleNotFoundError as e:
        if e.name != module_name:
            raise
        raise InspectionError("%s deliverables are not supported yet: %s does not exist"
                              % (platform, module_name.replace(".", "/") + ".py"))


def inspect(path, version=None, libpython=None):
    """Returns (platform, version, [(title, problems)])."""
    platform, module_name = file_format(path)
    if version is None:
        version = infer_version(path, platform)
    else:
        tables.target(platform, version)  # an unknown version is an error, not an empty check
    checker = load_checker(module_name, platform)
    if libpython and platform != "windows":
        raise InspectionError("--libpython applies to Windows deliverables only")
    extra = {"libpython": libpython} if libpython else {}
    try:
        results = checker.check(path, version, **extra)
    except Exception as e:  # the format library's own parse errors: a damaged or truncated file
        raise InspectionError("cannot read %s as a %s deliverable: %s: %s"
                              % (path, platform, type(e).__name__, e)) from e
    return platform, version, results


def report(path, platform, version, results, out=sys.stdout):
    out.write("%s (CPython %s, %s)\n" % (path, version, platform))
    failed = 0
    for title, problems in results:
        out.write("%s  %s\n" % ("FAIL" if problems else "PASS", title))
        for problem in problems:
            out.write("      %s\n" % problem)
        failed += bool(problems)
    out.write("%d of %d checks failed\n" % (failed, len(results)) if failed
              else "all %d checks passed\n" % len(results))
    return failed


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("file", help="a built deliverable (.so or .pyd)")
    parser.add_argument("--version", help="target interpreter version, e.g. 3.10")
    parser.add_argument("--libpython", help="Windows files: the same version's Linux libpython, "
                                            "which must define every imported name")
    args = parser.parse_args(argv)
    if args.libpython and not os.path.isfile(args.libpython):
        sys.stderr.write("inspect_deliverable: no such file: %s\n" % args.libpython)
        return 2
    try:
        platform, version, results = inspect(args.file, args.version, args.libpython)
    except (InspectionError, KeyError, OSError) as e:
        sys.stderr.write("inspect_deliverable: %s\n" % (e.args[0] if isinstance(e, KeyError) else e))
        return 2
    return 1 if report(args.file, platform, version, results) else 0


if __name__ == "__main__":
    sys.exit(main())
