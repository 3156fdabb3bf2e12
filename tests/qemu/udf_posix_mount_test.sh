#!/usr/bin/env bash
# udf_posix_mount_test.sh MORVIK_CLI
#
# A Linux tree as Linux's own udf driver shows it: a folder with files of modes 0600, 0644, 0755
# and 4755, a sticky folder, two owners (where the test runs as root), a relative, an absolute, a
# folder's and a broken symbolic link, three names of one file, an empty file with two names, a
# FIFO and a character device (as root) is made into an image with `image --udf` (Rock Ridge on,
# as by default), and a QEMU guest mounts its UDF side without uid= or gid= options and prints
# the stat of every entry: type and mode, owner and group, link count, modification second, size
# of a file, link target, device numbers. Every entry must be there as the source has it.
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
if [ "$(id -u)" -eq 0 ]; then
  chown 1234:5678 "$src/private"
  chown 4321:8765 "$src/folder"
  mknod "$src/null" c 1 3
fi
touch -h -d '2001-02-03 04:05:06.789' "$src/public" "$src/relative" "$src/folder"

if ! "$cli" image -o "$work/guest/tree.iso" --udf "$src" >"$work/image.log" 2>&1; then
  echo "udf_posix_mount_test: the image was not made:" >&2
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
expected="$(cd "$src" && eval "$describe" && describe)"

cat >"$work/guest/list.sh" <<GUEST
#!/bin/sh
# Mounts the UDF side of /work/tree.iso as it is, without uid= or gid=, and describes every entry.
$describe
mkdir -p /tmp/udf
mount -t udf -o ro,loop /work/tree.iso /tmp/udf || { echo mount-failed; exit 1; }
cd /tmp/udf && describe
GUEST
chmod 755 "$work/guest/list.sh"

set +e
output="$(MORVIK_QEMU_FILES="$work/guest/tree.iso:$work/guest/list.sh" "$root/scripts/qemu/run_in_guest.sh" none "$work/guest/list.sh")"
status=$?
set -e
[ "$status" -eq 77 ] && exit 77
found="$(tr -d '\r' <<<"$output" | grep -a '^\./' || true)"
if [ "$status" -ne 0 ] || [ "$found" != "$expected" ]; then
  echo "udf_posix_mount_test: the guest's udf driver shows the tree otherwise (status $status):" >&2
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$found") >&2 || true
  printf '%s\n' "$output" >&2
  exit 1
fi
printf '%s\n' "$found"
