"""What the ELF and PE files alike say of their debug information: the .gnu_debuglink
section naming the file it went to, and which section names hold it. Standard library only."""

import struct


def debug_link(data):
    """(file name, CRC-32) of a .gnu_debuglink section's contents."""
    name, _, rest = data.partition(b"\0")
    crc_at = (len(name) + 1 + 3) // 4 * 4 - len(name) - 1
    (crc,) = struct.unpack_from("<I", rest, crc_at)
    return name.decode("utf-8", "replace"), crc


def debug_sections(section_names):
    """The names that hold debug information (DWARF, or the old stabs)."""
    return sorted(n for n in section_names if n.startswith((".debug_", ".zdebug_", ".stab")))
