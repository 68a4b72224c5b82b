# Sourced by ./run and ./test.sh: installs the Debian packages they need that are missing.
# As root it runs apt-get; otherwise it prints the one apt-get line to run and stops. Set
# KELMO_SKIP_PACKAGES=1 to skip the check (another system, or packages installed otherwise).

need_packages() {  # need_packages PACKAGE...
  [ "${KELMO_SKIP_PACKAGES:-0}" = 1 ] && return 0
  if ! command -v dpkg >/dev/null 2>&1; then
    echo "not a Debian system: make sure these are installed: $*" >&2
    return 0
  fi
  local missing=() pkg
  for pkg in "$@"; do
    # Installed, not merely known (a removed package keeps its configuration files).
    [ "$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null)" = installed ] ||
      missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local foreign=()
  for pkg in "${missing[@]}"; do
    # wine32, which runs the Windows build's tests, is an i386 package.
    [ "$pkg" = wine32 ] && ! dpkg --print-foreign-architectures | grep -qx i386 && foreign=(i386)
  done
  if [ "$(id -u)" != 0 ]; then
    echo "missing packages; as root, run:" >&2
    if [ ${#foreign[@]} -gt 0 ]; then
      echo "  dpkg --add-architecture i386 && apt-get update && apt-get install -y ${missing[*]}" >&2
    else
      echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
    fi
    exit 1
  fi
  echo "-- installing ${missing[*]}" >&2
  [ ${#foreign[@]} -gt 0 ] && dpkg --add-architecture i386
  apt-get update -q >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}" >&2
}

# What building kelmo needs, and what its tests need besides.
KELMO_BUILD_PACKAGES=(cmake ninja-build g++)
KELMO_TEST_PACKAGES=(googletest libgtest-dev libgmock-dev libbenchmark-dev python3 pkg-config
                     python3-dask python3-distributed python3-pandas
                     clang libclang-rt-14-dev ffmpeg libimage-exiftool-perl valgrind
                     g++-mingw-w64-i686 wine wine32
                     python3-venv python3-setuptools python3-wheel python3-build
                     dpkg-dev file lintian mypy)
