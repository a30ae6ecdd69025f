"""Checks a source distribution: archive integrity, member paths, PKG-INFO and the files a
source build starts from. Needs nothing of the binary readers or the packer."""

import io
import os
import tarfile
import zlib

from qorvix_tools.packaging import metadata
from qorvix_tools.binary import bounded_read

from . import metadata_check, names

# Without these a front end cannot even start a build.
REQUIRED = ("PKG-INFO", "pyproject.toml", "CMakeLists.txt", "VERSION", "tools/qorvix_tools/packaging/backend.py")


def check_sdist(path):
    """Every fault found in the source distribution at path, each naming it; [] when sound."""
    return ["%s: %s" % (path, fault) for fault in _faults(path)]


def _read_all(path, wanted):
    """(member names in order, {name: contents} of those in wanted); raises on any damage,
    the gzip and tar checks included, and on a name held twice. No more than the
    deliverables' limit is unpacked, whatever the headers declare."""
    contents, held = {}, []
    with bounded_read.open_regular(path) as f:
        # The whole stream, so that the gzip trailer's CRC and length are checked too: the
        # tar reader stops at the end-of-archive blocks.
        raw = bounded_read.gunzip(f)
    with tarfile.open(fileobj=io.BytesIO(raw), mode="r:") as tar:
        for info in tar:
            if not info.isfile():
                raise ValueError("member %s is not a regular file (type %r)" % (info.name, info.type))
            bounded_read.check_declared(info.name, info.size)
            if info.offset_data + info.size > len(raw):
                raise bounded_read.Unreadable("member %s: its header's size %d ends past the end of the unpacked "
                                              "stream (%d bytes)" % (info.name, info.size, len(raw)))
            held.append(info.name)
            if info.name in wanted:
                contents[info.name] = bounded_read.read_bounded(tar.extractfile(info), "member " + info.name)
    bounded_read.refuse_repeated(held)
    return held, contents


def _faults(path):
    version = names.sdist_version(os.path.basename(path))
    if version is None:
        return ["file name is not %s-<version>.tar.gz" % metadata.DIST_NAME]
    prefix = "%s-%s/" % (metadata.DIST_NAME, version)
    try:
        held, contents = _read_all(path, {prefix + "PKG-INFO", prefix + "VERSION"})
    except bounded_read.Unreadable as e:
        return ["not a .tar.gz that can be read: %s" % e]
    except (tarfile.TarError, EOFError, OSError, zlib.error, ValueError) as e:
        return ["not a sound .tar.gz, truncated or corrupt (%s: %s)" % (type(e).__name__, e)]
    faults = []
    for name in sorted(held):
        parts = name.split("/")
        if not name.startswith(prefix) or name.startswith("/") or ".." in parts:
            faults.append("member %s lies outside %s" % (name, prefix))
    for name in REQUIRED:
        if prefix + name not in held:
            faults.append("holds no %s" % name)
    if faults:
        return faults
    faults += metadata_check.metadata_faults(contents[prefix + "PKG-INFO"].decode("utf-8", "replace"), None, version)
    faults = [f.replace("METADATA", "PKG-INFO", 1) for f in faults]
    stated = contents[prefix + "VERSION"].decode("utf-8", "replace").strip()
    if stated != version:
        faults.append("VERSION says %s, the file name %s" % (stated, version))
    return faults
