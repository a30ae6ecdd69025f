#!/usr/bin/python3
"""Import cost, failure cost and sizes of the deliverables, as callgrind instruction counts.

Usage: bench.py BUILD_DIR   (a configured and built build folder; see run.sh)
"""

import concurrent.futures
import fcntl
import os
import re
import shutil
import subprocess
import sys
import tempfile

import import_cost as ic
from qorvix_harness import build, fault_injector
from qorvix_tools.plan import records
from qorvix_tools.tables import contract, targets

HERE = os.path.dirname(os.path.abspath(__file__))
TEXTS = contract.texts()
SHORT_NAME = TEXTS["module_short_name"]
ROOT = os.path.dirname(HERE)

# The import budget: the module's own work on a successful import (its figure minus the
# floor's) may be at most this fraction of the reference's: the lean module making the same
# calls, compiled like the deliverables (every interpreter name bound through the GOT, as
# ours are), naming the deliverables' libraries, binding every name of the version's list,
# and linked with the toolchain's start files like an ordinary extension. Leaving those out
# is a saving of our own; the reference without them is printed beside it.
REFERENCE = "reference"
REFERENCE_OPTIONS = targets.build_options("linux-compile", "load")
REFERENCE_OUR_LINK = "reference, our link"
BUDGET_RATIO = 0.95
EXEC_SLOT = contract.texts()["exec_slot_function"] + "*"
CREATE_SLOT = "__pyx_pymod_create*"
LEAN_SLOTS = ("lean_create", "lean_exec")
# The last failure point (storing __test__ in the module dictionary), failed at every import.
LATE_FAULT = fault_injector.arming_text([contract.fault_spec(contract.failure_points()[-1], times=-1)])
WARM_UP, FEW, MANY = 3, 10, 30
ALLOCATORS = {
    "malloc", "calloc", "realloc",
    "PyMem_Malloc", "PyMem_Calloc", "PyMem_Realloc", "PyMem_RawMalloc", "PyMem_RawCalloc",
    "PyMem_RawRealloc", "PyObject_Malloc", "PyObject_Calloc", "PyObject_Realloc",
    "_PyObject_Malloc", "_PyObject_Calloc", "_PyObject_Realloc", "_PyMem_RawMalloc",
    "_PyMem_RawCalloc", "_PyMem_RawRealloc",
}
# Code-object cache and frame-name formatting: these should neither run nor allocate once
# the cache holds the entry.
CACHE_AND_NAMES = ("__pyx_find_code_object", "__pyx_insert_code_object", "__pyx_bisect_code_objects",
                   "__Pyx_CreateCodeObjectForTraceback")

# The libraries our deliverables name, as the build links them (in that order).
OUR_NEEDED = targets.build_options("linux-libraries")
# The build's options that change what the dynamic linker does at load.
# check_same_link() compares the result with the deliverable, so a change there shows up.
OUR_LOADER_OPTIONS = (targets.build_options("linux-compile", "load")
                      + targets.build_options("linux-link", "load")
                      + targets.build_options("linux-hardening-link", "load"))
DYNAMIC_LINKER = "ld-linux-x86-64.so.2"
# A fixed place, so every run sees the same path strings (their hashes and lengths count).
WORK = os.path.join(tempfile.gettempdir(), "qorvix-import-bench")


def read_build(build_dir):
    """Points the harness's reader of the build (qorvix_harness.build) at that build's plan."""
    os.environ[build.ENVIRONMENT_NAME] = os.path.join(build_dir, records.PLAN_FILE)


def bound_names_source(path, version):
    """A C file referring to every interpreter name test_qorvix uses, so the dynamic
    linker binds the same names (CPython loads extensions with RTLD_NOW)."""
    symbols = targets.interpreter_names(version)
    with open(path, "w") as f:
        f.write("".join("extern char %s;\n" % n for n in symbols))
        f.write("__attribute__((used, visibility(\"hidden\"))) void *const qorvix_bound_names[] = {\n")
        f.write("".join("    &%s,\n" % n for n in symbols) + "};\n")
    return path


