#!/usr/bin/env bash
# The -j curve of each output format (text, --json, --trace) over 20 000 files, in one
# directory and in a tree of many directories: medians of interleaved rounds (rounds.py), as
# times faster than -j 1 of the same format and files; then the memory of -j JOBS over them,
# every process's proportional set size summed (tree-memory.py) with what the workers' pipes
# may hold beside it (kernel memory, which no Pss shows: the command's bound from its man page).
#
# usage: bench/jobs-curve.sh KELMO MANY_DIR TREE_DIR OUT_DIR [ROUNDS] [JOBS]
#   PIPE_KB (environment): what one worker's pipe may hold, 32 unless given
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kelmo=$1 many=$2 tree=$3 out=$4 rounds=${5:-9} jobs=${6:-$(nproc)}
python=/usr/bin/python3
levels=()
for n in 1 2 4 8 12 "$jobs"; do
  [ "$n" -le "$jobs" ] && [[ " ${levels[*]} " != *" $n "* ]] && levels+=("$n")
done
declare -A flag=([text]="" [json]=--json [trace]=--trace)
entries=()
for format in text json trace; do
  for corpus in many tree; do
    dir=$many
    [ "$corpus" = tree ] && dir=$tree
    for n in "${levels[@]}"; do
      entries+=("$format-$corpus-$n=$kelmo -q ${flag[$format]} -j $n $dir")
    done
  done
done
echo "jobs curve: ${levels[*]} workers, $rounds rounds, ${#entries[@]} commands" >&2
$python "$here/rounds.py" --rounds "$rounds" "$out/jobs-curve.json" "${entries[@]}" >/dev/null

echo "| format | files | $(printf -- '-j %s | ' "${levels[@]}")"
echo "|---|---|$(printf -- '---|%.0s' "${levels[@]}")"
$python - "$out/jobs-curve.json" "${levels[@]}" <<'PYTHON'
import json, sys
times = json.load(open(sys.argv[1]))
levels = sys.argv[2:]
for format in ("text", "json", "trace"):
    for corpus, label in (("many", "one directory"), ("tree", "421 directories")):
        one = times[f"{format}-{corpus}-1"]["median"]
        cells = []
        for n in levels:
            t = times[f"{format}-{corpus}-{n}"]["median"]
            cells.append(f"{t * 1000:.0f} ms" if n == "1" else f"{t * 1000:.0f} ms ({one / t:.1f}x)")
        print(f"| {format} | {label} | " + " | ".join(cells) + " |")
PYTHON
echo
echo "Memory of -j $jobs (all processes, Pss, largest sum sampled; with the workers' pipes' bound):"
for format in text json trace; do
  read -r pss procs < <($python "$here/tree-memory.py" "$kelmo" -q ${flag[$format]} -j "$jobs" "$many")
  pipes=$((jobs * ${PIPE_KB:-32}))
  echo "- $format, one directory: $pss KB in $procs processes, + at most $pipes KB in pipes = $((pss + pipes)) KB"
done
