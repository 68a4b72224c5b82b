#!/usr/bin/env bash
# The 32-bit Windows build, as a host loads it: cross-builds kelmo.dll, pomrix.dll, the Windows
# host kelmo.exe and the unit tests with mingw-w64 in build-win32/, checks the DLL's export table
# and version resource, runs the unit tests under Wine, and compares the Windows host's output
# over every test file and sample with the native command's, byte for byte.
# Skips (successfully) when the cross compiler, Wine or python3 is missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
jobs=$(nproc)
build=$root/build-win32
triplet=i686-w64-mingw32

missing=()
command -v "$triplet-g++-posix" >/dev/null 2>&1 || command -v "$triplet-g++" >/dev/null 2>&1 ||
  missing+=("$triplet-g++ (g++-mingw-w64-i686)")
command -v "$triplet-objdump" >/dev/null 2>&1 || missing+=("$triplet-objdump (binutils-mingw-w64-i686)")
command -v wine >/dev/null 2>&1 || missing+=("wine (wine, wine32)")
command -v wineboot >/dev/null 2>&1 || missing+=("wineboot (wine)")
command -v python3 >/dev/null 2>&1 || missing+=("python3")
[ -d /usr/src/googletest ] || missing+=("/usr/src/googletest (googletest)")
if [ ${#missing[@]} -gt 0 ]; then
  echo "windows suite skipped: missing ${missing[*]}"
  exit 0
fi

# A throwaway Wine prefix with no display, no .NET and no Gecko.
export WINEPREFIX=$build/wineprefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win32
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$build"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "-- creating the Wine prefix"
  wineboot -i >/dev/null 2>&1
  wineserver -w
fi
# Test that Wine can run 32-bit programs at all before building for it.
wine cmd /c exit 0 >/dev/null 2>&1 || { echo "windows suite: wine cannot run 32-bit programs"; exit 1; }

toolchain=$root/cmake/mingw-i686.cmake

# GoogleTest, cross-built once from Debian's sources.
gtest=$build/googletest-install
if [ ! -f "$gtest/lib/cmake/GTest/GTestConfig.cmake" ]; then
  echo "-- building GoogleTest for $triplet"
  cmake -S /usr/src/googletest -B "$build/googletest" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$gtest" -DBUILD_GMOCK=ON \
    -DINSTALL_GTEST=ON >/dev/null
  cmake --build "$build/googletest" -j "$jobs" >/dev/null
  cmake --install "$build/googletest" >/dev/null
fi

echo "-- cross build in $build"
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$gtest" -DKELMO_TESTS=ON >/dev/null
cmake --build "$build" -j "$jobs"
bin=$build/bin

version=$(sed -n 's/^project(kelmo VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
while [ "$(tr -cd . <<<"$version" | wc -c)" -lt 3 ]; do version=$version.0; done

echo "-- checking the DLL's export table and version resource"
check=$root/tools/windows/check_dll.py
python3 "$check" exports "$triplet-objdump" "$bin/kelmo.dll"
python3 "$check" version "$bin/kelmo.dll" "$version"

# The checks must also fail: a DLL with a decorated name, wrapper aliases, a missing name, a
# runtime DLL of the compiler and none of the platform's imports.
wrong=$build/check-wrong
mkdir -p "$wrong"
{
  for name in VwGetRtns VwStreamOpen VwStreamSection VwStreamRead VwStreamClose VwGetInfo \
              VwGetData VwSetData VwLocalUp VwLocalDown VwAllocProc VwFreeProc VwSetUser \
              VwDoSpecial SODummy VwStreamReadRecord VwGetSectionData VwSetSectionData \
              VwStreamSeek; do
    echo "__declspec(dllexport) int $name(void) { return __LINE__; }"
  done
  echo "__declspec(dllexport) int __stdcall VwSetSoRtn(int a, int b) { return a + b; }"
} >"$wrong/wrong.c"
"$triplet-gcc" -shared -shared-libgcc -o "$wrong/wrong.dll" "$wrong/wrong.c"
if python3 "$check" exports "$triplet-objdump" "$wrong/wrong.dll" >"$wrong/exports.txt"; then
  echo "windows suite: the export check passed a DLL with faults"; exit 1
fi
for fault in "missing export VwStreamTell" "decorated export VwSetSoRtn@8" \
             "VwStreamSeek at" "VwGetSectionData at" "imports libgcc_s" \
             "does not import HeapAlloc from kernel32.dll" \
             "does not import UTGetGlobalOption from pomrix.dll"; do
  grep -q "$fault" "$wrong/exports.txt" ||
    { echo "windows suite: the export check missed: $fault"; cat "$wrong/exports.txt"; exit 1; }
done
if python3 "$check" version "$bin/pomrix.dll" "$version" >/dev/null; then
  echo "windows suite: the version check passed a DLL without a version resource"; exit 1
fi

echo "-- unit tests under Wine"
# Every test runs once, and a crash fails the suite. (The test programs run their tests on a
# thread of their own and end only once no other thread is left: a program that exits while
# one of its threads waits is what Wine 8's 32-bit process exit now and then dies on;
# tests/support/windows_main.cpp.)
ctest --test-dir "$build" -j "$jobs" --output-on-failure

echo "-- the Windows host against the native command"
native=$build/native
cmake -S . -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELMO_TESTS=OFF >/dev/null
cmake --build "$native" -j "$jobs" --target kelmo_cli
native_kelmo=$(find "$native/cli" -maxdepth 1 -type f -name kelmo -perm -u+x | head -n 1)
[ -n "$native_kelmo" ] || { echo "windows suite: no native kelmo in $native/cli"; exit 1; }

out=$build/compare
mkdir -p "$out"
status=0

# Every file the tests and the samples hold, by relative path, so both print the same names,
# and one that does not exist.
mapfile -t files < <(find tests/data samples -type f 2>/dev/null | LC_ALL=C sort)
[ ${#files[@]} -gt 0 ] || { echo "windows suite: no files to compare"; exit 1; }
files+=("tests/data/no-such-file.mov")

# A movie whose "moov" lies past 5 GiB of media data (a hole in a sparse file): positions that
# need the high half of a 64-bit offset on the way to the system.
large=${out#"$root"/}/large.mov
python3 - "$large" samples/sample.mov <<'PYTHON'
import struct, sys
out, source = sys.argv[1], sys.argv[2]
data = open(source, "rb").read()
pos, moov = 0, None
while pos + 8 <= len(data):
    size, kind = struct.unpack_from(">I4s", data, pos)
    if kind == b"moov":
        moov = data[pos:pos + size]
    if size < 8:
        break
    pos += size
if moov is None:
    raise SystemExit(f"{source} has no moov")
hole = 5 << 30
with open(out, "wb") as f:
    f.write(struct.pack(">I4s4sI", 16, b"ftyp", b"qt  ", 0))
    f.write(struct.pack(">I4sQ", 1, b"mdat", 16 + hole))
    f.seek(hole, 1)
    f.write(moov)
PYTHON
files+=("$large")
compare() {  # compare NAME [options...]: the same command line on both, output and exit status
  local name=$1
  shift
  local native_rc=0 win_rc=0
  "$native_kelmo" "$@" "${files[@]}" >"$out/$name.native" 2>"$out/$name.native.err" || native_rc=$?
  wine "$bin/kelmo.exe" "$@" "${files[@]}" >"$out/$name.win" 2>"$out/$name.win.err" || win_rc=$?
  if ! cmp -s "$out/$name.native" "$out/$name.win"; then
    echo "windows suite: kelmo.exe $* differs from the native command over ${#files[@]} files:"
    diff "$out/$name.native" "$out/$name.win" | head -n 20
    status=1
  elif ! cmp -s "$out/$name.native.err" "$out/$name.win.err"; then
    echo "windows suite: kelmo.exe $* writes other diagnostics than the native command:"
    diff "$out/$name.native.err" "$out/$name.win.err" | head -n 20
    status=1
  elif [ "$native_rc" != "$win_rc" ]; then
    echo "windows suite: kelmo.exe $* exits $win_rc, the native command $native_rc"
    status=1
  elif [ ! -s "$out/$name.native" ]; then
    echo "windows suite: kelmo $* printed nothing"
    status=1
  else
    echo "   $name: $(wc -l <"$out/$name.native") lines agree over ${#files[@]} files"
  fi
}
compare trace --trace --host
compare trace-resume --trace --resume --host
compare trace-small-buffer --trace --buffer-kb 1 --host
compare trace-threads --trace -j 4 --host
compare json --json --host
compare text --host
wineserver -w
exit $status