def candidates(version, include_dirs, libs, ours):
    """Every library measured in place of test_qorvix, in table order."""
    os.makedirs(libs)
    floor, lean = os.path.join(HERE, "floor_module.c"), os.path.join(HERE, "lean_module.c")
    named = ["-DFLOOR_NAME=" + SHORT_NAME]
    lean_named = ["-DLEAN_PACKAGE=" + TEXTS["package"], "-DLEAN_NAME=" + SHORT_NAME]
    at = lambda name: os.path.join(libs, name + ".so")
    all_names = bound_names_source(os.path.join(libs, "all_names.c"), version)
    return {
        "floor": ic.compile_library(include_dirs, at("floor"), [floor], named),
        "floor+names": ic.compile_library(include_dirs, at("floor_names"),
                                          [floor, bound_names_source(at("names")[:-3] + ".c", version)],
                                          named + OUR_NEEDED),
        "lean": ic.compile_library(include_dirs, at("lean"), [lean], lean_named),
        "lean+libpthread": ic.compile_library(include_dirs, at("lean_pthread"), [lean], lean_named + OUR_NEEDED),
        "lean, our link": ic.compile_library(include_dirs, at("lean_our_link"), [lean],
                                             lean_named + OUR_LOADER_OPTIONS + OUR_NEEDED),
        REFERENCE: ic.compile_library(include_dirs, at("reference"), [lean, all_names],
                                      lean_named + REFERENCE_OPTIONS + OUR_NEEDED),
        REFERENCE_OUR_LINK: ic.compile_library(include_dirs, at("reference_our_link"), [lean, all_names],
                                               lean_named + OUR_LOADER_OPTIONS + OUR_NEEDED),
        "ours": ours,
        "pure": ic.PythonSource("__test__ = {}\n"),
    }


def dynamic_facts(path):
    """What the dynamic linker has to do for a library, apart from its names."""
    out = subprocess.run(["readelf", "-d", "-r", "-W", path], capture_output=True, text=True, check=True).stdout
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^]]+)\]", out)
    tags = set(re.findall(r"^\s*0x[0-9a-f]+ \((INIT|FINI|INIT_ARRAY|FINI_ARRAY|VERSYM|VERNEED|JMPREL)\)", out, re.M))
    return needed, sorted(tags)


def check_same_link(libs):
    ours, lean = dynamic_facts(libs["ours"]), dynamic_facts(libs["lean, our link"])
    if ours != lean:
        return ("'lean, our link' is not linked like ours: needed/dynamic tags %s against ours %s; "
                "mark the options that make the difference in targets/build_options.tsv" % (lean, ours))
    return None


def calls(text):
    """{(caller, callee): count} from a callgrind file written with uncompressed names."""
    edges = {}
    caller = callee = None
    for line in text.splitlines():
        if line.startswith("fn="):
            caller = line[3:]
        elif line.startswith("cfn="):
            callee = line[4:]
        elif line.startswith("calls="):
            key = (caller, callee)
            edges[key] = edges.get(key, 0) + int(line[6:].split()[0])
    return edges


def bare(name):
    return name.split("(")[0].split("'")[0]


def allocation_counts(edges):
    """(all allocation requests, those made by the module's own code, by the cache and names).

    Call counts are per process whatever callgrind collects, so the first figure is the
    whole process; the others are exact because only our functions make those calls."""
    total = from_module = from_cache = 0
    for (caller, callee), n in edges.items():
        if bare(callee) in ALLOCATORS and bare(caller) not in ALLOCATORS:
            total += n
            if bare(caller).startswith(("__pyx_", "__Pyx_")):
                from_module += n
            if bare(caller) in CACHE_AND_NAMES:
                from_cache += n
    return total, from_module, from_cache


def calls_to(edges, names):
    return sum(n for (_, callee), n in edges.items() if bare(callee) in names)


