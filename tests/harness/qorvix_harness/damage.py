"""Damaged copies of the project's files for the tests of the tools' refusals, each small and
made here: a header field overwritten, a zip member whose headers declare another size than
it holds, an archive that unpacks past the tools' limit, a FIFO where a file should be."""

import gzip
import io
import os
import struct
import tarfile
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
