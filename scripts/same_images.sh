#!/usr/bin/env bash
# Builds the same images with two morvik-cli programs and compares them byte for byte: the
# check that a change which should not change the output (a restructuring, a speed-up) did
# not. The clock is stopped with faketime, so that the UDF recording time is the same in both
# (the files' own times and the monotonic clock of the waits are left alone).
#
#   scripts/same_images.sh OLD_CLI NEW_CLI [TREE]
#
# TREE is the folder the images are made of; without it, a tree of the kinds of names and
# files images are made of is made here.
# Exits 1 when an image differs (and names it), 0 when every image is identical.
set -euo pipefail
source "$(dirname "$0")/common.sh"

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: $0 OLD_CLI NEW_CLI [TREE]" >&2
  exit 2
fi
old="$1" new="$2" given_tree="${3:-}"
morvik_install faketime

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# A tree with what images are made of: nested folders, empty files and folders, a hidden
# file, names beyond 8.3 and beyond ASCII, files large enough to be copied by reference,
# two identical files for --dedupe.
make_tree() {
  local src="$1"
  mkdir -p "$src/Photos/2014/Summer holiday" "$src/Documents and Settings/Grüße" "$src/empty folder"
  for i in $(seq 1 40); do printf 'photo %s\n' "$i" >"$src/Photos/2014/Summer holiday/IMG_$i.jpeg"; done
  printf 'notes' >"$src/Documents and Settings/Grüße/naïve café.txt"
  : >"$src/empty.txt"
  printf 'hidden' >"$src/.hidden"
  head -c 3000000 /dev/urandom >"$src/large.bin"
  cp "$src/large.bin" "$src/Photos/copy of large.bin"
  printf '%s' "$(printf 'x%.0s' $(seq 1 200))" >"$src/$(printf 'n%.0s' $(seq 1 180)).txt"
  touch -d '2020-02-02 12:00:00' -- "$src" "$src"/* "$src"/*/* "$src"/*/*/* 2>/dev/null || true
}

src="${given_tree:-$work/src}"
[ -n "$given_tree" ] || make_tree "$src"
# Rock Ridge records each file's access time, and the first read of a file moves it (relatime);
# later reads within a day do not. A first image, thrown away, does that first read for both.
"$old" image -o "$work/warm-up.iso" "$src" >/dev/null && rm -f "$work/warm-up.iso"
# A boot loader.
head -c 2048 /dev/zero | tr '\0' 'B' >"$work/boot.img"

status=0
run() {
  local name="$1"
  shift
  for cli in old new; do
    local program="$old"
    [ "$cli" = new ] && program="$new"
    DONT_FAKE_MONOTONIC=1 NO_FAKE_STAT=1 faketime -f '2024-05-06 07:08:09 x0' "$program" image -o "$work/$name.$cli.iso" --volume "Same bytes" "$@" "$src" >/dev/null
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
