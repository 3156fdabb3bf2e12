#!/usr/bin/env bash
# Photographs the desktop application for the documentation: builds the program and its screen
# tests, runs them one at a time on one virtual X display, and leaves the pictures in
# docs/screenshots (main-idle.png, properties.png, main-burning.png, main-done.png). The build
# folder is build/release unless MORVIK_BUILD_DIR names another.
set -euo pipefail
source "$(dirname "$0")/common.sh"

morvik_install "${MORVIK_PACKAGES[@]}" "${MORVIK_SCREEN_PACKAGES[@]}"
build="${MORVIK_BUILD_DIR:-$MORVIK_ROOT/build/release}"
morvik_build "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -- morvik app_screen_tests

# The tests' folders go in a fresh folder under /var/tmp, which holds little else: the window's
# folder tree shows the way there. The pictures reach docs/screenshots only when every test passed.
work="$(mktemp -d /var/tmp/morvik-screenshots.XXXXXX)"
pictures="$(mktemp -d)"
trap 'rm -rf "$work" "$pictures"' EXIT
log="$build/screenshots.log"
if ! xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
     env TMPDIR="$work" MORVIK_SCREENSHOT_DIR="$pictures" \
     ctest --test-dir "$build" -L '^app_screen_tests$' -j 1 --output-on-failure >"$log" 2>&1; then
  cat "$log" >&2
  echo "The screen tests failed (log: $log); docs/screenshots is left as it was." >&2
  exit 1
fi
mkdir -p "$MORVIK_ROOT/docs/screenshots"
for picture in main-idle main-burning main-done properties; do
  cp "$pictures/$picture.png" "$MORVIK_ROOT/docs/screenshots/$picture.png"
done
echo "Pictures written to docs/screenshots: $(cd "$MORVIK_ROOT/docs/screenshots" && echo *.png)"
