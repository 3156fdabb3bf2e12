#!/usr/bin/env bash
# Builds the Debian package and installs it as a user would: every file in its place, lintian
# without errors, apt installs it, the programs run from /usr/bin and find their private
# library and their documents, and removing the package leaves nothing behind. Needs root
# (it installs the package on this machine).
#
# Usage: install_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail

src=$1
build=$2
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ "$(id -u)" -ne 0 ]; then
  echo "install_test: needs root to install the package" >&2
  exit 1
fi

deb=$("$src/scripts/package.sh" "$build")
echo "package: $(basename "$deb"), $(du -k "$deb" | cut -f1) KiB"
dpkg-deb -f "$deb" Depends | sed 's/^/Depends: /'

# --- every file in its place -------------------------------------------------------------
expected=(
  /usr/bin/morvik /usr/bin/morvik-cli /usr/bin/morvik-vrecorder
  "/usr/lib/$multiarch/morvik/libwnaspi32.so"
  /usr/share/applications/morvik.desktop
  /usr/share/metainfo/io.github.morvik.Morvik.metainfo.xml
  /usr/share/icons/hicolor/scalable/apps/morvik.svg
  /usr/share/bash-completion/completions/morvik-cli
  /usr/share/bash-completion/completions/morvik-vrecorder
  /usr/share/doc/morvik/MorvikQuickStart.pdf /usr/share/doc/morvik/README.md
  /usr/share/doc/morvik/copyright /usr/share/doc/morvik/changelog.gz
  /usr/share/man/man1/morvik.1.gz /usr/share/man/man1/morvik-cli.1.gz /usr/share/man/man1/morvik-vrecorder.1.gz
)
for size in 32 48 64 128 256; do expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/morvik.png"); done

dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' | sort >"$work/packaged"
printf '%s\n' "${expected[@]}" | sort >"$work/expected"
if ! diff -u "$work/expected" "$work/packaged"; then
  echo "FAIL: the package's files are not those expected (- expected, + packaged)" >&2
  exit 1
fi

# A staged install puts the same files in the same places.
DESTDIR="$work/stage" cmake --install "$build" --prefix /usr >/dev/null
(cd "$work/stage" && find . ! -type d | sed 's/^\.//' | sort) >"$work/staged"
if ! diff -u "$work/expected" "$work/staged"; then
  echo "FAIL: cmake --install with DESTDIR puts other files (- expected, + staged)" >&2
  exit 1
fi

# --- lintian -----------------------------------------------------------------------------
lintian --fail-on error --suppress-tags-from-file /dev/null "$deb" | tee "$work/lintian" || {
  echo "FAIL: lintian reports errors" >&2
  exit 1
}

# --- installed ---------------------------------------------------------------------------
apt-get install -y -q "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; exit 1; }
cleanup_package() { apt-get remove -y -q morvik >/dev/null 2>&1 || true; }
trap 'cleanup_package; rm -rf "$work"' EXIT

run_as_user() {  # a fresh environment, the installed programs only
  env -i HOME="$work/home" PATH=/usr/bin:/bin MORVIK_VRECORDER_DIR="$work/drives" \
    XDG_RUNTIME_DIR="$work/runtime" LANG=C.UTF-8 "$@"
}
mkdir -p "$work/home" "$work/runtime" "$work/files"
chmod 700 "$work/runtime"
echo "a file burnt from the installed programs" >"$work/files/hello.txt"

run_as_user morvik-cli --version
run_as_user morvik-vrecorder --version
run_as_user morvik-vrecorder demo
run_as_user morvik-cli drives --aspi | tee "$work/drives.txt"
grep -q $'\tV\t' "$work/drives.txt" || { echo "FAIL: the installed morvik-cli does not see drive V" >&2; exit 1; }
run_as_user morvik-cli burn -d V --aspi --verify "$work/files" >"$work/burn.log" 2>&1 ||
  { cat "$work/burn.log" >&2; echo "FAIL: burning from /usr/bin" >&2; exit 1; }
