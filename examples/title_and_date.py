#!/usr/bin/env python3
"""Prints the title and the creation date of each file given, through kelmo's C interface.

    python3 title_and_date.py [--library path/to/libkelmo.so.1] FILE...
"""
import ctypes
import ctypes.util
import datetime
import sys

KELMO_OK, KELMO_DATE = 0, 1


class Property(ctypes.Structure):
    """struct kelmo_property of kelmo/kelmo_c.h."""
    _fields_ = [
        ("id", ctypes.c_uint32),
        ("key", ctypes.c_char_p),
        ("label", ctypes.c_char_p),
        ("type", ctypes.c_int),
        ("text", ctypes.POINTER(ctypes.c_char)),
        ("text_size", ctypes.c_size_t),
        ("integer", ctypes.c_uint64),
        ("days", ctypes.c_double),
        ("base_julian_day", ctypes.c_uint32),
        ("has_time", ctypes.c_int),
        ("unix_seconds", ctypes.c_int64),
        ("continues", ctypes.c_int),
    ]


def load(path):
    library = ctypes.CDLL(path or ctypes.util.find_library("kelmo") or "libkelmo.so.1")
    library.kelmo_open.restype = ctypes.c_void_p
    library.kelmo_open.argtypes = [ctypes.c_char_p, ctypes.c_void_p]
    library.kelmo_read.argtypes = [ctypes.c_void_p]
    library.kelmo_next_property.restype = ctypes.POINTER(Property)
    library.kelmo_next_property.argtypes = [ctypes.c_void_p]
    library.kelmo_error_message.restype = ctypes.c_char_p
    library.kelmo_error_message.argtypes = [ctypes.c_void_p]
    library.kelmo_close.argtypes = [ctypes.c_void_p]
    return library


def properties(library, path):
    """The file's properties as (key, value) pairs in order, or raises OSError with the reason."""
    document = library.kelmo_open(path.encode(), None)
    if not document:
        raise MemoryError
    try:
        if library.kelmo_read(document) != KELMO_OK:
            raise OSError(library.kelmo_error_message(document).decode())
        found = []
        while True:
            pointer = library.kelmo_next_property(document)
            if not pointer:
                return found
            p = pointer.contents
            if p.type == KELMO_DATE:
                value = (datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc) +
                         datetime.timedelta(seconds=p.unix_seconds)) if p.has_time else None
            else:
                value = ctypes.string_at(p.text, p.text_size).decode()
            found.append((p.key.decode(), value))
    finally:
        library.kelmo_close(document)


def main(argv):
    library_path = None
    if len(argv) > 1 and argv[1] == "--library":
        library_path, argv = argv[2], argv[2:]
    library, status = load(library_path), 0
    for path in argv[1:]:
        try:
            found = properties(library, path)
        except OSError as error:
            print(f"{path}: {error}", file=sys.stderr)
            status = 1
            continue
        title = next((v for k, v in found if k == "title"), "(no title)")
        date = next((v for k, v in found if isinstance(v, datetime.datetime)), None)
        line = f"{path}: {title}"
        if date is not None:
            line += date.strftime(", created %Y-%m-%d %H:%M:%S UTC")
        print(line)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
