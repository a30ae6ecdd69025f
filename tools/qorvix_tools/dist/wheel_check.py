"""Checks a finished wheel: archive, name, .dist-info texts, RECORD, and the deliverable inside,
read from the archive's bytes by the same checks the packer refuses a library with."""

import os
import zipfile

from qorvix_tools.packaging import metadata
from qorvix_tools.tables import targets
from qorvix_tools.binary import bounded_read
from qorvix_tools.inspect import deliverable

from . import metadata_check, names
from qorvix_tools.packaging import record


def read_members(path):
    """{member name: contents} of the wheel at path, each member read back within the
    deliverables' limit with its CRC checked. Raises bounded_read.Unreadable naming the fault,
    or OSError where the file cannot be opened at all."""
    with bounded_read.open_regular(path) as f:
        try:
            archive = zipfile.ZipFile(f)
        except (zipfile.BadZipFile, zipfile.LargeZipFile, EOFError, OSError) as e:
            raise bounded_read.Unreadable("not a readable zip archive, truncated or corrupt (%s)" % e) from e
        with archive:
            return {info.filename: _read_member(archive, info) for info in archive.infolist()}


def _read_member(archive, info):
    try:
        return bounded_read.read_member(archive, info)
    except bounded_read.Unreadable:
        raise
    except Exception as e:  # zlib errors and the like surface as various types
        raise bounded_read.Unreadable("member %s is corrupt, it cannot be read back (%s: %s)"
                                      % (info.filename, type(e).__name__, e)) from e


def check_wheel(path, package_dir=None):
    """Every fault found in the wheel at path, each message naming the wheel; [] when sound."""
    faults = _faults(path, package_dir)
    return ["%s: %s" % (path, fault) for fault in faults]


def _faults(path, package_dir):
    parsed = names.parse_wheel_name(os.path.basename(path))
    if parsed is None:
        return ["file name is not %s-<version>-<python>-<abi>-<platform>.whl" % metadata.DIST_NAME]
    version = parsed.version
    t = names.target_of(parsed)
    if t is None:
        return ["tags %s-%s-%s name none of the targets" % (parsed.python_tag, parsed.abi_tag, parsed.platform_tags)]
    try:
        contents = read_members(path)
    except bounded_read.Unreadable as e:
        return [str(e)]
    except OSError as e:
        return ["not a readable zip archive, truncated or corrupt (%s)" % e]

    member = metadata.member_names(t, version)
    if set(contents) != set(member):
        return ["holds %s; expected exactly %s" % (sorted(contents), sorted(member))]

    faults = record.record_faults(contents, member.record)
    faults += metadata_check.wheel_file_faults(contents[member.wheel].decode("utf-8", "replace"), t)
    faults += metadata_check.metadata_faults(contents[member.metadata].decode("utf-8", "replace"), t, version)
    try:
        faults += deliverable.shipping_faults(deliverable.load(contents[member.library], member.library, t.platform), t)
    except deliverable.NOT_READABLE as e:
        faults.append(str(e))
    if package_dir is not None:
        shipped = os.path.join(package_dir, targets.deliverable_name(t))
        try:
            same = bounded_read.read_regular(shipped) == contents[member.library]
        except (OSError, bounded_read.Unreadable) as e:
            faults.append("cannot compare with %s (%s)" % (shipped, e))
        else:
            if not same:
                faults.append("%s differs from %s" % (member.library, shipped))
    return faults