def failure_costs(exe, root, injector):
    # Next to the package, as the script's folder is the first entry of sys.path.
    loop = os.path.join(root, "failure_loop.py")
    with open(os.path.join(HERE, "failure_loop.py"), encoding="utf-8") as f:
        script = f.read().replace("@MODULE_FULL_NAME@", contract.texts()["module_full_name"])
    with open(loop, "w", encoding="utf-8") as f:
        f.write(script)
    # Preloaded by its full path: the benchmark's fixed environment has no library path.
    armed = {fault_injector.PRELOAD: injector, fault_injector.ARMING_VARIABLE: LATE_FAULT}
    args = lambda mode, n: ["-S", "-s", "-B", loop, mode, str(n)]
    # The same figure from runs of FEW and MANY failures, per failure beyond the warm-up.
    per_failure = lambda few, many: (many - few) / (MANY - FEW)
    result = {}
    few_total, _ = ic.callgrind(exe, args("fail", WARM_UP + FEW), root, armed)
    many_total, _ = ic.callgrind(exe, args("fail", WARM_UP + MANY), root, armed)
    result["fail_import"] = per_failure(few_total, many_total)
    few_slot, few_text = ic.callgrind(exe, args("fail", WARM_UP + FEW), root, armed, [EXEC_SLOT])
    many_slot, many_text = ic.callgrind(exe, args("fail", WARM_UP + MANY), root, armed, [EXEC_SLOT])
    result["fail_slot"] = per_failure(few_slot, many_slot)
    few_edges, many_edges = calls(few_text), calls(many_text)
    few_alloc, many_alloc = allocation_counts(few_edges), allocation_counts(many_edges)
    result["fail_allocs"] = per_failure(few_alloc[0], many_alloc[0])
    result["fail_module_allocs"] = per_failure(few_alloc[1], many_alloc[1])
    result["fail_cache_allocs"] = per_failure(few_alloc[2], many_alloc[2])
    names = {"PyUnicode_FromFormat", "PyCode_NewEmpty"}
    result["fail_formats"] = per_failure(calls_to(few_edges, names), calls_to(many_edges, names))
    result["ok_slots"] = ic.callgrind(exe, args("succeed", 1), root, None, [CREATE_SLOT, EXEC_SLOT])[0]
    return result


def sizes(package_dir):
    """(file, size as shipped, size stripped) of each built library, stripped by its own
    toolchain's objcopy (the host's strip cannot read another architecture's files)."""
    plan = build.plan()
    rows = []
    for target_id, t in plan.targets.items():
        path = os.path.join(package_dir, t.file)
        if not os.path.exists(path):
            continue
        with tempfile.TemporaryDirectory() as tmp:
            copy = os.path.join(tmp, "copy")
            shutil.copy(path, copy)
            subprocess.run([plan.toolchains[t.toolchain].objcopy, "--strip-all", copy], check=True)
            rows.append((t.file, os.path.getsize(path), os.path.getsize(copy)))
    return rows


def slot_profile(exe, folder, keep):
    """From one import: the instructions spent inside our two slots, and the most expensive
    functions (exclusive) while they run."""
    total, _ = ic.callgrind(exe, ["-S", "-s", "-B", "-c", ic.MODULE_IMPORT], folder,
                            toggles=[CREATE_SLOT, EXEC_SLOT], keep=keep)
    out = subprocess.run(["callgrind_annotate", keep], capture_output=True, text=True).stdout
    rows = [re.sub(r"\S*/([^/ ]+:)", r"\1", line.split(" [")[0])
            for line in out.splitlines() if re.match(r"^\s*[\d,]+ \(", line)]
    return {"slots": total, "inside_slots": "\n".join(rows[:12])}


def measure_version(version, interpreter, init_py, ours, injector):
    exe, suffix = interpreter.executable, interpreter.suffix
    work = os.path.join(WORK, version)
    libs = candidates(version, interpreter.include_dirs, os.path.join(work, "libs"), ours)
    keep = lambda name: os.path.join(work, name + ".callgrind")
    while_staged = {
        "ours": lambda folder: dict(slot_profile(exe, folder, keep("ours-slots")),
                                    functions=ic.exclusive_by_function(exe, folder, keep("ours"))),
        "floor": lambda folder: {"functions": ic.exclusive_by_function(exe, folder, keep("floor"))},
        "lean": lambda folder: {"slots": ic.slot_cost(exe, folder, list(LEAN_SLOTS))},
    }
    costs, more = ic.import_costs(exe, suffix, init_py, libs, os.path.join(work, "stage"), while_staged)
    result = {"costs": costs, "more": more, "link_mismatch": check_same_link(libs)}
    if injector:
        fail_root = ic.stage(os.path.join(work, "fail"), exe, suffix, init_py, library=ours)
        # A preloaded library reaches the C API only where it is in a shared library.
        result["failures"] = failure_costs(interpreter.launcher or exe, fail_root, injector)
    return result


