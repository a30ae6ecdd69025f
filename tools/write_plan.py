#!/usr/bin/python3
"""Makes the build's plan at configure time and writes it as JSON (qorvix_plan.json in the
build folder): one record per target of targets/targets.tsv and one per interpreter found,
with the choice of each version's interpreter. CMake passes the settings it resolved:

  write_plan.py --output FILE --binary-dir DIR [--interpreter-root DIR] [--foreign-root DIR]...
                [--python ENTRY]... [--only-target ID]... [--debug-python EXE]... ...

A setting that cannot be planned for (a wrong named interpreter, an unknown target id) or a
bad table row stops it with the reason, and it writes nothing; CMake stops with that text.
Warnings and notes go to the standard output, one per line: "warning<TAB>text" or
"note<TAB>text".
"""

import argparse
import os
import sys

from qorvix_tools.plan import planner
from qorvix_tools.plan.discovery import PlanError


def settings(args):
    return {
        "binary_dir": os.path.abspath(args.binary_dir), "interpreter_root": args.interpreter_root,
        "interpreter_root_why_not": args.interpreter_root_why_not, "foreign_roots": args.foreign_root,
        "pythons": args.python, "pythons_from": args.pythons_from, "only_targets": args.only_target,
        "only_targets_from": args.only_targets_from, "require_all_targets": args.require_all_targets,
        "debug_pythons": args.debug_python, "ignored_folders": args.ignore_folder,
        "host_compilers": (args.host_c_compiler, args.host_cxx_compiler, args.host_objcopy),
        "given_tools": planner.given_tools(args.tool),
    }


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--output", required=True, help="the plan file to write")
    parser.add_argument("--binary-dir", required=True, help="the build folder")
    parser.add_argument("--interpreter-root", help="the folder of the x86-64 interpreter root")
    parser.add_argument("--interpreter-root-why-not", help="why there is no x86-64 interpreter root")
    parser.add_argument("--foreign-root", action="append", default=[], help="another architecture's root (repeatable)")
    parser.add_argument("--python", action="append", default=[], help="an entry of QORVIX_PYTHONS (repeatable)")
    parser.add_argument("--pythons-from", default=planner.DEFAULTS["pythons_from"], help="where the entries come from")
    parser.add_argument("--only-target", action="append", default=[], help="a target wanted (repeatable)")
    parser.add_argument("--only-targets-from", default=planner.DEFAULTS["only_targets_from"])
    parser.add_argument("--require-all-targets", action="store_true")
    parser.add_argument("--debug-python", action="append", default=[], help="a debug interpreter (repeatable)")
    parser.add_argument("--ignore-folder", action="append", default=[], help="a folder programs are not looked up in")
    parser.add_argument("--host-c-compiler")
    parser.add_argument("--host-cxx-compiler")
    parser.add_argument("--host-objcopy")
    parser.add_argument("--tool", action="append", default=[],
                        help="NAME.FIELD=PATH: a tool of the toolchain record NAME given by path (repeatable)")
    args = parser.parse_args(argv)
    try:
        plan = planner.make_plan(settings(args), warn=lambda text: print("warning\t" + text),
                                 note=lambda text: print("note\t" + text))
    except (PlanError, ValueError, KeyError, OSError) as e:
        print(e.args[0] if isinstance(e, KeyError) else e, file=sys.stderr)
        return 1
    planner.write(plan, args.output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
