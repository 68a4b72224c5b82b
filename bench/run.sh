#!/usr/bin/env bash
# Runs kelmo and every installed peer (TagLib, mutagen, exiftool, ffprobe, MediaInfo) on the
# same files in one run and prints a table: batch times (hyperfine medians, warm cache) with
# ratios to kelmo, bytes read per tool on each large file and on a small one (strace, what the
# media file's descriptors returned), and peak memory (/usr/bin/time). The floor program reads
# exactly the ranges kelmo read; kelmo's time per file is given as a ratio to it, and the
# one-thread target from kelmo, TagLib and the floor timed in interleaved rounds. On 20 000
# files, how -j N scales beside the floor's own curves (worker processes, threads with their
# own descriptor tables, threads), and the memory of the command with all its workers. With
# python3-dask, files per second of kelmo.dask on a local cluster of N processes next to -j N.
# With python3-matplotlib, the times per file and the scaling curves as charts.
#
# First the instructions per file (callgrind), which the machine's load cannot move: the command
# in text, JSON and the host's view, beside TagLib, with the JSON run split by kelmo's parts
# (bench/instructions.py).
#
# With the -j curve of each output format (text, JSON, trace) over one directory of 20 000
# files and over a tree of many directories (bench/jobs-curve.sh), and files of keywords of a
# few sizes through every interface (bench/keyword-memory.py).
#
# Then the hostile files (bench/hostile-table.sh): host calls, bytes read, output, time and peak
# memory at 4 KB, 64 KB and 1 MB, with the ratio to the file size; and the command's peak
# memory on a 100 MB text and on a tree 2048 levels deep (bench/command-limits.sh).
#
# usage: bench/run.sh [--runs N] [--slow-runs N] [--scale-rounds N] [--jobs N]
#                     [--ffprobe-files N] [--no-build] [--hostile] [--count]
#   --runs       hyperfine runs for the fast commands (default 30)
#   --slow-runs  runs for exiftool and MediaInfo over the batch (default 3)
#   --scale-rounds  interleaved rounds of the scaling runs (default 9)
#   --jobs       workers for `kelmo -j` (default: the number of cores)
#   --ffprobe-files  files ffprobe is timed on, one process each, scaled to the batch (default 100)
#   --hostile    the hostile files alone (no peer needed), into bench/out/hostile.md
#   --count      the instruction counts alone (valgrind), into bench/out/instructions.md
# The table goes to stdout and to bench/out/results.md, the charts to bench/charts/; raw data
# stays in bench/out/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
runs=30
slow_runs=3
scale_rounds=9
jobs=$(nproc)
ffprobe_files=100
build=1
hostile_only=0
count_only=0
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --slow-runs) slow_runs=$2; shift 2 ;;
    --scale-rounds) scale_rounds=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --ffprobe-files) ffprobe_files=$2; shift 2 ;;
    --no-build) build=0; shift ;;
    --hostile) hostile_only=1; shift ;;
    --count) count_only=1; shift ;;
    -h|--help) sed -n '2,29p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

bdir=$root/build-bench
out=$here/out
corpus=$here/corpus
small=$corpus/small
python=/usr/bin/python3
mkdir -p "$out"

if [ "$hostile_only" = 1 ]; then
  if [ "$build" = 1 ]; then
    cmake -S "$root" -B "$bdir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELMO_BENCH=OFF \
      -DKELMO_TESTS=OFF >/dev/null
    cmake --build "$bdir" --target kelmo_cli kelmo-hostile >/dev/null
  fi
  "$here/hostile-table.sh" "$bdir" "$out" | tee "$out/hostile.md"
  exit 0
fi

if [ "$build" = 1 ]; then
  # Debug information (-g, which changes no generated code) lets the count name each
  # function's source file.
  cmake -S "$root" -B "$bdir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-g \
    -DKELMO_BENCH=ON -DKELMO_TESTS=OFF >/dev/null
  cmake --build "$bdir" --target kelmo_cli kelmo kelmo-floor kelmo-cores kelmo-taglib kelmo-hot-paths \
    kelmo-hostile kelmo-read-memory >/dev/null
