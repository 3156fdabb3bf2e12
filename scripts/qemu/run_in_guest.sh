#!/usr/bin/env bash
# run_in_guest.sh IMAGE.iso PROGRAM [ARGS...]
#
# Runs PROGRAM with ARGS inside a small Linux guest under QEMU whose emulated CD/DVD drive holds
# IMAGE (the word "none": an empty drive), so that code talking SG_IO to /dev/sr0 meets a drive
# that is not ours. PROGRAM runs as /prog/NAME, NAME being its own file name. Prints PROGRAM's
# output (stdout and stderr together, byte for byte, no kernel messages) on stdout and exits with
# PROGRAM's exit status. Its own remarks go to stderr, prefixed "run_in_guest:".
#
# Exit 77 (skip) with a reason when the guest cannot be had: QEMU, a kernel, its modules or busybox
# missing, or the guest never getting as far as a drive. Exit 124 when the time runs out after the
# program started, 2 on bad arguments.
#
# Installs nothing. The Debian packages it uses:
#   qemu-system-x86    qemu-system-x86_64 (TCG; KVM is used only when MORVIK_QEMU_ACCEL says so)
#   linux-image-amd64  the guest kernel (/boot/vmlinuz-VER) and its modules (/lib/modules/VER)
#   busybox-static     the guest's shell and tools
#   cpio               packs the initramfs
#   kmod               modprobe --show-depends, to find the modules and their order
#   coreutils          timeout, and the usual
#   binutils           readelf, to check the kernel's ELF before booting it directly (see below);
#                      without it the bzImage boots, a few seconds slower
#   xz-utils           unpacks Debian's kernel (and modules where they come compressed; zstd for
#                      kernels or modules packed with it)
#
# PROGRAM is best linked statically (g++ -static). A dynamically linked PROGRAM works too: its
# loader and libraries, as ldd lists them on the host, are copied into the guest at the same paths,
# and so are those of any dynamically linked file among MORVIK_QEMU_FILES (a library that PROGRAM
# loads at run time, say); the guest's LD_LIBRARY_PATH names their folders.
#
# Settings, from the environment:
#   MORVIK_QEMU_KERNEL    kernel image (default: the newest /boot/vmlinuz-VER with /lib/modules/VER)
#   MORVIK_QEMU_TIMEOUT   seconds for the whole guest run (default 300)
#   MORVIK_QEMU_MEMORY    guest memory in MiB (default 1024; the initramfs, PROGRAM included, lives in it
#                         twice while it is unpacked: sanitized programs with Qt's libraries need
#                         more than 384)
#   MORVIK_QEMU_DRIVE     ide (default): the PC's own PIIX IDE controller with an ATAPI drive;
#                         scsi: a virtio-scsi controller with a scsi-cd drive
#   MORVIK_QEMU_ACCEL     QEMU accelerator (default tcg)
#   MORVIK_QEMU_BOOT      pvh (default): the kernel's ELF, cut out of the bzImage and cached in
#                         MORVIK_QEMU_CACHE (default ~/.cache/morvik-qemu); bzimage: the bzImage as is
#   MORVIK_QEMU_FILES     colon-separated host files or folders copied into the guest's /work,
#                         which is also PROGRAM's working directory
#   MORVIK_QEMU_HOST_PATHS  colon-separated absolute host paths copied to the same paths in the
#                         guest, e.g. /usr/lib/locale/C.utf8 and /usr/lib/x86_64-linux-gnu/gconv
#                         for a program that opens a locale or converts with iconv
#   MORVIK_QEMU_MODULES   space-separated kernel modules to load as well, with what they need, e.g.
#                         "target_core_user tcm_loop" for a drive served by morvik-vrecorder attach;
#                         configfs is mounted at /sys/kernel/config when the kernel has it
#   MORVIK_QEMU_CONSOLE   1: copy the guest's console (kernel and init messages) to stderr afterwards
#   MORVIK_QEMU_KEEP      1: keep the temporary folder and say where it is
#
# In the guest: /dev/sr0 holds IMAGE (and /dev/sg0 is there too), /tmp, /dev/shm and /work are
# writable, HOME=/root, and PROGRAM runs as root with its standard input from /dev/null.
set -uo pipefail

me="run_in_guest"
say() { echo "$me: $*" >&2; }
skip() { say "SKIP: $*"; exit 77; }

