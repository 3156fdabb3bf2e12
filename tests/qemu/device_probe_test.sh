#!/usr/bin/env bash
# device_probe_test.sh MORVIK_CLI DEVICE_PROBE
#
# The engine's device layer against a drive we did not write: an image made by morvik-cli goes
# into the emulated CD/DVD drive of a small QEMU guest, and device_probe, run inside, finds the
# drive through SG_IO, identifies it, reads the disc's state and a block, and moves the tray.
# Exit 77 (skipped) when no guest can be had here; the reason is printed.
set -euo pipefail

cli="$1"
probe="$2"
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/tree/docs"
printf 'hello from the guest\n' >"$work/tree/docs/readme.txt"
"$cli" image -o "$work/disc.iso" --volume GUESTDISC "$work/tree" >/dev/null

set +e
# The library the probe may fall back to is not there: the search must find the real drive.
output="$("$root/scripts/qemu/run_in_guest.sh" "$work/disc.iso" "$probe")"
status=$?
set -e
printf '%s\n' "$output"
[ "$status" -eq 77 ] && exit 77

failed=0
expect() {  # expect KEY VALUE-PATTERN
  if ! grep -qE "^$1 $2\$" <<<"$output"; then
    echo "device_probe_test: expected '$1 $2'" >&2
    failed=1
  fi
}
expect transport yes
expect way sgio
expect drives 1
expect name "0:0:0,D: QEMU +QEMU DVD-ROM +[^ ]+ "
expect select yes
expect ready yes
expect medium mtCDROM
expect capabilities yes
expect read yes
expect sector16 CD001
expect volume "GUESTDISC *"
expect eject yes
expect load yes
expect ready-again yes
if [ "$status" -ne 0 ]; then
  echo "device_probe_test: the probe exited with $status" >&2
  failed=1
fi
exit "$failed"