fi
"$here/make-corpus.sh" "$corpus" >/dev/null
count_instructions() {  # the callgrind counts on the small files, into $out/instructions.md
  command -v valgrind >/dev/null || { echo "run.sh: no instruction count without valgrind" >&2; return; }
  local n counted=("kelmo (text)=$bdir/cli/kelmo $small" "kelmo --json=$bdir/cli/kelmo --json $small")
  n=$(find "$small" -type f | wc -l)
  # The host's view, where the command has it.
  mkdir -p "$out/empty"
  if "$bdir/cli/kelmo" --host -q "$out/empty" >/dev/null 2>&1; then
    counted+=("kelmo --host (text)=$bdir/cli/kelmo --host $small"
              "kelmo --host --json=$bdir/cli/kelmo --host --json $small")
  fi
  [ -x "$bdir/bench/kelmo-taglib" ] && counted+=("TagLib=$bdir/bench/kelmo-taglib $small")
  echo "instructions: ${#counted[@]} commands under callgrind" >&2
  $python "$here/instructions.py" "$out/instructions.md" "$n" "${counted[@]}" \
    --parts "kelmo --json" --parts "kelmo (text)" >/dev/null
}
if [ "$count_only" = 1 ]; then
  count_instructions
  cat "$out/instructions.md"
  exit 0
fi
count_instructions
for tool in hyperfine strace /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is needed" >&2; exit 1; }
done

kelmo=$bdir/cli/kelmo
floor=$bdir/bench/kelmo-floor
cores=$bdir/bench/kelmo-cores
floor_open=--openat  # the floor opens its files as kelmo does, relative to their directory
taglib=$bdir/bench/kelmo-taglib
[ -x "$kelmo" ] || { echo "run.sh: $kelmo is not built" >&2; exit 1; }
files=$(find "$small" -type f | wc -l)
large=("$corpus"/large/moov-end-2G.mp4 "$corpus"/large/moov-front-2G.mp4
       "$corpus"/large/moov-end-200M.mp4 "$corpus"/large/moov-front-200M.mp4)
one_small=$small/0003.mov  # moov at the end, QuickTime text items

# name|command run on one FILE-or-DIR argument; only installed peers take part.
peers=("kelmo|$kelmo" "kelmo-host|$kelmo --host")
[ -x "$taglib" ] && peers+=("TagLib|$taglib")
$python -c 'import mutagen' 2>/dev/null && peers+=("mutagen|$python $here/mutagen-reader.py")
command -v exiftool >/dev/null && peers+=("exiftool|exiftool -api largefilesupport=1 -q -r")
command -v ffprobe >/dev/null && peers+=("ffprobe|ffprobe -v quiet -show_format -show_streams")
command -v mediainfo >/dev/null && peers+=("MediaInfo|mediainfo")

median() {  # median seconds from a hyperfine JSON export
  $python -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' "$1"
}
time_it() {  # time_it LABEL RUNS COMMAND...: hyperfine median into $out/time-LABEL.json
  hyperfine -N -i --warmup 2 --runs "$2" --export-json "$out/time-$1.json" "${@:3}" >/dev/null
  median "$out/time-$1.json"
}
strace_bytes() {  # strace_bytes COMMAND... MEDIA: bytes and reads from MEDIA's descriptors
  local media=${*: -1}
  rm -f "$out"/strace.*
  strace -ff -y -s 0 -e trace=openat,read,pread64,readv,preadv,preadv2,lseek -o "$out/strace" \
    "$@" >/dev/null 2>&1 || true
  $python "$here/strace-bytes.py" "$out/strace" "$media" | cut -f2,3
  rm -f "$out"/strace.*
}
peak_kb() {  # maximum resident set size in KB
  /usr/bin/time -f %M -o "$out/time.txt" "$@" >/dev/null 2>&1 || true
  tail -1 "$out/time.txt"
}

echo "measuring: $files small files, ${#large[@]} large files, $(nproc) cores" >&2

# The floor's ranges: exactly what kelmo's reads returned, file by file.
rm -f "$out"/strace.*
strace -ff -y -s 0 -e trace=openat,read,pread64,readv,preadv,preadv2,lseek -o "$out/strace" \
  "$kelmo" "$small" >/dev/null 2>&1 || true
mapfile -t small_files < <(find "$small" -type f | sort)
$python "$here/strace-bytes.py" --ranges "$out/strace" "${small_files[@]}" >"$out/ranges-small.txt"
rm -f "$out"/strace.*

