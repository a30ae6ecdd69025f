"""Asks an interpreter about itself: one run of it, which prints what the plan records of it
as a JSON object."""

import json
import subprocess
from collections import namedtuple

# Run by the interpreter asked, with -S -B: nothing of site or byte-code gets in the way.
PROBE = r"""
import json, os, sys, sysconfig
v = sysconfig.get_config_var
include = sysconfig.get_paths()["include"]
# A build configured for /usr may run from elsewhere (a root unpacked in a folder): its
# library is then under its own prefix.
name = v("LDLIBRARY") or ""
libs = [os.path.join(d, name) for d in (v("LIBDIR") or "", os.path.join(sys.base_prefix, "lib", v("MULTIARCH") or ""))]
lib = ([l for l in libs if os.path.exists(l)] + libs)[0]
# Debian's pyconfig.h includes <MULTIARCH/pythonX.Y/pyconfig.h> from the folder above.
parent = os.path.dirname(include)
above = parent if os.path.exists(os.path.join(parent, v("MULTIARCH") or "-", os.path.basename(include), "pyconfig.h")) else ""
# A preloaded library takes C API calls over only where they go through the dynamic linker.
with open("/proc/self/maps") as maps:
    shared = any("/libpython" in line for line in maps)
print(json.dumps({"version": "%d.%d" % sys.version_info[:2], "micro": "%d.%d.%d" % sys.version_info[:3],
                  "include": include, "above": above, "suffix": v("EXT_SUFFIX"), "library": lib,
                  "executable": sys.executable, "base_prefix": sys.base_prefix, "shared": shared,
                  "debug": hasattr(sys, "gettotalrefcount"), "free_threaded": bool(v("Py_GIL_DISABLED"))}))
"""

# What one run of PROBE tells: include_dirs holds the include folder and, where Debian's
# pyconfig.h needs it, the folder above; shared says the C API is in a shared libpython.
# abi_variant: "t" for a free-threaded build, else "-" (as the target table writes it).
Probed = namedtuple("Probed", "version micro include_dirs suffix library executable base_prefix shared debug "
                              "abi_variant")

TIMEOUT = 30


def probe(executable):
    """The Probed of the interpreter at executable, or None when it does not run as one."""
    try:
        result = subprocess.run([executable, "-S", "-B", "-c", PROBE], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, universal_newlines=True, timeout=TIMEOUT)
    except (OSError, subprocess.SubprocessError):
        return None
    if result.returncode != 0:
        return None
    try:
        found = json.loads(result.stdout)
        return Probed(version=found["version"], micro=found["micro"],
                      include_dirs=[found["include"]] + ([found["above"]] if found["above"] else []),
                      suffix=found["suffix"], library=found["library"], executable=found["executable"],
                      base_prefix=found["base_prefix"], shared=bool(found["shared"]), debug=bool(found["debug"]),
                      abi_variant="t" if found["free_threaded"] else "-")
    except (ValueError, KeyError, TypeError):
        return None
