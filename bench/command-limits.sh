#!/usr/bin/env bash
# The command's memory where a document's output or a directory's depth is large: peak memory
# (maximum resident set size) and time for a file with a 100 MB item-list text against the
# same file with a 10-byte text, in the default output and in JSON, on one thread and on 8,
# and for a tree 2048 directories deep with the open-file limit at 64. Prints a Markdown
# table; the peaks should be the same for the large and the small cases.
#
# usage: bench/command-limits.sh BUILD_DIR OUT_DIR   (bench/run.sh calls it)
set -euo pipefail
bdir=$(cd "$1" && pwd)
out=$(mkdir -p "$2" && cd "$2" && pwd)
python=/usr/bin/python3
kelmo=$bdir/cli/kelmo
for tool in "$kelmo" /usr/bin/time; do
  [ -x "$tool" ] || { echo "command-limits: $tool is needed" >&2; exit 1; }
done
dir=$out/limits
rm -rf "$dir"
mkdir -p "$dir"
$python - "$dir" <<'PY'
import os, struct, sys
folder = sys.argv[1]
def atom(kind, *parts):
    body = b"".join(parts)
    return struct.pack(">I4s", 8 + len(body), kind) + body
def movie(size):
    value = atom(b"\xa9nam", atom(b"data", struct.pack(">II", 1, 0), b"t" * size))
    meta = atom(b"meta", bytes(4), atom(b"hdlr", bytes(25)), atom(b"ilst", value))
    return atom(b"ftyp", b"isom", bytes(4)) + atom(b"moov", atom(b"udta", meta))
with open(os.path.join(folder, "text-100MB.mp4"), "wb") as f:
    f.write(movie(100 << 20))
with open(os.path.join(folder, "text-10B.mp4"), "wb") as f:
    f.write(movie(10))
# The tree is built a level at a time from the directory above, as no path reaches the bottom.
small = movie(10)
os.mkdir(os.path.join(folder, "deep"))
fd = os.open(os.path.join(folder, "deep"), os.O_RDONLY)
for level in range(2048):
    if level % 512 == 511:
        with open(os.open("m.mov", os.O_WRONLY | os.O_CREAT, dir_fd=fd), "wb") as f:
            f.write(small)
    os.mkdir("d", dir_fd=fd)
    below = os.open("d", os.O_RDONLY, dir_fd=fd)
    os.close(fd)
    fd = below
os.close(fd)
PY

# measure NAME ARGS...: one run, its output thrown away; prints a table row.
measure() {
  local name=$1
  shift
  /usr/bin/time -f "%e %M" -o "$dir/time" "$@" >/dev/null 2>&1 || true
  read -r seconds kb < <(tail -n 1 "$dir/time")
  echo "| $name | $kb | $seconds |"
}

echo "The command's memory on large outputs and deep trees (bench/command-limits.sh):"
echo
echo "| run | peak KB | seconds |"
echo "| --- | ---: | ---: |"
cd "$dir"
for format in "" "--json"; do
  for jobs in 1 8; do
    for file in text-10B.mp4 text-100MB.mp4; do
      measure "kelmo ${format:+$format }-j $jobs $file text-10B.mp4" \
        "$kelmo" -q $format -j $jobs "$file" text-10B.mp4
    done
  done
done
measure "kelmo -q deep (2048 levels, ulimit -n 64)" \
  bash -c 'ulimit -n 64 && exec "$0" -q deep' "$kelmo"
rm -rf deep
