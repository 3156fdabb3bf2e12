#!/usr/bin/env bash
# Makes the Debian package from a build folder: morvik_<version>_<arch>.deb in that folder.
# Prints the package's path.
#
# Usage: scripts/package.sh [BUILD_DIR]   (default build/release)
set -euo pipefail
source "$(dirname "$0")/common.sh"

build=${1:-$MORVIK_ROOT/build/release}
cmake --build "$build" -j "$MORVIK_JOBS" >&2
(cd "$build" && cpack -G DEB >&2)
deb=$(ls -t "$build"/morvik_*.deb | head -n 1)
echo "$deb"
