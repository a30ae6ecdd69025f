"""Which needed libraries and symbol versions a Linux platform tag allows.

manylinux1 (and its other spelling manylinux_2_5) promises what CentOS 5 offered: glibc
symbol versions up to 2.5, the C++ runtime of GCC 4.1, and only this list of system
libraries. For any other manylinux_X_Y tag only the glibc limit moves; the C++ runtime
limits stay at their manylinux1 values, which is stricter than needed, never looser.
A plain linux_<arch> tag promises nothing, so it allows everything.
"""

import re
from collections import namedtuple

from . import wheel_elf

MANYLINUX1_LIBRARIES = frozenset({
    "libc.so.6", "libpthread.so.0", "libm.so.6", "libdl.so.2", "librt.so.1",
    "libgcc_s.so.1", "libstdc++.so.6", "libcrypt.so.1", "libutil.so.1", "libnsl.so.1",
    "libresolv.so.2", "libncursesw.so.5", "libpanelw.so.5",
    "libX11.so.6", "libXext.so.6", "libXrender.so.1", "libICE.so.6", "libSM.so.6",
    "libGL.so.1", "libgobject-2.0.so.0", "libgthread-2.0.so.0", "libglib-2.0.so.0",
})
CXX_RUNTIME_LIMITS = {"GLIBCXX": (3, 4, 8), "CXXABI": (1, 3, 1), "GCC": (4, 2, 0)}
ELF_MACHINES = {"x86_64": "EM_X86_64", "i686": "EM_386", "aarch64": "EM_AARCH64"}
LEGACY_ALIASES = {"manylinux1": (2, 5), "manylinux2010": (2, 12), "manylinux2014": (2, 17)}

# libraries None: any library; limits: version-name prefix -> highest allowed version.
Policy = namedtuple("Policy", "tag machine libraries limits")

_VERSION_NAME = re.compile(r"^([A-Z_]+?)_(\d+(?:\.\d+)*)$")


def policy(platform_tag):
    m = re.match(r"^(manylinux1|manylinux2010|manylinux2014|manylinux_(\d+)_(\d+)|linux)_(\w+)$",
                 platform_tag)
    if not m or m.group(4) not in ELF_MACHINES:
        raise ValueError("unknown Linux platform tag %r" % platform_tag)
    machine = ELF_MACHINES[m.group(4)]
    if m.group(1) == "linux":
        return Policy(platform_tag, machine, None, None)
    if m.group(2):
        glibc = (int(m.group(2)), int(m.group(3)))
    else:
        glibc = LEGACY_ALIASES[m.group(1)]
    limits = dict(CXX_RUNTIME_LIMITS, GLIBC=glibc)
    return Policy(platform_tag, machine, MANYLINUX1_LIBRARIES, limits)


def _dotted(version):
    return ".".join(str(n) for n in version)


def violations(needs, pol):
    """Every way the loader needs of one shared object break a policy, as messages."""
    faults = []
    if needs.machine != pol.machine:
        faults.append("is built for %s, but %s means %s" % (needs.machine, pol.tag, pol.machine))
    if pol.libraries is None:
        return faults
    for library in needs.needed:
        if library not in pol.libraries:
            faults.append("needs library %s, which %s does not allow" % (library, pol.tag))
    for (library, name), symbols in sorted(needs.versions.items()):
        used_by = " (%s)" % ", ".join(symbols) if symbols else ""
        m = _VERSION_NAME.match(name)
        if not m or m.group(1) not in pol.limits:
            faults.append("needs symbol version %s from %s%s, which %s does not allow"
                          % (name, library, used_by, pol.tag))
            continue
        version = tuple(int(n) for n in m.group(2).split("."))
        limit = pol.limits[m.group(1)]
        if version > limit:
            faults.append("needs symbol version %s from %s%s, newer than the %s_%s that %s allows"
                          % (name, library, used_by, m.group(1), _dotted(limit), pol.tag))
    return faults


def check_deliverable(path, platform_tags):
    """Messages for every platform tag that the shared object at path does not live up to."""
    needs = wheel_elf.read_needs(path)
    faults = []
    for tag in platform_tags:
        faults += ["%s %s" % (path, fault) for fault in violations(needs, policy(tag))]
    return faults
