#!/usr/bin/python3
"""The mutagen peer: reads the item list of every file with mutagen's MP4 reader in one process
and prints each tag as `key=value`. A directory argument is walked for the same extensions
kelmo takes, in sorted order.

usage: mutagen-reader.py FILE|DIR...
"""
import os
import sys

from mutagen.mp4 import MP4

EXTENSIONS = {".mov", ".qt", ".mp4", ".m4a", ".m4v", ".m4b", ".m4p", ".3gp", ".3g2", ".mj2",
              ".f4v"}


def collect(argument):
    if not os.path.isdir(argument):
        return [argument]
    found = []
    for root, _, names in os.walk(argument):
        found += [os.path.join(root, n) for n in names
                  if os.path.splitext(n)[1].lower() in EXTENSIONS]
    return sorted(found)


def main():
    out = []
    failed = 0
    for argument in sys.argv[1:]:
        for path in collect(argument):
            try:
                tags = MP4(path).tags or {}
            except Exception as error:  # a peer that cannot read a file goes on
                print(f"mutagen-reader: {path}: {error}", file=sys.stderr)
                failed += 1
                continue
            out.append(path)
            for key, values in tags.items():
                for value in values if isinstance(values, list) else [values]:
                    out.append(f"  {key}={value}")
    sys.stdout.write("\n".join(out) + "\n")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
