"""A wheel's RECORD, written and checked here: one row per member with its SHA-256 (urlsafe
base64, unpadded) and size, RECORD's own row last with neither."""

import base64
import csv
import hashlib
import io


def record_hash(data):
    digest = hashlib.sha256(data).digest()
    return "sha256=" + base64.urlsafe_b64encode(digest).rstrip(b"=").decode("ascii")


def record_text(members, record_name):
    """RECORD of [(archive name, contents)], in their order."""
    out = io.StringIO()
    writer = csv.writer(out, delimiter=",", quotechar='"', lineterminator="\n")
    writer.writerows((name, record_hash(data), len(data)) for name, data in members)
    writer.writerow((record_name, "", ""))
    return out.getvalue()


def record_faults(contents, record_name):
    """How RECORD in contents ({member name: bytes}) fails to list exactly the members."""
    faults = []
    try:
        rows = list(csv.reader(io.StringIO(contents[record_name].decode("utf-8"))))
    except (UnicodeDecodeError, csv.Error) as e:
        return ["%s cannot be read (%s)" % (record_name, e)]
    listed = {}
    for row in rows:
        if len(row) != 3:
            faults.append("%s has a malformed row %r" % (record_name, row))
            continue
        if row[0] in listed:
            faults.append("%s lists %s twice" % (record_name, row[0]))
        listed[row[0]] = row
    for name, data in sorted(contents.items()):
        row = listed.pop(name, None)
        if row is None:
            faults.append("%s does not list %s" % (record_name, name))
        elif name == record_name:
            if row[1:] != ["", ""]:
                faults.append("%s gives a hash or size for itself" % record_name)
        elif row[1] != record_hash(data):
            faults.append("%s: hash in RECORD does not match the contents (%s, file has %s)"
                          % (name, row[1], record_hash(data)))
        elif row[2] != str(len(data)):
            faults.append("%s: size in RECORD is %s, file has %d bytes" % (name, row[2], len(data)))
    for name in sorted(listed):
        faults.append("%s lists %s, which the wheel does not hold" % (record_name, name))
    return faults
