"""Which of some GOT slots a library's code loads, decoded the way its machine does it (the
slot-load column of targets/machines.tsv). Each decoder takes the reader's record and the
slots' addresses, scans the executable sections once, and returns the addresses it saw
loaded. The scan reads at most bounded_read.CODE_SCAN_LIMIT bytes of code: scan_refusal()
says when a file holds more."""

import struct

from qorvix_tools.binary import bounded_read, elf

# How far after an adrp the ldr that completes the address may be scheduled, in instructions.
PAGE_OFFSET_WINDOW = 16
ADRP_MASK, ADRP = 0x9F000000, 0x90000000
LDR_X_MASK, LDR_X = 0xFFC00000, 0xF9400000
# mov r32, r/m32 (8B /r) with a displacement and no SIB byte: mod 01 (disp8) or 10 (disp32).
MOV_LOAD = 0x8B


def _code(f):
    for section in f.sections:
        if section.flags & elf.SHF_EXECINSTR and section.type != "SHT_NOBITS":
            yield section.address, section.data


def scan_refusal(f):
    """Why the code is not scanned (more of it than the scan reads), or None."""
    size = sum(len(code) for _, code in _code(f))
    if size > bounded_read.CODE_SCAN_LIMIT:
        return ("the executable sections hold %d bytes, more than the %d the scan for the instructions reads"
                % (size, bounded_read.CODE_SCAN_LIMIT))
    return None


def pc_relative(f, addresses):
    """mov reg, [rip + disp32]: the 32-bit displacement ends the instruction."""
    found = set()
    for start, code in _code(f):
        for first in range(4):
            usable = max(len(code) - first, 0) // 4 * 4
            reached_from = start + first + 4
            for step, (disp,) in enumerate(struct.iter_unpack("<i", code[first:first + usable])):
                reached = reached_from + 4 * step + disp
                if reached in addresses:
                    found.add(reached)
    return found


def _adrp_page(word, pc):
    immediate = ((word >> 5) & 0x7FFFF) << 2 | (word >> 29) & 0x3
    if immediate & 0x100000:
        immediate -= 0x200000
    return (pc & ~0xFFF) + (immediate << 12)


def page_offset(f, addresses):
    """adrp xN, page of the slot; then ldr xM, [xN, #offset in the page] (scaled by 8)."""
    pages = {}
    for address in addresses:
        pages.setdefault(address & ~0xFFF, set()).add(address & 0xFFF)
    found = set()
    for start, code in _code(f):
        words = struct.unpack_from("<%dI" % (len(code) // 4), code)
        for i, word in enumerate(words):
            if word & ADRP_MASK != ADRP:
                continue
            page = _adrp_page(word, start + 4 * i)
            if page not in pages:
                continue
            register = word & 0x1F
            for later in words[i + 1:i + 1 + PAGE_OFFSET_WINDOW]:
                offset = ((later >> 10) & 0xFFF) * 8
                if later & LDR_X_MASK == LDR_X and (later >> 5) & 0x1F == register and offset in pages[page]:
                    found.add(page + offset)
    return found


def _got_base(f):
    """What the code computes as the GOT's address: .got.plt's start where there is one
    (the linker puts _GLOBAL_OFFSET_TABLE_ there), else .got's."""
    for name in (".got.plt", ".got"):
        section = elf.section_named(f.sections, name)
        if section is not None and section.size:
            return section.address
    return None


def got_base(f, addresses):
    """mov reg, [base + disp8 or disp32], disp being the slot's distance from the GOT."""
    base = _got_base(f)
    if base is None:
        return set()
    found = set()
    for _, code in _code(f):
        at = code.find(MOV_LOAD)
        while 0 <= at < len(code) - 2:
            mod, rm = code[at + 1] >> 6, code[at + 1] & 0x7
            if rm != 4 and mod == 1:
                reached = base + struct.unpack_from("<b", code, at + 2)[0]
            elif rm != 4 and mod == 2 and at + 6 <= len(code):
                reached = base + struct.unpack_from("<i", code, at + 2)[0]
            else:
                reached = None
            if reached in addresses:
                found.add(reached)
            at = code.find(MOV_LOAD, at + 1)
    return found


DECODERS = {"pc-relative": pc_relative, "page-offset": page_offset, "got-base": got_base}


def loaded_slots(f, machine, addresses):
    """Those of the slot addresses that some instruction of f loads, as machine's code does
    (call scan_refusal() first)."""
    return DECODERS[machine.slot_load](f, set(addresses))
