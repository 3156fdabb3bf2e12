#!/usr/bin/env bash
# Runs ./test.sh as a newcomer would: in a fresh minimal Debian 12 root (debootstrap, minbase),
# on a clean clone of this repository's HEAD, with an empty environment (no locale, no HOME
# settings of ours) and nothing installed but what test.sh installs itself.
#
#   scripts/fresh_debian.sh [--keep] [ROOT]
#
# ROOT defaults to a new folder under /var/tmp. Needs root (debootstrap, chroot, mounts).
# The root is removed at the end unless --keep is given; its test.sh output is printed and kept
# in ROOT.log beside it. The exit status is test.sh's.
set -euo pipefail

keep=0
if [ "${1:-}" = --keep ]; then keep=1; shift; fi
if [ "$(id -u)" -ne 0 ]; then
  echo "fresh_debian.sh needs root: debootstrap, chroot and mounts." >&2
  exit 2
fi

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
root="${1:-$(mktemp -d /var/tmp/morvik-fresh.XXXXXX)}"
log="$root.log"
mirror="${MORVIK_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
security="${MORVIK_DEBIAN_SECURITY:-http://deb.debian.org/debian-security}"

if ! command -v debootstrap >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap >/dev/null
fi

mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount -l "${mounted[$i]}" 2>/dev/null || true
  done
  if [ "$keep" -eq 0 ]; then
    rm -rf --one-file-system "$root"
  fi
}
trap cleanup EXIT

mount_into() {  # mount_into TARGET mount-arguments...
  local target="$root$1"
  shift
  mkdir -p "$target"
  mount "$@" "$target"
  mounted+=("$target")
}

echo "Making a minimal Debian 12 in $root ..."
if ! debootstrap --variant=minbase bookworm "$root" "$mirror" >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "debootstrap failed (log: $log)." >&2
  exit 1
fi
cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb $security bookworm-security main
EOF

# What the kernel and the tests reach from inside: the process and device trees (the QEMU guests
# use /dev/kvm where there is one), and a clone of the repository made the way CI makes one.
mount_into /proc -t proc proc
mount_into /sys --rbind /sys
mount_into /dev --rbind /dev
mount_into /tmp -t tmpfs tmpfs
git clone -q "$repo" "$root/work/morvik"

echo "Running ./test.sh there (log: $log) ..."
status=0
SECONDS=0
chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  HOME=/root TERM=dumb /bin/bash -c 'cd /work/morvik && ./test.sh' >>"$log" 2>&1 || status=$?
echo "--- test.sh in the fresh root: exit $status after $((SECONDS / 60)) min $((SECONDS % 60)) s"
grep -Ev '^(I: |W: )' "$log" | tail -n 80
exit "$status"