declare -A batch
echo "batch: kelmo" >&2
mkdir -p "$out/empty"
batch[start]=$(time_it start "$runs" "$kelmo $out/empty")
batch[kelmo]=$(time_it kelmo "$runs" "$kelmo $small")
# The host's view beside the library's (the default): the same walk without the library's
# additions.
batch[kelmo-host]=$(time_it kelmo-host "$runs" "$kelmo --host $small")
batch[kelmo-j]=$(time_it kelmo-j "$runs" "$kelmo -j $jobs $small")
batch[floor]=$(time_it floor "$runs" "$floor $floor_open $out/ranges-small.txt")
batch[floor-j]=$(time_it floor-j "$runs" "$floor -j $jobs --workers processes $floor_open $out/ranges-small.txt")
# The one-thread target is a ratio: kelmo, TagLib and the floor timed in interleaved rounds, so
# that the machine's changes of pace between runs touch all three alike.
rm -f "$out/one-thread.json"
if [ -x "$taglib" ]; then
  echo "batch: kelmo, TagLib and the floor in interleaved rounds" >&2
  $python "$here/rounds.py" --rounds "$runs" "$out/one-thread.json" "kelmo=$kelmo $small" \
    "TagLib=$taglib $small" "floor=$floor $floor_open $out/ranges-small.txt" >/dev/null
fi
for entry in "${peers[@]:1}"; do
  name=${entry%%|*}
  command=${entry#*|}
  echo "batch: $name" >&2
  case $name in
    TagLib|mutagen) batch[$name]=$(time_it "$name" "$runs" "$command $small") ;;
    exiftool|MediaInfo) batch[$name]=$(time_it "$name" "$slow_runs" "$command $small") ;;
    ffprobe)
      # One process per file, as it is used: timed on the first files, scaled to the batch.
      head -n "$ffprobe_files" <(printf '%s\n' "${small_files[@]}") >"$out/ffprobe-files.txt"
      t=$(time_it ffprobe "$slow_runs" \
        "xargs -a $out/ffprobe-files.txt -n 1 $command")
      batch[$name]=$($python -c "print($t * $files / $ffprobe_files)") ;;
  esac
done

declare -A bytes peak tree
for entry in "${peers[@]}"; do
  name=${entry%%|*}
  read -r -a command <<<"${entry#*|}"
  echo "bytes and memory: $name" >&2
  for media in "$one_small" "${large[@]}"; do
    bytes[$name,$media]=$(strace_bytes "${command[@]}" "$media")
  done
  peak[$name,one]=$(peak_kb "${command[@]}" "$one_small")
  peak[$name,large]=$(peak_kb "${command[@]}" "${large[0]}")
  if [ "$name" != ffprobe ]; then
    peak[$name,batch]=$(peak_kb "${command[@]}" "$small")
  else
    peak[$name,batch]=-
  fi
done
# Ten hard links to every small file, for memory against the file count.
many=$out/many
if [ "$(find "$many" -type f 2>/dev/null | wc -l)" != $((files * 10)) ]; then
  rm -rf "$many" && mkdir -p "$many"
  for copy in $(seq 0 9); do
    for file in "${small_files[@]}"; do
      ln -f "$file" "$many/$copy-${file##*/}" 2>/dev/null || ln -sf "$file" "$many/$copy-${file##*/}"
    done
  done
fi
peak[kelmo,many]=$(peak_kb "$kelmo" "$many")
peak[kelmo-j,many]=$(peak_kb "$kelmo" -j "$jobs" "$many")
[ -x "$taglib" ] && peak[TagLib,many]=$(peak_kb "$taglib" "$many")
peak[kelmo-j,batch]=$(peak_kb "$kelmo" -j "$jobs" "$small")
peak[kelmo-j,large]=$(peak_kb "$kelmo" -j "$jobs" "${large[@]}")
# The command with all its workers: the sum of their proportional set sizes, sampled.
read -r tree[many] tree[many-processes] < <($python "$here/tree-memory.py" "$kelmo" -j "$jobs" "$many")
read -r tree[batch] tree[batch-processes] < <($python "$here/tree-memory.py" "$kelmo" -j "$jobs" "$small")

