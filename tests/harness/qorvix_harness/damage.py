"""Damaged copies of the project's files for the tests of the tools' refusals, each small and
made here: a header field overwritten, a zip member whose headers declare another size than
it holds, an archive that unpacks past the tools' limit or holds a name twice, a member name
that says it is UTF-8 and is not, a FIFO where a file should be."""

import gzip
import io
import os
import struct
import tarfile
import warnings
import zipfile

# Where the uncompressed size lies in a zip's local file header and in its central
# directory record, and the fixed part of the latter.
LOCAL_SIZE_AT = 22
CENTRAL_SIZE_AT = 24
CENTRAL_HEADER = b"PK\x01\x02"
CENTRAL_FIXED = 46
CENTRAL_LENGTHS_AT = 28  # file name, extra field and comment lengths
# A size no deliverable comes near, written into headers only: 3 GiB.
HUGE = 3 << 30
# ELF64 header fields as (offset, struct format); PE's NumberOfSections lies after the
# signature and the machine, counted from e_lfanew.
E_PHNUM = (56, "<H")
E_SHOFF = (40, "<Q")
E_LFANEW_AT = 0x3C
NUMBER_OF_SECTIONS_AFTER_LFANEW = 6


def _read(path):
    with open(path, "rb") as f:
        return bytearray(f.read())


def _write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return path


def set_field(data, field, value):
    """The bytes data with the field (offset, struct format) set to value."""
    changed = bytearray(data)
    struct.pack_into(field[1], changed, field[0], value)
    return bytes(changed)


def with_field(path, out, field, value):
    """A copy of the file at path with the field (offset, struct format) set to value."""
    return _write(out, set_field(_read(path), field, value))


def with_pe_sections(path, out, count):
    """A copy of the PE file at path whose file header says it has count sections."""
    (lfanew,) = struct.unpack_from("<I", _read(path), E_LFANEW_AT)
    return with_field(path, out, (lfanew + NUMBER_OF_SECTIONS_AFTER_LFANEW, "<H"), count)


def with_member(wheel, out, member, data):
    """A copy of the zip at wheel in which member holds data (deflated), the rest unchanged."""
    with zipfile.ZipFile(wheel) as src, zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as dst:
        for info in src.infolist():
            dst.writestr(info, data if info.filename == member else src.read(info), zipfile.ZIP_DEFLATED)
    return out


def declaring(wheel, out, member, size):
    """A copy of the zip at wheel whose local and central headers say member holds size
    bytes; its data stays as it was."""
    data = _read(wheel)
    with zipfile.ZipFile(wheel) as archive:
        local_at, at = archive.getinfo(member).header_offset, archive.start_dir
    struct.pack_into("<I", data, local_at + LOCAL_SIZE_AT, size)
    while data[at:at + 4] == CENTRAL_HEADER:
        name_length, extra_length, comment_length = struct.unpack_from("<HHH", data, at + CENTRAL_LENGTHS_AT)
        if bytes(data[at + CENTRAL_FIXED:at + CENTRAL_FIXED + name_length]).decode("utf-8") == member:
            struct.pack_into("<I", data, at + CENTRAL_SIZE_AT, size)
        at += CENTRAL_FIXED + name_length + extra_length + comment_length
    return _write(out, data)


def tar_gz(members):
    """A .tar.gz of regular files given as (name, declared size, data): each header says the
    size declared, whatever the data that follows it holds."""
    raw = io.BytesIO()
    for name, declared, data in members:
        info = tarfile.TarInfo(name)
        info.size = declared
        raw.write(info.tobuf(tarfile.USTAR_FORMAT) + data + bytes(-len(data) % tarfile.BLOCKSIZE))
    raw.write(bytes(2 * tarfile.BLOCKSIZE))
    return gzip.compress(raw.getvalue(), mtime=0)


def fifo(path):
    """A FIFO at path, where a file is expected; nothing ever writes to it."""
    if os.path.lexists(path):
        os.remove(path)
    os.mkfifo(path)
    return path


