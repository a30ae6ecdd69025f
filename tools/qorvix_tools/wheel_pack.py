"""Packs one target's deliverable into its wheel, the same bytes from any build folder."""

import os
import shutil
import stat
import tempfile
import time
import zipfile

import wheel
from wheel.wheelfile import WheelFile

from . import elf, pe, tables, wheel_elf, wheel_meta, wheel_pe, wheel_policy

GENERATOR = "qorvix_nelt make_wheels (wheel %s)" % wheel.__version__
# Fixed modes: whatever the build folder's umask, the archive says the same.
LIBRARY_MODE = 0o755
DATA_MODE = 0o644


class Refused(Exception):
    """The deliverable does not keep the promise of the wheel's tags."""


def deliverable_faults(t, path):
    """What the library at path lacks to be shipped under its target t's tags: what the tags
    promise of it, and the loader's protections every deliverable carries."""
    if t.platform == "linux":
        return wheel_policy.check_deliverable(path, t.platform_tags.split(".")) + elf.hardening_faults(path)
    return wheel_pe.check_deliverable(path, t) + pe.hardening_faults(path)


def _entry(name, mode, epoch):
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
    names = wheel_meta.member_names(t, version)
    return [
        (names.init, _read(os.path.join(package_dir, "__init__.py")), DATA_MODE),
        (names.library, _read(os.path.join(package_dir, tables.deliverable_name(t))), LIBRARY_MODE),
        (names.metadata, wheel_meta.metadata_text(t, version).encode("utf-8"), DATA_MODE),
        (names.wheel, wheel_meta.wheel_text(t, GENERATOR).encode("utf-8"), DATA_MODE),
    ]


def build_wheel(t, package_dir, dist_dir, version, epoch):
    library = os.path.join(package_dir, tables.deliverable_name(t))
    try:
        faults = deliverable_faults(t, library)
    except (wheel_elf.NotAnElf, wheel_pe.NotAPe) as e:
        raise Refused(str(e)) from e
    if faults:
        raise Refused("refusing to tag %s as %s:\n  %s"
                      % (library, t.platform_tags, "\n  ".join(faults)))
    os.makedirs(dist_dir, exist_ok=True)
    name = wheel_meta.wheel_name(t, version)
    staging = tempfile.mkdtemp(prefix=".staging-", dir=dist_dir)
    try:
        staged = os.path.join(staging, name)
        # WheelFile stamps RECORD itself, with the time it reads from here.
        saved_epoch = os.environ.get("SOURCE_DATE_EPOCH")
        os.environ["SOURCE_DATE_EPOCH"] = str(epoch)
        try:
            with WheelFile(staged, "w") as whl:
                for arcname, data, mode in members(t, package_dir, version):
                    whl.writestr(_entry(arcname, mode, epoch), data)
        finally:
            if saved_epoch is None:
                del os.environ["SOURCE_DATE_EPOCH"]
            else:
                os.environ["SOURCE_DATE_EPOCH"] = saved_epoch
        target = os.path.join(dist_dir, name)
        os.replace(staged, target)
        return target
    finally:
        shutil.rmtree(staging, ignore_errors=True)
