#!/usr/bin/env bash
# vrecorder_attach_test.sh MORVIK_CLI MORVIK_VRECORDER
#
# A drive of the virtual recorder attached to the Linux kernel of a QEMU guest
# (morvik-vrecorder attach), and used there as hardware: a morvik-cli watcher hears the drive
# come and go by the kernel's uevents, the kernel's sr driver binds it, our
# engine burns, erases, verifies and reads it back through SG_IO (the recorder's library is not
# in the guest), the guest's kernel mounts what was burned and dd reads it, and the recorder's
# own extract gives back what was written. One guest boot; each step prints "ok NAME" or
# "FAIL NAME" with its output. Exit 77 (skipped) when no guest can be had here.
set -euo pipefail

cli="$1"
tool="$2"
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Two folders, burned as two sessions, and an image of the first.
mkdir -p "$work/one/photos" "$work/two/later" "$work/both"
head -c 5000 /dev/urandom >"$work/one/notes.txt"
head -c 300000 /dev/urandom >"$work/one/photos/p1.jpg"
head -c 7000 /dev/urandom >"$work/two/new.txt"
head -c 90000 /dev/urandom >"$work/two/later/p2.jpg"
cp -r "$work/one/." "$work/two/." "$work/both/"
listing() { (cd "$1" && find . -type f | LC_ALL=C sort | while read -r f; do md5sum "$f"; done); }
listing "$work/one" >"$work/one.md5"
listing "$work/both" >"$work/both.md5"
"$cli" image -o "$work/disc.iso" --volume IMAGED "$work/one" >/dev/null

cat >"$work/attach_steps.sh" <<'GUEST'
#!/bin/sh
# In the guest, as root: drive E of the recorder attached as /dev/sr1 (QEMU's own drive is
# /dev/sr0, letter D), a disc put in for each step.
cd /work
export MORVIK_VRECORDER_DIR=/tmp/drives
V=/work/morvik-vrecorder
C=/work/morvik-cli
node=/dev/sr1

step() {
  name="$1"
  shift
  if "$@" >/tmp/step.log 2>&1; then
    echo "ok $name"
  else
    echo "FAIL $name (exit $?)"
    tail -n 30 /tmp/step.log | sed 's/^/  | /'
  fi
}
listing() { (cd "$1" && find . -type f | LC_ALL=C sort | while read -r f; do md5sum "$f"; done); }
# The kernel learns a disc's new size only from a medium change, as with real drives (burning
# programs reload the tray for it): out and in again, as a person would.
reload() { $C eject -d E && $C load -d E; }
# mounted FS EXPECTED: the disc in the drive, mounted by the kernel, holds the files listed.
mounted() {
  reload || return 1
  mkdir -p /mnt/disc
  mount -t "$1" -o ro "$node" /mnt/disc || return 1
  listing /mnt/disc >/tmp/found
  umount /mnt/disc
  diff "$2" /tmp/found
}
medium() { $V eject E >/dev/null && $V insert E "$@"; }
listed() { $V list | grep -q "^E	.*	attached $node /dev/sg1 pid "; }
drives() { $C drives | grep -Eq "^[0-9]+	E	.*MORVIK +VIRTUAL RECORDER.*	writes$"; }
blank() { $V show E | grep -q '^disc: empty'; }
same_start() { reload && dd if="$1" bs=2048 count="$(($(wc -c <"$2") / 2048))" 2>/dev/null | cmp - "$2"; }
no_objects() { ! ls /sys/kernel/config/target/core /sys/kernel/config/target/loopback | grep -q 'user_\|naa\.'; }

# heard PATTERN: the watcher printed a line that matches, within 10 s.
heard() { n=0; until grep -q "$1" /tmp/watch.log; do n=$((n + 1)); [ $n -lt 100 ] || return 1; usleep 100000; done; }

$V add E >/dev/null
# Blanks, formats and closes answer quickly: the guest's time is short.
$V set E operation-ms=200 close-ms=0 >/dev/null
$C watch >/tmp/watch.log 2>&1 &
watcher=$!
step watching heard '^watching$'
step attach $V attach E --daemon
step watch-added heard "^added	$node	E$"
step list listed
step drives drives
for m in cd-r dvd+r dvd-r bd-r; do
  medium "$m"
  step "burn-$m" $C burn -d E --verify --volume ONE one
  step "mount-$m" mounted iso9660 one.md5
