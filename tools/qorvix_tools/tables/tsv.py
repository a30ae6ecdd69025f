"""The one reader of the project's tab-separated tables: a line starting with '#' is a
comment, an empty line is skipped. Runs inside the interpreters under test too, so it
needs nothing but the standard library."""


def rows(path, columns=None):
    """Yields (line number, fields) for every row of the table at path; with columns (a
    number, or a tuple of the numbers allowed), a row of another width is an error naming
    the file and line."""
    allowed = columns if isinstance(columns, tuple) else (columns,)
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            fields = line.split("\t")
            if columns is not None and len(fields) not in allowed:
                raise ValueError("%s:%d: %d fields, expected %s"
                                 % (path, number, len(fields), " or ".join(str(c) for c in allowed)))
            yield number, fields
