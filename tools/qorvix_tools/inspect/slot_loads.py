"""Whether a library's code loads a given GOT slot, decoded the way its machine does it
(the slot-load column of targets/machines.tsv). Each decoder takes the reader's record
and the slot's address and scans the executable sections."""

import struct

from qorvix_tools.binary import elf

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


def pc_relative(f, address):
    """mov reg, [rip + disp32]: the 32-bit displacement ends the instruction."""
    for start, code in _code(f):
        for at in range(len(code) - 3):
            (disp,) = struct.unpack_from("<i", code, at)
            if start + at + 4 + disp == address:
                return True
    return False


def _adrp_page(word, pc):
    immediate = ((word >> 5) & 0x7FFFF) << 2 | (word >> 29) & 0x3
    if immediate & 0x100000:
        immediate -= 0x200000
    return (pc & ~0xFFF) + (immediate << 12)


def page_offset(f, address):
    """adrp xN, page of the slot; then ldr xM, [xN, #offset in the page] (scaled by 8)."""
    page, offset = address & ~0xFFF, address & 0xFFF
    for start, code in _code(f):
        words = struct.unpack_from("<%dI" % (len(code) // 4), code)
        for i, word in enumerate(words):
            if word & ADRP_MASK != ADRP or _adrp_page(word, start + 4 * i) != page:
                continue
            register = word & 0x1F
            for later in words[i + 1:i + 1 + PAGE_OFFSET_WINDOW]:
                if (later & LDR_X_MASK == LDR_X and (later >> 5) & 0x1F == register
                        and ((later >> 10) & 0xFFF) * 8 == offset):
                    return True
    return False


def _got_base(f):
    """What the code computes as the GOT's address: .got.plt's start where there is one
    (the linker puts _GLOBAL_OFFSET_TABLE_ there), else .got's."""
    for name in (".got.plt", ".got"):
        section = elf.section_named(f.sections, name)
        if section is not None and section.size:
            return section.address
    return None


def got_base(f, address):
    """mov reg, [base + disp8 or disp32], disp being the slot's distance from the GOT."""
    base = _got_base(f)
    if base is None:
        return False
    distance = address - base
    for _, code in _code(f):
        for at in range(len(code) - 2):
            if code[at] != MOV_LOAD:
                continue
            mod, rm = code[at + 1] >> 6, code[at + 1] & 0x7
            if rm == 4 or mod not in (1, 2):
                continue
            if mod == 1 and struct.unpack_from("<b", code, at + 2)[0] == distance:
                return True
            if mod == 2 and at + 6 <= len(code) and struct.unpack_from("<i", code, at + 2)[0] == distance:
                return True
    return False


DECODERS = {"pc-relative": pc_relative, "page-offset": page_offset, "got-base": got_base}


def loads_slot(f, machine, address):
    """True when some instruction of f loads the slot at address, as machine's code does."""
    return DECODERS[machine.slot_load](f, address)
