"""Makes the plan: reads the tables, the roots' tables and the toolchain files, discovers the
interpreters and writes one record per target and per interpreter (plan/records.py)."""

import os

from qorvix_tools import paths
from qorvix_tools.packaging import atomic
from qorvix_tools.roots import interpreter_root as ir
from qorvix_tools.tables import machines, targets

from . import debug_interpreters, discovery, records, roots, search, target_records, toolchains

# What a plan is made from: the build's settings as the configure step resolved them.
DEFAULTS = {
    "binary_dir": None, "interpreter_root": None, "interpreter_root_why_not": None, "foreign_roots": (),
    "pythons": (), "pythons_from": "the cache variable QORVIX_PYTHONS", "only_targets": (),
    "only_targets_from": "the cache variable QORVIX_ONLY_TARGETS", "require_all_targets": False,
    "debug_pythons": (), "ignored_folders": (), "host_compilers": (None, None, None), "given_tools": {},
    "system_folders": search.SYSTEM_FOLDERS, "debian_folder": search.DEBIAN_FOLDER,
    "target_table": targets.TARGET_TABLE,
}


def wanted_targets(only, only_from, table=targets.TARGET_TABLE):
    """(rows built, {id: why left out}) of the target table; an id no row has is an error."""
    rows = targets.targets(path=table)
    try:
        targets.check_ids(only, only_from, table)
    except ValueError as e:
        raise discovery.PlanError(str(e))
    left_out = {targets.target_id(t): "left out by " + only_from for t in rows
                if only and targets.target_id(t) not in only}
    return rows, left_out


# Where the tools given by path come from, for messages.
GIVEN_TOOLS_FROM = "the cache variable QORVIX_GIVEN_TOOLS"


def given_tools(entries):
    """{toolchain name: {field: path}} of the entries NAME.FIELD=PATH (windows.c_compiler=...);
    a malformed entry, or a field that is no tool of a toolchain record, is a PlanError."""
    tools = [f for f in toolchains.TOOL_FIELDS.values() if f != "emulator"]
    found = {}
    for entry in entries:
        named, _, path = entry.partition("=")
        name, _, field = named.partition(".")
        if not (name and field and path):
            raise discovery.PlanError("%s holds %r, which is not NAME.FIELD=PATH" % (GIVEN_TOOLS_FROM, entry))
        if field not in tools:
            raise discovery.PlanError("%s names the tool %r of %s, which is none of %s"
                                      % (GIVEN_TOOLS_FROM, field, name, ", ".join(tools)))
        found.setdefault(name, {})[field] = path
    return found


def linux_toolchain(name, t, where, given=None):
    """The Toolchain of a Linux row's toolchain file (given: {field: path} of the tools given);
    one the tree does not have (a C library no toolchain is written for yet) is a missing
    toolchain saying which file to write."""
    path = toolchains.toolchain_file(name)
    if os.path.exists(path) or name == t.architecture:
        return toolchains.read_toolchain(name, "linux", t.architecture, where, path, given=given)
    return records.Toolchain(
        name=name, platform="linux", architecture=t.architecture, file=None, c_compiler=None, cxx_compiler=None,
        objcopy=None, dlltool=None, emulator=[], packages=[],
        status=records.Status(records.MISSING, "no toolchain for %s on %s" % (t.c_library, t.architecture),
                              "write its toolchain file %s" % os.path.relpath(path, paths.ROOT)))


