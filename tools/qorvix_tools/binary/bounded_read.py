"""Reading the files the tools are given, and the members of the archives they check, within
a bound: only regular files are opened (a FIFO or a device would block or never end), and no
file or member is read past the size limit, whatever its header declares.

Every refusal is an Unreadable whose message names what was refused but not the file itself,
which the caller puts in front."""

import collections
import gzip
import os
import stat
import struct
import zipfile

# The most bytes a deliverable, one member of a wheel, or the sdist's whole unpacked tar stream
# may hold. The real ones stay under 400 KiB (a library about 22 KiB, the sdist's tar stream
# about 380 KiB): 16 MiB leaves them forty times the room, while a damaged archive that
# declares or unpacks to gigabytes is refused after reading at most this much.
DELIVERABLE_LIMIT = 16 * 1024 * 1024
# The interpreter library a Windows deliverable's names are looked up in is not one of ours:
# the largest here, a debug build's libpython with its symbols, is about 35 MiB.
REFERENCE_LIMIT = 256 * 1024 * 1024
CHUNK = 64 * 1024
# What a reader keeps of one file or archive besides its bytes, so that headers which declare
# more than the file holds cannot make it hold more:
# - the sections' contents (ELF and PE), and the members of one archive, together: no more than
#   a deliverable may hold. Sections that share their bytes (a real file has none) would each be
#   copied, and an archive may hold many members, so the sum is capped, not each one;
HELD_LIMIT = DELIVERABLE_LIMIT
# - the program headers, and the section headers, of one ELF file: a deliverable has about 10
#   and 30, an interpreter library about 40;
HEADER_LIMIT = 4096
# - the entries the readers take from a file's tables (symbols, relocations, dynamic entries,
#   needed versions, notes, debug directory entries, base relocation blocks) together: a
#   deliverable has about 200, an interpreter library read for its names some 4,000;
ENTRY_LIMIT = 1 << 16
# - and the bytes of code the checks scan for the instructions they look for (the loads of a
#   GOT slot, the initialiser lists): a deliverable's code is about 2 KiB.
CODE_SCAN_LIMIT = 1 << 20
# The most bytes a zip archive's central directory may take, read whole when it is opened
# (one entry per member): a wheel's five take about 600 bytes.
ZIP_DIRECTORY_LIMIT = 1 << 20
# The end of central directory record, where it is looked for (it may be followed by a
# comment of up to 65535 bytes), and the zip64 locator that would stand before it.
END_RECORD = struct.Struct("<4s4H2LH")
END_SIGNATURE = b"PK\x05\x06"
ZIP64_LOCATOR_SIGNATURE, ZIP64_LOCATOR_SIZE = b"PK\x06\x07", 20
END_SEARCH = END_RECORD.size + 0xFFFF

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


class Budget:
    """What is left of a cap (HELD_LIMIT, ENTRY_LIMIT) while one file is read: take() refuses
    the request that would pass it, naming what asked and the cap."""

    def __init__(self, cap, unit):
        self.cap, self.left, self.unit = cap, cap, unit

    def take(self, amount, what):
        if amount > self.left:
            raise Unreadable("%s would bring the %s held to %d, past the cap of %d"
                             % (what, self.unit, self.cap - self.left + amount, self.cap))
        self.left -= amount
        return amount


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


def open_zip(f):
    """The zipfile.ZipFile of a file that open_regular() opened, once its end record is known
    to declare a central directory within ZIP_DIRECTORY_LIMIT and no zip64 one (which would
    declare its own size); every way it fails to open is an Unreadable naming the fault."""
    size = os.fstat(f.fileno()).st_size
    f.seek(max(0, size - END_SEARCH))
    tail = f.read(END_SEARCH)
    at = tail.rfind(END_SIGNATURE)
    if at < 0 or at + END_RECORD.size > len(tail):
        raise Unreadable("not a readable zip archive, truncated or corrupt (no end of central directory record)")
    _, _, _, _, entries, directory_size, directory_at, _ = END_RECORD.unpack_from(tail, at)
    if (entries == 0xFFFF or 0xFFFFFFFF in (directory_size, directory_at)
            or tail[max(0, at - ZIP64_LOCATOR_SIZE):at].startswith(ZIP64_LOCATOR_SIGNATURE)):
        raise Unreadable("the end of central directory record asks for a zip64 one (total entries %d, size of the "
                         "central directory %d, its offset %d), which no archive of a few small members needs"
                         % (entries, directory_size, directory_at))
    if directory_size > ZIP_DIRECTORY_LIMIT:
        raise Unreadable("the end of central directory record declares a central directory of %d bytes, more than "
                         "the %d it may take" % (directory_size, ZIP_DIRECTORY_LIMIT))
    f.seek(0)
    try:
        return zipfile.ZipFile(f)
    except UnicodeDecodeError as e:
        raise Unreadable("a file name in the central directory, %r, is not UTF-8 although its general purpose flag "
                         "bit 11 says it is (%s at byte %d)" % (e.object, e.reason, e.start)) from e
    except (zipfile.BadZipFile, zipfile.LargeZipFile, EOFError, OSError, ValueError, struct.error) as e:
        raise Unreadable("not a readable zip archive, truncated or corrupt (%s)" % e) from e


def refuse_repeated(names):
    """Refuses an archive that holds a member name more than once: which of the copies an
    installer or a front end would take is not defined."""
    repeated = sorted(name for name, count in collections.Counter(names).items() if count > 1)
    if repeated:
        raise Unreadable("member %s is held more than once (%s): which copy is unpacked is not defined"
                         % (repeated[0], ", ".join("%s %d times" % (n, names.count(n)) for n in repeated)))


def gunzip(stream, limit=DELIVERABLE_LIMIT):
    """The whole gzip stream unpacked, its trailer's CRC and length checked, at most limit bytes."""
    return read_bounded(gzip.GzipFile(fileobj=stream, mode="rb"), "the unpacked stream", limit)
