#!/usr/bin/env python3
"""Instructions per file, counted by callgrind, which the machine's load cannot move.

usage: bench/instructions.py OUT.md FILES NAME=COMMAND... [--parts NAME]...

Runs each COMMAND (split on spaces) under `valgrind --tool=callgrind`, output discarded, and
prints a table of the instructions it executed in all and per file (FILES files); the totals
also go to OUT.json. For each
NAME given with --parts, a second table splits that command's instructions by the part of
kelmo that executed them: each function's own instructions (inlined code counts where it was
inlined) go to the folder of the source file that defines the function.
"""
import json
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# The parts, by the defining file's path below the repository's root; first match wins.
PARTS = [
    ("filter: text decoding", re.compile(r"^userdata/text_decoding\.")),
    ("filter: walk and readers", re.compile(r"^(frame|input|movie|userdata|itemlist)/")),
    ("host: output routines", re.compile(r"^host/output/routines\.")),
    ("host: rendering", re.compile(r"^host/output/")),
    ("host: driver, disk file, library's document", re.compile(r"^(host|api)/")),
    ("command", re.compile(r"^cli/")),
]
OTHER = "C and C++ libraries, start-up"


def run_callgrind(command, out_file):
    subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out_file] +
                   command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)


def parse(out_file):
    """The total, and each defining file's own instructions, from a callgrind output file."""
    names = {}  # compressed "(id)" -> name, per kind of name
    own = {}
    total = 0
    file_now = "???"
    skip_next = False  # the cost line after calls= is the call's inclusive cost

    def name_of(kind, value):
        match = re.match(r"\((\d+)\)(?: (.*))?$", value)
        if not match:
            return value
        key = (kind, match.group(1))
        if match.group(2) is not None:
            names[key] = match.group(2)
        return names.get(key, "???")

    with open(out_file, encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith("summary:") or line.startswith("totals:"):
                total = int(line.split()[1])
                continue
            if line.startswith("fl="):
                file_now = name_of("fl", line[3:].rstrip("\n"))
                continue
            if line[:4] in ("fi=(", "fe=("):
                name_of("fl", line[3:].rstrip("\n"))  # file names share one table
                continue
            if line[:4] in ("cfi=", "cfl="):
                name_of("fl", line[4:].rstrip("\n"))
                continue
            if line.startswith("calls="):
                skip_next = True
                continue
            if not line or not (line[0].isdigit() or line[0] in "+-*"):
                continue
            if skip_next:
                skip_next = False
                continue
            fields = line.split()
            if len(fields) >= 2:
                own[file_now] = own.get(file_now, 0) + int(fields[1])
    return total, own


def part_of(path):
    if path.startswith(ROOT + "/"):
        relative = path[len(ROOT) + 1:]
        for name, pattern in PARTS:
            if pattern.search(relative):
                return name
    return OTHER


def main():
    args = sys.argv[1:]
    parts_for = []
    while "--parts" in args:
        at = args.index("--parts")
        parts_for.append(args[at + 1])
        del args[at:at + 2]
    out_md, files, entries = args[0], int(args[1]), args[2:]
    results = {}
    with tempfile.TemporaryDirectory() as tmp:
        for entry in entries:
            name, command = entry.split("=", 1)
            out_file = os.path.join(tmp, "callgrind.out")
            run_callgrind(command.split(), out_file)
            results[name] = parse(out_file)
    lines = ["| Command | Instructions | Per file |", "|---|---:|---:|"]
    for name, (total, _) in results.items():
        lines.append(f"| {name} | {total / 1e6:.1f} million | {total / files:,.0f} |")
    for name in parts_for:
        total, own = results[name]
        sums = {}
        for path, cost in own.items():
            sums[part_of(path)] = sums.get(part_of(path), 0) + cost
        lines += ["", f"{name}, by part (each function's own instructions, by its source folder):",
                  "", "| Part | Instructions | Per file | Share |", "|---|---:|---:|---:|"]
        for part in [p for p, _ in PARTS] + [OTHER]:
            cost = sums.get(part, 0)
            lines.append(f"| {part} | {cost / 1e6:.2f} million | {cost / files:,.0f} | "
                         f"{100 * cost / total:.1f} % |")
    text = "\n".join(lines) + "\n"
    with open(out_md, "w", encoding="utf-8") as f:
        f.write(text)
    with open(os.path.splitext(out_md)[0] + ".json", "w", encoding="utf-8") as f:
        json.dump({name: total for name, (total, _) in results.items()}, f)
    sys.stdout.write(text)


if __name__ == "__main__":
    main()
