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
  # A newcomer's first window can burn: on a machine where no drive is found the virtual
  # recorder's demo drive is added first, and the terminal says so. Only this script does it;
  # the installed program never adds a drive by itself.
  if ! "$bin/morvik-cli" drives >/dev/null 2>&1; then
    "$bin/morvik-vrecorder" demo >/dev/null
    echo "No optical drive found: added the virtual recorder's demo drive V, a 4x DVD+R recorder with a blank disc" \
         "('./run.sh vrecorder remove V' takes it away)."
  fi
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
