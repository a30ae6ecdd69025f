"""Import cost of one library standing in for qorvix_nelt.test_qorvix, as callgrind instructions.

Every candidate (our deliverable, the floor, the lean reference, ...) is measured in a
folder of its own that holds exactly the same files under the same names: the package's
__init__.py with its cached bytecode and one file named test_qorvix<suffix>. The path
finder lists and caches the package folder, and the folder names end up in strings the
interpreter hashes and copies, so a different listing or path length would shift the
figures by more than the differences being measured. Folder names have the same length
for every candidate, and each figure is measured more than once and must come out the same.
"""

import os
import re
import shutil
import subprocess
import tempfile

from qorvix_tools.tables import contract

HERE = os.path.dirname(os.path.abspath(__file__))
ENVIRONMENT = {"PYTHONHASHSEED": "0"}
PACKAGE_IMPORT = "import " + contract.texts()["package"]
MODULE_IMPORT = "import " + contract.texts()["module_full_name"]
REPEATS = 2
MAX_RUNS = 6
# The shipped libraries name their functions only in their debug files. valgrind finds one
# by the name the library's .gnu_debuglink gives, under <DEBUG_ROOT>/<the library's folder>,
# so stage() mirrors it there from the first of DEBUG_DIRS (set by the caller) that has it.
DEBUG_DIRS = []
DEBUG_ROOT = os.path.join(tempfile.gettempdir(), "qorvix-bench-debug")


class NotRepeatable(RuntimeError):
    pass


def compile_library(include_dirs, output, sources, extra=()):
    """An ordinary extension build: gcc -shared -fPIC -O2 with the default libraries."""
    subprocess.run(["gcc", "-shared", "-fPIC", "-O2"] + ["-I" + d for d in include_dirs] + ["-o", output]
                   + list(sources) + list(extra), check=True)
    return output


def stage(folder, exe, suffix, init_py, library=None, source=None):
    """folder/qorvix_nelt/ with __init__.py and either the library or a Python source,
    both named test_qorvix; bytecode cached as an installed package has it."""
    texts = contract.texts()
    package = os.path.join(folder, texts["package"])
    os.makedirs(package)
    shutil.copy2(init_py, os.path.join(package, "__init__.py"))
    if library is not None:
        shutil.copy(library, os.path.join(package, texts["module_short_name"] + suffix))
        _mirror_debug_file(library, package, texts["module_short_name"] + suffix)
    else:
        with open(os.path.join(package, texts["module_short_name"] + ".py"), "w") as f:
            f.write(source)
    # -B below only stops writing bytecode; reading the cached file is the normal case.
    # -B: the compiler's own imports write nothing into the interpreter's library.
    subprocess.run([exe, "-B", "-m", "compileall", "-q", package], check=True)
    return folder


def _mirror_debug_file(library, package, name):
    for folder in DEBUG_DIRS:
        found = os.path.join(folder, os.path.basename(library) + ".debug")
        if os.path.exists(found):
            mirror = os.path.join(DEBUG_ROOT, os.path.abspath(package).lstrip("/"))
            os.makedirs(mirror, exist_ok=True)
            shutil.copy(found, os.path.join(mirror, name + ".debug"))
            return


def callgrind(exe, args, cwd, env=None, toggles=(), keep=None):
    """(total instructions, callgrind file text) of one run; with toggles, only inside those functions.
    The output file goes outside cwd so the folder the interpreter lists never changes."""
    out = keep or tempfile.mktemp(prefix="callgrind.")
    cmd = ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, "--compress-strings=no",
           "--compress-pos=no", "--extra-debuginfo-path=" + DEBUG_ROOT]
    cmd += ["--toggle-collect=" + t for t in toggles]
    run_env = dict(ENVIRONMENT)
    run_env.update(env or {})
    proc = subprocess.run(cmd + [exe] + args, cwd=cwd, env=run_env, capture_output=True, text=True)
    if proc.returncode != 0:
        raise RuntimeError("%s %s failed in %s:\n%s" % (exe, args, cwd, proc.stderr[-2000:]))
    with open(out) as f:
        text = f.read()
    if not keep:
        os.remove(out)
    total = int(re.search(r"^(?:summary|totals): (\d+)", text, re.M).group(1))
    return total, text


def total_of(exe, code, cwd):
    """Instructions of `exe -S -s -B -c code`: the figure that REPEATS runs in a row give.
    Debian testing's interpreters now and then differ by a few instructions from one run
    to the next, so up to MAX_RUNS runs are made; NotRepeatable if no figure repeats."""
    figures = []
    while len(figures) < MAX_RUNS:
        figures.append(callgrind(exe, ["-S", "-s", "-B", "-c", code], cwd)[0])
        if len(figures) >= REPEATS and len(set(figures[-REPEATS:])) == 1:
            return figures[-1]
    raise NotRepeatable("%s -c %r in %s gave %s" % (exe, code, cwd, figures))


def import_cost(exe, folder):
    """The module import minus the package import, both in the candidate's own folder."""
    return total_of(exe, MODULE_IMPORT, folder) - total_of(exe, PACKAGE_IMPORT, folder)


class PythonSource(str):
    """A candidate given as the text of test_qorvix.py rather than as a library path."""


def import_costs(exe, suffix, init_py, candidates, folder, while_staged=None):
    """{label: import cost} for candidates {label: library path or PythonSource}, each
    staged in turn at the same folder path, so every one sees the same path strings.
    while_staged {label: fn(folder)} runs more measurements of a candidate while it is
    staged; their results come back as the second item."""
    costs, more = {}, {}
    for label, what in candidates.items():
        shutil.rmtree(folder, ignore_errors=True)
        if isinstance(what, PythonSource):
            stage(folder, exe, suffix, init_py, source=what)
        else:
            stage(folder, exe, suffix, init_py, library=what)
        costs[label] = import_cost(exe, folder)
        if while_staged and label in while_staged:
            more[label] = while_staged[label](folder)
    shutil.rmtree(folder, ignore_errors=True)
    return costs, more


def slot_cost(exe, folder, toggles):
    """Instructions spent inside the given functions (and what they call) during one import."""
    return callgrind(exe, ["-S", "-s", "-B", "-c", MODULE_IMPORT], folder, toggles=toggles)[0]


ANNOTATED_LINE = re.compile(r"^\s*([\d,]+) \([^)]*\)\s+[^:]*:(.*) \[(.*)\]$")


def exclusive_by_function(exe, folder, keep):
    """{(function, object file): exclusive instructions} of one module import, whole run."""
    callgrind(exe, ["-S", "-s", "-B", "-c", MODULE_IMPORT], folder, keep=keep)
    out = subprocess.run(["callgrind_annotate", "--threshold=100", keep], capture_output=True, text=True,
                         check=True).stdout
    found = {}
    for line in out.splitlines():
        m = ANNOTATED_LINE.match(line)
        if m:
            key = (m.group(2).strip(), os.path.basename(m.group(3)))
            found[key] = found.get(key, 0) + int(m.group(1).replace(",", ""))
    return found
