#!/usr/bin/env bash
# Builds Morvik when needed, then starts the desktop application; with arguments it runs
# morvik-cli with them instead, or the virtual recorder's tool with "./run.sh vrecorder ...";
# "./run.sh package" makes the Debian package (build/release/morvik_<version>_<arch>.deb).
set -euo pipefail
source "$(dirname "$0")/scripts/common.sh"

morvik_install "${MORVIK_PACKAGES[@]}"
morvik_build "$MORVIK_ROOT/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo
bin="$MORVIK_ROOT/build/release/bin"
if [ $# -eq 0 ]; then
  # Only this script adds a drive; the installed program never does it by itself.
  morvik_first_drive "$bin"
  exec "$bin/morvik"
fi
if [ "$1" = package ]; then
  exec "$MORVIK_ROOT/scripts/package.sh" "$MORVIK_ROOT/build/release"
fi
if [ "$1" = vrecorder ]; then
  shift
  exec "$bin/morvik-vrecorder" "$@"
fi
exec "$bin/morvik-cli" "$@"
