#!/usr/bin/env bash
# linux_tree_mount_test.sh MORVIK_CLI
#
# A Linux tree as Linux's own drivers show it: a folder with files of modes 0600, 0644, 0755 and
# 4755, a sticky folder, two owners (where the test runs as root), a relative, an absolute, a
# folder's and a broken symbolic link, three names of one file, an empty file with two names, a
# name of 253 bytes, a FIFO and a character device (as root) is made into an image with
# `image --udf` (Rock Ridge on, as by default), and a QEMU guest mounts it three times, without
# uid= or gid= options, and prints the stat of every entry: type and mode, owner and group, link
# count, modification second, size of a file, link target, device numbers.
# - `-t udf`: every entry as the source has it, the long name cut to the 127 characters of a
#   UDF name in 16-bit units;
# - `-t iso9660`, Rock Ridge: every entry as the source has it, the long name whole (253 bytes:
#   isofs drops the NM piece that brings a name to 254 bytes or more, so 255 shows as 250);
# - `-t iso9660 -o norock`: the Joliet hierarchy, which holds files and folders only, with
#   isofs's defaults (mode r-xr-xr-x, owner 0, one link) and the Joliet names (the long name cut
#   to its first 110 characters), a folder's time from its "." record.
# Exit 77 (skipped) when no guest can be had here.
set -euo pipefail

cli="$1"
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

src="$work/src"
mkdir -p "$src/folder/sticky" "$work/guest"
printf 'only mine\n' >"$src/private" && chmod 0600 "$src/private"
printf 'for all\n' >"$src/public" && chmod 0644 "$src/public"
printf '#!/bin/sh\necho hi\n' >"$src/program" && chmod 0755 "$src/program"
cp "$src/program" "$src/setuid" && chmod 4755 "$src/setuid"
chmod 1777 "$src/folder/sticky"
printf 'one file, three names\n' >"$src/first"
ln "$src/first" "$src/folder/second"
ln "$src/first" "$src/folder/sticky/third"
: >"$src/empty"
ln "$src/empty" "$src/folder/empty too"
ln -s public "$src/relative"
ln -s /etc/hostname "$src/absolute"
ln -s folder "$src/folder link"
ln -s ../nowhere "$src/folder/broken"
mkfifo "$src/pipe"
long="$(printf 'n%.0s' $(seq 253))"
printf 'a whole name\n' >"$src/$long"
if [ "$(id -u)" -eq 0 ]; then
  chown 1234:5678 "$src/private"
  chown 4321:8765 "$src/folder"
  mknod "$src/null" c 1 3
fi
touch -h -d '2001-02-03 04:05:06.789' "$src/public" "$src/relative" "$src/folder"

if ! "$cli" image -o "$work/guest/tree.iso" --udf "$src" >"$work/image.log" 2>&1; then
  echo "linux_tree_mount_test: the image was not made:" >&2
  cat "$work/image.log" >&2
  exit 1
fi

# One line per entry: path, raw mode, owner, group, links, modification second, then a file's
# size, a link's target or a device's numbers.
describe='
describe() {
  find . -mindepth 1 | LC_ALL=C sort | while IFS= read -r f; do
    line="$(stat -c "%n %f %u %g %h %Y" "$f")"
    if [ -L "$f" ]; then
      line="$line -> $(readlink "$f")"
    elif [ -c "$f" ] || [ -b "$f" ]; then
      line="$line dev $(stat -c "%t:%T" "$f")"
    elif [ -f "$f" ]; then
      line="$line size $(stat -c "%s" "$f")"
    fi
    echo "$line"
  done
}'
rock="$(cd "$src" && eval "$describe" && describe)"
udf="$(sed "s|^\./$long |./${long:0:127} |" <<<"$rock")"
# The Joliet hierarchy as isofs shows it without Rock Ridge: files and folders only, r-xr-xr-x
# (raw 816d and 416d), owner 0, one link each, the long name's first 110 characters.
norock="$(cd "$src" && find . -mindepth 1 \( -type f -o -type d \) | while IFS= read -r f; do
  if [ -d "$f" ]; then line="${f/$long/${long:0:110}} 416d 0 0 1 $(stat -c %Y "$f")"
  else line="${f/$long/${long:0:110}} 816d 0 0 1 $(stat -c %Y "$f") size $(stat -c %s "$f")"; fi
  echo "$line"
done | LC_ALL=C sort)"

cat >"$work/guest/list.sh" <<GUEST
#!/bin/sh
# Mounts /work/tree.iso as it is, without uid= or gid=, as UDF, as ISO 9660 with Rock Ridge and
# without it, and describes every entry of each, its lines marked with the mount's name.
$describe
for how in "udf udf ro,loop" "rock iso9660 ro,loop" "norock iso9660 ro,loop,norock"; do
  set -- \$how
  mkdir -p "/tmp/\$1"
  mount -t "\$2" -o "\$3" /work/tree.iso "/tmp/\$1" || { echo "mount-failed \$1"; exit 1; }
  (cd "/tmp/\$1" && describe | sed "s|^|\$1 |")
done
GUEST
chmod 755 "$work/guest/list.sh"

set +e
output="$(MORVIK_QEMU_FILES="$work/guest/tree.iso:$work/guest/list.sh" "$root/scripts/qemu/run_in_guest.sh" none "$work/guest/list.sh")"
status=$?
set -e
[ "$status" -eq 77 ] && exit 77
output="$(tr -d '\r' <<<"$output")"
failed=0
for name in udf rock norock; do
  found="$(grep -a "^$name \./" <<<"$output" | sed "s|^$name ||" || true)"
  expected="${!name}"
  if [ "$status" -ne 0 ] || [ "$found" != "$expected" ]; then
    echo "linux_tree_mount_test: the guest's mount ($name) shows the tree otherwise (status $status):" >&2
    diff <(printf '%s\n' "$expected") <(printf '%s\n' "$found") >&2 || true
    failed=1
  fi
done
if [ "$failed" -ne 0 ]; then
  printf '%s\n' "$output" >&2
  exit 1
fi
printf '%s\n' "$output"