done
medium cd-r
step multisession $C burn -d E --multisession --volume ONE one
step append $C burn -d E --append --volume BOTH two
step mount-appended mounted iso9660 both.md5
medium bd-re
step burn-udf $C burn -d E --udf --volume UDFDISC one
step mount-udf mounted udf one.md5
for m in cd-rw dvd-rw; do
  medium "$m" --image disc.iso
  step "erase-$m" $C erase -d E --yes
  step "blank-$m" blank
done
for m in dvd+rw bd-re; do
  medium "$m" --image disc.iso --formatted
  step "erase-$m" $C erase -d E --yes
done
medium dvd+r
step burn-image $C burn-image -d E --verify disc.iso
step read-image $C read-image -d E -o /tmp/back.iso
step read-image-matches cmp /tmp/back.iso disc.iso
step extract $V extract E -o /tmp/extracted.iso
step extract-matches cmp /tmp/extracted.iso disc.iso
step dd same_start "$node" disc.iso
# A second drive served in the foreground beside the first, ended as Ctrl-C ends it.
$V add F >/dev/null
$V insert F dvd-rom --image disc.iso >/dev/null
$V attach F >/tmp/foreground.log 2>&1 &
foreground=$!
serving() { n=0; until $V list | grep -q "^F	.*	attached /dev/sr2 "; do n=$((n + 1)); [ $n -lt 300 ] || return 1; usleep 100000; done; }
step foreground-attach serving
step two-drives sh -c "$C drives | grep -Eq '^[0-9]+	F	.*MORVIK' && $C drives | grep -Eq '^[0-9]+	E	.*MORVIK'"
blocks=$(($(wc -c <disc.iso) / 2048))
step foreground-reads sh -c "dd if=/dev/sr2 bs=2048 count=$blocks 2>/dev/null | cmp - disc.iso"
step attached-twice sh -c "! $V attach F 2>/tmp/twice.log && grep -q 'drive F is attached already as /dev/sr2' /tmp/twice.log"
kill -INT "$foreground"
step foreground-detach wait "$foreground"
step detach $V detach E
step watch-removed heard "^removed	$node$"
kill -INT "$watcher"
step detached-clean no_objects
umount /sys/kernel/config
step no-configfs sh -c "! $V attach E 2>/tmp/noconfigfs.log && grep -q 'configfs is not mounted' /tmp/noconfigfs.log"
mount -t configfs configfs /sys/kernel/config
GUEST
chmod 755 "$work/attach_steps.sh"

set +e
output="$(cd "$work" && MORVIK_QEMU_MODULES="target_core_user tcm_loop" MORVIK_QEMU_TIMEOUT="${MORVIK_QEMU_TIMEOUT:-400}" \
  MORVIK_QEMU_FILES="$cli:$tool:one:two:disc.iso:one.md5:both.md5" \
  "$root/scripts/qemu/run_in_guest.sh" none "$work/attach_steps.sh")"
status=$?
set -e
printf '%s\n' "$output"
[ "$status" -eq 77 ] && exit 77
if [ "$status" -ne 0 ]; then
  echo "vrecorder_attach_test: the guest's script exited with $status" >&2
  exit 1
fi

failed=0
for name in watching attach watch-added list drives burn-cd-r mount-cd-r burn-dvd+r mount-dvd+r burn-dvd-r mount-dvd-r burn-bd-r mount-bd-r \
  multisession append mount-appended burn-udf mount-udf erase-cd-rw blank-cd-rw erase-dvd-rw blank-dvd-rw \
  erase-dvd+rw erase-bd-re burn-image read-image read-image-matches extract extract-matches dd foreground-attach \
  two-drives foreground-reads attached-twice foreground-detach detach watch-removed detached-clean no-configfs; do
  if ! grep -qx "ok $name" <<<"$(tr -d '\r' <<<"$output")"; then
    echo "vrecorder_attach_test: step $name did not pass" >&2
    failed=1
  fi
done
exit "$failed"
