"""A deliverable built with its interpreter's real headers, and the same target built with
headers derived from x86-64's by targets/pyconfig_overrides.tsv: the loaded parts of the two
libraries must be the same bytes. This is what makes the derived headers of the versions
without a real interpreter here trustworthy.

    test_derived_code.py real=LIBRARY derived=LIBRARY
"""

import os
import shutil
import tempfile
import unittest

from elftools.elf.constants import SH_FLAGS
from elftools.elf.elffile import ELFFile

from qorvix_harness import testing

# Differs by construction: a hash over the whole file, debug information included, whose
# source paths differ between the two header sets.
NOT_COMPARED = (".note.gnu.build-id",)


def loaded_sections(path):
    """[(name, address, bytes)] of every section the loader maps, in file order."""
    with open(path, "rb") as f:
        elf = ELFFile(f)
        return [(s.name, s["sh_addr"], s.data() if s["sh_type"] != "SHT_NOBITS" else b"\0" * s["sh_size"])
                for s in elf.iter_sections()
                if s["sh_flags"] & SH_FLAGS.SHF_ALLOC and s.name not in NOT_COMPARED]


def differences(real, derived):
    """What differs between the loaded parts of two libraries, as lines; none when equal."""
    a, b = loaded_sections(real), loaded_sections(derived)
    if [(n, addr) for n, addr, _ in a] != [(n, addr) for n, addr, _ in b]:
        layout = [[(n, hex(x)) for n, x, _ in sections] for sections in (a, b)]
        return ["the sections differ: %s against %s" % tuple(layout)]
    return ["%s differs (%d against %d bytes)" % (name, len(x), len(y))
            for (name, _, x), (_, _, y) in zip(a, b) if x != y]


class SameCode(unittest.TestCase):
    def test_the_derived_headers_give_the_same_loaded_bytes(self):
        real, derived = testing.setting("real"), testing.setting("derived")
        self.assertEqual(differences(real, derived), [])

    def test_a_changed_byte_of_code_is_found(self):
        # The comparison itself: one flipped byte in .text of a copy must be reported.
        real = testing.setting("real")
        work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, work)
        copy = os.path.join(work, os.path.basename(real))
        shutil.copyfile(real, copy)
        with open(copy, "rb") as f:
            text = ELFFile(f).get_section_by_name(".text")
            offset = text["sh_offset"] + text["sh_size"] // 2
        with open(copy, "r+b") as f:
            f.seek(offset)
            byte = f.read(1)
            f.seek(offset)
            f.write(bytes([byte[0] ^ 0xFF]))
        self.assertEqual([line.split(" ")[0] for line in differences(real, copy)], [".text"])


if __name__ == "__main__":
    testing.main()
