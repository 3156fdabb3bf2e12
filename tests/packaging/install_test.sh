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
