"""What a deliverable is, as the inspection tool shows it before its checks: its machine, the libraries
it needs, the symbol versions, its exports, its interpreter names against the list, and
where its debug information went. Each reader takes the reader's record and returns
[(label, text)] in report order."""

from qorvix_tools.tables import machines, targets, windows_machines
from qorvix_tools.binary import elf

from . import elf_checks, pe_checks


def _names_against_list(imported, version):
    listed = set(targets.interpreter_names(version))
    text = "%d, the list for %s has %d" % (len(imported), version, len(listed))
    missing, extra = sorted(listed - set(imported)), sorted(set(imported) - listed)
    if missing:
        text += "; not imported: " + ", ".join(missing)
    if extra:
        text += "; not in the list: " + ", ".join(extra)
    if not missing and not extra:
        text += ", the same names"
    return text


def _machine(f):
    architecture = elf_checks.architecture(f)
    known = machines.machines()
    if architecture not in known:
        return "%s, ELF%d, an architecture the tables do not know" % (f.machine, f.elf_class)
    m = known[architecture]
    return "%s (%s, ELF%d, %s relocations)" % (architecture, f.machine, f.elf_class, m.format)


def elf_facts(f, version):
    versions = ["%s from %s (%s)" % (name, library, ", ".join(users) or "no symbol")
                for (library, name), users in sorted(f.versions.items())]
    exports = ["%s (%s, %d bytes)" % (s.name, "function" if s.type == "STT_FUNC" else "data", s.size)
               for s in f.symbols
               if elf.defined(s) and s.type != "STT_SECTION" and s.bind != "STB_LOCAL"]
    imported = [s.name for s in f.symbols
                if not elf.defined(s) and s.name and s.name not in elf_checks.TOOLCHAIN_START_UP_NAMES]
    return [
        ("machine", _machine(f)),
        ("needed libraries", ", ".join(f.needed) or "none"),
        ("symbol versions", "; ".join(versions) or "none required"),
        ("exports", ", ".join(exports) or "none"),
        ("interpreter names imported", _names_against_list(imported, version)),
        ("build ID", f.build_id or "none"),
        ("debug link", f.debug_link[0] if f.debug_link else "none"),
    ]


def _pe_machine(f):
    kind = windows_machines.MAGICS.get(f.magic, "optional header magic 0x%x" % f.magic)
    architecture = pe_checks.architecture(f)
    if pe_checks.machine_of(f) is None:
        return "%s, %s, an architecture the tables do not know" % (f.machine_name, kind)
    return "%s (%s, %s)" % (architecture, f.machine_name, kind)


def pe_facts(f, version):
    dll = targets.interpreter_library(version).lower()
    exports = ["%s (ordinal %d)" % (s.name or "(no name)", s.ordinal) for s in f.export.symbols] if f.export else []
    imported = [n for library, items in f.imports if library.lower() == dll for n, _ in items if n]
    return [
        ("machine", _pe_machine(f)),
        ("needed libraries", ", ".join("%s (%d names)" % (library, len(items)) for library, items in f.imports)
         or "none"),
        ("symbol versions", "none (a PE file binds by library name)"),
        ("exports", ", ".join(exports) or "none"),
        ("interpreter names imported", _names_against_list(imported, version)),
        ("debug link", f.debug_link[0] if f.debug_link else "none"),
    ]


def facts(record, platform, version):
    return (elf_facts if platform == "linux" else pe_facts)(record, version)
