"""Reading the files the tools are given, and the members of the archives they check, within
a bound: only regular files are opened (a FIFO or a device would block or never end), and no
file or member is read past the size limit, whatever its header declares.

Every refusal is an Unreadable whose message names what was refused but not the file itself,
which the caller puts in front."""

import gzip
import os
import stat

# The most bytes a deliverable, one member of a wheel, or the sdist's whole unpacked tar stream
# may hold. The real ones stay under 400 KiB (a library about 22 KiB, the sdist's tar stream
# about 380 KiB): 16 MiB leaves them forty times the room, while a damaged archive that
# declares or unpacks to gigabytes is refused after reading at most this much.
DELIVERABLE_LIMIT = 16 * 1024 * 1024
# The interpreter library a Windows deliverable's names are looked up in is not one of ours:
# the largest here, a debug build's libpython with its symbols, is about 35 MiB.
REFERENCE_LIMIT = 256 * 1024 * 1024
CHUNK = 64 * 1024

_KINDS = ((stat.S_ISDIR, "a directory"), (stat.S_ISFIFO, "a FIFO"), (stat.S_ISCHR, "a character device"),
          (stat.S_ISBLK, "a block device"), (stat.S_ISSOCK, "a socket"))


class Unreadable(ValueError):
    """Not a file the tools read: not a regular file, more than the limit holds, or damaged."""


def _kind(mode):
    return next((name for test, name in _KINDS if test(mode)), "not a regular file")


def open_regular(path):
    """The regular file at path, opened for reading in binary mode. A FIFO is opened without
    waiting for a writer, and refused like every other kind of file but a regular one."""
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    try:
        mode = os.fstat(fd).st_mode
        if not stat.S_ISREG(mode):
            raise Unreadable("not a regular file but %s" % _kind(mode))
        return os.fdopen(fd, "rb")
    except BaseException:
        os.close(fd)
        raise


def read_bounded(stream, what, limit=DELIVERABLE_LIMIT):
    """Everything stream holds, read in chunks; more than limit bytes is refused once the
    first byte past it arrives, naming what (e.g. "member qorvix_nelt/__init__.py")."""
    chunks, total = [], 0
    while True:
        chunk = stream.read(min(CHUNK, limit + 1 - total))
        if not chunk:
            return b"".join(chunks)
        total += len(chunk)
        if total > limit:
            raise Unreadable("%s holds more than the %d bytes a deliverable may hold" % (what, limit))
        chunks.append(chunk)


def read_regular(path, limit=DELIVERABLE_LIMIT):
    """The contents of the regular file at path, at most limit bytes."""
    with open_regular(path) as f:
        return read_opened(f, limit)


def read_opened(f, limit=DELIVERABLE_LIMIT):
    """The contents of a file that open_regular() opened, from its start, at most limit bytes."""
    size = os.fstat(f.fileno()).st_size
    if size > limit:
        raise Unreadable("the file has %d bytes, more than the %d it may hold" % (size, limit))
    f.seek(0)
    return read_bounded(f, "the file", limit)


def check_declared(name, declared, limit=DELIVERABLE_LIMIT):
    """Refuses an archive member whose header declares more than the limit, before it is read."""
    if declared > limit:
        raise Unreadable("member %s declares %d bytes, more than the %d a deliverable may hold"
                         % (name, declared, limit))


def read_member(archive, info, limit=DELIVERABLE_LIMIT):
    """One member of an open zipfile.ZipFile: its declared size is checked first, and the
    reading stops at the limit even where that declaration lies (the CRC is checked too)."""
    check_declared(info.filename, info.file_size, limit)
    with archive.open(info) as f:
        return read_bounded(f, "member " + info.filename, limit)


def gunzip(stream, limit=DELIVERABLE_LIMIT):
    """The whole gzip stream unpacked, its trailer's CRC and length checked, at most limit bytes."""
    return read_bounded(gzip.GzipFile(fileobj=stream, mode="rb"), "the unpacked stream", limit)
