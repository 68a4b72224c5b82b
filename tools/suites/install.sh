#!/usr/bin/env bash
# The installed package as its users meet it: builds Release in a fresh tree, installs it into a
# temporary prefix, builds the C++ example against it with find_package(kelmo) and with
# pkg-config, runs both and the Python ctypes example on the samples, compiles the C header as
# C, then deletes the build tree and runs the installed kelmo, in place and copied elsewhere.
# Skips (successfully) when pkg-config, a C compiler or python3 is missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
jobs=$(nproc)

missing=()
for tool in pkg-config cc python3; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "install suite skipped: missing ${missing[*]}"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build=$work/build
prefix=$work/prefix
fail() { echo "install suite: $*"; exit 1; }

echo "-- building and installing into a temporary prefix"
cmake -S . -B "$build" -G Ninja -DKELMO_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null
cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/kelmo lib/libkelmo.so lib/libkelmo.so.1 lib/libkelmo.so.1.0.0 lib/libpomrix.so.1 \
            include/kelmo/kelmo.h include/kelmo/kelmo_c.h lib/cmake/kelmo/kelmoConfig.cmake \
            lib/cmake/kelmo/kelmoConfigVersion.cmake lib/pkgconfig/kelmo.pc; do
  [ -e "$prefix/$file" ] || fail "nothing installed as $file"
done
[ "$(readlink "$prefix/lib/libkelmo.so")" = libkelmo.so.1 ] || fail "libkelmo.so is not a link to libkelmo.so.1"
soname=$(objdump -p "$prefix/lib/libkelmo.so.1.0.0" | awk '$1 == "SONAME" {print $2}')
[ "$soname" = libkelmo.so.1 ] || fail "the library's SONAME is '$soname'"
for file in share/man/man1/kelmo.1 share/doc/kelmo/host.md share/doc/kelmo/LICENSE; do
  [ -e "$prefix/$file" ] || fail "nothing installed as $file"
done
# The bash completion, where bash-completion looks under the prefix, completes with the
# installed command.
completion=$prefix/share/bash-completion/completions/kelmo
[ -e "$completion" ] || fail "no bash completion in share/bash-completion/completions"
completed=$(bash -c 'source "$1"; COMP_WORDS=("$2" -k tit); COMP_CWORD=2; _kelmo; echo "${COMPREPLY[*]}"' \
  _ "$completion" "$prefix/bin/kelmo")
[ "$completed" = title ] || fail "the bash completion gives '$completed' for -k tit"

samples=(samples/sample.mov samples/sample.m4a samples/crafted.mov)
expected="samples/sample.mov: Harbour at dusk, created 2024-05-01 12:34:56 UTC
samples/sample.m4a: 夜の港, created 2023-11-20 08:00:00 UTC
samples/crafted.mov: Café, created 2021-07-04 10:20:30 UTC"
check() {  # check WHAT OUTPUT
  [ "$2" = "$expected" ] || { echo "install suite: $1 printed:"; echo "$2"; exit 1; }
  echo "   $1: the titles and dates of ${#samples[@]} samples"
}

echo "-- the examples against the installed package"
# A consumer that asks for C++14 gets the C++17 the header needs from the package's target.
cmake -S examples -B "$work/by-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_STANDARD=14 >/dev/null
cmake --build "$work/by-cmake" >/dev/null
check "find_package(kelmo)" "$("$work/by-cmake/title_and_date" "${samples[@]}")"

flags=$(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --cflags --libs kelmo)
# The headers are clean under the warnings a strict consumer turns on.
# shellcheck disable=SC2086 # the flags are words
c++ -std=c++17 -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Werror \
  -o "$work/by-pkg-config" examples/title_and_date.cpp $flags
check "pkg-config --cflags --libs kelmo" \
  "$(LD_LIBRARY_PATH=$prefix/lib "$work/by-pkg-config" "${samples[@]}")"

check "the Python example" \
  "$(python3 examples/title_and_date.py --library "$prefix/lib/libkelmo.so.1" "${samples[@]}")"

# The C header is plain C: a C99 program opens, reads and closes each file and prints its
# title, or the error of a file that is not media.
cat >"$work/c.c" <<'EOF'
#include <kelmo/kelmo_c.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  int i;
  for (i = 1; i < argc; ++i) {
    kelmo_document* document = kelmo_open(argv[i], NULL);
    const kelmo_property* property;
    const char* title = "(no title)";
    if (kelmo_read(document) != KELMO_OK) {
      title = kelmo_error_message(document);
    } else {
      while ((property = kelmo_next_property(document)) != NULL) {
        if (property->type == KELMO_TEXT && strcmp(property->key, "title") == 0) {
          title = property->text;
          break;
        }
      }
    }
    printf("%s: %d %s\n", argv[i], kelmo_error_code(document), title);
    kelmo_close(document);
  }
  return 0;
}
EOF
# shellcheck disable=SC2086
cc -std=c99 -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Werror -o "$work/c" "$work/c.c" $flags
c_printed=$(LD_LIBRARY_PATH=$prefix/lib "$work/c" samples/sample.mov samples/sample.m4a README.md) ||
  fail "a C program over kelmo_c.h failed"
[ "$c_printed" = "samples/sample.mov: 0 Harbour at dusk
samples/sample.m4a: 0 夜の港
README.md: 3 not a QuickTime or MPEG-4 file" ] || fail "the C program printed: $c_printed"
echo "   a C99 program over kelmo_c.h: open, read, next property, close"

echo "-- the installed kelmo without the build tree"
rm -rf "$build"
(cd samples && cmp -s <("$prefix/bin/kelmo" sample.mov) sample.mov.txt) ||
  fail "the installed kelmo does not print samples/sample.mov.txt"
mkdir -p "$work/elsewhere"
cp "$prefix/bin/kelmo" "$work/elsewhere/"
(cd samples && cmp -s <("$work/elsewhere/kelmo" --json sample.mov) sample.mov.json) ||
  fail "a copy of the installed kelmo does not print samples/sample.mov.json"
echo "   bin/kelmo runs in place and copied elsewhere"
echo "install: passed"
