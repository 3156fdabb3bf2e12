#!/usr/bin/env bash
# Builds Morvik when needed, then starts the desktop application; with arguments it runs
# morvik-cli with them instead, or the virtual recorder's tool with "./run.sh vrecorder ...";
# "./run.sh package" makes the Debian package (build/release/morvik_<version>_<arch>.deb).
set -euo pipefail
source "$(dirname "$0")/scripts/common.sh"

morvik_install "${MORVIK_PACKAGES[@]}"
morvik_build "$MORVIK_ROOT/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ $# -eq 0 ]; then
  exec "$MORVIK_ROOT/build/release/bin/morvik"
fi
if [ "$1" = package ]; then
  exec "$MORVIK_ROOT/scripts/package.sh" "$MORVIK_ROOT/build/release"
fi
if [ "$1" = vrecorder ]; then
  shift
  exec "$MORVIK_ROOT/build/release/bin/morvik-vrecorder" "$@"
fi
exec "$MORVIK_ROOT/build/release/bin/morvik-cli" "$@"
