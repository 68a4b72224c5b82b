#!/usr/bin/env bash
# Builds and runs every test: the native build, the same tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the further suites that register themselves below. Installs
# the build and test packages that are missing first (see tools/packages.sh).
set -euo pipefail
cd "$(dirname "$0")"
# shellcheck source=tools/packages.sh
source tools/packages.sh
need_packages "${KELMO_BUILD_PACKAGES[@]}" "${KELMO_TEST_PACKAGES[@]}"
jobs=$(nproc)

build() {  # build DIR [cmake options...]
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DKELMO_TESTS=ON -DKELMO_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build -j "$jobs" --output-on-failure --no-tests=error

build build-sanitize -DCMAKE_BUILD_TYPE=Debug -DKELMO_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize -j "$jobs" --output-on-failure --no-tests=error

for suite in tools/suites/*.sh; do
  [ -e "$suite" ] || continue
  echo "== $suite"
  bash "$suite"
done
echo "all tests passed"