if [ $# -lt 2 ]; then
  echo "usage: $0 IMAGE.iso PROGRAM [ARGS...]" >&2
  exit 2
fi
image="$1"
program="$2"
shift 2
if [ "$image" != none ]; then
  [ -f "$image" ] && [ -r "$image" ] || { say "no readable image at $image"; exit 2; }
fi
[ -f "$program" ] && [ -x "$program" ] || { say "no executable program at $program"; exit 2; }

timeout_s="${MORVIK_QEMU_TIMEOUT:-300}"
memory="${MORVIK_QEMU_MEMORY:-1024}"
drive="${MORVIK_QEMU_DRIVE:-ide}"
accel="${MORVIK_QEMU_ACCEL:-tcg}"
case "$drive" in ide | scsi) ;; *) say "MORVIK_QEMU_DRIVE must be ide or scsi, not $drive"; exit 2 ;; esac
case "${MORVIK_QEMU_BOOT:-pvh}" in pvh | bzimage) ;; *) say "MORVIK_QEMU_BOOT must be pvh or bzimage"; exit 2 ;; esac

# --- What the host must have ------------------------------------------------------------------

missing=()
command -v qemu-system-x86_64 >/dev/null || missing+=("qemu-system-x86 (qemu-system-x86_64)")
command -v cpio >/dev/null || missing+=("cpio")
command -v modprobe >/dev/null || [ -x /sbin/modprobe ] || missing+=("kmod (modprobe)")
command -v timeout >/dev/null || missing+=("coreutils (timeout)")
# Whether an executable needs a dynamic loader: ldd names its libraries with "=>" ("not a dynamic
# executable" for a static one, "statically linked" for a static PIE).
is_dynamic() { LC_ALL=C ldd "$1" 2>&1 | grep -q '=>'; }
busybox=""
# Only a static busybox works in the guest; Debian's busybox-static puts one at /bin/busybox.
for b in /bin/busybox /usr/bin/busybox; do
  if [ -x "$b" ] && ! is_dynamic "$b"; then busybox="$b"; break; fi
done
[ -n "$busybox" ] || missing+=("busybox-static (a statically linked /bin/busybox)")

kernel="${MORVIK_QEMU_KERNEL:-}"
if [ -z "$kernel" ]; then
  for k in $(printf "%s\n" /boot/vmlinuz-* | sort -V -r); do
    if [ -d "/lib/modules/${k#/boot/vmlinuz-}" ]; then kernel="$k"; break; fi
  done
fi
if [ -z "$kernel" ]; then
  missing+=("linux-image-amd64 (a /boot/vmlinuz-VER with its /lib/modules/VER)")
