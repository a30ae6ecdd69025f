"""What the bounds checks of both formats (elf_bounds, pe_bounds) say of a file range or a
table of headers that ends past the end of the file, and how they refuse a damaged file."""

from .bounded_read import Unreadable


def range_fault(where, start_field, start, length_field, length, size):
    """[the fault] of the range of length bytes at file offset start, each named by its field,
    when it ends past size bytes; [] when it fits."""
    if start + length <= size:
        return []
    return ["%s: %s 0x%x + %s 0x%x ends past the end of the file (%d bytes)"
            % (where, start_field, start, length_field, length, size)]


def table_fault(count_field, count, table, start, entry_size, size):
    """[the fault] of count entries of entry_size bytes at file offset start ("the <table>
    0x..."), when they end past size bytes; [] when they fit."""
    end = start + count * entry_size
    if end <= size:
        return []
    return ["%s %d: the %s 0x%x would end at byte %d, past the end of the file (%d bytes)"
            % (count_field, count, table, start, end, size)]


def refuse(kind, found):
    """Raises Unreadable naming every fault found in a file's headers of kind ("ELF", "PE")."""
    if found:
        raise Unreadable("damaged %s headers: %s" % (kind, "; ".join(found)))
