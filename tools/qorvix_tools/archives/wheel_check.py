"""Checks a finished wheel: archive, name, .dist-info texts, RECORD, and the deliverable inside,
read from the archive's bytes by the same checks the packer refuses a library with.

The archive is judged by its central directory first: a member name held twice, a directory
or a member that declares more than the limits is refused, and a wheel that holds other
members than its target's five is reported before any member is read. Then only the members
wanted are read, each once, together no more than bounded_read.HELD_LIMIT."""

import os
from collections import namedtuple

from qorvix_tools.packaging import metadata
from qorvix_tools.tables import targets
from qorvix_tools.binary import bounded_read
from qorvix_tools.inspect import deliverable

from . import metadata_check, names
from qorvix_tools.packaging import record

# path: the wheel's; target and version: those its name stands for; members: the five
# names it must hold (metadata.Members); names: those it holds, in the central directory's
# order; contents: {name: bytes} of the members read.
Wheel = namedtuple("Wheel", "path target version members names contents")


class NotAWheel(ValueError):
    """The file's name is no wheel name of a target; the message says why."""


def read_members(path, wanted):
    """(names, {name: contents}) of the wheel at path: every member name in the central
    directory's order, and the contents of those that wanted(names) returns, each read back
    within the deliverables' limit with its CRC checked, together within HELD_LIMIT. Raises
    bounded_read.Unreadable naming the fault, or OSError where the file cannot be opened."""
    with bounded_read.open_regular(path) as f:
        archive = bounded_read.open_zip(f)
        with archive:
            infos = archive.infolist()
            held = [info.filename for info in infos]
            bounded_read.refuse_repeated(held)
            names_wanted = wanted(held)
            chosen = [info for info in infos if info.filename in names_wanted]
            budget = bounded_read.Budget(bounded_read.HELD_LIMIT, "bytes of members")
            for info in chosen:
                bounded_read.check_declared(info.filename, info.file_size)
                budget.take(info.file_size, "member %s, which declares %d bytes," % (info.filename, info.file_size))
            return held, {info.filename: _read_member(archive, info) for info in chosen}


def _read_member(archive, info):
    try:
        return bounded_read.read_member(archive, info)
    except bounded_read.Unreadable:
        raise
    except Exception as e:  # zlib errors and the like surface as various types
        raise bounded_read.Unreadable("member %s is corrupt, it cannot be read back (%s: %s)"
                                      % (info.filename, type(e).__name__, e)) from e


def wheel_of_name(path):
    """(target, version) the wheel's file name stands for; NotAWheel when it names none."""
    parsed = names.parse_wheel_name(os.path.basename(path))
    if parsed is None:
        raise NotAWheel("file name is not %s-<version>-<python>-<abi>-<platform>.whl" % metadata.DIST_NAME)
    t = names.target_of(parsed)
    if t is None:
        raise NotAWheel("tags %s-%s-%s name none of the targets" % (parsed.python_tag, parsed.abi_tag,
                                                                    parsed.platform_tags))
    return t, parsed.version


def read_wheel(path, shown=()):
    """The Wheel at path. Every member is read when the wheel holds exactly its five; else
    only those of shown that it holds (what the inspection tool shows). Raises NotAWheel,
    bounded_read.Unreadable or OSError."""
    t, version = wheel_of_name(path)
    members = metadata.member_names(t, version)

    def wanted(held):
        return set(members) if sorted(held) == sorted(members) else set(shown) & set(held)

    held, contents = read_members(path, wanted)
    return Wheel(path, t, version, members, held, contents)


def wheel_faults(wheel, library=None, package_dir=None):
    """Every fault of a Wheel, its library's record given or parsed here; [] when sound."""
    t, member, contents = wheel.target, wheel.members, wheel.contents
    if sorted(wheel.names) != sorted(member):
        return ["holds %s; expected exactly %s" % (sorted(wheel.names), sorted(member))]
    faults = record.record_faults(contents, member.record)
    faults += metadata_check.wheel_file_faults(contents[member.wheel].decode("utf-8", "replace"), t)
    faults += metadata_check.metadata_faults(contents[member.metadata].decode("utf-8", "replace"), t, wheel.version)
    try:
        if library is None:
            library = deliverable.load(contents[member.library], member.library, t.platform)
        faults += deliverable.shipping_faults(library, t)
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


def check_wheel(path, package_dir=None):
    """Every fault found in the wheel at path, each message naming the wheel; [] when sound."""
    return ["%s: %s" % (path, fault) for fault in _faults(path, package_dir)]


def _faults(path, package_dir):
    try:
        wheel = read_wheel(path)
    except NotAWheel as e:
        return [str(e)]
    except bounded_read.Unreadable as e:
        return [str(e)]
    except OSError as e:
        return ["not a readable zip archive, truncated or corrupt (%s)" % e]
    return wheel_faults(wheel, package_dir=package_dir)
