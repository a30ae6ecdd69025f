"""What a Windows extension module asks of the system: its machine and imported libraries.

The parsing is the inspection tool's (pe.py); this judges it against a wheel's tags."""

import re
from collections import namedtuple

import pefile

from qorvix_tools import bounded_read, pe

PeNeeds = namedtuple("PeNeeds", "machine is_dll imports")

MACHINES = {"win_amd64": "IMAGE_FILE_MACHINE_AMD64", "win32": "IMAGE_FILE_MACHINE_I386"}


class NotAPe(ValueError):
    pass


def read_needs(path):
    try:
        d = pe.open_deliverable(path)
    except (pefile.PEFormatError, OSError, bounded_read.Unreadable) as e:
        raise NotAPe("%s: not a readable PE library (%s)" % (path, e)) from e
    machine = pefile.MACHINE_TYPE.get(d.pe.FILE_HEADER.Machine, hex(d.pe.FILE_HEADER.Machine))
    imports = [library for library, _ in pe.imports(d.pe)]
    return PeNeeds(machine, d.pe.is_dll(), imports)


def violations(needs, platform_tag, t):
    """How a .pyd fails the promise of one platform tag and of its target t's python tag."""
    faults = []
    expected_machine = MACHINES.get(platform_tag)
    if expected_machine is None:
        return ["has the unknown Windows platform tag %s" % platform_tag]
    if needs.machine != expected_machine:
        faults.append("is built for %s, but %s means %s" % (needs.machine, platform_tag, expected_machine))
    if not needs.is_dll:
        faults.append("is not a DLL")
    # The interpreter library ties a .pyd to its version.
    pythons = [dll for dll in needs.imports if re.match(r"(?i)^python\d+\.dll$", dll)]
    if [dll.lower() for dll in pythons] != [t.interpreter_library.lower()]:
        faults.append("imports %s, but the tag %s needs exactly %s"
                      % (", ".join(pythons) or "no interpreter library", t.python_tag, t.interpreter_library))
    return faults


def check_deliverable(path, t):
    """Messages for every way the .pyd at path does not fit its target t's tags."""
    needs = read_needs(path)
    return ["%s %s" % (path, fault)
            for tag in t.platform_tags.split(".")
            for fault in violations(needs, tag, t)]
