#!/usr/bin/python3
"""Packs deliverables into wheels.

  make_wheels.py epoch --output FILE         writes the entry time of the members, if it changed
  make_wheels.py build --plan PLAN --package-dir D --dist-dir X [--depfile FILE] TARGET_ID...

A target's facts are those of its record in the build's plan (PLAN, qorvix_plan.json). With
--depfile it also writes what the build step read (its modules and tables), as the rule the
build tool runs it again by.
"""

import argparse
import os
import shutil
import sys
import tempfile

from qorvix_tools import third_party
from qorvix_tools.packaging import step_inputs

step_inputs.record()  # before the imports: some tables are read as their readers are imported
third_party.require(__file__, ("elftools", "pefile", "packaging"))

from qorvix_tools.packaging import atomic, metadata  # noqa: E402 (after the check of what it needs)
from qorvix_tools.plan import records  # noqa: E402
from qorvix_tools.tables import targets  # noqa: E402
from qorvix_tools.archives import wheel_check, wheel_pack  # noqa: E402


def _target(plan, target_id):
    """The target's row as its plan record holds it."""
    return targets.Target(**records.target(plan, target_id).row)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    stamp = sub.add_parser("epoch")
    stamp.add_argument("--output", required=True)
    build = sub.add_parser("build")
    build.add_argument("--plan", required=True, help="the build's plan, qorvix_plan.json")
    build.add_argument("--package-dir", required=True)
    build.add_argument("--dist-dir", required=True)
    build.add_argument("--depfile", help="where to write the depfile of the wheels' step")
    build.add_argument("target_ids", nargs="+", metavar="TARGET_ID", help="e.g. linux-3.7")
    args = parser.parse_args(argv)

    version = metadata.project_version()
    try:
        epoch = metadata.source_date_epoch()
    except metadata.BadSourceDate as e:
        print("make_wheels: %s" % e, file=sys.stderr)
        return 1
    if args.command == "epoch":
        # Rewritten only on a change, so that the wheels depending on it are repacked only then.
        atomic.write_if_changed(args.output, ("%d\n" % epoch).encode("ascii"))
        return 0
    status = 0
    plan = records.load(args.plan)
    for target_id in args.target_ids:
        if not _pack(_target(plan, target_id), args.package_dir, args.dist_dir, version, epoch):
            status = 1
    if args.depfile:
        wheels = [os.path.join(args.dist_dir, metadata.wheel_name(_target(plan, i), version)) for i in args.target_ids]
        step_inputs.write_depfile(args.depfile, wheels, leave_out=[args.dist_dir])
    return status


def _pack(t, package_dir, dist_dir, version, epoch):
    """Packs and checks the wheel of t in a folder of its own beside dist_dir's, and renames it
    into dist_dir only once it is sound, so that dist_dir never holds an unchecked one; a wheel
    that is refused or fails its check leaves none of its name there. Returns whether it passed."""
    target = os.path.join(dist_dir, metadata.wheel_name(t, version))
    os.makedirs(dist_dir, exist_ok=True)
    staging = tempfile.mkdtemp(prefix=".packing-", dir=dist_dir)
    try:
        try:
            path = wheel_pack.build_wheel(t, package_dir, staging, version, epoch)
        except wheel_pack.Refused as e:
            faults = [str(e)]
        else:
            # Read back what was written: the check of the archive as a user would get it,
            # named as it would be in dist_dir.
            faults = [f.replace(path, target, 1) for f in wheel_check.check_wheel(path, package_dir)]
        if faults:
            if os.path.lexists(target):
                os.remove(target)
            print("make_wheels: %s" % "\n  ".join(faults), file=sys.stderr)
            return False
        os.replace(path, target)
        return True
    finally:
        shutil.rmtree(staging, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
