# Shared by run.sh and test.sh: installing what the build needs and building quietly.
# Sourced, not run.

MORVIK_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
MORVIK_JOBS="$(nproc 2>/dev/null || echo 2)"

# Debian packages the build, the tests and the benchmarks need: the compilers and test
# libraries, clang for the fuzzer, the independent ISO 9660 and UDF readers that check our
# images, the image builders the benchmarks compare with, GNU time for peak memory, Qt 6
# Widgets for the desktop application and a font for its quick-start document, Qt's D-Bus
# module (in qt6-base-dev) and libudev for the desktop's services and the drives' events.
MORVIK_PACKAGES=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev  # libFuzzer and clang's sanitizer runtimes: only recommended by clang
  genisoimage xorriso p7zip-full udftools
  time
  qt6-base-dev fonts-dejavu-core libudev-dev
  dpkg-dev  # the package: dpkg-shlibdeps computes its dependencies
)

# What the window needs on a real X display, for the screen tests and scripts/screenshots.sh:
# the virtual X server and xauth for xvfb-run (only recommended by xvfb), Qt's X platform
# (libqxcb.so is in libqt6gui6 on Debian 12; qt6-qpa-plugins holds only the VNC one), and the
# X protocol headers the tests ask the server with; and D-Bus with its machine id, which Qt's
# platform plugin looks for at start (without them it leaks what it set up for the bus, and the
# sanitized screen tests fail on it).
MORVIK_SCREEN_PACKAGES=(
  xvfb xauth libqt6gui6 libxcb1-dev dbus
)

# What the tests need beyond that: a small QEMU guest with the distribution's kernel and
# busybox, whose emulated CD/DVD drive the device layer is tested against (scripts/qemu), and
# the X display above, and the D-Bus daemon the desktop tests start their private buses with.
MORVIK_TEST_PACKAGES=(
  qemu-system-x86 linux-image-amd64 busybox-static cpio kmod xz-utils binutils
  cdrskin wodim growisofs dvd+rw-tools  # the burning programs the guest runs on an attached drive
  cdrdao dvdisaster  # and the programs that copy and rescue CDs, reading them raw
  lintian desktop-file-utils appstream mandoc groff-base man-db bash-completion  # what checks the package and its files
  xdotool  # presses Help's key in the installed window (tests/packaging/install_test.sh)
  dbus-daemon  # the private system and session buses of the desktop tests (tests/desktop)
  "${MORVIK_SCREEN_PACKAGES[@]}"
)

# Installs the missing packages among the arguments (quietly; root needed only then).
morvik_install() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: ${missing[*]}; install them as root (apt-get install ${missing[*]})." >&2
    return 1
  fi
  local log
  log="$(mktemp)"
  if ! { DEBIAN_FRONTEND=noninteractive apt-get update -q &&
         DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "Installing ${missing[*]} failed." >&2
    return 1
  fi
  rm -f "$log"
}

# morvik_build DIR [cmake options...] [-- targets...]: configures when needed and builds
# everything, or only the targets given; prints only on failure.
morvik_build() {
  local dir="$1"
  shift
  local options=() targets=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do options+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  targets=("$@")
  local log="$dir.log"
  mkdir -p "$(dirname "$dir")"
  if ! { cmake -S "$MORVIK_ROOT" -B "$dir" -G Ninja "${options[@]}" &&
         cmake --build "$dir" -j "$MORVIK_JOBS" ${targets[@]+--target "${targets[@]}"}; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "Build in $dir failed (log: $log)." >&2
    return 1
  fi
}

# morvik_first_drive BIN: a newcomer's first window can burn. On a machine where the programs in
# BIN find no drive, the virtual recorder's demo drive is added (drive V, a 4x DVD+R recorder
# with a blank disc) and the terminal says so; where a drive is found, nothing is done or said.
morvik_first_drive() {
  local bin="$1"
  "$bin/morvik-cli" drives >/dev/null 2>&1 && return 0
  "$bin/morvik-vrecorder" demo >/dev/null || return 1
  echo "No optical drive found: added the virtual recorder's demo drive V, a 4x DVD+R recorder with a blank disc" \
       "('./run.sh vrecorder remove V' takes it away)."
}
