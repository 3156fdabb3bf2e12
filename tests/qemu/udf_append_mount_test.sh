#!/usr/bin/env bash
# udf_append_mount_test.sh MORVIK_CLI MORVIK_VRECORDER WNASPI32_LIBRARY
#
# A session appended to each overwritable medium (DVD+RW, DVD-RAM, BD-RE, restricted-overwrite
# DVD-RW) as Linux itself reads it: every disc is burned through the virtual recorder with
# `burn --udf` of one folder and `burn --append --udf` of a second, and one QEMU guest mounts each
# disc's sectors with the kernel's udf and isofs drivers and lists the md5 of every file, which
# must be those of both folders' files. Exit 77 (skipped) when no guest can be had here.
set -euo pipefail

cli="$1"
tool="$2"
library="$3"
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
media=(dvd+rw dvd-ram bd-re dvd-rw-ro)

# The files of both sessions, and all of them together as the guest should find them.
mkdir -p "$work/first/photos" "$work/second/later" "$work/all/photos" "$work/all/later" "$work/guest"
head -c 5000 /dev/urandom >"$work/first/old.txt"
head -c 300000 /dev/urandom >"$work/first/photos/p1.jpg"
head -c 7000 /dev/urandom >"$work/second/new.txt"
head -c 90000 /dev/urandom >"$work/second/later/p2.jpg"
cp -r "$work/first/." "$work/second/." "$work/all/"
expected="$(cd "$work/all" && find . -type f | LC_ALL=C sort | while read -r f; do md5sum "$f"; done)"

# burn ARGS...: a UDF burn to drive E; its messages are shown only when it fails.
burn() {
  if ! "$cli" burn -d E --udf --aspi="$library" "$@" >"$work/burn.log" 2>&1; then
    echo "udf_append_mount_test: burn $* to a $medium failed:" >&2
    cat "$work/burn.log" >&2
    exit 1
  fi
}

for medium in "${media[@]}"; do
  export MORVIK_VRECORDER_DIR="$work/drives-$medium"
  "$tool" add E >/dev/null
  # A DVD-RAM's drive goes on closing after a burn; the append needs it ready at once.
  "$tool" set E close-ms=0 >/dev/null
  # A small disc: a disc written in place is written up to its last sector, where the volume's
  # anchors go, and the guest holds every disc in its memory.
  "$tool" insert E "$medium" --sectors 8000 >/dev/null
  burn --volume "First" "$work/first"
  burn --append --volume "Both" "$work/second"
  cp "$MORVIK_VRECORDER_DIR/E/sectors" "$work/guest/$medium.img"
  # The disc as its drive shows it, up to the medium's last sector: udftools find the volume's
  # anchors at 256 and at the end of the medium.
  "$tool" extract E -o "$work/whole.img" >/dev/null
  if command -v udfinfo >/dev/null && udfinfo "$work/whole.img" 2>&1 >/dev/null | grep -q "Anchor Volume Descriptor Pointer not found"; then
    echo "udf_append_mount_test: udfinfo misses anchors on the $medium:" >&2
    udfinfo "$work/whole.img" >&2 || true
    exit 1
  fi
done

cat >"$work/mount_all.sh" <<'GUEST'
#!/bin/sh
# Mounts every disc image in /work with each file system and prints, per image and file system,
# "IMAGE FS MD5  ./PATH" for every file, or "IMAGE FS mount-failed".
for image in /work/*.img; do
  name="$(basename "$image" .img)"
  for fs in udf iso9660; do
    point="/tmp/$name-$fs"
    mkdir -p "$point"
    if mount -t "$fs" -o ro,loop "$image" "$point"; then
      (cd "$point" && find . -type f | sort | while read -r f; do md5sum "$f"; done) | sed "s|^|$name $fs |"
      umount "$point"
    else
      echo "$name $fs mount-failed"
    fi
  done
done
GUEST
chmod 755 "$work/mount_all.sh"

set +e
files="$(printf '%s:' "$work"/guest/*.img)"
output="$(MORVIK_QEMU_FILES="${files%:}" "$root/scripts/qemu/run_in_guest.sh" none "$work/mount_all.sh")"
status=$?
set -e
printf '%s\n' "$output"
[ "$status" -eq 77 ] && exit 77
if [ "$status" -ne 0 ]; then
  echo "udf_append_mount_test: the guest's script exited with $status" >&2
  exit 1
fi

failed=0
for medium in "${media[@]}"; do
  for fs in udf iso9660; do
    found="$(grep -a "^$medium $fs " <<<"$output" | sed "s|^$medium $fs ||" | tr -d '\r' || true)"
    if [ "$found" != "$expected" ]; then
      echo "udf_append_mount_test: $medium mounted as $fs does not hold the files of both sessions:" >&2
      diff <(printf '%s\n' "$expected") <(printf '%s\n' "$found") >&2 || true
      failed=1
    fi
  done
done
exit "$failed"
