#!/usr/bin/env bash
# Builds Morvik when needed, then runs morvik-cli with the arguments given.
set -euo pipefail
source "$(dirname "$0")/scripts/common.sh"

morvik_install "${MORVIK_PACKAGES[@]}"
morvik_build "$MORVIK_ROOT/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo
exec "$MORVIK_ROOT/build/release/tools/morvik-cli/morvik-cli" "$@"
