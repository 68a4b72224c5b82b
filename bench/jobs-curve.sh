#!/usr/bin/env bash
# The -j curve of each output format (text, --json, --trace) over 20 000 files, in one
# directory and in a tree of many directories: medians of interleaved rounds (rounds.py), as
# times faster than -j 1 of the same format and files; then the memory of -j JOBS over them,
# every process's proportional set size summed (tree-memory.py) with what pipes between the
# processes may hold beside it (kernel memory, which no Pss shows).
#
# usage: bench/jobs-curve.sh KELMO MANY_DIR TREE_DIR OUT_DIR [ROUNDS] [JOBS]
#   BEFORE (environment): a second kelmo, timed in the same rounds, each of its rows beside
#     KELMO's; BEFORE_PIPE_KB: what one of its workers' pipes may hold (0 unless given: the
#     workers' rings are shared memory, which the Pss counts)
#   PIPE_KB (environment): the same for KELMO, 0 unless given
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kelmo=$1 many=$2 tree=$3 out=$4 rounds=${5:-9} jobs=${6:-$(nproc)}
python=/usr/bin/python3
levels=()
for n in 1 2 4 8 12 "$jobs"; do
  [ "$n" -le "$jobs" ] && [[ " ${levels[*]} " != *" $n "* ]] && levels+=("$n")
done
declare -A binary=([after]=$kelmo) pipe_kb=([after]=${PIPE_KB:-0})
labels=(after)
if [ -n "${BEFORE:-}" ]; then
  binary[before]=$BEFORE
  pipe_kb[before]=${BEFORE_PIPE_KB:-0}
  labels=(before after)
fi
declare -A flag=([text]="" [json]=--json [trace]=--trace)
entries=()
for format in text json trace; do
  for corpus in many tree; do
    dir=$many
    [ "$corpus" = tree ] && dir=$tree
    for n in "${levels[@]}"; do
      for label in "${labels[@]}"; do
        entries+=("$label-$format-$corpus-$n=${binary[$label]} -q ${flag[$format]} -j $n $dir")
      done
    done
  done
done
echo "jobs curve: ${levels[*]} workers, $rounds rounds, ${#entries[@]} commands" >&2
$python "$here/rounds.py" --rounds "$rounds" "$out/jobs-curve.json" "${entries[@]}" >/dev/null

echo "| kelmo | format | files | $(printf -- '-j %s | ' "${levels[@]}")"
echo "|---|---|---|$(printf -- '---|%.0s' "${levels[@]}")"
$python - "$out/jobs-curve.json" "${labels[*]}" "${levels[@]}" <<'PYTHON'
import json, sys
times = json.load(open(sys.argv[1]))
labels = sys.argv[2].split()
levels = sys.argv[3:]
for format in ("text", "json", "trace"):
    for corpus, name in (("many", "one directory"), ("tree", "421 directories")):
        for label in labels:
            one = times[f"{label}-{format}-{corpus}-1"]["median"]
            cells = []
            for n in levels:
                t = times[f"{label}-{format}-{corpus}-{n}"]["median"]
                cells.append(f"{t * 1000:.0f} ms" if n == "1" else f"{t * 1000:.0f} ms ({one / t:.1f}x)")
            print(f"| {label} | {format} | {name} | " + " | ".join(cells) + " |")
PYTHON
echo
echo "Memory of -j $jobs (all processes, Pss, the median of five runs' largest sums; with what pipes may hold):"
for label in "${labels[@]}"; do
  for format in text json trace; do
    pss=$(for _ in 1 2 3 4 5; do
      $python "$here/tree-memory.py" "${binary[$label]}" -q ${flag[$format]} -j "$jobs" "$many"
    done | sort -n | sed -n 3p)
    read -r kb procs <<<"$pss"
    pipes=$((jobs * ${pipe_kb[$label]}))
    echo "- $label, $format, one directory: $kb KB in $procs processes, + at most $pipes KB in pipes = $((kb + pipes)) KB"
  done
done