def with_members(wheel, out, change):
    """A copy of the zip at wheel whose members are change([(ZipInfo, data)]) in that order
    (deflated), so that a name may come twice; RECORD is copied as it was."""
    with zipfile.ZipFile(wheel) as src:
        members = [(info, src.read(info)) for info in src.infolist()]
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as dst, warnings.catch_warnings():
        warnings.simplefilter("ignore")  # zipfile warns of a repeated name, which is the point here
        for info, data in change(members):
            dst.writestr(info, data, zipfile.ZIP_DEFLATED)
    return out


def repeating(member, first_data):
    """A change for with_members: member held twice, a copy holding first_data before the
    real one, which RECORD describes."""
    def change(members):
        found = []
        for info, data in members:
            if info.filename == member:
                found.append((zipfile.ZipInfo(member, info.date_time), first_data))
            found.append((info, data))
        return found
    return change


# The general purpose flag bit that says a zip member's name is UTF-8, and where the flags and
# the name lie in the local file header and the central directory record.
UTF8_FLAG = 0x800
LOCAL_FLAGS_AT, LOCAL_NAME_LENGTH_AT, LOCAL_FIXED = 6, 26, 30
CENTRAL_FLAGS_AT = 8


def with_utf8_name_byte(wheel, out, member, byte=0xFF):
    """A copy of the zip at wheel in which member's name ends in byte in both of its headers,
    which also set the UTF-8 flag: a name that says it is UTF-8 and is not."""
    data = _read(wheel)
    with zipfile.ZipFile(wheel) as archive:
        local_at, at = archive.getinfo(member).header_offset, archive.start_dir
    (name_length,) = struct.unpack_from("<H", data, local_at + LOCAL_NAME_LENGTH_AT)
    data[local_at + LOCAL_FIXED + name_length - 1] = byte
    struct.pack_into("<H", data, local_at + LOCAL_FLAGS_AT,
                     struct.unpack_from("<H", data, local_at + LOCAL_FLAGS_AT)[0] | UTF8_FLAG)
    while data[at:at + 4] == CENTRAL_HEADER:
        name_length, extra_length, comment_length = struct.unpack_from("<HHH", data, at + CENTRAL_LENGTHS_AT)
        if bytes(data[at + CENTRAL_FIXED:at + CENTRAL_FIXED + name_length]).decode("utf-8") == member:
            data[at + CENTRAL_FIXED + name_length - 1] = byte
            struct.pack_into("<H", data, at + CENTRAL_FLAGS_AT,
                             struct.unpack_from("<H", data, at + CENTRAL_FLAGS_AT)[0] | UTF8_FLAG)
        at += CENTRAL_FIXED + name_length + extra_length + comment_length
    return _write(out, data)


def sdist_repeating(sdist, out, member_suffix, first_data, real_first=False):
    """A copy of the .tar.gz at sdist in which the member whose name ends in member_suffix is
    held twice: another copy holding first_data before the real one (after it with
    real_first)."""
    with open(sdist, "rb") as f:
        original = f.read()
    raw = io.BytesIO()
    with tarfile.open(fileobj=io.BytesIO(original), mode="r:gz") as old, tarfile.open(fileobj=raw, mode="w") as new:
        for info in old.getmembers():
            data = old.extractfile(info).read()
            copies = [(info, data)]
            if info.name.endswith(member_suffix):
                other = tarfile.TarInfo(info.name)
                other.size, other.mtime, other.mode = len(first_data), info.mtime, info.mode
                copies = copies + [(other, first_data)] if real_first else [(other, first_data)] + copies
            for entry, contents in copies:
                new.addfile(entry, io.BytesIO(contents))
    return _write(out, gzip.compress(raw.getvalue(), mtime=0))


def pe_patched(path, out, patch):
    """A copy of the PE file at path whose bytes patch(data, fields) changes in place; fields
    gives e_lfanew and where the COFF header, the optional header and the section table lie,
    and the file's size before the patch."""
    data = _read(path)
    (lfanew,) = struct.unpack_from("<I", data, E_LFANEW_AT)
    coff_at = lfanew + 4
    (optional_size,) = struct.unpack_from("<H", data, coff_at + 16)
    optional_at = coff_at + 20
    patch(data, {"lfanew": lfanew, "coff": coff_at, "optional": optional_at,
                 "sections": optional_at + optional_size, "size": len(data)})
    return _write(out, data)
