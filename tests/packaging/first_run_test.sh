#!/usr/bin/env bash
# first_run_test.sh ROOT BUILD
#
# The first ./run.sh on a machine without drives: the virtual recorder's demo drive is added
# first and the terminal says so, and the window's drive search then finds drive V with a blank
# disc that it can write; a second run finds the drive and adds nothing. Exit 77 (skipped) on a
# machine whose own drives are found.
set -euo pipefail

root="$1"
bin="$2/bin"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export MORVIK_VRECORDER_DIR="$work/drives"
# shellcheck source=/dev/null
source "$root/scripts/common.sh"

fail() {
  echo "first_run_test: $*" >&2
  exit 1
}

if "$bin/morvik-cli" drives >/dev/null 2>&1; then
  echo "first_run_test: this machine has drives of its own; skipped" >&2
  exit 77
fi

said="$(morvik_first_drive "$bin")"
grep -q "^No optical drive found: added the virtual recorder's demo drive V" <<<"$said" || fail "the terminal was not told: '$said'"
"$bin/morvik-cli" drives | grep -Eq "^[0-9]+	V	.*DEMO RECORDER.*	writes$" || fail "drive V is not found"
"$bin/morvik-cli" info -d V | grep -qx "IS DISC Writable? True" || fail "drive V cannot write its disc"
"$bin/morvik-vrecorder" show V | grep -q "^disc: empty" || fail "the disc in drive V is not blank"

[ -z "$(morvik_first_drive "$bin")" ] || fail "a second run added a drive again"
[ "$("$bin/morvik-vrecorder" list | grep -c .)" -eq 1 ] || fail "a second run changed the drives"
