#!/usr/bin/python3
"""Sums what a traced run read from its media files.

The trace comes from `strace -ff -y -s 0 -e trace=openat,read,pread64,readv,preadv,preadv2,lseek
-o PREFIX COMMAND`: one file per process or thread, descriptors shown with their paths. Only
descriptors open on one of the given media files count (shared libraries, configuration and
the terminal do not). Bytes are what the calls returned, not what they asked for.

usage: strace-bytes.py PREFIX MEDIA...            one line per media file: path, bytes, reads
       strace-bytes.py --ranges PREFIX MEDIA...   the floor's ranges list (see floor.cpp)
"""
import glob
import os
import re
import sys
from collections import OrderedDict

CALL = re.compile(
    r"^(?P<name>openat|read|pread64|readv|preadv|preadv2|lseek)\((?P<args>.*)\)\s+=\s+"
    r"(?P<result>-?\d+)(?:<(?P<rpath>[^>]*)>)?")
FD = re.compile(r"^(?P<fd>\d+)<(?P<path>[^>]*)>")


def main():
    args = sys.argv[1:]
    ranges_mode = bool(args) and args[0] == "--ranges"
    if ranges_mode:
        args = args[1:]
    if len(args) < 2:
        raise SystemExit(__doc__)
    prefix, media = args[0], args[1:]
    wanted = OrderedDict((os.path.realpath(m), m) for m in media)
    totals = {path: [0, 0] for path in wanted}
    spans = {path: [] for path in wanted}

    for trace in sorted(glob.glob(prefix + ".*")) or [prefix]:
        position = {}  # descriptor -> offset, for the plain reads
        with open(trace, errors="replace") as lines:
            for line in lines:
                match = CALL.match(line)
                if not match:
                    continue
                name, result = match["name"], int(match["result"])
                if name == "openat":
                    if result >= 0:
                        position[result] = 0
                    continue
                fd_match = FD.match(match["args"])
                if not fd_match or fd_match["path"] not in wanted or result < 0:
                    continue
                fd, path = int(fd_match["fd"]), fd_match["path"]
                if name == "lseek":
                    position[fd] = result
                    continue
                fields = [field.strip() for field in match["args"].rsplit(",", 2)]
                if name == "pread64":
                    offset = int(fields[-1])
                elif name in ("preadv", "preadv2"):
                    offset = int(match["args"].split(",")[-2 if name == "preadv" else -3])
                else:
                    offset = position.get(fd, 0)
                    position[fd] = offset + result
                totals[path][0] += result
                totals[path][1] += 1
                if result > 0:
                    spans[path].append((offset, result))

    for real, given in wanted.items():
        if ranges_mode:
            pairs = " ".join(f"{offset}:{length}" for offset, length in spans[real])
            print(f"{real}\t{pairs}")
        else:
            print(f"{given}\t{totals[real][0]}\t{totals[real][1]}")


if __name__ == "__main__":
    main()
