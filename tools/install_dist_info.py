#!/usr/bin/python3
"""Writes the .dist-info of an installed wheel's files, as a wheel installer does, so that
pip and importlib.metadata see the package that `cmake --install` put into site-packages.

  install_dist_info.py --wheel WHEEL --site-packages DIR

The wheel's METADATA and WHEEL are copied, INSTALLER names this installer, and RECORD lists
every file with the hash and size it has there. A file that differs from the wheel's is an
error: then the installed tree is not the distribution the wheel describes."""

import argparse
import base64
import csv
import hashlib
import io
import os
import sys
import zipfile

from qorvix_tools.packaging import metadata

INSTALLER = "cmake --install\n"


def digest(data):
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode("ascii")


def install(wheel, site):
    with zipfile.ZipFile(wheel) as z:
        names = [n for n in z.namelist() if not n.endswith("/")]
        dist_info = next(n.split("/")[0] for n in names if n.split("/")[0].endswith(".dist-info"))
        folder = os.path.join(site, dist_info)
        os.makedirs(folder, exist_ok=True)
        rows = []
        for name in names:
            if name == dist_info + "/RECORD":
                continue
            data = z.read(name)
            path = os.path.join(site, name)
            if name.startswith(dist_info + "/"):
                with open(path, "wb") as f:
                    f.write(data)
            else:
                with open(path, "rb") as f:
                    if f.read() != data:
                        raise SystemExit("install_dist_info: %s is not the file of %s" % (path, wheel))
            rows.append((name, digest(data), str(len(data))))
    with open(os.path.join(folder, "INSTALLER"), "w", encoding="utf-8") as f:
        f.write(INSTALLER)
    rows.append((dist_info + "/INSTALLER", digest(INSTALLER.encode("utf-8")), str(len(INSTALLER))))
    rows.append((dist_info + "/RECORD", "", ""))
    text = io.StringIO()
    csv.writer(text, lineterminator="\n").writerows(rows)
    with open(os.path.join(folder, "RECORD"), "w", encoding="utf-8") as f:
        f.write(text.getvalue())
    return folder


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--wheel", required=True)
    parser.add_argument("--site-packages", required=True)
    args = parser.parse_args(argv)
    folder = install(args.wheel, args.site_packages)
    print("-- Installing: %s (%s %s)" % (folder, metadata.DIST_NAME, metadata.project_version()))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
