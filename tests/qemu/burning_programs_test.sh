#!/usr/bin/env bash
# burning_programs_test.sh MORVIK_VRECORDER CD_RAW_READ [GROUP...]
#
# The virtual recorder as the burning programs of a Linux system meet a drive: in one QEMU guest,
# drive E is attached as a /dev/srN (morvik-vrecorder attach) and the host's xorriso, cdrskin,
# wodim, growisofs, dvd+rw-mediainfo, dvd+rw-format, cdrdao and dvdisaster use it, each on the
# media it supports, and cdrdao copies a CD from it to a drive F attached beside it
# (burning_programs_guest.sh says which operations). Prints the table medium × program ×
# operation → result, and fails when any row fails. Exit 77 (skipped) when no guest can be had or
# a program is missing here. GROUPs pick some of the guest script's groups (cdrskin, dvdplusrw, ...).
set -euo pipefail

tool="$1"
raw_read="$2"
shift 2
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
me=burning_programs_test

# growisofs builds its later sessions with genisoimage.
programs=(/usr/bin/xorriso /usr/bin/cdrskin /usr/bin/wodim /usr/bin/growisofs /usr/bin/genisoimage
  /usr/bin/dvd+rw-mediainfo /usr/bin/dvd+rw-format /usr/bin/cdrdao /usr/bin/dvdisaster)
for p in "${programs[@]}"; do
  [ -e "$p" ] || { echo "$me: SKIP: $p is missing (apt-get install xorriso cdrskin wodim growisofs dvd+rw-tools genisoimage cdrdao dvdisaster)"; exit 77; }
done

# Two sessions' worth of files, with names of their own so that both show in the last session,
# and an image of each.
data="$work/data"
mkdir -p "$data/tree1/photos" "$data/tree2/later"
head -c 300000 /dev/urandom >"$data/tree1/photos/p1.jpg"
head -c 5000 /dev/urandom >"$data/tree1/notes.txt"
head -c 120000 /dev/urandom >"$data/tree2/later/p2.jpg"
head -c 70000 /dev/urandom >"$data/tree2/more.txt"
for n in 1 2; do
  xorriso -as mkisofs -quiet -R -J -V "SESSION$n" -o "$data/s$n.iso" "$data/tree$n" 2>/dev/null
done
cp "$root/tests/qemu/burning_programs_guest.sh" "$work/guest.sh"

set +e
output="$(MORVIK_QEMU_MODULES="target_core_user tcm_loop" MORVIK_QEMU_FILES="$tool:$raw_read:$data" MORVIK_QEMU_HOST_PATHS="$(IFS=:; echo "${programs[*]}")" \
  MORVIK_QEMU_MEMORY="${MORVIK_QEMU_MEMORY:-768}" MORVIK_QEMU_TIMEOUT="${MORVIK_QEMU_TIMEOUT:-900}" \
  "$root/scripts/qemu/run_in_guest.sh" none "$work/guest.sh" "$@")"
status=$?
set -e
[ "$status" -eq 77 ] && exit 77

rows="$(grep -a '^@@ROW|' <<<"$output" | tr -d '\r' | cut -d'|' -f2- || true)"
if [ -z "$rows" ]; then
  printf '%s\n' "$output"
  echo "$me: the guest reported no result (exit $status)" >&2
  exit 1
fi
# What a failing row left: the program's last words and the drive's last commands.
grep -a '^@@LOG|' <<<"$output" | tr -d '\r' | cut -d'|' -f2- || true
echo
awk -F'|' '{ printf "%-8s %-18s %-28s %s\n", $1, $2, $3, $4 }' <<<"$rows"
total="$(wc -l <<<"$rows")"
failing="$(grep -c '|failing' <<<"$rows" || true)"
echo "$me: $((total - failing)) of $total rows ok"
if [ "$failing" -ne 0 ] || [ "$status" -ne 0 ]; then
  [ "$status" -ne 0 ] && echo "$me: the guest's script exited with $status" >&2
  exit 1
fi
