"""What goes into a wheel besides the deliverable: its name, tags and .dist-info texts."""

import os
import subprocess
from collections import namedtuple

from . import tables

DIST_NAME = "qorvix_nelt"
PACKAGE = "qorvix_nelt"
SUMMARY = "Minimal CPython extension module qorvix_nelt.test_qorvix"
VERSION_FILE = os.path.join(tables.ROOT, "VERSION")
# Zip entry times may not predate 1980; also the time used when nothing else is known.
EARLIEST_ZIP_TIME = 315532800


def project_version(path=VERSION_FILE):
    with open(path, encoding="utf-8") as f:
        version = f.read().strip()
    if not version or any(c.isspace() or c == "-" for c in version):
        raise ValueError("%s: %r is not a usable version" % (path, version))
    return version


def tags(t):
    """Every python-abi-platform tag of a target; the table compresses platforms with '.'."""
    return ["%s-%s-%s" % (t.python_tag, t.abi_tag, p) for p in t.platform_tags.split(".")]


def wheel_name(t, version):
    return "%s-%s-%s-%s-%s.whl" % (DIST_NAME, version, t.python_tag, t.abi_tag, t.platform_tags)


def dist_info_dir(version):
    return "%s-%s.dist-info" % (DIST_NAME, version)


# Archive names of everything a target's wheel holds, in the order they are written.
Members = namedtuple("Members", "init library metadata wheel record")


def member_names(t, version):
    dist_info = dist_info_dir(version)
    return Members("%s/__init__.py" % PACKAGE, "%s/%s" % (PACKAGE, tables.deliverable_name(t)),
                   "%s/METADATA" % dist_info, "%s/WHEEL" % dist_info, "%s/RECORD" % dist_info)


def metadata_text(t, version):
    return (
        "Metadata-Version: 2.1\n"
        "Name: %s\n"
        "Version: %s\n"
        "Summary: %s\n"
        "Requires-Python: ==%s.*\n" % (DIST_NAME, version, SUMMARY, t.version)
    )


def wheel_text(t, generator):
    lines = ["Wheel-Version: 1.0", "Generator: %s" % generator, "Root-Is-Purelib: false"]
    lines += ["Tag: %s" % tag for tag in tags(t)]
    return "\n".join(lines) + "\n"


def source_date_epoch(source_root=tables.ROOT, environ=os.environ):
    """Entry time of every zip member: SOURCE_DATE_EPOCH, else the last commit's time.

    A tree that is no git checkout gets the earliest zip time, which is still reproducible.
    """
    if environ.get("SOURCE_DATE_EPOCH"):
        return max(int(environ["SOURCE_DATE_EPOCH"]), EARLIEST_ZIP_TIME)
    try:
        out = subprocess.run(["git", "-C", source_root, "log", "-1", "--format=%ct"],
                             capture_output=True, text=True, check=True).stdout.strip()
        return max(int(out), EARLIEST_ZIP_TIME)
    except (OSError, subprocess.CalledProcessError, ValueError):
        return EARLIEST_ZIP_TIME
