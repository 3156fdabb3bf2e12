#!/usr/bin/env bash
# Builds the same images with two morvik-cli programs and compares them byte for byte: the
# check that a change which should not change the output (a restructuring, a speed-up) did
# not. The clock is pinned with faketime, so that the UDF recording time is the same in both
# (the files' own times are left alone: the programs check them).
#
#   scripts/same_images.sh OLD_CLI NEW_CLI
#
# Exits 1 when an image differs (and names it), 0 when every image is identical.
set -euo pipefail
source "$(dirname "$0")/common.sh"

if [ $# -ne 2 ]; then
  echo "usage: $0 OLD_CLI NEW_CLI" >&2
  exit 2
fi
old="$1" new="$2"
morvik_install faketime

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# A tree with what images are made of: nested folders, empty files and folders, a hidden
# file, names beyond 8.3 and beyond ASCII, files large enough to be copied by reference,
# two identical files for --dedupe, and a boot loader.
src="$work/src"
mkdir -p "$src/Photos/2014/Summer holiday" "$src/Documents and Settings/Grüße" "$src/empty folder"
for i in $(seq 1 40); do printf 'photo %s\n' "$i" >"$src/Photos/2014/Summer holiday/IMG_$i.jpeg"; done
printf 'notes' >"$src/Documents and Settings/Grüße/naïve café.txt"
: >"$src/empty.txt"
printf 'hidden' >"$src/.hidden"
head -c 3000000 /dev/urandom >"$src/large.bin"
cp "$src/large.bin" "$src/Photos/copy of large.bin"
printf '%s' "$(printf 'x%.0s' $(seq 1 200))" >"$src/$(printf 'n%.0s' $(seq 1 180)).txt"
head -c 2048 /dev/zero | tr '\0' 'B' >"$work/boot.img"
touch -d '2020-02-02 12:00:00' -- "$src" "$src"/* "$src"/*/* "$src"/*/*/* 2>/dev/null || true

status=0
run() {
  local name="$1"
  shift
  for cli in old new; do
    local program="$old"
    [ "$cli" = new ] && program="$new"
    NO_FAKE_STAT=1 faketime '2024-05-06 07:08:09' "$program" image -o "$work/$name.$cli.iso" --volume "Same bytes" "$@" "$src" >/dev/null
  done
  if cmp -s "$work/$name.old.iso" "$work/$name.new.iso"; then
    echo "same: $name ($(stat -c %s "$work/$name.new.iso") bytes)"
  else
    echo "DIFFERENT: $name" >&2
    status=1
  fi
}

run plain --no-joliet
run joliet
run udf --udf
run iso1999 --iso1999
run all --udf --iso1999
run boot --udf --boot "$work/boot.img"
run boot-plain --no-joliet --boot "$work/boot.img"
run dedupe --udf --dedupe
exit "$status"