# Scaling on the 20 000 files: kelmo -j N, and the floor on the same ranges with each kind of
# worker, in interleaved rounds so that a change in the machine's load touches every one alike;
# beside them, what N processes of plain arithmetic gain, the most N workers can gain here.
$python "$here/many-ranges.py" "$out/ranges-small.txt" "$many" >"$out/ranges-many.txt"
levels=()
for n in 1 2 4 8 12 "$jobs"; do
  if [ "$n" -le "$jobs" ] && [[ " ${levels[*]} " != *" $n "* ]]; then levels+=("$n"); fi
done
scaling=()
for n in "${levels[@]}"; do
  scaling+=("kelmo-$n=$kelmo -q -j $n $many" "cores-$n=$cores $n")
  for kind in processes own-table threads; do
    scaling+=("floor-$kind-$n=$floor -j $n --workers $kind $floor_open $out/ranges-many.txt")
  done
done
echo "scaling: ${levels[*]} workers, $scale_rounds rounds" >&2
$python "$here/rounds.py" --rounds "$scale_rounds" "$out/scaling.json" "${scaling[@]}" >/dev/null

# The same links in a tree of 421 directories (20 of 20 directories of 50 files, their
# parents), and the -j curve of every output format over both.
tree_dir=$out/tree
if [ "$(find "$tree_dir" -type f 2>/dev/null | wc -l)" != $((files * 10)) ]; then
  rm -rf "$tree_dir"
  i=0
  for copy in $(seq 0 9); do
    for file in "${small_files[@]}"; do
      dir=$tree_dir/$(printf '%02d/%02d' $((i / 1000)) $((i / 50 % 20)))
      mkdir -p "$dir"
      ln -f "$file" "$dir/$copy-${file##*/}" 2>/dev/null || ln -sf "$file" "$dir/$copy-${file##*/}"
      i=$((i + 1))
    done
  done
fi
"$here/jobs-curve.sh" "$kelmo" "$many" "$tree_dir" "$out" "$scale_rounds" "$jobs" >"$out/jobs-curve.md"

# Files of keywords of 1, 8 and 64 MB through every interface: peak memory and time.
echo "keywords: every interface at 1, 8 and 64 MB" >&2
$python "$here/keyword-memory.py" "$kelmo" "$bdir/bench/kelmo-read-memory" "$bdir/libkelmo.so.1" \
  "$root/python" "$out" >"$out/keyword-memory.md"

