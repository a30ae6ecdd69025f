"""The module definition a Linux build's entry point hands over, read through ctypes.

Call it only for a build whose names resolve in this process: the entry point does
nothing but hand the definition over (PyModuleDef_Init), so reading it runs no module code.
"""

import ctypes
import ctypes.util

from qorvix_tools.tables import contract


class _Slot(ctypes.Structure):
    _fields_ = [("slot", ctypes.c_int), ("value", ctypes.c_void_p)]


class _Definition(ctypes.Structure):
    # PyModuleDef: the object head, m_init, m_index, m_copy, then the module's fields.
    _fields_ = [("head", ctypes.c_void_p * 5), ("name", ctypes.c_char_p), ("doc", ctypes.c_char_p),
                ("size", ctypes.c_ssize_t), ("methods", ctypes.c_void_p), ("slots", ctypes.POINTER(_Slot)),
                ("traverse", ctypes.c_void_p), ("clear", ctypes.c_void_p), ("free", ctypes.c_void_p)]


class _DlInfo(ctypes.Structure):
    _fields_ = [("fname", ctypes.c_char_p), ("fbase", ctypes.c_void_p), ("sname", ctypes.c_char_p),
                ("saddr", ctypes.c_void_p)]


def file_of(address):
    """The file of the loaded object that holds address (dladdr), or None."""
    # glibc before 2.34 (bullseye's 2.31) keeps dladdr in libdl, not in libc.
    for name in ("c", "dl"):
        library = ctypes.CDLL(ctypes.util.find_library(name))
        if hasattr(library, "dladdr"):
            break
    library.dladdr.argtypes = [ctypes.c_void_p, ctypes.POINTER(_DlInfo)]
    info = _DlInfo()
    if not address or not library.dladdr(address, ctypes.byref(info)) or not info.fname:
        return None
    return info.fname.decode()


def read(path):
    """{address, name, doc, size, methods, slots: [(id, address)], traverse, clear, free}
    of the definition the build at path returns from its entry point."""
    init = getattr(ctypes.PyDLL(path), contract.texts()["entry_point"])
    init.restype = ctypes.POINTER(_Definition)
    pointer = init()
    d = pointer.contents
    slots = []
    while d.slots[len(slots)].slot:
        slots.append((d.slots[len(slots)].slot, d.slots[len(slots)].value))
    return {"address": ctypes.cast(pointer, ctypes.c_void_p).value,
            "name": d.name.decode() if d.name is not None else None,
            "doc": d.doc, "size": d.size, "methods": d.methods, "slots": slots,
            "traverse": d.traverse, "clear": d.clear, "free": d.free}
