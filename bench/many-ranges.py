#!/usr/bin/python3
"""The floor's ranges for the 20 000 links of bench/run.sh: each link COPY-NAME reads as the
small file NAME that it links to.

usage: many-ranges.py RANGES-OF-SMALL LINKS-DIRECTORY >RANGES-OF-LINKS
"""
import os
import sys


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    ranges = {}
    with open(sys.argv[1]) as lines:
        for line in lines:
            path, _, spans = line.rstrip("\n").partition("\t")
            ranges[os.path.basename(path)] = spans
    directory = os.path.realpath(sys.argv[2])
    for name in sorted(os.listdir(directory)):
        print(f"{directory}/{name}\t{ranges[name.split('-', 1)[1]]}")


if __name__ == "__main__":
    main()
