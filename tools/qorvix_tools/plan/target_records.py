"""One Target record per row of the target table: its names, wheel, machine, toolchain,
headers and test interpreter, and whether this machine builds it, or why not and the fix."""

import os

from qorvix_tools.packaging import metadata
from qorvix_tools.roots import interpreter_root as ir
from qorvix_tools.tables import machines, targets

from . import headers_advice, records
from .discovery import PlanError

WINDOWS_TOOLCHAIN = "windows"


def _missing(reason, fix=None):
    return records.Status(records.MISSING, reason, fix)


def suffix_architecture(suffix):
    """The architecture whose multiarch triplet ends an extension suffix, or None."""
    for m in machines.machines().values():
        if suffix.endswith("-%s.so" % m.triplet):
            return m.architecture
    return None


def check_suffix(t, interpreter, wanted_for=""):
    """An interpreter of another architecture than the target's stops the plan, naming both."""
    if interpreter.suffix == t.suffix:
        return
    found = suffix_architecture(interpreter.suffix) or "an unknown architecture"
    raise PlanError("CPython %s at %s uses the extension suffix '%s' (%s), but the target table says '%s' for %s (%s)%s: "
                    "name an interpreter of %s for it, or build the target of %s"
                    % (t.version, interpreter.executable, interpreter.suffix, found, t.suffix, targets.target_id(t),
                       t.architecture, " (%s)" % wanted_for if wanted_for else "", t.architecture, found))


def toolchain_name(t):
    """'windows', 'windows-x86' (of its toolchain file windows-x86.cmake), 'aarch64' (of
    linux-aarch64.cmake), 'x86_64-musl': the toolchain of a row, one per platform,
    architecture and C library."""
    if t.platform == "windows":
        return windows_toolchain_name(t.architecture)
    default = t.c_library == targets.C_LIBRARIES[t.platform][0]
    return t.architecture if default else "%s-%s" % (t.architecture, t.c_library)


def windows_toolchain_name(architecture):
    """'windows' for x86-64, 'windows-x86': also the name of the folder its deliverables are built in."""
    if architecture == targets.HOST_ARCHITECTURE:
        return WINDOWS_TOOLCHAIN
    return "%s-%s" % (WINDOWS_TOOLCHAIN, architecture)


def _host_headers(t, choice, host):
    """(include_dirs, status) of the x86-64 interpreter of the target's version."""
    if host is None:
        return None, _missing("no CPython %s interpreter" % choice.version, choice.status.fix)
    if not os.path.exists(os.path.join(host.include_dirs[0], "Python.h")):
        return None, _missing("CPython %s at %s has no headers (no %s/Python.h)"
                              % (choice.version, host.executable, host.include_dirs[0]),
                              headers_advice.fix(host, choice.version, host.include_dirs[0]))
    return host.include_dirs, None


def target_record(t, plan_parts, binary_dir, left_out):
    """The Target of row T. plan_parts: (choices by interpreter version, interpreters by id,
    toolchains by name, foreign interpreters by extension suffix, the table's rows)."""
    choices, interpreters, toolchains, foreign, rows = plan_parts
    target_id = targets.target_id(t)
    version = targets.target_interpreter_version(t)
    vv = version.replace(".", "")
    # A version no wanted target has was not looked for: no choice, no fix to offer.
    choice = choices.get(version) or records.Choice(version, None, None, [], records.Status(
        records.MISSING, None, None))
    host = interpreters[choice.interpreter] if choice.interpreter else None
    toolchain = toolchain_name(t)
    headers, status, test_interpreter = None, None, None
    if t.platform == "linux" and targets.is_native(t):
        include_dirs, status = _host_headers(t, choice, host)
        if host is not None:
            headers = {"source": t.interpreter_source, "include_dirs": include_dirs, "from": host.id}
            test_interpreter = host.id
            if status is None and not left_out:
                check_suffix(t, host)
    elif t.platform == "linux":
        # The interpreter of the target's own ABI: its extension suffix is the target's.
        own = foreign.get(t.suffix)
        test_interpreter = own.id if own else None
        status = toolchains[toolchain].status if toolchains[toolchain].status.state == records.MISSING else None
        if status is None and t.interpreter_source == "derived":
            include_dirs, why = _host_headers(t, choice, host)
            if why is not None:
                reason = "no CPython %s headers of %s to derive the %s ones from" % (
                    version, targets.HOST_ARCHITECTURE, t.architecture)
                if host is None:
                    status = _missing(reason, why.fix)
                else:
                    status = _missing("%s (no %s/Python.h)" % (reason, host.include_dirs[0]), why.fix)
            else:
                staged = os.path.join(binary_dir, "linux-%s" % toolchain, "py%s" % vv, "include",
                                      os.path.basename(include_dirs[0]))
                headers = {"source": "derived", "include_dirs": [staged], "from": host.id}
                if not left_out:
                    check_suffix(targets.target("linux", version, rows=rows), host,
                                 "whose headers %s is derived from" % target_id)
        elif status is None and t.interpreter_source == "root":
            if own is None:
                recipe = ir.recipe_of(t.architecture, version)
                status = _missing("no Debian %s interpreter root of CPython %s" % (t.architecture, version),
                                  ir.fetch_command(recipe) if recipe else
                                  "add a root of %s with CPython %s to %s" % (t.architecture, version, ir.RECIPE))
            else:
                headers = {"source": "root", "include_dirs": own.include_dirs, "from": own.id}
    else:
        status = toolchains[toolchain].status if toolchains[toolchain].status.state == records.MISSING else None
        if status is None and host is None:
            status = _missing("no CPython %s headers" % version, choice.status.fix)
        if host is not None:
            headers = {"source": "staged", "include_dirs": [os.path.join(binary_dir, toolchain, "py%s" % vv, "include")],
                       "from": host.id}
    if left_out:
        status = records.Status(records.LEFT_OUT, left_out, None)
    return records.Target(
        id=target_id, row=dict(t._asdict()), platform=t.platform, architecture=t.architecture, version=t.version,
        stem=targets.cmake_stem(t), file=targets.deliverable_name(t), suffix=t.suffix,
        wheel=metadata.wheel_name(t, metadata.project_version()), wheel_tags=list(metadata.tags(t)),
        machine=dict(machines.machines()[t.architecture]._asdict()) if t.platform == "linux" else None,
        toolchain=toolchain, headers=headers, test_interpreter=test_interpreter,
        status=status or records.Status(records.BUILT, None, None))