run_as_user morvik-cli ls -d V --aspi | grep -q 'hello.txt' || { echo "FAIL: the burnt file is not on the disc" >&2; exit 1; }
man -w morvik-cli >/dev/null || { echo "FAIL: man does not find morvik-cli(1)" >&2; exit 1; }

# --- Help from the installed window --------------------------------------------------------
# /usr/bin/morvik on a virtual X display with a fresh home, F1 pressed as a user would: the
# document it hands the desktop's opener must be the installed one. The opener is a stand-in
# first in PATH that writes down what it was given. A settings file is there already, so that
# the first start asks for no properties, and drive V of the recorder is there from the demo
# above, so that no "no optical drive" box takes the keys.
gui_home="$work/gui-home"
mkdir -p "$gui_home/.config/morvik/HXRegistration" "$work/opener"
printf '0\r\n128\r\nMorvikDisc\r\n1\r\n0\r\n0\r\n' >"$gui_home/.config/morvik/HXRegistration/MorvikProperties"
cat >"$work/opener/xdg-open" <<OPENER
#!/bin/sh
printf '%s\n' "\$1" >>"$work/opened"
OPENER
chmod 755 "$work/opener/xdg-open"
cat >"$work/press_help.sh" <<'PRESS'
#!/bin/bash
# Under xvfb-run: starts the window from /usr/bin, waits for it, presses F1, waits for the
# opener (or gives up), and closes the window as a session's end closes it.
set -u
work=$1
env -i DISPLAY="$DISPLAY" XAUTHORITY="${XAUTHORITY:-}" HOME="$work/gui-home" XDG_CONFIG_HOME="$work/gui-home/.config" \
  PATH="$work/opener:/usr/bin:/bin" MORVIK_VRECORDER_DIR="$work/drives" XDG_RUNTIME_DIR="$work/runtime" \
  LANG=C.UTF-8 /usr/bin/morvik >"$work/morvik.log" 2>&1 &
pid=$!
window=""
for _ in $(seq 150); do
  window=$(xdotool search --onlyvisible --pid "$pid" --name '^Morvik$' 2>/dev/null | head -n 1)
  [ -n "$window" ] && break
  sleep 0.2
done
if [ -z "$window" ]; then
  echo "FAIL: the window of /usr/bin/morvik did not show" >&2
else
  sleep 2  # the start-up timer's first tick, which would show a box if it had one to show
  xdotool windowfocus --sync "$window" key F1
  for _ in $(seq 100); do
    [ -s "$work/opened" ] && break
    sleep 0.2
  done
fi
# A message box (the document not found) holds the window open past the request to end.
kill -TERM "$pid" 2>/dev/null
for _ in $(seq 50); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.2
done
kill -KILL "$pid" 2>/dev/null
wait "$pid" || echo "morvik ended with status $?" >&2
PRESS
chmod 755 "$work/press_help.sh"
xvfb-run -a -s "-screen 0 1280x1024x24" "$work/press_help.sh" "$work"
opened=$(head -n 1 "$work/opened" 2>/dev/null || true)
echo "Help opened: ${opened:-nothing}"
help_doc=/usr/share/doc/morvik/MorvikQuickStart.pdf
if [ -z "$opened" ] || [ "$(realpath -m "${opened#file://}")" != "$help_doc" ]; then
  cat "$work/morvik.log" >&2
  echo "FAIL: Help from /usr/bin/morvik did not open $help_doc" >&2
  exit 1
fi

# --- removed -----------------------------------------------------------------------------
apt-get remove -y -q morvik >/dev/null
if dpkg -L morvik >/dev/null 2>&1; then
  echo "FAIL: dpkg still lists morvik after its removal" >&2
  exit 1
fi
for f in "${expected[@]}"; do
  if [ -e "$f" ]; then
    echo "FAIL: $f is left after the package's removal" >&2
    exit 1
  fi
done
[ ! -d "/usr/lib/$multiarch/morvik" ] || { echo "FAIL: the private library folder is left" >&2; exit 1; }
echo "the package installs, runs from /usr/bin and removes cleanly"
