#!/usr/bin/env bash
# Refreshes the kept corpus: writes the seeds (builder fixtures and the real files), fuzzes
# from them and the kept corpus for a while, then keeps the smallest set of inputs that
# covers everything found, up to 16 KB an input. Usage: fuzz/update-corpus.sh [SECONDS] (default 600)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-600}
build=$root/build-fuzz
CXX=clang++ cmake -S fuzz -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target kelmo_fuzz kelmo_fuzz_seeds
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/kelmo_fuzz_seeds" tests/data/media "$work/seeds"
mkdir -p "$work/found" fuzz/corpus
jobs=$(nproc)
(cd "$work" && "$build/kelmo_fuzz" -max_len=65536 -timeout=10 -max_total_time="$seconds" \
  -dict="$root/fuzz/kelmo.dict" -jobs="$jobs" -workers="$jobs" \
  -artifact_prefix="$build/" "$work/found" "$root/fuzz/corpus" "$work/seeds" >/dev/null 2>&1) || {
  echo "the fuzzer stopped on a finding: see $build/crash-* and $work/fuzz-*.log" >&2
  trap - EXIT
  exit 1
}
mkdir -p "$work/merged"
# The fuzz run mutates inputs of up to 64 KB; the tree keeps the set of inputs of up to 16 KB
# (longer ones cut there) that covers the most, small enough to replay in every build.
"$build/kelmo_fuzz" -set_cover_merge=1 -max_len=16384 "$work/merged" "$root/fuzz/corpus" "$work/found" \
  "$work/seeds" 2>&1 | tail -1
rm -f fuzz/corpus/*
cp "$work/merged"/* fuzz/corpus/
echo "$(ls fuzz/corpus | wc -l) inputs kept in fuzz/corpus"
