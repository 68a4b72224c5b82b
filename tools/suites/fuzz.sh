#!/usr/bin/env bash
# The fuzz target: builds it with clang in build-fuzz/, then fuzzes for about a minute from the
# corpus kept in fuzz/corpus with inputs of up to 64 KB. Fails on any crash, leak, hang,
# sanitizer report, or input whose host calls or output calls pass the bounds its length sets; the
# input that did it is left in build-fuzz/ (crash-*, leak-*, timeout-*) with the log beside it.
# Skips (successfully) when clang or its fuzzer runtime (libclang-rt-14-dev) is missing.
# KELMO_FUZZ_SECONDS sets the time.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
seconds=${KELMO_FUZZ_SECONDS:-60}
build=$root/build-fuzz

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: skipped, clang++ is not installed"
  exit 0
fi
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' \
  >"$probe/probe.cpp"
if ! clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" >/dev/null 2>&1; then
  echo "fuzz: skipped, clang's fuzzer runtime is missing (libclang-rt-14-dev)"
  exit 0
fi

CXX=clang++ cmake -S fuzz -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target kelmo_fuzz

# New inputs go to a scratch folder; the kept corpus is only read.
mkdir -p "$probe/found"
log=$build/fuzz.log
echo "-- fuzzing for ${seconds}s, log in $log"
if ! "$build/kelmo_fuzz" -max_len=65536 -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -dict=fuzz/kelmo.dict -print_final_stats=1 -artifact_prefix="$build/" \
  "$probe/found" fuzz/corpus >"$log" 2>&1; then
  grep -E "kelmo fuzz:|ERROR|SUMMARY|Test unit written" "$log" || tail -40 "$log"
  echo "fuzz: FAILED (see $log)"
  exit 1
fi
grep -E "^stat::number_of_executed_units|^Done" "$log" || true
echo "fuzz: passed"
