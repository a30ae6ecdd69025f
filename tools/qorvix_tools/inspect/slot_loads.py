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
# ARM's loads of a literal word, pc-relative: Thumb's 16-bit ldr rT, [pc, #imm8 * 4], Thumb-2's
# 32-bit ldr.w rT, [pc, #+-imm12] (the U bit 0x80 of its first halfword adds) and ARM's
# ldr rT, [pc, #+-imm12] (the U bit 1 << 23 adds; a condition of 0xF is another instruction).
THUMB_LDR_LITERAL_MASK, THUMB_LDR_LITERAL = 0xF800, 0x4800
THUMB2_LDR_LITERAL_MASK, THUMB2_LDR_LITERAL, THUMB2_ADD = 0xFF7F, 0xF85F, 0x80
ARM_LDR_LITERAL_MASK, ARM_LDR_LITERAL, ARM_ADD = 0x0F7F0000, 0x051F0000, 1 << 23
# ppc64: addis rT, rA, SI (primary opcode 15) and ld rT, DS(rA) (opcode 58, low bits 00);
# the TOC pointer is r2, and .TOC. lies 0x8000 past the start of .got, so that 16-bit signed
# offsets reach the first 64 KiB of it.
PPC_ADDIS, PPC_LD, PPC_TOC_REGISTER, PPC_TOC_BIAS = 15, 58, 2, 0x8000
# s390x: lgrl r1, address (RIL-b: C4, r1 << 4 | 8, then a signed 32-bit count of halfwords from
# the instruction's own address).
LGRL_OPCODE, LGRL_SUBCODE, LGRL_SIZE = 0xC4, 0x8, 6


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


def _arm_literal_loads(start, code):
    """The addresses of the literal words that ARM's and Thumb's pc-relative ldr read, over
    every halfword (Thumb) and every word (ARM) of the code; instructions are little-endian
    in either byte order of the data."""
    for at in range(0, len(code) - 1, 2):
        pc = start + at
        (half,) = struct.unpack_from("<H", code, at)
        if half & THUMB_LDR_LITERAL_MASK == THUMB_LDR_LITERAL:
            yield ((pc + 4) & ~3) + (half & 0xFF) * 4
        elif half & THUMB2_LDR_LITERAL_MASK == THUMB2_LDR_LITERAL and at + 4 <= len(code):
            (second,) = struct.unpack_from("<H", code, at + 2)
            offset = second & 0xFFF
            yield ((pc + 4) & ~3) + (offset if half & THUMB2_ADD else -offset)
        if not at % 4 and at + 4 <= len(code):
            (word,) = struct.unpack_from("<I", code, at)
            if word & ARM_LDR_LITERAL_MASK == ARM_LDR_LITERAL and word >> 28 != 0xF:
                offset = word & 0xFFF
                yield pc + 8 + (offset if word & ARM_ADD else -offset)


def _loaded_word(f, address):
    """The 4-byte word of the file's byte order that its sections hold at address, or None."""
    for section in f.sections:
        if (section.flags & elf.SHF_ALLOC and section.type != "SHT_NOBITS"
                and section.address <= address and address + 4 <= section.address + len(section.data)):
            return int.from_bytes(section.data[address - section.address:address - section.address + 4], f.byte_order)
    return None


def got_offset_literal(f, addresses):
    """ldr rT, [pc, #imm] of a literal-pool word holding the slot's offset from the GOT (the
    linker's value of R_ARM_GOT32), which the code then adds to the GOT's address."""
    base = _got_base(f)
    if base is None:
        return set()
    wanted = {address - base: address for address in addresses}
    found = set()
    for start, code in _code(f):
        for literal in _arm_literal_loads(start, code):
            slot = wanted.get(_loaded_word(f, literal))
            if slot is not None:
                found.add(slot)
    return found


def _signed16(value):
    return value - 0x10000 if value & 0x8000 else value


def toc_offset(f, addresses):
    """ld rT, DS(r2): the slot at the TOC pointer plus DS, where the linker made the high part
    zero; or addis rA, r2, SI and, within PAGE_OFFSET_WINDOW instructions, ld rT, DS(rA): the
    slot at the TOC pointer plus SI << 16 plus DS. Words in the file's byte order."""
    got = elf.section_named(f.sections, ".got")
    if got is None:
        return set()
    toc = got.address + PPC_TOC_BIAS
    order = elf.STRUCT_ORDERS[f.byte_order]
    found = set()
    for _, code in _code(f):
        words = struct.unpack_from("%s%dI" % (order, len(code) // 4), code)
        for i, word in enumerate(words):
            opcode, target, source = word >> 26, (word >> 21) & 0x1F, (word >> 16) & 0x1F
            if source != PPC_TOC_REGISTER:
                continue
            if opcode == PPC_LD and not word & 0x3:
                reached = toc + _signed16(word & 0xFFFC)
                if reached in addresses:
                    found.add(reached)
            elif opcode == PPC_ADDIS:
                high = toc + (_signed16(word & 0xFFFF) << 16)
                for later in words[i + 1:i + 1 + PAGE_OFFSET_WINDOW]:
                    if later >> 26 == PPC_LD and not later & 0x3 and (later >> 16) & 0x1F == target:
                        reached = high + _signed16(later & 0xFFFC)
                        if reached in addresses:
                            found.add(reached)
    return found


def pc_relative_halfwords(f, addresses):
    """lgrl rN, slot: the slot at the instruction's address plus twice its signed 32-bit
    immediate, read in the file's byte order (instructions lie on halfwords)."""
    found = set()
    for start, code in _code(f):
        for at in range(0, len(code) - LGRL_SIZE + 1, 2):
            if code[at] == LGRL_OPCODE and code[at + 1] & 0xF == LGRL_SUBCODE:
                reached = start + at + 2 * int.from_bytes(code[at + 2:at + LGRL_SIZE], f.byte_order, signed=True)
                if reached in addresses:
                    found.add(reached)
    return found


DECODERS = {"pc-relative": pc_relative, "page-offset": page_offset, "got-base": got_base,
            "got-offset-literal": got_offset_literal, "toc-offset": toc_offset,
            "pc-relative-halfwords": pc_relative_halfwords}


def loaded_slots(f, machine, addresses):
    """Those of the slot addresses that some instruction of f loads, as machine's code does
    (call scan_refusal() first)."""
    return DECODERS[machine.slot_load](f, set(addresses))
