#!/usr/bin/python3
"""Shows what a built deliverable of qorvix_nelt.test_qorvix is (needed libraries, symbol
versions, exports, its interpreter names against the list, build ID and debug link), then
checks it and prints each check with PASS or FAIL and what differs. Exit status 0 when
every check passed, 1 when one failed, 2 when the file cannot be inspected at all.

    /usr/bin/python3 tools/inspect_deliverable.py FILE [--version 3.X] [--libpython LIB]

FILE may also be a wheel: the deliverable inside is shown and checked, and so are the
wheel's tags against it (the platform tag the library lives up to is shown too), its
RECORD and its metadata.

The interpreter version is taken from the file name (its extension-module suffix in
targets/targets.tsv) unless --version names it. The file's first bytes pick the
checker: ELF files go to qorvix_tools/elf.py, PE files to qorvix_tools/pe.py. For a PE
file, --libpython names the same version's Linux interpreter library, in which every
imported name must then be defined too; a library of another version is refused.

Only regular files are read, none past the deliverables' size limit, and a file whose
headers point outside it is "damaged": all of these exit with status 2, naming the fault.
"""

import argparse
import importlib
import os
import shutil
import sys
import tempfile

from qorvix_tools import bounded_read, facts, pe, tables, wheel_check, wheel_meta

# First bytes of a file -> (platform in the target table, checker module).
FORMATS = (
    (b"\x7fELF", "linux", "qorvix_tools.elf"),
    (b"MZ", "windows", "qorvix_tools.pe"),
)


class InspectionError(Exception):
    """The file cannot be inspected (unknown format, unknown version, no checker)."""


def file_format(path):
    try:
        with bounded_read.open_regular(path) as f:
            head = f.read(4)
    except bounded_read.Unreadable as e:
        raise InspectionError("%s: %s" % (path, e))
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
    except pe.WrongReference as e:
        raise InspectionError("--libpython: %s" % e)
    except bounded_read.Unreadable as e:  # what the file's own headers say does not fit it
        raise InspectionError("cannot read %s as a %s deliverable: %s" % (path, platform, e)) from e
    except Exception as e:  # the format library's own parse errors: a damaged or truncated file
        raise InspectionError("cannot read %s as a %s deliverable: %s: %s"
                              % (path, platform, type(e).__name__, e)) from e
    return platform, version, results


def report(path, platform, version, results, shown=(), out=sys.stdout):
    out.write("%s (CPython %s, %s)\n" % (path, version, platform))
    width = max([len(label) for label, _ in shown] or [0])
    for label, text in shown:
        out.write("  %s  %s\n" % ((label + ":").ljust(width + 1), text))
    failed = 0
    for title, problems in results:
        out.write("%s  %s\n" % ("FAIL" if problems else "PASS", title))
        for problem in problems:
            out.write("      %s\n" % problem)
        failed += bool(problems)
    out.write("%d of %d checks failed\n" % (failed, len(results)) if failed
              else "all %d checks passed\n" % len(results))
    return failed


def inspect_wheel(path, libpython=None):
    """(title, platform, version, results, facts) of a wheel and the deliverable inside."""
    t = wheel_check.target_of_name(os.path.basename(path))
    if t is None:
        raise InspectionError("%s is not named like a wheel of one of the targets (%s)"
                              % (path, ", ".join(wheel_meta.wheel_name(t, "<version>") for t in tables.targets())))
    member = "%s/%s" % (wheel_meta.PACKAGE, tables.deliverable_name(t))
    scratch = tempfile.mkdtemp(prefix="qorvix-inspect-")
    try:
        wheel_file = wheel_meta.dist_info_dir(wheel_check.version_of_name(os.path.basename(path))) + "/WHEEL"
        try:
            contents = wheel_check.read_members(path)
            data, wheel_text = contents[member], contents[wheel_file].decode("utf-8", "replace")
        except KeyError as e:
            raise InspectionError("cannot read %s from %s: no member %s" % (member, path, e))
        except (bounded_read.Unreadable, OSError) as e:
            raise InspectionError("cannot read %s from %s: %s" % (member, path, e))
        library = os.path.join(scratch, tables.deliverable_name(t))
        with open(library, "wb") as f:
            f.write(data)
        platform, version, results = inspect(library, t.version, libpython)
        shown = facts.facts(library, platform, version)
        tags = [line[5:] for line in wheel_text.splitlines() if line.startswith("Tag: ")]
        shown.append(("wheel tags", ", ".join(tags) or "none"))
        kept = facts.linux_platform_tag(library) if platform == "linux" else t.platform_tags
        shown.append(("library lives up to", kept))
        results = [(title, [p.replace(library, member) for p in problems]) for title, problems in results]
        results.append(("wheel: tags against the library, RECORD, metadata",
                        [f.replace(path + ": ", "", 1) for f in wheel_check.check_wheel(path)]))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return "%s: %s" % (path, member), platform, version, results, shown


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("file", help="a built deliverable (.so or .pyd), or a wheel (.whl)")
    parser.add_argument("--version", help="target interpreter version, e.g. 3.10")
    parser.add_argument("--libpython", help="Windows files: the same version's Linux libpython, "
                                            "which must define every imported name")
    args = parser.parse_args(argv)
    if args.libpython and not os.path.isfile(args.libpython):
        sys.stderr.write("inspect_deliverable: %s: %s\n"
                         % ("not a regular file" if os.path.exists(args.libpython) else "no such file", args.libpython))
        return 2
    try:
        if args.file.endswith(".whl"):
            if args.version:
                raise InspectionError("a wheel names its version itself; --version is for library files")
            title, platform, version, results, shown = inspect_wheel(args.file, args.libpython)
        else:
            platform, version, results = inspect(args.file, args.version, args.libpython)
            title, shown = args.file, facts.facts(args.file, platform, version)
    except (InspectionError, KeyError, OSError) as e:
        sys.stderr.write("inspect_deliverable: %s\n" % (e.args[0] if isinstance(e, KeyError) else e))
        return 2
    return 1 if report(title, platform, version, results, shown) else 0


if __name__ == "__main__":
    sys.exit(main())
