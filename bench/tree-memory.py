#!/usr/bin/python3
"""Peak memory of a command and every process it starts, taken together.

/usr/bin/time gives the largest resident set of any one process of the tree, which says
little about a command that reads on worker processes. This runs the command with its output
discarded and, until it ends, samples the proportional set size (Pss: each shared page
divided among the processes that map it) of the command and all its descendants, from
/proc/PID/smaps_rollup; it prints the largest sum seen, in KB, and the largest number of
processes seen at once. Samples are taken as fast as they can be read, so a peak shorter
than one round of reading may be missed.

usage: tree-memory.py COMMAND...
"""
import os
import subprocess
import sys


def children(pid):
    found = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as f:
                found.extend(int(child) for child in f.read().split())
    except OSError:
        pass
    return found


def pss_kb(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    child = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    peak, most = 0, 0
    while child.poll() is None:
        tree, queue = [], [child.pid]
        while queue:
            pid = queue.pop()
            tree.append(pid)
            queue.extend(children(pid))
        total = sum(pss_kb(pid) for pid in tree)
        peak, most = max(peak, total), max(most, len(tree))
    print(peak, most)


if __name__ == "__main__":
    main()
