"""Mutated deliverables inside otherwise sound wheels: whatever a mutation does to the library,
the wheel checker and the inspection tool's reading and checks end in a verdict (faults, or
a refusal whose message comes from the readers' own named checks), never in an exception.

The mutations are seeded, so every run makes the same ones: for each architecture's newest
built deliverable, bytes, fields and lengths changed at places drawn mostly from its headers
and the tables the readers walk, and the file cut short. RECORD is written again to match,
so that the library itself is what the checker reads."""

import io
import os
import random
import shutil
import struct
import tempfile
import unittest
import zipfile

import pefile
from elftools.elf.elffile import ELFFile
from qorvix_harness import build, testing
from qorvix_tools.binary import bounded_read
from qorvix_tools.packaging import metadata, record
from qorvix_tools.archives import wheel_check
from qorvix_tools.inspect import deliverable, elf_checks, facts, pe_checks
from qorvix_tools.policy import platform_tags
from qorvix_tools.tables import targets

MUTATIONS_PER_FORMAT = 250
SEED = 21
# Values a mutated field takes besides random ones: the edges a header's arithmetic meets.
EDGES = (0, 1, 2, 0x7F, 0x80, 0xFF, 0x100, 0x7FFF, 0xFFFF, 0x10000, 0x7FFFFFFF, 0xFFFFFFFF, 0xFFFFFFFFFFFFFFFF)
FIELD_SIZES = {1: "<B", 2: "<H", 4: "<I", 8: "<Q"}
# What the readers refuse with: their own named checks, or pefile's for a PE file's headers.
NAMED_REFUSALS = (bounded_read.Unreadable, pefile.PEFormatError)
CHECKERS = {"linux": elf_checks, "windows": pe_checks}
SHF_EXECINSTR = 0x4
IMAGE_SCN_MEM_EXECUTE = 0x20000000


def structure_ranges(data, platform):
    """(start, end) of the parts the readers parse: the headers, the program and section
    header tables or the COFF string table, and every section but the code."""
    if platform == "windows":
        image = pefile.PE(data=data, fast_load=True)
        header = image.FILE_HEADER
        strings_at = header.PointerToSymbolTable + header.NumberOfSymbols * 18
        ranges = [(0, image.OPTIONAL_HEADER.SizeOfHeaders), (strings_at, strings_at + 0x100)]
        for section in image.sections:
            if not section.Characteristics & IMAGE_SCN_MEM_EXECUTE:
                start = section.PointerToRawData
                ranges.append((start, start + min(section.SizeOfRawData, 0x400)))
        return [(start, min(end, len(data))) for start, end in ranges if min(end, len(data)) > start]
    image = ELFFile(io.BytesIO(data))
    ranges = [(0, 64), (image["e_phoff"], image["e_phoff"] + image["e_phnum"] * image["e_phentsize"]),
              (image["e_shoff"], image["e_shoff"] + image["e_shnum"] * image["e_shentsize"])]
    for section in image.iter_sections():
        if section["sh_type"] not in ("SHT_NULL", "SHT_NOBITS") and not section["sh_flags"] & SHF_EXECINSTR:
            ranges.append((section["sh_offset"], section["sh_offset"] + min(section["sh_size"], 0x400)))
    return [(start, end) for start, end in ranges if end > start]


def mutate(data, ranges, rng):
    """One mutation of data: a byte or a field set, a run of bytes scrambled, or the file cut."""
    changed = bytearray(data)
    kind = rng.random()
    if kind < 0.05:
        return bytes(changed[:rng.randrange(len(changed))])
    start, end = rng.choice(ranges) if rng.random() < 0.85 else (0, len(changed))
    at = rng.randrange(start, end)
    if kind < 0.55:
        size = rng.choice((1, 2, 4, 8))
        at = min(at - at % size, len(changed) - size)
        value = rng.choice(EDGES + (len(data), rng.randrange(len(data)), rng.getrandbits(8 * size)))
        struct.pack_into(FIELD_SIZES[size], changed, at, value & ((1 << 8 * size) - 1))
    elif kind < 0.8:
        for _ in range(rng.randint(1, 4)):
            changed[min(at + rng.randrange(16), len(changed) - 1)] = rng.getrandbits(8)
    else:
        changed[at] ^= 1 << rng.randrange(8)
    return bytes(changed)


def wheel_bytes(members, library_name, library, record_name):
    """The wheel of members ({name: bytes}) with the library's bytes replaced and RECORD
    written again for them."""
    rows = [(name, library if name == library_name else data) for name, data in members.items() if name != record_name]
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as whl:
        for name, data in rows:
            whl.writestr(name, data)
        whl.writestr(record_name, record.record_text(rows, record_name))
    return out.getvalue()


class Mutations(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="qorvix-mutations-")
        self.addCleanup(shutil.rmtree, self.folder)

    def seeds(self):
        """The newest built deliverable of each architecture and platform."""
        newest = {}
        for d in build.deliverables(architecture=None):
            newest[(d.platform, d.architecture)] = d
        return [newest[key] for key in sorted(newest)]

    def assert_named(self, error, label):
        cause = error.__cause__
        self.assertIsInstance(cause, NAMED_REFUSALS, "%s: refused by the readers' last resort: %s" % (label, error))

    def inspect_in_process(self, data, d, label):
        """What the inspection tool does with a library: read it, show its facts, check it."""
        t = targets.by_id(d.id)
        try:
            found = deliverable.load(data, os.path.basename(d.path), d.platform)
        except deliverable.NOT_READABLE as e:
            self.assert_named(e, label)
            return
        CHECKERS[d.platform].check(found, d.version)
        facts.facts(found, d.platform, d.version)
        platform_tags.kept_tag(found, t)

    def test_every_mutation_ends_in_a_verdict(self):
        seeds = self.seeds()
        if not seeds:
            testing.missing("no deliverable was built")
        for d in seeds:
            with self.subTest(d.id):
                with open(d.path, "rb") as f:
                    original = f.read()
                with zipfile.ZipFile(d.wheel) as whl:
                    members = {name: whl.read(name) for name in whl.namelist()}
                names = metadata.member_names(targets.by_id(d.id), metadata.project_version())
                ranges = structure_ranges(original, d.platform)
                rng = random.Random("%s-%s" % (SEED, d.id))
                path = os.path.join(self.folder, os.path.basename(d.wheel))
                refused = 0
                for number in range(MUTATIONS_PER_FORMAT):
                    label = "%s mutation %d" % (d.id, number)
                    mutated = mutate(original, ranges, rng)
                    with open(path, "wb") as f:
                        f.write(wheel_bytes(members, names.library, mutated, names.record))
                    try:
                        faults = wheel_check.check_wheel(path)
                        self.inspect_in_process(mutated, d, label)
                    except Exception as e:  # the test's point: report which mutation escaped, and how
                        self.fail("%s: %s: %s" % (label, type(e).__name__, e))
                    last_resort = [f for f in faults if "a fault of the reader" in f]
                    self.assertEqual(last_resort, [], label)
                    refused += any("not a readable" in f for f in faults)
                # The mutations reach the readers' refusals, not only the checks.
                self.assertGreater(refused, MUTATIONS_PER_FORMAT // 20, d.id)


if __name__ == "__main__":
    testing.main()
