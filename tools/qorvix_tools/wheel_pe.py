"""What a Windows extension module asks of the system: its machine and imported libraries."""

import re
from collections import namedtuple

import pefile

PeNeeds = namedtuple("PeNeeds", "machine is_dll imports exports")

MACHINES = {"win_amd64": "IMAGE_FILE_MACHINE_AMD64", "win32": "IMAGE_FILE_MACHINE_I386"}


class NotAPe(ValueError):
    pass


def read_needs(path):
    try:
        pe = pefile.PE(path, fast_load=True)
        pe.parse_data_directories(directories=[
            pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"],
            pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXPORT"],
        ])
    except (pefile.PEFormatError, OSError) as e:
        raise NotAPe("%s: not a readable PE library (%s)" % (path, e)) from e
    machine = pefile.MACHINE_TYPE.get(pe.FILE_HEADER.Machine, hex(pe.FILE_HEADER.Machine))
    imports = [entry.dll.decode("ascii", "replace") for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])]
    exports = [s.name.decode("ascii", "replace") for s in
               getattr(getattr(pe, "DIRECTORY_ENTRY_EXPORT", None), "symbols", []) if s.name]
    return PeNeeds(machine, pe.is_dll(), imports, exports)


def violations(needs, platform_tag, python_tag):
    """How a .pyd fails the promise of its wheel's platform and interpreter tags."""
    faults = []
    expected_machine = MACHINES.get(platform_tag)
    if expected_machine is None:
        return ["has the unknown Windows platform tag %s" % platform_tag]
    if needs.machine != expected_machine:
        faults.append("is built for %s, but %s means %s" % (needs.machine, platform_tag, expected_machine))
    if not needs.is_dll:
        faults.append("is not a DLL")
    # cp312 -> python312.dll; the interpreter library ties a .pyd to its version.
    wanted = "python%s.dll" % python_tag[2:]
    pythons = [dll for dll in needs.imports if re.match(r"(?i)^python\d+\.dll$", dll)]
    if [dll.lower() for dll in pythons] != [wanted]:
        faults.append("imports %s, but the tag %s needs exactly %s"
                      % (", ".join(pythons) or "no interpreter library", python_tag, wanted))
    return faults


def check_deliverable(path, platform_tags, python_tag):
    needs = read_needs(path)
    return ["%s %s" % (path, fault)
            for tag in platform_tags for fault in violations(needs, tag, python_tag)]
