"""The fault injector wraps every interpreter function some deliverable calls, except
the one the module only compares by address, and nothing else of the interpreter; and
every call the failure-point table fails is one of them."""

import sys

from elftools.elf.elffile import ELFFile

from qorvix_harness import fault_injector
from qorvix_tools.tables import contract, targets

COMPARED_BY_ADDRESS = {"PyObject_GenericGetAttr"}
CONTROL_PREFIX = "qorvix_fault_"


def exported_functions(path):
    with open(path, "rb") as f:
        symbols = ELFFile(f).get_section_by_name(".dynsym")
        return {s.name for s in symbols.iter_symbols()
                if s["st_info"]["type"] == "STT_FUNC" and s["st_shndx"] != "SHN_UNDEF"}


def main(path):
    called = set()
    for t in targets.targets("linux"):
        called.update(targets.interpreter_names(t.version, "function"))
    wanted = called - COMPARED_BY_ADDRESS
    wrapped = {n for n in exported_functions(path) if not n.startswith(CONTROL_PREFIX)}
    problems = []
    if wanted - wrapped:
        problems.append("not wrapped: " + ", ".join(sorted(wanted - wrapped)))
    if wrapped - wanted:
        problems.append("wrapped but no deliverable calls it: " + ", ".join(sorted(wrapped - wanted)))
    unreachable = sorted({p.fails for p in contract.failure_points()} - wrapped)
    if unreachable:
        problems.append("the failure-point table fails calls the injector cannot fail: " + ", ".join(unreachable))
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(fault_injector.path()))
