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
targets/targets.tsv) unless --version names it. The file is read once; its first bytes pick
the reader and the checks: ELF files go to qorvix_tools/binary/elf.py and
qorvix_tools/inspect/elf_checks.py, PE files to binary/pe.py and inspect/pe_checks.py. For a PE
file, --libpython names the same version's Linux interpreter library, in which every
imported name must then be defined too; a library of another version is refused.

Only regular files are read, none past the deliverables' size limit, and a file whose
headers point outside it is "damaged": all of these exit with status 2, naming the fault.
"""

import argparse
import os
import sys

from qorvix_tools import paths, third_party

third_party.require(__file__, ("elftools", "pefile", "packaging"))

from qorvix_tools.packaging import metadata  # noqa: E402 (after the check of what it needs)
from qorvix_tools.tables import targets  # noqa: E402
from qorvix_tools.binary import bounded_read  # noqa: E402
from qorvix_tools.archives import names, wheel_check  # noqa: E402
from qorvix_tools.inspect import deliverable, elf_checks, facts, pe_checks  # noqa: E402
from qorvix_tools.policy import platform_tags  # noqa: E402

# Platform in the target table -> its checks.
CHECKERS = {"linux": elf_checks, "windows": pe_checks}


class InspectionError(Exception):
    """The file cannot be inspected (unknown format, unknown version, no checker)."""


def read_file(path):
    """(platform, the open file) of the file at path, by its first bytes."""
    try:
        f = bounded_read.open_regular(path)
    except bounded_read.Unreadable as e:
        raise InspectionError("%s: %s" % (path, e))
    head = f.read(4)
    platform = deliverable.platform_of(head)
    if platform is None:
        f.close()
        raise InspectionError("%s is neither an ELF nor a PE file (starts with %r)" % (path, head))
    return platform, f


def infer_version(path, platform):
    name = os.path.basename(path)
    for t in targets.targets(platform):
        if name == targets.deliverable_name(t):
            return t.version
    known = ", ".join(targets.deliverable_name(t) for t in targets.targets(platform))
    raise InspectionError("cannot tell the interpreter version from the name %r (known: %s); "
                          "give it with --version 3.X" % (name, known))


def inspect(path, source, platform, version=None, libpython=None):
    """(version, record, [(title, problems)]) of a deliverable, its bytes or its open file
    (read here), parsed once."""
    if version is None:
        version = infer_version(path, platform)
    else:
        targets.target(platform, version)  # an unknown version is an error, not an empty check
    if libpython and platform != "windows":
        raise InspectionError("--libpython applies to Windows deliverables only")
    extra = {}
    try:
        if libpython:
            reference = pe_checks.read_reference(libpython)
            pe_checks.require_reference(reference, version)
            extra["reference"] = reference
        data = source if isinstance(source, bytes) else bounded_read.read_opened(source)
        record = deliverable.load(data, path, platform)
    except pe_checks.WrongReference as e:
        raise InspectionError("--libpython: %s" % e)
    except bounded_read.Unreadable as e:  # more than the limit
        raise InspectionError("cannot read %s as a %s deliverable: %s" % (path, platform, e)) from e
    except deliverable.NOT_READABLE as e:  # damaged: the reader's message names the field
        raise InspectionError("cannot read %s as a %s deliverable: %s" % (path, platform, e.__cause__ or e)) from e
    return version, record, CHECKERS[platform].check(record, version, **extra)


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


def kept_tag(record, t):
    return platform_tags.kept_tag(record, t) or "none of its platform's tags"


def inspect_wheel(path, libpython=None):
    """(title, platform, version, results, facts) of a wheel and the deliverable inside."""
    why = names.name_fault(os.path.basename(path))
    if why:
        raise InspectionError("%s is not named like a wheel of one of the targets (those of %s): %s"
                              % (path, os.path.relpath(targets.TARGET_TABLE, paths.ROOT), why))
    t = names.target_of_name(os.path.basename(path))
    member = "%s/%s" % (metadata.PACKAGE, targets.deliverable_name(t))
    wheel_file = metadata.member_names(t, names.version_of_name(os.path.basename(path))).wheel
    try:
        wheel = wheel_check.read_wheel(path, shown=(member, wheel_file))
        data, wheel_text = wheel.contents[member], wheel.contents[wheel_file].decode("utf-8", "replace")
    except KeyError as e:
        raise InspectionError("cannot read %s from %s: no member %s" % (member, path, e))
    except (bounded_read.Unreadable, OSError) as e:
        raise InspectionError("cannot read %s from %s: %s" % (member, path, e))
    platform = deliverable.platform_of(data[:4])
    if platform is None:
        raise InspectionError("%s is neither an ELF nor a PE file (starts with %r)" % (member, data[:4]))
    version, record, results = inspect(member, data, platform, t.version, libpython)
    shown = facts.facts(record, platform, version)
    tags = [line[5:] for line in wheel_text.splitlines() if line.startswith("Tag: ")]
    shown.append(("wheel tags", ", ".join(tags) or "none"))
    shown.append(("library lives up to", kept_tag(record, t)))
    results.append(("wheel: tags against the library, RECORD, metadata", wheel_check.wheel_faults(wheel, record)))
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
            platform, opened = read_file(args.file)
            with opened:
                version, record, results = inspect(args.file, opened, platform, args.version, args.libpython)
            title, shown = args.file, facts.facts(record, platform, version)
    except (InspectionError, KeyError, OSError) as e:
        sys.stderr.write("inspect_deliverable: %s\n" % (e.args[0] if isinstance(e, KeyError) else e))
        return 2
    return 1 if report(title, platform, version, results, shown) else 0


if __name__ == "__main__":
    sys.exit(main())
