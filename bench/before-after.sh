#!/usr/bin/env bash
# Two builds of the command side by side in one run: the instructions each executes over the
# small files (callgrind) and its time in interleaved rounds beside TagLib's, in text and JSON
# (and in the host's view where both commands have --host).
#
# usage: bench/before-after.sh BEFORE_KELMO AFTER_KELMO [ROUNDS]
#   BEFORE_KELMO, AFTER_KELMO: the two commands (for example a build of an earlier commit made
#   with `git archive COMMIT | tar -x -C DIR` and cmake there); ROUNDS: interleaved rounds (30).
# Needs the corpus (bench/make-corpus.sh) and, for TagLib, build-bench/bench/kelmo-taglib.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
before=$1
after=$2
rounds=${3:-30}
small=$here/corpus/small
out=$here/out
taglib=$root/build-bench/bench/kelmo-taglib
python=/usr/bin/python3
mkdir -p "$out/empty"
files=$(find "$small" -type f | wc -l)

modes=("text=" "json=--json")
if "$before" --host -q "$out/empty" >/dev/null 2>&1 && "$after" --host -q "$out/empty" >/dev/null 2>&1; then
  modes+=("host-text=--host" "host-json=--host --json")
fi
counted=()
timed=()
for mode in "${modes[@]}"; do
  name=${mode%%=*}
  flags=${mode#*=}
  counted+=("before $name=$before $flags $small" "after $name=$after $flags $small")
  timed+=("before $name=$before $flags $small" "after $name=$after $flags $small")
done
[ -x "$taglib" ] && timed+=("TagLib=$taglib $small")
echo "before-after: instructions" >&2
$python "$here/instructions.py" "$out/before-after-instructions.md" "$files" "${counted[@]}" >/dev/null
echo "before-after: $rounds interleaved rounds" >&2
$python "$here/rounds.py" --rounds "$rounds" "$out/before-after-times.json" "${timed[@]}" >/dev/null

$python - "$out/before-after-instructions.json" "$out/before-after-times.json" "$files" \
  "${modes[@]}" <<'EOF'
import json, sys
counts, times, files = json.load(open(sys.argv[1])), json.load(open(sys.argv[2])), int(sys.argv[3])
modes = [m.split("=", 1)[0] for m in sys.argv[4:]]
tag = times.get("TagLib", {}).get("median")
print("| Output | Instructions a file, before | after | after / before | Median time, before | after | before / TagLib | after / TagLib |")
print("|---|---:|---:|---:|---:|---:|---:|---:|")
for mode in modes:
    b, a = counts[f"before {mode}"] / files, counts[f"after {mode}"] / files
    tb, ta = times[f"before {mode}"]["median"], times[f"after {mode}"]["median"]
    ratio = lambda t: f"{t / tag:.3f}" if tag else ""
    print(f"| {mode} | {b:,.0f} | {a:,.0f} | {a / b:.2f} | {tb * 1000:.1f} ms | {ta * 1000:.1f} ms | {ratio(tb)} | {ratio(ta)} |")
if tag:
    print(f"\nTagLib: {tag * 1000:.1f} ms (median of the same rounds).")
EOF
