"""What a deliverable is, as the inspection tool shows it before its checks: the libraries
it needs, the symbol versions, its exports, its interpreter names against the list, and
where its debug information went. Each reader returns [(label, text)] in report order."""

from . import elf, pe, tables, wheel_elf, wheel_policy

LINUX_MACHINE = "x86_64"
# The newest glibc a manylinux_2_X tag is looked for; anything newer reads as plain linux.
NEWEST_GLIBC_MINOR = 40


def _names_against_list(imported, version):
    listed = set(tables.interpreter_names(version))
    text = "%d, the list for %s has %d" % (len(imported), version, len(listed))
    missing, extra = sorted(listed - set(imported)), sorted(set(imported) - listed)
    if missing:
        text += "; not imported: " + ", ".join(missing)
    if extra:
        text += "; not in the list: " + ", ".join(extra)
    if not missing and not extra:
        text += ", the same names"
    return text


def elf_facts(path, version):
    d = elf.open_deliverable(path)
    needs = wheel_elf.read_needs(path)
    versions = ["%s from %s (%s)" % (name, library, ", ".join(users) or "no symbol")
                for (library, name), users in sorted(needs.versions.items())]
    exports = ["%s (%s, %d bytes)" % (s.name, "function" if s.type == "STT_FUNC" else "data", s.size)
               for s in d.dynamic_symbols
               if elf.defined(s) and s.type != "STT_SECTION" and s.bind != "STB_LOCAL"]
    imported = [s.name for s in d.dynamic_symbols
                if not elf.defined(s) and s.name and s.name not in elf.TOOLCHAIN_START_UP_NAMES]
    link = elf.debug_link_of(d.elf)
    return [
        ("needed libraries", ", ".join(needs.needed) or "none"),
        ("symbol versions", "; ".join(versions) or "none required"),
        ("exports", ", ".join(exports) or "none"),
        ("interpreter names imported", _names_against_list(imported, version)),
        ("build ID", elf.build_id(d.elf) or "none"),
        ("debug link", link[0] if link else "none"),
    ]


def pe_facts(path, version):
    d = pe.open_deliverable(path)
    dll = tables.interpreter_library(version).lower()
    listing = pe.imports(d.pe)
    export = getattr(d.pe, "DIRECTORY_ENTRY_EXPORT", None)
    exports = ["%s (ordinal %d)" % (pe._name(s.name) or "(no name)", s.ordinal) for s in export.symbols] if export else []
    imported = [n for library, items in listing if library.lower() == dll for n, _ in items if n]
    link = pe.debug_link(d)
    return [
        ("needed libraries", ", ".join("%s (%d names)" % (library, len(items)) for library, items in listing) or "none"),
        ("symbol versions", "none (a PE file binds by library name)"),
        ("exports", ", ".join(exports) or "none"),
        ("interpreter names imported", _names_against_list(imported, version)),
        ("debug link", link[0] if link else "none"),
    ]


def facts(path, platform, version):
    return (elf_facts if platform == "linux" else pe_facts)(path, version)


def linux_platform_tag(path):
    """The most widely installable platform tag the shared object at path lives up to."""
    needs = wheel_elf.read_needs(path)
    for minor in range(5, NEWEST_GLIBC_MINOR + 1):
        tag = "manylinux_2_%d_%s" % (minor, LINUX_MACHINE)
        if not wheel_policy.violations(needs, wheel_policy.policy(tag)):
            return tag
    return "linux_" + LINUX_MACHINE
