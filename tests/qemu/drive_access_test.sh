#!/usr/bin/env bash
# drive_access_test.sh MORVIK_CLI
#
# A drive that exists but that the user may not open, as on Debian for a user outside the cdrom
# group: QEMU's drive in a small guest, its node given to root and group 24 (Debian's cdrom) with
# mode 0660 as udev gives it, and morvik-cli run there under setpriv as a user outside the group,
# as one inside it, and as root. The user outside must be told which drive and how to get in,
# by `drives` and by a command that names the drive, with exit status 1; the others must see
# the drive as usual. Exit 77 (skipped) when no guest can be had here.
set -euo pipefail

cli="$(realpath "$1")"
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

setpriv="$(command -v setpriv || true)"
if [ -z "$setpriv" ]; then
  echo "drive_access_test: SKIP: no setpriv here (util-linux)" >&2
  exit 77
fi
cp "$setpriv" "$work/setpriv"

cat >"$work/access_steps.sh" <<'GUEST'
#!/bin/sh
# In the guest, as root. No library beside morvik-cli and no recorder's drives: the machine's
# drive is the only one there is.
cd /work
export MORVIK_VRECORDER_DIR=/tmp/no-drives
chgrp 24 /dev/sr0 && chmod 0660 /dev/sr0
outside() { /work/setpriv --reuid=1000 --regid=1000 --clear-groups "$@"; }
inside() { /work/setpriv --reuid=1000 --regid=1000 --groups=24 "$@"; }
# run NAME COMMAND...: its exit status and its output, each line marked with NAME.
run() {
  name="$1"
  shift
  "$@" >/tmp/run.log 2>&1
  echo "$name status $?"
  sed "s/^/$name| /" /tmp/run.log
}
run outside-drives outside /work/morvik-cli drives
run outside-info outside /work/morvik-cli info -d D
run inside-drives inside /work/morvik-cli drives
run root-drives /work/morvik-cli drives
GUEST
chmod 755 "$work/access_steps.sh"

set +e
output="$(cd "$work" && MORVIK_QEMU_FILES="$cli:setpriv" \
  "$root/scripts/qemu/run_in_guest.sh" none "$work/access_steps.sh")"
status=$?
set -e
output="$(tr -d '\r' <<<"$output")"
printf '%s\n' "$output"
[ "$status" -eq 77 ] && exit 77
if [ "$status" -ne 0 ]; then
  echo "drive_access_test: the guest's script exited with $status" >&2
  exit 1
fi

failed=0
expect() {  # expect WHAT EXTENDED-REGEX: a whole line of the output
  if ! grep -qxE -- "$2" <<<"$output"; then
    echo "drive_access_test: expected $1: $2" >&2
    failed=1
  fi
}
reason='not accessible: permission denied; add yourself to the cdrom group, then log in again'
expect "the drive listed as not accessible" "outside-drives\| -	D	/dev/sr0	$reason"
expect "the reason on stderr" "outside-drives\| morvik-cli drives: drive D \(/dev/sr0\) is $reason"
expect "drives to fail outside the group" "outside-drives status 1"
expect "info to name the drive and the reason" "outside-info\| morvik-cli info: drive D \(/dev/sr0\) is $reason"
expect "info to fail outside the group" "outside-info status 1"
expect "the drive usable inside the group" "inside-drives\| 0	D	[0-9]+:[0-9]+:[0-9]+,D: QEMU +QEMU DVD-ROM .*	reads only"
expect "drives to succeed inside the group" "inside-drives status 0"
expect "the drive usable by root" "root-drives\| 0	D	[0-9]+:[0-9]+:[0-9]+,D: QEMU +QEMU DVD-ROM .*	reads only"
expect "drives to succeed as root" "root-drives status 0"
if grep -q 'inside-drives|.*not accessible\|root-drives|.*not accessible' <<<"$output"; then
  echo "drive_access_test: a user who may open the drive was told it is not accessible" >&2
  failed=1
fi
exit "$failed"
