#!/usr/bin/env bash
# The hostile files of bench/make-hostile.py at 4 KB, 64 KB and 1 MB, each read in a process of
# its own through the command (--json to a file, --stats for the host calls and bytes read) and
# through kelmo-hostile with a host that measures one byte more than it holds. Prints a
# Markdown table: host calls, bytes read, output (JSON bytes, or output calls), wall-clock time
# and peak memory (maximum resident set size), each count also per byte of the file, so that
# linear growth shows as a constant ratio. A run is given up after KELMO_HOSTILE_TIMEOUT
# seconds (default 600).
#
# usage: bench/hostile-table.sh BUILD_DIR OUT_DIR   (bench/run.sh calls it)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bdir=$1
out=$2
limit=${KELMO_HOSTILE_TIMEOUT:-600}
python=/usr/bin/python3
kelmo=$bdir/cli/kelmo
hostile=$bdir/bench/kelmo-hostile
for tool in "$kelmo" "$hostile" /usr/bin/time; do
  [ -x "$tool" ] || { echo "hostile-table: $tool is needed" >&2; exit 1; }
done
dir=$out/hostile
mkdir -p "$dir"
$python "$here/make-hostile.py" "$dir"

# row FILE HOST CALLS READ OUTPUT UNIT SECONDS KB
row() {
  $python - "$@" <<'PY'
import os, sys
name, host, calls, read, output, unit, seconds, kb = sys.argv[1:]
size = os.path.getsize(name)
def ratio(v):
    return f"{int(v) / size:.2f}" if v.isdigit() else "-"
print(f"| {os.path.basename(name)} | {size} | {host} | {calls} | {ratio(calls)} | {read} | {ratio(read)} "
      f"| {output} {unit} | {ratio(output)} | {float(seconds):.3f} s | {kb} KB |")
PY
}

# measure COMMAND...: runs it with the time limit, stdout to $out/hostile.out; sets took and kb.
measure() {
  local start=$EPOCHREALTIME
  timeout "$limit" /usr/bin/time -f %M -o "$out/hostile-time.txt" "$@" \
    >"$out/hostile.out" 2>"$out/hostile.err" || true
  took=$($python -c "print($EPOCHREALTIME - $start)")
  kb=$(tail -1 "$out/hostile-time.txt")
}

echo "Hostile files (bench/make-hostile.py), one process each; per byte = the figure / the file size:"
echo
echo "| File | Size | Host | Host calls | per byte | Bytes read | per byte | Output | per byte | Time | Peak memory |"
echo "|---|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|"
for kind in hang itemlist text-mac text-utf8; do
  for label in 4K 64K 1M; do
    file=$(ls "$dir/$kind-$label".*)
    measure "$kelmo" --json --stats "$file"
    read -r calls read_bytes < <(sed -nE 's/.*: ([0-9]+) host calls, ([0-9]+) bytes read$/\1 \2/p' \
      "$out/hostile.err" | tail -1; echo "- -")
    row "$file" "the command" "$calls" "$read_bytes" "$(stat -c %s "$out/hostile.out")" \
      "bytes of JSON" "$took" "$kb"
    measure "$hostile" --measure-more 1 "$file"
    IFS=$'\t' read -r _ _ calls read_bytes output _ < <(sed -n 2p "$out/hostile.out"; printf -- '-\t-\t-\t-\t-\t-\n')
    row "$file" "measuring 1 byte more" "$calls" "$read_bytes" "$output" "output calls" "$took" "$kb"
  done
done