def own_work(costs, label):
    return costs[label] - costs["floor"]


def budget_ratio(costs, reference=REFERENCE):
    """Our own import work as a fraction of the reference's."""
    return own_work(costs, "ours") / own_work(costs, reference)


def print_import_tables(versions, results):
    print("Import cost: callgrind instructions of `python -S -s -B -c \"%s\"`" % ic.MODULE_IMPORT)
    print("minus `... -c \"%s\"` (PYTHONHASHSEED=0, nothing else set). Each library is" % ic.PACKAGE_IMPORT)
    print("measured in turn as %s/%s in the same folder holding only that file and" % (TEXTS["package"], SHORT_NAME))
    print("__init__.py; every figure came out the same in %d runs in a row (of at most %d).\n" % (ic.REPEATS, ic.MAX_RUNS))
    print("floor: empty multi-phase C module; floor+names: the same, made to bind every interpreter")
    print("name %s uses and to name the same libraries; binding = floor+names - floor.\n" % SHORT_NAME)
    print("| CPython | %s | floor | floor+names | pure Python | ours/floor | ours/pure"
          " | own work (ours-floor) | of it binding | own work without binding |" % SHORT_NAME)
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for v in versions:
        c = results[v]["costs"]
        ours, floor, bound, pure = c["ours"], c["floor"], c["floor+names"], c["pure"]
        print("| %s | %d | %d | %d | %d | %.2f | %.2f | %d | %d | %d |"
              % (v, ours, floor, bound, pure, ours / floor, ours / pure, ours - floor, bound - floor, ours - bound))

    print("\nOwn work (figure minus floor) of each module. lean: benchmarks/lean_module.c, the same")
    print("interpreter calls as our successful import and no failure reporting, built as an ordinary")
    print("extension (gcc -shared -fPIC -O2); lean+libpthread: also naming libpthread.so.0 and libc.so.6")
    print("as ours does; lean, our link: also with our deliverables' loader options (%s);" % " ".join(OUR_LOADER_OPTIONS))
    print("reference: lean+libpthread compiled with %s like ours, also binding every name of the version's"
          % " ".join(REFERENCE_OPTIONS))
    print("list; reference, our link: the reference with all our loader options. The budget: ours / reference")
    print("at most %.2f.\n" % BUDGET_RATIO)
    print("| CPython | lean | lean+libpthread | lean, our link | reference | reference, our link"
          " | %s | ours / reference | budget | ours / (reference, our link) |" % SHORT_NAME)
    print("|---|---:|---:|---:|---:|---:|---:|---:|---|---:|")
    for v in versions:
        c = results[v]["costs"]
        ratio = budget_ratio(c)
        print("| %s | %d | %d | %d | %d | %d | %d | %.3f | %s | %.3f |"
              % (v, own_work(c, "lean"), own_work(c, "lean+libpthread"), own_work(c, "lean, our link"),
                 own_work(c, REFERENCE), own_work(c, REFERENCE_OUR_LINK), own_work(c, "ours"), ratio,
                 "within" if ratio <= BUDGET_RATIO else "OVER", budget_ratio(c, REFERENCE_OUR_LINK)))

    print("\nWhere our own work goes, as differences between the modules above (they add up to ours - floor).")
    print("Slots: instructions inside the creation and execution slots and what they call (callgrind")
    print("--toggle-collect), which include neither loading the library nor binding its names.\n")
    print("| CPython | lean - floor | + naming libpthread | + our loader options"
          " | + names only our failure path uses, and our code | = ours - floor | slots, lean"
          " | slots, ours |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    for v in versions:
        c, m = results[v]["costs"], results[v]["more"]
        print("| %s | %d | %+d | %+d | %+d | %d | %d | %d |"
              % (v, c["lean"] - c["floor"], c["lean+libpthread"] - c["lean"],
                 c["lean, our link"] - c["lean+libpthread"], c["ours"] - c["lean, our link"],
                 c["ours"] - c["floor"], m["lean"]["slots"], m["ours"]["slots"]))
    for v in versions:
        if results[v]["link_mismatch"]:
            print("\nCPython %s: %s" % (v, results[v]["link_mismatch"]))


def print_failure_table(versions, results):
    print("\nFailure cost: the last failure point (storing __test__) failed by the fault injector,")
    print("per import after %d warm-up failures, from runs of %d and %d failures in one process."
          % (WARM_UP, WARM_UP + FEW, WARM_UP + MANY))
    print("Slot figures count only inside the creation/execution slots (callgrind --toggle-collect).\n")
    print("Allocations count requests to the interpreter's and the C library's allocators.\n")
    print("| CPython | failed import, whole | failed import, exec slot | successful import, both slots"
          " | allocations per failed import | of them by module code | by cache and name formatting"
          " | names formatted + code objects made |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    for v in versions:
        r = results[v]["failures"]
        print("| %s | %.0f | %.0f | %d | %.1f | %.1f | %.1f | %.1f |"
              % (v, r["fail_import"], r["fail_slot"], r["ok_slots"], r["fail_allocs"],
                 r["fail_module_allocs"], r["fail_cache_allocs"], r["fail_formats"]))


def print_over_budget(v, result):
    c, m = result["costs"], result["more"]
    ours, floor = m["ours"]["functions"], m["floor"]["functions"]
    diff = {k: ours.get(k, 0) - floor.get(k, 0) for k in set(ours) | set(floor)}
    linker = sum(n for (_, obj), n in diff.items() if obj == DYNAMIC_LINKER)
    print("\nCPython %s is over budget: ours / reference = %.3f; ours - floor = %d, of which %d in the dynamic"
          " linker (%s) and %d inside our two slots. Largest exclusive differences ours - floor, whole run"
          " (callgrind_annotate):\n" % (v, budget_ratio(c), c["ours"] - c["floor"], linker, DYNAMIC_LINKER,
                                        m["ours"]["slots"]))
    for (name, obj), n in sorted(diff.items(), key=lambda kv: -abs(kv[1]))[:12]:
        print("%8d  %s [%s]" % (n, name, obj))
    print("\nInside our two slots (exclusive):\n")
    print(m["ours"]["inside_slots"])


def main(argv):
    if len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    build_dir = os.path.abspath(argv[0])
    read_build(build_dir)
    package_dir = build.package_dir()
    ic.DEBUG_DIRS.append(build.debug_dir())
    init_py = os.path.join(package_dir, "__init__.py")
    injector = build.tool("fault_injector")
    if injector and not os.path.exists(injector):
        injector = None
    made = [d for d in build.deliverables("linux") if d.test_interpreter and os.path.exists(d.path)]
    found = {d.version: build.interpreter(d.test_interpreter) for d in made}
    versions = [d.version for d in made]
    with open(WORK + ".lock", "w") as lock:
        # One run at a time: the figures depend on the folder path, so it cannot vary.
        fcntl.flock(lock, fcntl.LOCK_EX)
        shutil.rmtree(WORK, ignore_errors=True)
        try:
            with concurrent.futures.ThreadPoolExecutor(len(versions) or 1) as pool:
                futures = {v: pool.submit(measure_version, v, found[v], init_py,
                                          os.path.join(package_dir, targets.deliverable_name(targets.target("linux", v))),
                                          injector)
                           for v in versions}
                results = {v: f.result() for v, f in futures.items()}
        finally:
            shutil.rmtree(WORK, ignore_errors=True)
    print_import_tables(versions, results)
    if injector:
        print_failure_table(versions, results)
    else:
        print("\nFailure cost: skipped, no fault injector (libqorvix_fault.so) in %s" % build_dir)
    print("\nSizes (bytes):\n")
    print("| deliverable | as shipped | stripped |")
    print("|---|---:|---:|")
    for name, shipped, stripped in sizes(package_dir):
        print("| %s | %d | %d |" % (name, shipped, stripped))
    over = [v for v in versions if budget_ratio(results[v]["costs"]) > BUDGET_RATIO]
    for v in over:
        print_over_budget(v, results[v])
    return 1 if over else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
