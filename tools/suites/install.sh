#!/usr/bin/env bash
# kelmo installed as its users install it, each way run with a program of each language (C, C++,
# Python) over the samples:
#   - cmake --install into a temporary prefix, and with DESTDIR into a staging directory;
#   - pip into a fresh virtual environment (--system-site-packages, for Debian's setuptools and
#     wheel, offline), from a copy of the tree that is deleted before the package is used, and
#     python3 -m build's wheel into every other Python 3.9 or later on PATH;
#   - the Debian packages of `--target package`, checked with dpkg-deb and lintian, and, as root
#     when none of them is installed yet, installed with apt-get and purged again.
# Then deletes the build tree and runs the installed kelmo, in place and copied elsewhere (the
# samples' outputs are the host's view, --host).
# Skips (successfully) when pkg-config, a C compiler or python3 is missing, and skips the parts
# whose tools are missing, saying so.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
jobs=${KELMO_JOBS:-$(nproc)}

missing=()
for tool in pkg-config cc c++ python3; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "install suite skipped: missing ${missing[*]}"
  exit 0
fi

work=$(mktemp -d)
# The parts that install into the system take this lock, so that two runs of the suite at once
# (developers' trees on one machine) never install or remove under each other.
system_lock=${TMPDIR:-/tmp}/kelmo-install-suite.lock
lock_system() { exec 9>"$system_lock" && flock -w 900 9 || fail "the lock $system_lock was not free"; }
unlock_system() { flock -u 9; exec 9>&-; }
debs_installed=0
local_installed=0
remove_local() {  # what cmake --install put in /usr/local, and the folders it made there
  xargs -d '\n' rm -f <"$work/local-manifest"
  find /usr/local -xdev -depth -type d | { grep -vxFf "$work/local-dirs" || true; } |
    xargs -r -d '\n' rmdir
  ldconfig
  local_installed=0
}
cleanup() {
  if [ "$local_installed" = 1 ]; then
    remove_local || true
  fi
  if [ "$debs_installed" = 1 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -q -o DPkg::Lock::Timeout=300 \
      libkelmo1 libkelmo-dev kelmo python3-kelmo >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
build=$work/build
prefix=$work/prefix
fail() { echo "install suite: $*"; exit 1; }
version=$(sed -n 's/^project(kelmo VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "CMakeLists.txt names no version"

samples=(samples/sample.mov samples/sample.m4a samples/crafted.mov)
expected="samples/sample.mov: Harbour at dusk, created 2024-05-01 12:34:56 UTC
samples/sample.m4a: 夜の港, created 2023-11-20 08:00:00 UTC
samples/crafted.mov: Café, created 2021-07-04 10:20:30 UTC"
check() {  # check WHAT OUTPUT
  [ "$2" = "$expected" ] || { echo "install suite: $1 printed:"; echo "$2"; exit 1; }
  echo "   $1: the titles and dates of ${#samples[@]} samples"
}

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
c_expected="samples/sample.mov: 0 Harbour at dusk
samples/sample.m4a: 0 夜の港
README.md: 3 not a QuickTime or MPEG-4 file"

# The interpreter the install rules ask where the package goes: Debian's.
python=/usr/bin/python3
[ -x "$python" ] || python=$(command -v python3)

programs() {  # programs WHERE PKG_CONFIG_PATH CMAKE_PREFIX_PATH PYTHON [ENV ARGS...]: all three
  local where=$1 pc_path=$2 cmake_path=$3 python=$4 out=$work/programs-$1
  shift 4
  mkdir -p "$out"
  local flags
  flags=$(PKG_CONFIG_PATH=$pc_path pkg-config --cflags --libs kelmo)
  # shellcheck disable=SC2086 # the flags are words
  cc -std=c99 -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Werror -o "$out/c" "$work/c.c" $flags
  local printed
  printed=$(env "$@" "$out/c" samples/sample.mov samples/sample.m4a README.md) ||
    fail "$where: a C program over kelmo_c.h failed"
  [ "$printed" = "$c_expected" ] || fail "$where: the C program printed: $printed"
  echo "   $where: a C99 program over kelmo_c.h (pkg-config)"
  # A consumer that asks for C++14 gets the C++17 the header needs from the package's target;
  # the examples are the installed ones.
  local examples=$cmake_path/share/doc/kelmo/examples
  cmake -S "$examples" -B "$out/by-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$cmake_path" \
    -DCMAKE_CXX_STANDARD=14 >/dev/null
  cmake --build "$out/by-cmake" >/dev/null
  check "$where: C++, find_package(kelmo)" \
    "$(env "$@" "$out/by-cmake/title_and_date" "${samples[@]}")"
  # The headers are clean under the warnings a strict consumer turns on.
  # shellcheck disable=SC2086
  c++ -std=c++17 -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Werror \
    -o "$out/by-pkg-config" "$examples/title_and_date.cpp" $flags
  check "$where: C++, pkg-config" "$(env "$@" "$out/by-pkg-config" "${samples[@]}")"
  check "$where: Python, $python" \
    "$(env "$@" "$python" "$examples/title_and_date.py" "${samples[@]}")"
}

echo "-- building"
cmake -S . -B "$build" -G Ninja -DKELMO_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null

echo "-- cmake --install into a temporary prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
for file in bin/kelmo lib/libkelmo.so lib/libkelmo.so.1 "lib/libkelmo.so.$version" lib/libpomrix.so.1 \
            include/kelmo/kelmo.h include/kelmo/kelmo_c.h lib/cmake/kelmo/kelmoConfig.cmake \
            lib/cmake/kelmo/kelmoConfigVersion.cmake lib/pkgconfig/kelmo.pc \
            share/man/man1/kelmo.1.gz share/doc/kelmo/host.md share/doc/kelmo/LICENSE \
            share/doc/kelmo/examples/CMakeLists.txt share/doc/kelmo/examples/title_and_date.cpp \
            share/doc/kelmo/examples/title_and_date.py; do
  [ -e "$prefix/$file" ] || fail "nothing installed as $file"
done
[ "$(readlink "$prefix/lib/libkelmo.so")" = libkelmo.so.1 ] || fail "libkelmo.so is not a link to libkelmo.so.1"
soname=$(objdump -p "$prefix/lib/libkelmo.so.$version" | awk '$1 == "SONAME" {print $2}')
[ "$soname" = libkelmo.so.1 ] || fail "the library's SONAME is '$soname'"
# The Python package goes where the interpreter that imports it looks under the prefix.
python_dir=$("$python" - "$prefix" <<'EOF'
import os, sys
found = [folder for folder, _, names in os.walk(sys.argv[1])
         if os.path.basename(folder) == "kelmo" and "__init__.py" in names]
print(os.path.dirname(found[0]) if len(found) == 1 else "")
EOF
)
[ -n "$python_dir" ] || fail "no single Python package kelmo under the prefix"
for file in py.typed _version.py _location.py; do
  [ -e "$python_dir/kelmo/$file" ] || fail "the Python package has no $file"
done
# The bash completion, where bash-completion looks under the prefix, completes with the
# installed command.
completion=$prefix/share/bash-completion/completions/kelmo
[ -e "$completion" ] || fail "no bash completion in share/bash-completion/completions"
completed=$(bash -c 'source "$1"; COMP_WORDS=("$2" -k tit); COMP_CWORD=2; _kelmo; echo "${COMPREPLY[*]}"' \
  _ "$completion" "$prefix/bin/kelmo")
[ "$completed" = title ] || fail "the bash completion gives '$completed' for -k tit"
# A prefix the dynamic loader does not search: the install says what to do, and runs no ldconfig.
grep -q "Running .*ldconfig" "$work/install.log" && fail "cmake --install ran ldconfig for $prefix"
grep -q "The dynamic loader does not search $prefix/lib" "$work/install.log" ||
  fail "cmake --install into $prefix does not say that the loader does not search it"
programs "cmake --install" "$prefix/lib/pkgconfig" "$prefix" "$python" -u KELMO_LIBRARY \
  PYTHONPATH="$python_dir" LD_LIBRARY_PATH="$prefix/lib"

echo "-- cmake --install with DESTDIR"
DESTDIR=$work/stage cmake --install "$build" --prefix /opt/kelmo >"$work/stage.log"
grep -q "ldconfig" "$work/stage.log" && fail "cmake --install with DESTDIR ran ldconfig"
staged=$work/stage/opt/kelmo
[ -e "$staged/lib/libkelmo.so.1" ] && [ -e "$staged/bin/kelmo" ] ||
  fail "nothing installed under DESTDIR/opt/kelmo"
[ -z "$(find "$work/stage" -mindepth 1 -maxdepth 1 ! -name opt)" ] ||
  fail "cmake --install with DESTDIR put files outside DESTDIR/opt"
# The staged tree works where it lies: the package finds the library by its relative place.
staged_python=$(dirname "$(find "$staged" -path '*/kelmo/__init__.py')")
programs "DESTDIR" "$staged/lib/pkgconfig" "$staged" "$python" -u KELMO_LIBRARY \
  PYTHONPATH="$(dirname "$staged_python")" LD_LIBRARY_PATH="$staged/lib"

echo "-- cmake --install into /usr/local"
# As root, into the system's own prefix, the install runs ldconfig: a program linked with -lkelmo
# runs at once. Done only when /usr/local holds no kelmo; everything installed is removed after.
local_prefix=/usr/local
[ "$(id -u)" = 0 ] && lock_system
if [ "$(id -u)" != 0 ]; then
  echo "   skipped: only as root"
elif [ -e $local_prefix/lib/libkelmo.so.1 ] || [ -e $local_prefix/bin/kelmo ] ||
     [ -e $local_prefix/include/kelmo ]; then
  echo "   skipped: $local_prefix has a kelmo already"
else
  find $local_prefix -xdev -type d >"$work/local-dirs"
  local_installed=1
  cmake --install "$build" --prefix $local_prefix >"$work/local.log"
  cp "$build/install_manifest.txt" "$work/local-manifest"
  grep -q "Running .*ldconfig" "$work/local.log" || fail "cmake --install as root into $local_prefix ran no ldconfig"
  printf '#include <kelmo/kelmo_c.h>\n#include <stdio.h>\nint main(void) { puts(kelmo_version()); return 0; }\n' \
    >"$work/v.c"
  cc "$work/v.c" -o "$work/v-local" -lkelmo || fail "cc v.c -lkelmo fails over $local_prefix"
  [ "$(env -u LD_LIBRARY_PATH "$work/v-local")" = "$version" ] ||
    fail "a program linked with -lkelmo does not run over $local_prefix"
  echo "   cc v.c -lkelmo && ./a.out, with nothing else done: $version"
  remove_local
  ldconfig -p | grep -q "libkelmo.so.1 .*=> $local_prefix/" && fail "the library cache still has kelmo"
  echo "   removed again, with the library cache"
fi
[ "$(id -u)" = 0 ] && unlock_system

echo "-- pip into a fresh virtual environment"
if ! "$python" -c "import ensurepip, setuptools, wheel" 2>/dev/null; then
  echo "   skipped: Debian's python3-venv, python3-setuptools or python3-wheel is missing"
else
  # From a copy of the tree, deleted before the package is used: nothing may come from it.
  source_copy=$work/source
  mkdir -p "$source_copy"
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard |
      tar --null --ignore-failed-read -T - -cf - 2>/dev/null | tar -xf - -C "$source_copy"
  else
    tar --exclude='./build*' -cf - . | tar -xf - -C "$source_copy"
  fi
  "$python" -m venv --system-site-packages "$work/venv"
  CMAKE_BUILD_PARALLEL_LEVEL=$jobs "$work/venv/bin/pip" install -q --no-index \
    --no-build-isolation "$source_copy" >"$work/pip.log" 2>&1 ||
    { cat "$work/pip.log"; fail "pip install --no-build-isolation failed"; }
  wheels=$work/wheels
  if "$python" -c "import build" 2>/dev/null; then
    (cd "$source_copy" && CMAKE_BUILD_PARALLEL_LEVEL=$jobs "$python" -m build --no-isolation \
       -o "$wheels" . >"$work/build.log" 2>&1) ||
      { cat "$work/build.log"; fail "python3 -m build --no-isolation failed"; }
    [ -e "$wheels/kelmo-$version.tar.gz" ] || fail "python3 -m build made no source distribution"
  else
    echo "   (python3-build is missing: the wheel by pip wheel)"
    "$work/venv/bin/pip" wheel -q --no-index --no-build-isolation -w "$wheels" "$source_copy" \
      >/dev/null 2>&1 || fail "pip wheel failed"
  fi
  rm -rf "$source_copy"
  wheel=$(echo "$wheels"/kelmo-"$version"-py3-none-*.whl)
  [ -e "$wheel" ] || fail "no wheel kelmo-$version-py3-none-*.whl"
  check_python() {  # check_python PYTHON WHAT: the package, its library and version, the example
    local shown
    shown=$(cd "$work" && env -u PYTHONPATH -u KELMO_LIBRARY -u LD_LIBRARY_PATH "$1" -c "
import importlib.metadata, os, kelmo
inside = os.path.dirname(kelmo.__file__)
assert kelmo.load_library().path == os.path.join(inside, 'libkelmo.so.1'), kelmo.load_library().path
assert os.path.exists(os.path.join(inside, 'py.typed'))
print(kelmo.__version__, importlib.metadata.version('kelmo'), kelmo.version())") ||
      fail "$2: the package does not load its own library"
    [ "$shown" = "$version $version $version" ] ||
      fail "$2: __version__, the metadata and the library say $shown, not $version"
    check "$2" "$(env -u PYTHONPATH -u KELMO_LIBRARY "$1" examples/title_and_date.py "${samples[@]}")"
  }
  check_python "$work/venv/bin/python" "pip install ., the package's own library"
  # The wheel is for any Python 3.9 or later of this platform: each other one on PATH, and each
  # that pyenv has, takes it.
  others=()
  for minor in 9 10 11 12 13 14; do
    others+=("$(command -v "python3.$minor" || true)")
  done
  if command -v pyenv >/dev/null 2>&1; then
    others+=("$(pyenv root)"/versions/3.*/bin/python3)
  fi
  declare -A seen=(["$("$python" -c 'import os, sys; print(os.path.realpath(sys.executable))')"]=1)
  for interpreter in "${others[@]}"; do
    [ -n "$interpreter" ] && [ -x "$interpreter" ] || continue
    # Not one that is older, or a pyenv shim of a version not chosen, which runs no Python.
    "$interpreter" -c 'import sys; sys.exit(sys.version_info < (3, 9))' 2>/dev/null || continue
    real=$("$interpreter" -c 'import os, sys; print(os.path.realpath(sys.executable))')
    [ -z "${seen[$real]:-}" ] || continue
    seen[$real]=1
    minor=$("$interpreter" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
    environment=$work/venv-${#seen[@]}
    "$interpreter" -m venv "$environment" >/dev/null 2>&1 || continue
    "$environment/bin/pip" install -q --no-index "$wheel" >/dev/null 2>&1 ||
      fail "the wheel does not install under Python $minor ($real)"
    check_python "$environment/bin/python" "the wheel under Python $minor ($real)"
  done
fi

echo "-- cmake --install into a virtual environment"
# The environment's own interpreter decides where the package goes, and imports it as it is.
if "$python" -c "import ensurepip" 2>/dev/null; then
  "$python" -m venv "$work/venv-cmake"
  cmake --install "$build" --prefix "$work/venv-cmake" >/dev/null
  shown=$(cd "$work" && env -u PYTHONPATH -u KELMO_LIBRARY -u LD_LIBRARY_PATH \
    "$work/venv-cmake/bin/python" -c "import kelmo; print(kelmo.load_library().path)") ||
    fail "the virtual environment's python does not import the package installed into it"
  [ "$shown" = "$work/venv-cmake/lib/libkelmo.so.1" ] ||
    fail "the package in the virtual environment loads $shown"
  check "the virtual environment's python" "$(env -u PYTHONPATH -u KELMO_LIBRARY \
    "$work/venv-cmake/bin/python" "$work/venv-cmake/share/doc/kelmo/examples/title_and_date.py" \
    "${samples[@]}")"
else
  echo "   skipped: python3-venv is missing"
fi

echo "-- the Debian packages"
if ! command -v dpkg-deb >/dev/null 2>&1 || ! command -v dpkg-shlibdeps >/dev/null 2>&1; then
  echo "   skipped: dpkg-deb or dpkg-shlibdeps (dpkg-dev) is missing"
else
  cmake --build "$build" --target package >"$work/package.log" 2>&1 ||
    { cat "$work/package.log"; fail "--target package failed"; }
  debs=()
  for name in "libkelmo1_${version}_amd64" "libkelmo-dev_${version}_amd64" "kelmo_${version}_amd64" \
              "python3-kelmo_${version}_all"; do
    name=${name/amd64/$(dpkg --print-architecture)}
    [ -e "$build/$name.deb" ] || fail "no package $name.deb"
    debs+=("$build/$name.deb")
  done
  field() { dpkg-deb -f "$1" "$2"; }
  contents() { dpkg-deb -c "$1" | awk '{print $6}'; }
  [ "$(field "${debs[1]}" Depends)" = "libkelmo1 (= $version)" ] ||
    fail "libkelmo-dev depends on '$(field "${debs[1]}" Depends)'"
  [ "$(field "${debs[3]}" Depends)" = "python3 (>= 3.9), libkelmo1 (= $version)" ] ||
    fail "python3-kelmo depends on '$(field "${debs[3]}" Depends)'"
  field "${debs[0]}" Depends | grep -q "^libc6 (>= " ||
    fail "libkelmo1 depends on '$(field "${debs[0]}" Depends)', not on the C library by its shlibs"
  [ "$(dpkg-deb --info "${debs[0]}" shlibs)" = "libkelmo 1 libkelmo1 (>= $version)
libpomrix 1 libkelmo1 (>= $version)" ] || fail "libkelmo1's shlibs: $(dpkg-deb --info "${debs[0]}" shlibs)"
  [ "$(dpkg-deb --info "${debs[0]}" triggers)" = "activate-noawait ldconfig" ] ||
    fail "libkelmo1 has no ldconfig trigger"
  for wanted in "0 ./usr/lib/libkelmo.so.$version" "0 ./usr/lib/libpomrix.so.$version" \
                "1 ./usr/include/kelmo/kelmo_c.h" "1 ./usr/lib/cmake/kelmo/kelmoConfig.cmake" \
                "1 ./usr/lib/pkgconfig/kelmo.pc" "1 ./usr/lib/libkelmo.so" \
                "2 ./usr/bin/kelmo" "2 ./usr/share/man/man1/kelmo.1.gz" \
                "2 ./usr/share/bash-completion/completions/kelmo" \
                "2 ./usr/share/doc/kelmo/examples/title_and_date.py" \
                "3 ./usr/lib/python3/dist-packages/kelmo/__init__.py" \
                "3 ./usr/lib/python3/dist-packages/kelmo/py.typed"; do
    contents "${debs[${wanted%% *}]}" | grep -qx "${wanted#* }" ||
      fail "$(basename "${debs[${wanted%% *}]}") holds no ${wanted#* }"
  done
  for deb in "${debs[@]}"; do
    name=$(field "$deb" Package)
    contents "$deb" | grep -qx "./usr/share/doc/$name/copyright" || fail "$name has no copyright file"
  done
  echo "   dpkg-deb: names, dependencies, shlibs, the ldconfig trigger, what each holds"
  if command -v lintian >/dev/null 2>&1; then
    lintian --fail-on error "${debs[@]}" \
      >"$work/lintian.log" 2>&1 || { cat "$work/lintian.log"; fail "lintian found errors"; }
    echo "   lintian: no errors ($(grep -c '^W:' "$work/lintian.log" || true) warnings)"
  else
    echo "   lintian skipped: it is not installed"
  fi
  [ "$(id -u)" = 0 ] && lock_system
  installed=$(dpkg-query -W -f='${db:Status-Status} ${Package}\n' libkelmo1 libkelmo-dev kelmo \
              python3-kelmo 2>/dev/null | grep -v '^not-installed' || true)
  if [ "$(id -u)" != 0 ]; then
    echo "   not installed: the suite installs them only as root"
  elif [ -n "$installed" ]; then
    echo "   not installed: the system has kelmo's packages already ($installed)"
  else
    debs_installed=1
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o DPkg::Lock::Timeout=300 "${debs[@]}" \
      >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get install of the packages failed"; }
    grep -q "Processing triggers for libc-bin" "$work/apt.log" ||
      fail "installing libkelmo1 ran no ldconfig trigger"
    printf '#include <kelmo/kelmo_c.h>\n#include <stdio.h>\nint main(void) { puts(kelmo_version()); return 0; }\n' \
      >"$work/v.c"
    cc "$work/v.c" -o "$work/v" -lkelmo || fail "cc v.c -lkelmo fails over the packages"
    [ "$("$work/v")" = "$version" ] || fail "a program linked with -lkelmo printed $("$work/v")"
    echo "   apt-get install, then cc v.c -lkelmo && ./a.out: $version"
    programs "the packages" /usr/lib/pkgconfig /usr "$python" -u KELMO_LIBRARY -u PYTHONPATH \
      -u LD_LIBRARY_PATH
    (cd samples && cmp -s <(/usr/bin/kelmo --host sample.mov) sample.mov.txt) ||
      fail "the packaged kelmo does not print samples/sample.mov.txt"
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -q -o DPkg::Lock::Timeout=300 \
      libkelmo1 libkelmo-dev kelmo python3-kelmo >"$work/purge.log" 2>&1 ||
      { cat "$work/purge.log"; fail "apt-get purge of the packages failed"; }
    debs_installed=0
    left=$(dpkg-query -W -f='${db:Status-Status} ${Package}\n' libkelmo1 libkelmo-dev kelmo \
           python3-kelmo 2>/dev/null | grep -v '^not-installed' || true)
    [ -z "$left" ] || fail "purged, the packages are still known: $left"
    [ ! -e /usr/lib/libkelmo.so.1 ] && [ ! -e /usr/lib/python3/dist-packages/kelmo ] ||
      fail "purged, the packages left files behind"
    echo "   purged again, nothing left"
  fi
  [ "$(id -u)" = 0 ] && unlock_system
fi

echo "-- the installed kelmo without the build tree"
rm -rf "$build"
(cd samples && cmp -s <("$prefix/bin/kelmo" --host sample.mov) sample.mov.txt) ||
  fail "the installed kelmo does not print samples/sample.mov.txt"
mkdir -p "$work/elsewhere"
cp "$prefix/bin/kelmo" "$work/elsewhere/"
(cd samples && cmp -s <("$work/elsewhere/kelmo" --host --json sample.mov) sample.mov.json) ||
  fail "a copy of the installed kelmo does not print samples/sample.mov.json"
echo "   bin/kelmo runs in place and copied elsewhere"
echo "install: passed"
