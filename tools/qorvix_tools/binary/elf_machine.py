"""The machine an ELF file is built for, from its header alone: the standard name of its
e_machine ("EM_AARCH64"), which the platform policy maps to an architecture. Standard
library only: the interpreter roots check their executables with it."""

import struct

MAGIC = b"\x7fELF"
EI_DATA = 5
E_MACHINE_OFFSET = 18
BYTE_ORDERS = {1: "<", 2: ">"}
# The e_machine numbers of the ELF standard for the machines a Linux root could hold; one
# not here is shown by its number.
NAMES = {3: "EM_386", 8: "EM_MIPS", 20: "EM_PPC", 21: "EM_PPC64", 22: "EM_S390", 40: "EM_ARM",
         62: "EM_X86_64", 183: "EM_AARCH64", 243: "EM_RISCV", 258: "EM_LOONGARCH"}


def machine_name(path):
    """"EM_X86_64" and the like for the ELF file at path; ValueError naming the path when it
    is no ELF file."""
    with open(path, "rb") as f:
        head = f.read(E_MACHINE_OFFSET + 2)
    if len(head) < E_MACHINE_OFFSET + 2 or not head.startswith(MAGIC) or head[EI_DATA] not in BYTE_ORDERS:
        raise ValueError("%s is not an ELF file" % path)
    (number,) = struct.unpack_from(BYTE_ORDERS[head[EI_DATA]] + "H", head, E_MACHINE_OFFSET)
    return NAMES.get(number, "e_machine %d" % number)