fi
if [ ${#missing[@]} -gt 0 ]; then
  skip "missing: $(printf '%s; ' "${missing[@]}")install the Debian packages named"
fi
[ -f "$kernel" ] || skip "no kernel at $kernel"
[ -r "$kernel" ] || skip "the kernel $kernel cannot be read by $(id -un) (run as root, or make it readable)"
kver="$(basename "$kernel")"
kver="${kver#vmlinuz-}"
moddir="/lib/modules/$kver"
[ -f "$moddir/modules.dep" ] || skip "no $moddir/modules.dep for the kernel $kernel (run depmod $kver, or install its modules)"

modprobe_bin="$(command -v modprobe || echo /sbin/modprobe)"

# --- The initramfs ------------------------------------------------------------------------------

work="$(mktemp -d "${TMPDIR:-/tmp}/morvik-guest.XXXXXX")" || { say "cannot make a temporary folder"; exit 1; }
cleanup() {
  if [ "${MORVIK_QEMU_KEEP:-0}" = 1 ]; then say "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
root="$work/root"
mkdir -p "$root"/{bin,dev,proc,sys,tmp,root,work,lib/modules} || exit 1
chmod 1777 "$root/tmp"

cp "$busybox" "$root/bin/busybox" || exit 1
# /init makes the links for the other applets.
ln -s busybox "$root/bin/sh"
# No /dev/console here: the kernel's own built-in initramfs, unpacked before ours, has it, and /init
# mounts devtmpfs over /dev at once. So building the archive needs no root.

# PROGRAM keeps its name, for its messages that quote argv[0].
name="$(basename "$program")"
mkdir -p "$root/prog"
cp "$program" "$root/prog/$name" || exit 1
chmod 755 "$root/prog/$name"
echo "/prog/$name" >"$root/program.path"

# copy_libraries FILE...: the loader and libraries of those FILEs that are dynamically linked, at
# their own paths. ldd lists them as "name => /path (address)" and the loader as "/path (address)".
: >"$work/lib.dirs"
copy_libraries() {
  local lib
  for lib in $(LC_ALL=C ldd "$@" 2>/dev/null |
    awk '$2 == "=>" && $3 ~ /^\// { print $3 } /^[ \t]+\// && $2 ~ /^\(0x/ { print $1 }' | sort -u); do
    [ -e "$root$lib" ] && continue
    { mkdir -p "$root$(dirname "$lib")" && cp -L "$lib" "$root$lib"; } || { say "cannot copy $lib"; exit 1; }
    dirname "$lib" >>"$work/lib.dirs"
  done
}
# copy_tree_libraries PATH: the same for the executables and shared objects under PATH. ldd costs
# a process per file, too slow for a folder of hundreds of modules (iconv's), so one readelf lists
# what they all need, and only the libraries named there that PATH does not hold itself go through
# ldd, found where the host's loader would find them (ldconfig's cache).
copy_tree_libraries() {
  local files=() names=() paths=() n p
  mapfile -d '' files < <(find "$1" -type f \( -perm -u+x -o -name '*.so*' \) -print0)
  [ ${#files[@]} -eq 0 ] && return 0
  command -v readelf >/dev/null || { copy_libraries "${files[@]}"; return; }
  mapfile -t names < <(LC_ALL=C readelf -d "${files[@]}" 2>/dev/null |
    sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' | sort -u)
  for n in "${names[@]}"; do
    [ -n "$(find "$1" -name "$n" -print -quit)" ] && continue
    p="$(LC_ALL=C /sbin/ldconfig -p 2>/dev/null | awk -v n="$n" '$1 == n && /x86-64/ { print $NF; exit }')"
    [ -n "$p" ] && paths+=("$p")
  done
  [ ${#paths[@]} -eq 0 ] && return 0
  for p in "${paths[@]}"; do
    [ -e "$root$p" ] && continue
    { mkdir -p "$root$(dirname "$p")" && cp -L "$p" "$root$p"; } || { say "cannot copy $p"; exit 1; }
    dirname "$p" >>"$work/lib.dirs"
  done
  copy_libraries "${paths[@]}"
}
copy_libraries "$program"

if [ -n "${MORVIK_QEMU_FILES:-}" ]; then
  IFS=: read -r -a extra <<<"$MORVIK_QEMU_FILES"
  for f in "${extra[@]}"; do
    [ -n "$f" ] || continue
    [ -e "$f" ] || { say "MORVIK_QEMU_FILES names $f, which does not exist"; exit 2; }
    cp -a "$f" "$root/work/" || exit 1
    copy_tree_libraries "$f"
  done
fi
if [ -n "${MORVIK_QEMU_HOST_PATHS:-}" ]; then
  IFS=: read -r -a extra <<<"$MORVIK_QEMU_HOST_PATHS"
  for f in "${extra[@]}"; do
    [ -n "$f" ] || continue
    case "$f" in /*) ;; *) say "MORVIK_QEMU_HOST_PATHS takes absolute paths, not $f"; exit 2 ;; esac
    [ -e "$f" ] || { say "MORVIK_QEMU_HOST_PATHS names $f, which does not exist"; exit 2; }
    mkdir -p "$root$(dirname "$f")" && cp -a "$f" "$root$(dirname "$f")/" || exit 1
    copy_tree_libraries "$f"
  done
fi
sort -u "$work/lib.dirs" | paste -sd: >"$root/ld.path"

# The modules for the drive, in the order modprobe would load them; a module built into the kernel
# shows as "builtin" and needs nothing. The controller comes before sr_mod, so that the drive is
# found when sr_mod binds; sg gives /dev/sg0, isofs and udf let PROGRAM mount the disc, and loop
# lets it mount disc images it was given (mount -o loop).
case "$drive" in
  ide) wanted=(ata_piix sr_mod sg isofs udf loop) ;;
  scsi) wanted=(virtio_pci virtio_scsi sr_mod sg isofs udf loop) ;;
esac
# shellcheck disable=SC2206  # the list is split on spaces on purpose
[ -z "${MORVIK_QEMU_MODULES:-}" ] || wanted+=(${MORVIK_QEMU_MODULES})
: >"$work/modules.order"
for m in "${wanted[@]}"; do
  deps="$("$modprobe_bin" -S "$kver" --show-depends "$m" 2>&1)" || skip "kernel $kver has no module $m: $deps"
  while read -r verb path _; do
    [ "$verb" = insmod ] || continue
    grep -qxF "$path" "$work/modules.order" || echo "$path" >>"$work/modules.order"
  done <<<"$deps"
done
: >"$root/modules.list"
while read -r path; do
  base="$(basename "$path")"
  case "$base" in
    *.ko) cp "$path" "$root/lib/modules/$base" ;;
    *.ko.xz) command -v xz >/dev/null || skip "modules are xz-compressed and xz (xz-utils) is missing"
             xz -dc "$path" >"$root/lib/modules/${base%.xz}"; base="${base%.xz}" ;;
    *.ko.zst) command -v zstd >/dev/null || skip "modules are zstd-compressed and zstd is missing"
              zstd -qdc "$path" >"$root/lib/modules/${base%.zst}"; base="${base%.zst}" ;;
    *.ko.gz) gzip -dc "$path" >"$root/lib/modules/${base%.gz}"; base="${base%.gz}" ;;
    *) skip "module $path has a form this script does not know" ;;
  esac
  echo "/lib/modules/$base" >>"$root/modules.list"
done <"$work/modules.order"

# ARGS, quoted for the guest's shell.
{
  printf 'set --'
  for a in "$@"; do printf " '%s'" "${a//\'/\'\\\'\'}"; done
  printf '\n'
} >"$root/args.sh"

cat >"$root/init" <<'INIT'
#!/bin/sh
# The guest's first and only process: brings up the drive, runs the program on /dev/ttyS1, and powers
# off. Lines starting "@@GUEST" on the console tell the host how far it got.
# TERM=dumb: PROGRAM's output goes to a file on the host, not to a terminal that shows colours.
export PATH=/bin HOME=/root TMPDIR=/tmp TERM=dumb
/bin/busybox --install -s /bin
read -r ld_path </ld.path
[ -z "$ld_path" ] || export LD_LIBRARY_PATH="$ld_path"
up() { read -r u _ </proc/uptime; echo "at ${u}s"; }
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /dev/shm
mount -t tmpfs -o mode=1777 tmpfs /dev/shm
echo "@@GUEST init $(up)"
while read -r m; do
  insmod "$m" || echo "@@GUEST insmod-failed $m"
done </modules.list
# configfs may be built in or a module loaded just now; the kernel's SCSI target is set up there.
if grep -qw configfs /proc/filesystems && [ -d /sys/kernel/config ]; then
  mount -t configfs configfs /sys/kernel/config || echo "@@GUEST configfs-failed"
fi
echo "@@GUEST modules-loaded $(up)"
# Bounded wait for the drive: the SCSI scan is asynchronous.
n=0
while [ ! -b /dev/sr0 ] && [ $n -lt 300 ]; do
  usleep 100000
  n=$((n + 1))
done
if [ ! -b /dev/sr0 ]; then
  echo "@@GUEST no-drive"
  ls /dev
  cat /proc/scsi/scsi 2>/dev/null
else
  echo "@@GUEST drive-ready $(up)"
  stty -F /dev/ttyS1 raw -echo 115200
  read -r program </program.path
  . /args.sh
  cd /work
  "$program" "$@" </dev/null >/dev/ttyS1 2>&1
  rc=$?
  echo "@@GUEST exit $rc $(up)"
fi
sync
poweroff -f
INIT
chmod 755 "$root/init"

# The image is unpacked by the kernel as is; not compressing it saves the guest more time than the
# copy costs.
(cd "$root" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort | cpio -o -H newc --quiet >"$work/initramfs.cpio") ||
  { say "cpio failed"; exit 1; }

# --- The kernel, as QEMU starts it fastest --------------------------------------------------------

# A bzImage unpacks itself inside the guest, which under TCG costs several seconds of every run.
# QEMU can instead load the plain ELF kernel into memory itself and enter it at its PVH entry point
# (Debian's kernels have one: CONFIG_PVH). The ELF is cut out of the bzImage once and cached, keyed
# by the kernel's version, size and time; when that fails the bzImage boots as usual.
elf_kernel() {
  command -v readelf >/dev/null || return 1
  local cache target key tmp fmt magic tool off
  cache="${MORVIK_QEMU_CACHE:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/morvik-qemu}"
  key="$(stat -L -c '%s-%Y' "$kernel")" || return 1
  target="$cache/vmlinux-$kver-$key"
  if [ -s "$target" ]; then echo "$target"; return 0; fi
  if ! mkdir -p "$cache" 2>/dev/null || [ ! -w "$cache" ]; then target="$work/vmlinux"; fi
  tmp="$target.part.$$"
  for fmt in 'xz:\xfd7zXZ\x00' 'zstd:\x28\xb5\x2f\xfd' 'gzip:\x1f\x8b\x08'; do
    tool="${fmt%%:*}"
    magic="${fmt#*:}"
    command -v "$tool" >/dev/null || continue
    for off in $(LC_ALL=C grep -obUaP "$magic" "$kernel" 2>/dev/null | head -n 4 | cut -d: -f1); do
      # The compressed kernel is followed by other data, so the tool's complaint is expected; what
      # counts is an ELF with the PVH entry note (Xen note type 18).
      tail -c +"$((off + 1))" "$kernel" | "$tool" -dc >"$tmp" 2>/dev/null
      if [ "$(head -c 4 "$tmp" | od -An -tx1 | tr -d ' \n')" = 7f454c46 ] &&
        LC_ALL=C readelf -n "$tmp" 2>/dev/null | grep -Eq 'type: \(0x0*12\)|PHYS32_ENTRY'; then
        mv -f "$tmp" "$target" || return 1
        [ "$target" = "$work/vmlinux" ] ||
          find "$cache" -maxdepth 1 -name "vmlinux-$kver-*" ! -name "$(basename "$target")" -delete 2>/dev/null
        echo "$target"
        return 0
      fi
    done
  done
  rm -f "$tmp"
  return 1
}

boot_kernel="$kernel"
boot="bzImage"
if [ "${MORVIK_QEMU_BOOT:-pvh}" = pvh ]; then
  if elf="$(elf_kernel)"; then
    boot_kernel="$elf"
    boot="pvh"
  else
    say "no PVH-bootable ELF could be taken out of $kernel; booting the bzImage (slower)"
  fi
fi

# --- The guest --------------------------------------------------------------------------------

# "none" leaves the drive empty. QEMU reads a comma in a -drive value as a separator unless doubled.
medium=""
[ "$image" = none ] || medium="file=${image//,/,,},format=raw,"
case "$drive" in
  ide)
    # The default PC machine has a PIIX IDE controller; the drive sits on its first channel.
    drive_args=(-drive "${medium}media=cdrom,if=ide,index=0,readonly=on")
    ;;
  scsi)
    # shellcheck disable=SC2054  # the commas belong to QEMU's option values
    drive_args=(-device virtio-scsi-pci,id=scsi0
      -drive "${medium}if=none,id=cd0,media=cdrom,readonly=on"
      -device scsi-cd,bus=scsi0.0,drive=cd0)
    ;;
esac

console="$work/console.log"
output="$work/output.log"
start=$(date +%s.%N)
timeout --kill-after=10 "$timeout_s" qemu-system-x86_64 \
  -machine pc -accel "$accel" -m "$memory" -smp 1 \
  -nodefaults -nographic -monitor none \
  -no-reboot \
  -kernel "$boot_kernel" -initrd "$work/initramfs.cpio" \
  -append "console=ttyS0,115200 quiet loglevel=3 panic=-1 rdinit=/init 8250.nr_uarts=2 mitigations=off" \
  -serial "file:$console" -serial "file:$output" \
  "${drive_args[@]}" \
  </dev/null >"$work/qemu.log" 2>&1
qrc=$?
end=$(date +%s.%N)
elapsed="$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')"

show_console() {
  if [ "${MORVIK_QEMU_CONSOLE:-0}" = 1 ] || [ "${1:-}" = always ]; then
    say "guest console (last 40 lines):"
    tail -n 40 "$console" 2>/dev/null | tr -d '\r' | sed 's/^/  | /' >&2
    [ -s "$work/qemu.log" ] && { say "qemu said:"; sed 's/^/  | /' "$work/qemu.log" >&2; }
  fi
}

[ -f "$output" ] && cat "$output"

status_line="$(tr -d '\r' <"$console" 2>/dev/null | grep -ao '@@GUEST exit [0-9]*' | tail -n 1)"
if [ -n "$status_line" ]; then
  rc="${status_line##* }"
  say "guest run took ${elapsed}s (kernel $kver as $boot, $drive drive, accel $accel); program exit status $rc"
  show_console
  exit "$rc"
fi
if grep -aq '@@GUEST drive-ready' "$console" 2>/dev/null; then
  if [ "$qrc" = 124 ] || [ "$qrc" = 137 ]; then
    say "time ran out (${timeout_s}s) while the program ran"
    show_console always
    exit 124
  fi
  say "the guest stopped while the program ran (qemu exit $qrc)"
  show_console always
  exit 1
fi
if [ "$qrc" = 124 ] || [ "$qrc" = 137 ]; then
  show_console always
  skip "the guest did not reach the drive within ${timeout_s}s"
fi
if grep -aq '@@GUEST no-drive' "$console" 2>/dev/null; then
  show_console always
  skip "the guest kernel $kver found no drive at /dev/sr0"
fi
show_console always
skip "the guest did not start (qemu exit $qrc, after ${elapsed}s)"
