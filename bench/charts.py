#!/usr/bin/python3
"""Draws bench/run.sh's results (Debian: python3-matplotlib).

    charts.py BATCH.tsv SCALING.json FILES OUT_DIR

BATCH.tsv: one line per reader, its label, a tab, its median seconds for the batch of FILES
small files. SCALING.json: bench/rounds.py's output for the names kelmo-N and floor-KIND-N.
Writes time-per-file.png (every reader against the floor, log scale) and scaling.png (how
many times faster N workers are than one, for kelmo and for the floor's kinds of worker,
beside N and N/2).
"""
import json
import re
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

FLOOR_KINDS = (("processes", "floor, processes"), ("own-table", "floor, threads with own tables"),
               ("threads", "floor, threads"))


def time_per_file(batch_path, files, out):
    rows = []
    with open(batch_path) as lines:
        for line in lines:
            label, seconds = line.rstrip("\n").split("\t")
            rows.append((label, float(seconds) / files * 1e6))
    rows.sort(key=lambda row: row[1])
    figure, axes = plt.subplots(figsize=(8, 0.45 * len(rows) + 1.2))
    colours = ["#1f77b4" if label.startswith("kelmo") else
               "#7f7f7f" if label.startswith("floor") else "#ff7f0e" for label, _ in rows]
    axes.barh([label for label, _ in rows], [value for _, value in rows], color=colours)
    axes.set_xscale("log")
    axes.invert_yaxis()
    axes.set_xlabel(f"µs per file (batch of {files} small files, warm cache; log scale)")
    for index, (_, value) in enumerate(rows):
        axes.text(value * 1.08, index, f"{value:.1f}" if value < 100 else f"{value:.0f}",
                  va="center", fontsize=8)
    axes.set_xlim(right=max(value for _, value in rows) * 4)
    figure.tight_layout()
    figure.savefig(f"{out}/time-per-file.png", dpi=110)


def scaling(scaling_path, out):
    with open(scaling_path) as f:
        results = json.load(f)
    series = {}
    for name, result in results.items():
        match = re.fullmatch(r"(kelmo|cores|floor-[a-z-]+)-(\d+)", name)
        if match:
            series.setdefault(match[1], {})[int(match[2])] = result["median"]
    figure, axes = plt.subplots(figsize=(7, 5))
    top = max(max(points) for points in series.values())
    levels = range(1, top + 1)
    axes.plot(levels, levels, color="#cccccc", linestyle=":", label="N times")
    axes.plot(levels, [n / 2 for n in levels], color="#999999", linestyle="--", label="N/2 times")
    labels = [("kelmo", "kelmo -j N (worker processes)")] + [
        (f"floor-{kind}", label) for kind, label in FLOOR_KINDS] + [
        ("cores", "arithmetic alone (the machine's ceiling)")]
    for key, label in labels:
        points = series.get(key)
        if not points or 1 not in points:
            continue
        counts = sorted(points)
        axes.plot(counts, [points[1] / points[n] for n in counts], marker="o",
                  linewidth=2.5 if key == "kelmo" else 1.2, label=label)
    axes.set_xlabel("workers N")
    axes.set_ylabel("times faster than one")
    axes.set_title("20 000 small files, warm cache")
    axes.grid(alpha=0.3)
    axes.legend()
    figure.tight_layout()
    figure.savefig(f"{out}/scaling.png", dpi=110)


def main():
    if len(sys.argv) != 5:
        raise SystemExit(__doc__)
    batch_path, scaling_path, files, out = sys.argv[1:]
    time_per_file(batch_path, int(files), out)
    scaling(scaling_path, out)


if __name__ == "__main__":
    main()
