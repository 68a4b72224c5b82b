#!/usr/bin/env bash
# The whole document lifecycle of a few documents under valgrind's leak check: the native
# command over the samples and some real files, plainly, resumed at every break, and with
# a one-kilobyte buffer. LeakSanitizer covers every test in the sanitizer build; valgrind is
# slow, so it sees only these. Skips when valgrind is not installed.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
if ! command -v valgrind >/dev/null 2>&1; then
  echo "valgrind: skipped, valgrind is not installed"
  exit 0
fi
# valgrind replaces malloc and free only in a program that loads the C library, so the leak
# check needs the command linked dynamically: it gets a build of its own.
build=build-valgrind
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELMO_TESTS=OFF \
  -DKELMO_STATIC_COMMAND=OFF >/dev/null
cmake --build "$build" --target kelmo_cli >/dev/null
kelmo=$build/cli/kelmo
files=(samples/sample.mov samples/sample.m4a samples/crafted.mov
       tests/data/media/exiftool-QuickTime.mov tests/data/media/taglib-non-full-meta.m4a
       tests/data/media/mutagen-truncated-64bit.mp4 tests/data/media/nomexif-crash_moov-trak.mp4)
for options in "" "--resume" "--buffer-kb 1 --json" "-j 2 --trace"; do
  # shellcheck disable=SC2086
  valgrind --quiet --leak-check=full --show-leak-kinds=definite,indirect,possible \
    --errors-for-leak-kinds=definite,indirect,possible \
    --error-exitcode=99 "$kelmo" $options "${files[@]}" >/dev/null 2>/tmp/kelmo-valgrind.$$ ||
    { status=$?; cat /tmp/kelmo-valgrind.$$; rm -f /tmp/kelmo-valgrind.$$;
      echo "valgrind: FAILED with '$options' (status $status)"; exit 1; }
  rm -f /tmp/kelmo-valgrind.$$
done
echo "valgrind: no leak and no error over ${#files[@]} files, four ways"