def make_plan(settings, environ=os.environ, warn=lambda text: None, note=lambda text: None):
    """The Plan of the settings (DEFAULTS' keys); a setting that cannot be planned for is a
    PlanError, a bad table row a ValueError naming it. warn and note take the warnings and
    the notes on what was left aside."""
    s = dict(DEFAULTS, **settings)
    where = search.lookup(environ, s["ignored_folders"], s["system_folders"], s["debian_folder"])
    rows, left_out = wanted_targets(s["only_targets"], s["only_targets_from"], s["target_table"])
    # The interpreter versions (3.12, 3.14t) of the targets built: each gets a choice.
    versions = []
    for t in rows:
        version = targets.target_interpreter_version(t)
        if targets.target_id(t) not in left_out and version not in versions:
            versions.append(version)

    toolchain_records = {targets.HOST_ARCHITECTURE: toolchains.host_toolchain(targets.HOST_ARCHITECTURE,
                                                                              *s["host_compilers"])}
    given = s["given_tools"]
    for t in rows:
        name = target_records.toolchain_name(t)
        if t.platform == "linux" and name not in toolchain_records:
            toolchain_records[name] = linux_toolchain(name, t, where, given.get(name))
    # What builds the programs that run in a root carrying its own C library: the default
    # toolchain of its architecture.
    compilers = {n: t.c_compiler for n, t in toolchain_records.items() if n in machines.machines()}

    root_records = roots.interpreters(s["interpreter_root"], True, compilers) if s["interpreter_root"] else []
    # Another suite's x86-64 root holds second micro versions of the host's interpreters,
    # candidates of discovery beside the first root's; the other architectures' roots hold
    # the test interpreters of their targets.
    second_records, foreign_records = [], []
    for root in s["foreign_roots"]:
        host = roots.root_architecture(root) == targets.HOST_ARCHITECTURE
        (second_records if host else foreign_records).extend(roots.interpreters(root, host, compilers))
    # By extension suffix, which names the architecture, version, variant and C library.
    foreign = {}
    for i in foreign_records:
        if i.suffix in foreign:
            raise ValueError("%s: a second %s interpreter %s" % (
                root, i.architecture, targets.interpreter_version(i.version, i.abi_variant)))
        foreign[i.suffix] = i

    choices, discovered, named_versions = discovery.discover(
        versions, s["pythons"], s["pythons_from"], where, root_records + second_records,
        roots.link_options(s["interpreter_root"]) if s["interpreter_root"] else [], ir.host_recipe().versions,
        s["interpreter_root_why_not"], warn)
    interpreters = {}
    for i in root_records + discovered + foreign_records:
        interpreters.setdefault(i.id, i)

    # The Windows one of x86-64 always, as before; each other Windows architecture's for its rows.
    windows = [targets.HOST_ARCHITECTURE] + [t.architecture for t in rows if t.platform == "windows"]
    for architecture in windows:
        name = target_records.windows_toolchain_name(architecture)
        if name not in toolchain_records:
            toolchain_records[name] = toolchains.windows_toolchain(name, architecture, where, given.get(name))
    for name in given:
        if name not in toolchain_records or name == targets.HOST_ARCHITECTURE:
            raise discovery.PlanError("%s names the toolchain %r, which is none of %s (%s's tools are the compilers "
                                      "CMake is configured with)" % (
                                          GIVEN_TOOLS_FROM, name, ", ".join(n for n in toolchain_records
                                                                            if n != targets.HOST_ARCHITECTURE),
                                          targets.HOST_ARCHITECTURE))

    parts = (choices, interpreters, toolchain_records, foreign, rows)
    target_list = [target_records.target_record(t, parts, s["binary_dir"], left_out.get(targets.target_id(t)))
                   for t in rows]
    target_list = narrowed_by_pythons(target_list, choices, named_versions, s)

    # The Linux targets built of the default C library, whose debug interpreters get a variant.
    built_linux = {(t.architecture, targets.target_interpreter_version(row)): t for row, t in zip(rows, target_list)
                   if t.status.state == records.BUILT and t.platform == "linux"
                   and row.c_library == targets.C_LIBRARIES["linux"][0]}
    debug = debug_interpreters.discover(s["debug_pythons"], built_linux, root_records, foreign_records,
                                        s["binary_dir"], where, set(interpreters), warn, note)
    for i, _ in debug:
        interpreters.setdefault(i.id, i)
    root = s["interpreter_root"]
    root_notes = {targets.HOST_ARCHITECTURE: {
        "path": root, "why_not": s["interpreter_root_why_not"], "valgrind": os.path.join(root, ir.VALGRIND) if root else None,
        "link_options": roots.link_options(root) if root else []}}
    return records.Plan(
        format=records.FORMAT, source_dir=paths.ROOT, binary_dir=s["binary_dir"],
        settings={k: list(v) if isinstance(v, tuple) else v for k, v in s.items() if k in (
            "pythons", "pythons_from", "only_targets", "only_targets_from", "require_all_targets", "debug_pythons")},
        roots=dict(root_notes, foreign=list(s["foreign_roots"])), interpreters=interpreters, choices=choices,
        toolchains=toolchain_records, targets={t.id: t for t in target_list},
        debug_interpreters={i.id: variant for i, variant in debug}, named_versions=named_versions)


def narrowed_by_pythons(target_list, choices, named, s):
    """A build narrowed by QORVIX_PYTHONS leaves out, rather than misses, the targets of a
    version it does not name and that is found nowhere else (unless every target is required)."""
    if not named or s["require_all_targets"]:
        return target_list
    narrowed = []
    for t in target_list:
        choice = choices.get(t.version)
        if (t.status.state == records.MISSING and t.version not in named
                and (choice is None or choice.interpreter is None)):
            why = "%s does not name CPython %s, and none is found elsewhere" % (s["pythons_from"], t.version)
            t = t._replace(status=records.Status(records.LEFT_OUT, why, None))
        narrowed.append(t)
    return narrowed


def write(plan, path):
    """Writes the plan's text to path, replacing it in one step; an unchanged plan is left
    as it is, so that nothing that depends on it runs again."""
    atomic.write_if_changed(path, records.dump(plan).encode("utf-8"))
