#!/usr/bin/env python3
"""Prints the title and the creation date of each file given, through the kelmo package.

    python3 title_and_date.py [--library path/to/libkelmo.so.1] FILE...
"""
import datetime
import sys

import kelmo


def main(argv):
    if len(argv) > 2 and argv[1] == "--library":
        kelmo.load_library(argv[2])
        argv = argv[2:]
    status = 0
    for document in kelmo.read_many(argv[1:]):
        if not document:
            print(f"{document.file}: {document.error}", file=sys.stderr)
            status = 1
            continue
        title = document.find("title") or "(no title)"
        date = next((p.value for p in document.properties
                     if isinstance(p.value, datetime.datetime)), None)
        line = f"{document.file}: {title}"
        if date is not None:
            line += date.strftime(", created %Y-%m-%d %H:%M:%S UTC")
        print(line)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
