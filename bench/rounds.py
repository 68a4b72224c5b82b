#!/usr/bin/python3
"""Times commands in interleaved rounds: every round runs each command once, in turn, so that
a machine whose load changes during the run slows every command alike, not just the ones that
happened to run then. Output discarded, no shell; wall time from just before the spawn to the
child's exit.

usage: rounds.py [--rounds N] [--warmup N] OUT.json NAME=COMMAND...
The JSON maps each name to {"median": seconds, "times": [...]}.
"""
import json
import os
import shlex
import statistics
import sys
import time


def run(argv):
    devnull = os.open(os.devnull, os.O_WRONLY)
    try:
        start = time.perf_counter()
        pid = os.posix_spawn(argv[0], argv, os.environ,
                             file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 1),
                                           (os.POSIX_SPAWN_DUP2, devnull, 2)])
        os.waitpid(pid, 0)
        return time.perf_counter() - start
    finally:
        os.close(devnull)


def main():
    args = sys.argv[1:]
    rounds, warmup = 15, 2
    while args and args[0].startswith("--"):
        if args[0] == "--rounds":
            rounds = int(args[1])
        elif args[0] == "--warmup":
            warmup = int(args[1])
        else:
            raise SystemExit(__doc__)
        args = args[2:]
    if len(args) < 2:
        raise SystemExit(__doc__)
    out, commands = args[0], []
    for given in args[1:]:
        name, _, command = given.partition("=")
        commands.append((name, shlex.split(command)))
    times = {name: [] for name, _ in commands}
    for round_ in range(warmup + rounds):
        for name, argv in commands:
            elapsed = run(argv)
            if round_ >= warmup:
                times[name].append(elapsed)
    result = {name: {"median": statistics.median(times[name]), "times": times[name]}
              for name, _ in commands}
    with open(out, "w") as handle:
        json.dump(result, handle, indent=1)
    for name, _ in commands:
        print(f"{name}\t{result[name]['median'] * 1000:.1f} ms")


if __name__ == "__main__":
    main()
