"""A deliverable's bytes to its reader's record, by their first bytes, and what the library
lacks to be shipped under its target's tags: what the tags promise of it (the platform
policy) and the loader's protections every deliverable carries. The packer refuses, and
the wheel checker reports, exactly these."""

from qorvix_tools.binary import elf, pe
from qorvix_tools.policy import platform_tags

from . import elf_checks, pe_checks

# First bytes of a file -> platform in the target table.
FORMATS = ((elf.MAGIC, "linux"), (pe.MAGIC, "windows"))
NOT_READABLE = (elf.NotAnElf, pe.NotAPe)


def platform_of(head):
    """The platform whose files start like head, or None."""
    return next((platform for magic, platform in FORMATS if head.startswith(magic)), None)


def load(data, path, platform):
    """The record of data (None: of the file at path); a file of the other format, a damaged
    one or one that cannot be read raises NotAnElf or NotAPe."""
    return elf.load(data, path) if platform == "linux" else pe.load(data, path)


def shipping_faults(record, t):
    """Messages, each naming record.path, for everything the library lacks to be shipped
    under target t's tags."""
    checks = elf_checks if t.platform == "linux" else pe_checks
    return platform_tags.tag_faults(record, t) + checks.hardening_faults(record)