# The table.
{
  echo "## Results ($(date -u +%Y-%m-%d), $(nproc) cores, $(uname -r))"
  echo
  echo "Batch of $files small files (median of hyperfine runs, warm cache; ratio = time / kelmo's):"
  echo
  echo "| Reader | Median | Ratio to kelmo | Per file |"
  echo "|---|---:|---:|---:|"
  row() {
    $python - "$1" "$2" "${batch[kelmo]}" "$files" <<'EOF'
import sys
name, t, k, n = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
print(f"| {name} | {t * 1000:.1f} ms | {t / k:.2f} | {t / n * 1e6:.1f} µs |")
EOF
  }
  row "kelmo, empty directory (start-up alone)" "${batch[start]}"
  row "kelmo (1 thread)" "${batch[kelmo]}"
  row "kelmo -j $jobs" "${batch[kelmo-j]}"
  row "floor (kelmo's reads only)" "${batch[floor]}"
  row "floor -j $jobs (processes)" "${batch[floor-j]}"
  for entry in "${peers[@]:1}"; do
    name=${entry%%|*}
    label=$name
    [ "$name" = ffprobe ] && label="ffprobe (one process per file, $ffprobe_files timed, scaled)"
    [ "$name" = exiftool ] && label="exiftool (one process)"
    [ "$name" = kelmo-host ] && label="kelmo --host (1 thread, the host's view)"
    row "$label" "${batch[$name]}"
  done
  echo
  if [ -e "$out/instructions.md" ]; then
    echo "Instructions on the $files small files (callgrind; per file = all of them over $files):"
    echo
    cat "$out/instructions.md"
    echo
  fi
  echo "Bytes read from the media file (reads made), strace:"
  echo
  header="| Reader | $(basename "$one_small")"
  for media in "${large[@]}"; do header+=" | $(basename "$media")"; done
  echo "$header |"
  echo "|---|$(printf -- '---:|%.0s' $(seq 0 ${#large[@]}))"
  for entry in "${peers[@]}"; do
    name=${entry%%|*}
    line="| $name"
    for media in "$one_small" "${large[@]}"; do
      read -r b n <<<"${bytes[$name,$media]}"
      line+=" | $b ($n)"
    done
    echo "$line |"
  done
  echo
  echo "Peak memory (maximum resident set size):"
  echo
  echo "| Reader | one small file | $files files | $((files * 10)) files (links) | $(basename "${large[0]}") |"
  echo "|---|---:|---:|---:|---:|"
  for entry in "${peers[@]}"; do
    name=${entry%%|*}
    many_kb=${peak[$name,many]:-}
    batch_kb=${peak[$name,batch]}
    [ "$batch_kb" = - ] || batch_kb="$batch_kb KB"
    echo "| $name | ${peak[$name,one]} KB | $batch_kb | ${many_kb:+$many_kb KB} | ${peak[$name,large]} KB |"
  done
  echo "| kelmo -j $jobs (largest process) | | ${peak[kelmo-j,batch]} KB | ${peak[kelmo-j,many]} KB | ${peak[kelmo-j,large]} KB (all four) |"
  echo "| kelmo -j $jobs (all processes, Pss) | | ${tree[batch]} KB (${tree[batch-processes]}) | ${tree[many]} KB (${tree[many-processes]}) | |"
  echo
  echo "Scaling on $((files * 10)) files (links to the small ones; medians of $scale_rounds interleaved rounds; times faster than one worker):"
  echo
  $python - "$out/scaling.json" "$((files * 10))" "${levels[@]}" <<'EOF'
import json, sys
results, files, levels = json.load(open(sys.argv[1])), int(sys.argv[2]), [int(n) for n in sys.argv[3:]]
t = lambda name: results[name]["median"]
kinds = ("processes", "own-table", "threads")
print("| N | kelmo -j N | files/s | times faster | floor, processes | floor, threads with own tables | floor, threads | arithmetic alone |")
print("|---:|---:|---:|---:|---:|---:|---:|---:|")
for n in levels:
    floors = " | ".join(f"{t(f'floor-{k}-{n}') * 1000:.1f} ms ({t(f'floor-{k}-1') / t(f'floor-{k}-{n}'):.1f})" for k in kinds)
    print(f"| {n} | {t(f'kelmo-{n}') * 1000:.1f} ms | {files / t(f'kelmo-{n}'):.0f} | {t('kelmo-1') / t(f'kelmo-{n}'):.2f} | {floors} | {t('cores-1') / t(f'cores-{n}'):.1f} |")
EOF
  echo
  echo "The -j curve of each output format, over the $((files * 10)) links in one directory and in a tree (bench/jobs-curve.sh; medians of $scale_rounds interleaved rounds; times faster than -j 1 of the same format and files):"
  echo
  cat "$out/jobs-curve.md"
  echo
  echo "Files of keywords through every interface (bench/keyword-memory.py; peak memory, time, and for the calls that keep a document the properties kept):"
  echo
  cat "$out/keyword-memory.md"
  echo
  echo "Targets:"
  echo
  $python - "$out/scaling.json" "${levels[@]}" <<EOF
import json, sys
results, levels = json.load(open(sys.argv[1])), [int(n) for n in sys.argv[2:]]
t = lambda name: results[name]["median"]
k, fl = ${batch[kelmo]}, ${batch[floor]}
tag = "${batch[TagLib]:-}"
try:
    # The interleaved rounds, where they were run.
    rounds = json.load(open("$out/one-thread.json"))
    k, fl, tag = rounds["kelmo"]["median"], rounds["floor"]["median"], rounds["TagLib"]["median"]
except (OSError, KeyError):
    pass
end2g = int("${bytes[kelmo,${large[0]}]}".split()[0])
peaks = [int(p) for p in "${peak[kelmo,one]} ${peak[kelmo,batch]} ${peak[kelmo,many]} ${peak[kelmo,large]} ${tree[batch]} ${tree[many]} ${peak[kelmo-j,large]}".split()]
def mark(ok): return "met" if ok else "MISSED"
# Bytes kelmo read on that file before the identification was served from the first fill.
before = 6366
print(f"- bytes read on moov-end-2G.mp4: {end2g} (at most {before}, the count before): {mark(end2g <= before)}")
end2g_host = int("${bytes[kelmo-host,${large[0]}]:-0}".split()[0] or 0)
if end2g_host:
    print(f"- bytes read on moov-end-2G.mp4 in the library's view: {end2g} (at most 8192; the host's view {end2g_host}): {mark(end2g <= 8192)}")
host_batch = ${batch[kelmo-host]}
print(f"- batch, one thread, the library's view: {${batch[kelmo]} / host_batch:.3f} of the host's view's time (at most 1.15): {mark(${batch[kelmo]} <= 1.15 * host_batch)}")
if tag:
    print(f"- batch, one thread: {k / float(tag):.3f} of TagLib's time (at most 0.12; medians of interleaved rounds, {k * 1000:.1f} ms against {float(tag) * 1000:.1f} ms): {mark(k <= 0.12 * float(tag))}")
gain = t("kelmo-1") / t("kelmo-$jobs")
floors = ", ".join(f"{kind} {t(f'floor-{kind}-1') / t(f'floor-{kind}-$jobs'):.1f}" for kind in ("processes", "own-table", "threads"))
print(f"- -j $jobs on {$files * 10} files: {gain:.2f} times faster than -j 1 (at least 7): {mark(gain >= 7)}; the floor's own gain from $jobs workers: {floors}; arithmetic alone: {t('cores-1') / t('cores-$jobs'):.1f}")
short = [n for n in levels if n > 1 and t("kelmo-1") / t(f"kelmo-{n}") < n / 2]
print(f"- -j N at least N/2 times faster, N = {', '.join(str(n) for n in levels if n > 1)}: {mark(not short)}" + (f" (short at {', '.join(map(str, short))})" if short else ""))
print(f"- peak memory at -j $jobs on {$files * 10} files, all processes: ${tree[many]} KB (at most 4096): {mark(${tree[many]} <= 4096)}")
print(f"- peak memory: {min(peaks)} to {max(peaks)} KB over every kelmo run above (at most 4096): {mark(max(peaks) <= 4096)}")
print(f"- per file: {k / fl:.2f} times the floor (at most 2): {mark(k <= 2 * fl)}")
try:
    counts = json.load(open("$out/instructions.json"))
    per = counts["kelmo --json"] / $files
    print(f"- instructions a file with --json (the library's view, callgrind): {per:,.0f} (at most 20,000): {mark(per <= 20000)}")
except (OSError, KeyError):
    pass
EOF
  if [ -x "$bdir/bench/kelmo-hot-paths" ]; then
    echo
    echo "Hot paths (Google Benchmark, bench/hot_paths_bench.cpp):"
    echo
    echo '```'
    "$bdir/bench/kelmo-hot-paths" --benchmark_min_time=0.2 --benchmark_repetitions=5 \
      --benchmark_report_aggregates_only=true 2>/dev/null | grep -E '^(Benchmark|-|BM_.*_median)'
    echo '```'
  fi
  if $python -c 'import dask.distributed' 2>/dev/null; then
    echo
    echo "The Python package and kelmo.dask (bench/dask-bench.py), files per second:"
    echo
    $python "$here/dask-bench.py" "$kelmo" "$bdir/libkelmo.so.1" "$many" "$jobs" 5 2>/dev/null
  fi
  echo
  "$here/hostile-table.sh" "$bdir" "$out"
  echo
  "$here/command-limits.sh" "$bdir" "$out"
} | tee "$out/results.md"

# The charts, from this run's numbers.
if $python -c 'import matplotlib' 2>/dev/null; then
  {
    printf 'kelmo\t%s\n' "${batch[kelmo]}"
    printf 'kelmo -j %s\t%s\n' "$jobs" "${batch[kelmo-j]}"
    printf "floor (kelmo's reads only)\t%s\n" "${batch[floor]}"
    printf 'floor -j %s\t%s\n' "$jobs" "${batch[floor-j]}"
    for entry in "${peers[@]:1}"; do
      name=${entry%%|*}
      printf '%s\t%s\n' "$name" "${batch[$name]}"
    done
  } >"$out/batch.tsv"
  mkdir -p "$here/charts"
  $python "$here/charts.py" "$out/batch.tsv" "$out/scaling.json" "$files" "$here/charts"
else
  echo "run.sh: no charts without python3-matplotlib" >&2
fi
