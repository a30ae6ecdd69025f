"""Packs one target's deliverable into its wheel, the same bytes from any build folder.

RECORD is written here too, and every member, RECORD included, carries the entry time given,
so nothing depends on the environment or the clock."""

import os
import shutil
import stat
import tempfile
import time
import zipfile

from qorvix_tools.packaging import metadata
from qorvix_tools.tables import targets
from qorvix_tools.inspect import deliverable

from qorvix_tools.packaging import record

# The Generator line the wheels have carried since they were first packed, with the version of
# python3-wheel that wrote them then: the line is part of every wheel's bytes, so it stays.
GENERATOR = "qorvix_nelt make_wheels (wheel 0.38.4)"
# Fixed modes: whatever the build folder's umask, the archive says the same.
LIBRARY_MODE = 0o755
DATA_MODE = 0o644
# RECORD's mode bits carry no file type, as python3-wheel wrote them.
RECORD_MODE = 0o664


class Refused(Exception):
    """The deliverable does not keep the promise of the wheel's tags."""


def _entry(name, epoch, mode=None):
    if mode is None:
        # RECORD: no earlier than zip entry times may be.
        info = zipfile.ZipInfo(name, date_time=time.gmtime(max(epoch, metadata.EARLIEST_ZIP_TIME))[:6])
        info.external_attr = RECORD_MODE << 16
    else:
        info = zipfile.ZipInfo(name, date_time=time.gmtime(epoch)[:6])
        info.external_attr = (stat.S_IFREG | mode) << 16
        info.create_system = 3  # Unix, so the mode bits are read back
    info.compress_type = zipfile.ZIP_DEFLATED
    return info


def _read(path):
    with open(path, "rb") as f:
        return f.read()


def members(t, package_dir, version):
    """(archive name, contents, mode) of everything but RECORD, in the order they are written."""
    names = metadata.member_names(t, version)
    return [
        (names.init, _read(os.path.join(package_dir, "__init__.py")), DATA_MODE),
        (names.library, _read(os.path.join(package_dir, targets.deliverable_name(t))), LIBRARY_MODE),
        (names.metadata, metadata.metadata_text(t, version).encode("utf-8"), DATA_MODE),
        (names.wheel, metadata.wheel_text(t, GENERATOR).encode("utf-8"), DATA_MODE),
    ]


def build_wheel(t, package_dir, dist_dir, version, epoch):
    library = os.path.join(package_dir, targets.deliverable_name(t))
    try:
        faults = deliverable.shipping_faults(deliverable.load(None, library, t.platform), t)
    except deliverable.NOT_READABLE as e:
        raise Refused(str(e)) from e
    if faults:
        raise Refused("refusing to tag %s as %s:\n  %s"
                      % (library, t.platform_tags, "\n  ".join(faults)))
    os.makedirs(dist_dir, exist_ok=True)
    name = metadata.wheel_name(t, version)
    staging = tempfile.mkdtemp(prefix=".staging-", dir=dist_dir)
    try:
        staged = os.path.join(staging, name)
        written = members(t, package_dir, version)
        record_name = metadata.member_names(t, version).record
        with zipfile.ZipFile(staged, "w", compression=zipfile.ZIP_DEFLATED) as whl:
            for arcname, data, mode in written:
                whl.writestr(_entry(arcname, epoch, mode), data)
            text = record.record_text([(arcname, data) for arcname, data, _ in written], record_name)
            whl.writestr(_entry(record_name, epoch), text.encode("utf-8"))
        target = os.path.join(dist_dir, name)
        os.replace(staged, target)
        return target
    finally:
        shutil.rmtree(staging, ignore_errors=True)
