"""What the ELF and PE files alike say of their debug information: the .gnu_debuglink
section naming the file it went to, and which section names hold it. Standard library only."""

import struct

from .bounded_read import Unreadable

CRC_SIZE = 4


def debug_link(data, order):
    """(file name, CRC-32) of a .gnu_debuglink section's contents: the name, its NUL, padding
    to a multiple of four bytes, the CRC, a word in the file's byte order (order, as struct
    marks it: "<" or ">"; objcopy writes it so). Contents that end before the CRC are refused."""
    data = bytes(data)
    name, nul, _ = data.partition(b"\0")
    crc_at = (len(name) + 1 + 3) // 4 * 4
    if not nul or crc_at + CRC_SIZE > len(data):
        raise Unreadable("damaged .gnu_debuglink: its %d bytes end before the CRC-32 that follows the %s"
                         % (len(data), "file name's NUL and padding" if nul else "file name, which has no NUL"))
    (crc,) = struct.unpack_from(order + "I", data, crc_at)
    return name.decode("utf-8", "replace"), crc


def debug_sections(section_names):
    """The names that hold debug information (DWARF, or the old stabs)."""
    return sorted(n for n in section_names if n.startswith((".debug_", ".zdebug_", ".stab")))
