"""What the checks of both formats (elf_checks, pe_checks) do alike: the check that a
deliverable carries no debug information, and the report of the protections it lacks."""

from qorvix_tools.binary import debug_files


def check_lean(f, version):
    """No debug information: it is shipped apart, in the file the .gnu_debuglink names."""
    carried = debug_files.debug_sections(section.name for section in f.sections)
    return ["carries debug information: %s" % ", ".join(carried)] if carried else []


def hardening_faults(f, checks):
    """Messages for each protection of checks, (title, check) pairs, that f lacks, naming the
    file first."""
    return ["%s lacks %s: %s" % (f.path, title, problem) for title, fn in checks for problem in fn(f, None)]
