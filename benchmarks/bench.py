#!/usr/bin/python3
"""Import cost, failure cost and sizes of the deliverables, as callgrind instruction counts.

Usage: bench.py BUILD_DIR   (a configured and built build folder; see run.sh)
"""

import concurrent.futures
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tools"))
from qorvix_tools import tables  # noqa: E402

# The module's own work on a successful import may cost at most this many instructions.
BUDGETS = {"3.7": 45500, "3.8": 43800, "3.9": 42100, "3.10": 39500, "3.11": 37200, "3.12": 48900}
EXEC_SLOT = "__pyx_pymod_exec_test_qorvix*"
CREATE_SLOT = "__pyx_pymod_create*"
# The last failure point: storing __test__ in the module dictionary.
LATE_FAULT = "PyDict_SetItem:1:-1"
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


def interpreters(build_dir):
    found = {}
    with open(os.path.join(build_dir, "qorvix_interpreters.tsv")) as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                version, exe, include, suffix = line.rstrip("\n").split("\t")
                found[version] = (exe, include, suffix)
    return found


def cache_value(build_dir, name):
    with open(os.path.join(build_dir, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    raise KeyError(name)


def stage(work, version, exe, include, suffix, package_dir):
    """A package folder with our module, the floor module and the pure-Python module."""
    root = os.path.join(work, version)
    package = os.path.join(root, "qorvix_nelt")
    os.makedirs(package)
    shutil.copy(os.path.join(package_dir, "__init__.py"), package)
    ours = tables.deliverable_name(tables.target("linux", version))
    shutil.copy(os.path.join(package_dir, ours), package)
    subprocess.run(["gcc", "-shared", "-fPIC", "-O2", "-I", include, "-o",
                    os.path.join(package, "floor_module" + suffix), os.path.join(HERE, "floor_module.c")],
                   check=True)
    # floor_bound: the floor plus a reference to every interpreter name our module uses, so the
    # dynamic linker binds the same names (CPython loads extensions with RTLD_NOW) and links
    # the same libraries.
    names = os.path.join(root, "bound_names.c")
    with open(names, "w") as f:
        symbols = tables.interpreter_names(version)
        f.write("".join("extern char %s;\n" % n for n in symbols))
        f.write("__attribute__((used, visibility(\"hidden\"))) void *const qorvix_bound_names[] = {\n")
        f.write("".join("    &%s,\n" % n for n in symbols) + "};\n")
    subprocess.run(["gcc", "-shared", "-fPIC", "-O2", "-I", include, "-DFLOOR_NAME=floor_bound", "-o",
                    os.path.join(package, "floor_bound" + suffix), os.path.join(HERE, "floor_module.c"),
                    names, "-Wl,--no-as-needed", "-l:libpthread.so.0"], check=True)
    with open(os.path.join(package, "pure_module.py"), "w") as f:
        f.write("__test__ = {}\n")
    # Cached bytecode, as an installed package has it; -B below only stops writing it.
    subprocess.run([exe, "-m", "compileall", "-q", package], check=True)
    return root


def callgrind(exe, args, cwd, env=None, toggles=(), keep=None):
    """Total instructions of one run; with toggles, only inside those functions."""
    out = keep or tempfile.mktemp(prefix="callgrind.", dir=cwd)
    cmd = ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, "--compress-strings=no",
           "--compress-pos=no"]
    cmd += ["--toggle-collect=" + t for t in toggles]
    run_env = {"PYTHONHASHSEED": "0"}
    run_env.update(env or {})
    proc = subprocess.run(cmd + [exe] + args, cwd=cwd, env=run_env, capture_output=True, text=True)
    if proc.returncode != 0:
        raise RuntimeError("%s %s failed:\n%s" % (exe, args, proc.stderr[-2000:]))
    with open(out) as f:
        text = f.read()
    if not keep:
        os.remove(out)
    total = int(re.search(r"^(?:summary|totals): (\d+)", text, re.M).group(1))
    return total, text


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


def import_costs(version, exe, root):
    runs = {
        "package": "import qorvix_nelt",
        "ours": "import qorvix_nelt.test_qorvix",
        "floor": "import qorvix_nelt.floor_module",
        "bound": "import qorvix_nelt.floor_bound",
        "pure": "import qorvix_nelt.pure_module",
    }
    return {k: callgrind(exe, ["-S", "-s", "-B", "-c", code], root)[0] for k, code in runs.items()}


def failure_costs(version, exe, root, injector):
    # Next to the package, as the script's folder is the first entry of sys.path.
    loop = shutil.copy(os.path.join(HERE, "failure_loop.py"), root)
    armed = {"LD_PRELOAD": injector, "QORVIX_FAULT": LATE_FAULT}
    args = lambda mode, n: ["-S", "-s", "-B", loop, mode, str(n)]
    result = {}
    few_total, _ = callgrind(exe, args("fail", WARM_UP + FEW), root, armed)
    many_total, _ = callgrind(exe, args("fail", WARM_UP + MANY), root, armed)
    result["fail_import"] = (many_total - few_total) / (MANY - FEW)
    few_slot, few_text = callgrind(exe, args("fail", WARM_UP + FEW), root, armed, [EXEC_SLOT])
    many_slot, many_text = callgrind(exe, args("fail", WARM_UP + MANY), root, armed, [EXEC_SLOT])
    result["fail_slot"] = (many_slot - few_slot) / (MANY - FEW)
    few_edges, many_edges = calls(few_text), calls(many_text)
    few_alloc, many_alloc = allocation_counts(few_edges), allocation_counts(many_edges)
    result["fail_allocs"] = (many_alloc[0] - few_alloc[0]) / (MANY - FEW)
    result["fail_module_allocs"] = (many_alloc[1] - few_alloc[1]) / (MANY - FEW)
    result["fail_cache_allocs"] = (many_alloc[2] - few_alloc[2]) / (MANY - FEW)
    names = {"PyUnicode_FromFormat", "PyCode_NewEmpty"}
    result["fail_formats"] = (calls_to(many_edges, names) - calls_to(few_edges, names)) / (MANY - FEW)
    result["ok_slots"] = callgrind(exe, args("succeed", 1), root, None, [CREATE_SLOT, EXEC_SLOT])[0]
    return result


def sizes(package_dir):
    rows = []
    for t in tables.targets():
        path = os.path.join(package_dir, tables.deliverable_name(t))
        if not os.path.exists(path):
            continue
        strip = "strip" if t.platform == "linux" else "x86_64-w64-mingw32-strip"
        with tempfile.TemporaryDirectory() as tmp:
            copy = os.path.join(tmp, "copy")
            shutil.copy(path, copy)
            subprocess.run([strip, "--strip-all", copy], check=True)
            rows.append((tables.deliverable_name(t), os.path.getsize(path), os.path.getsize(copy)))
    return rows


def where_it_goes(exe, root, version):
    """The most expensive functions, exclusive, while the two slots run."""
    keep = os.path.join(root, "over-budget.callgrind")
    callgrind(exe, ["-S", "-s", "-B", "-c", "import qorvix_nelt.test_qorvix"], root,
              toggles=[CREATE_SLOT, EXEC_SLOT], keep=keep)
    out = subprocess.run(["callgrind_annotate", keep], capture_output=True, text=True).stdout
    rows = [re.sub(r"\S*/([^/ ]+:)", r"\1", line.split(" [")[0])
            for line in out.splitlines() if re.match(r"^\s*[\d,]+ \(", line)]
    return "\n".join(rows[:16])


def main(argv):
    if len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    build_dir = os.path.abspath(argv[0])
    package_dir = os.path.join(cache_value(build_dir, "QORVIX_OUTPUT_ROOT"), "qorvix_nelt")
    injectors = glob.glob(os.path.join(build_dir, "**", "libqorvix_fault.so"), recursive=True)
    found = interpreters(build_dir)
    versions = [t.version for t in tables.targets("linux")
                if t.version in found and os.path.exists(os.path.join(package_dir, tables.deliverable_name(t)))]
    work = tempfile.mkdtemp(prefix="qorvix-bench-")
    try:
        roots = {v: stage(work, v, *found[v], package_dir) for v in versions}
        with concurrent.futures.ThreadPoolExecutor(os.cpu_count()) as pool:
            imports = {v: pool.submit(import_costs, v, found[v][0], roots[v]) for v in versions}
            failures = {v: pool.submit(failure_costs, v, found[v][0], roots[v], injectors[0])
                        for v in versions} if injectors else {}
            imports = {v: f.result() for v, f in imports.items()}
            failures = {v: f.result() for v, f in failures.items()}

        print("Import cost: callgrind instructions of `python -S -s -B -c \"import qorvix_nelt.X\"`")
        print("minus the same run importing only the package (PYTHONHASHSEED=0, nothing else set).\n")
        print("floor: empty multi-phase C module; floor+names: the same, made to bind every interpreter")
        print("name test_qorvix uses and to link the same libraries; binding = floor+names - floor.\n")
        print("| CPython | test_qorvix | floor | floor+names | pure Python | ours/floor | ours/pure | own work (ours-floor) | budget | | of it binding | own work without binding |")
        print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---|---:|---:|")
        over = []
        for v in versions:
            c = imports[v]
            ours, floor, bound, pure = (c[k] - c["package"] for k in ("ours", "floor", "bound", "pure"))
            own = ours - floor
            verdict = "within" if own <= BUDGETS[v] else "OVER"
            if own > BUDGETS[v]:
                over.append(v)
            print("| %s | %d | %d | %d | %d | %.2f | %.2f | %d | %d | %s | %d | %d |"
                  % (v, ours, floor, bound, pure, ours / floor, ours / pure, own, BUDGETS[v], verdict,
                     bound - floor, ours - bound))
        if failures:
            print("\nFailure cost: the last failure point (storing __test__) failed by the fault injector,")
            print("per import after %d warm-up failures, from runs of %d and %d failures in one process."
                  % (WARM_UP, WARM_UP + FEW, WARM_UP + MANY))
            print("Slot figures count only inside the creation/execution slots (callgrind --toggle-collect).\n")
            print("Allocations count requests to the interpreter's and the C library's allocators.\n")
            print("| CPython | failed import, whole | failed import, exec slot | successful import, both slots | allocations per failed import | of them by module code | by cache and name formatting | names formatted + code objects made |")
            print("|---|---:|---:|---:|---:|---:|---:|---:|")
            for v in versions:
                r = failures[v]
                print("| %s | %.0f | %.0f | %d | %.1f | %.1f | %.1f | %.1f |"
                      % (v, r["fail_import"], r["fail_slot"], r["ok_slots"], r["fail_allocs"],
                         r["fail_module_allocs"], r["fail_cache_allocs"], r["fail_formats"]))
        else:
            print("\nFailure cost: skipped, no fault injector (libqorvix_fault.so) in %s" % build_dir)
        print("\nSizes (bytes):\n")
        print("| deliverable | as shipped | stripped |")
        print("|---|---:|---:|")
        for name, shipped, stripped in sizes(package_dir):
            print("| %s | %d | %d |" % (name, shipped, stripped))
        for v in over:
            print("\nCPython %s is over budget. Binding the interpreter names at load costs %d of the"
                  " %d; inside the two slots (exclusive, callgrind_annotate):\n"
                  % (v, imports[v]["bound"] - imports[v]["floor"], imports[v]["ours"] - imports[v]["floor"]))
            print(where_it_goes(found[v][0], roots[v], v))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
