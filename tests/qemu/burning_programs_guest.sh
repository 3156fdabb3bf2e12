#!/bin/sh
# burning_programs_guest.sh: runs inside the guest of burning_programs_test.sh (busybox sh, root).
#
# Attaches drive E of the virtual recorder as a /dev/srN and has the host's burning programs use
# it as hardware, one disc after another (and a drive F beside it, for a disc copy). Each operation prints one line
#   @@ROW|MEDIUM|PROGRAM|OPERATION|ok
#   @@ROW|MEDIUM|PROGRAM|OPERATION|failing: WHY
# and a failing one is followed by the end of the program's output and the drive's last commands
# (lines "@@LOG|..."), which show the command and the answer the program stumbled on. What a
# program wrote is then taken out of the drive with `morvik-vrecorder extract` and compared with
# what it was given: the image byte for byte, or the files of every session, mounted by the
# guest's kernel from the extracted sectors.
#
# Arguments: the groups to run (below; all of them when none is named).
# /work holds morvik-vrecorder, cd_raw_read (checks raw CD sectors against an image) and data/:
# s1.iso and s2.iso (images of one session each), tree1/ and tree2/ (the files of a first and a
# second session).
export PATH=/bin:/usr/bin HOME=/root
tool=/work/morvik-vrecorder
raw_read=/work/cd_raw_read
data=/work/data
export MORVIK_VRECORDER_DIR=/tmp/drives
logs=/tmp/logs
mkdir -p "$logs" /tmp/mnt
# growisofs hands genisoimage the disc's descriptor as /dev/fd/3; udev would make the link.
[ -e /dev/fd ] || ln -s /proc/self/fd /dev/fd
# A program that waits on an answer it will never get must not take the whole run with it.
op_seconds=120

row() { echo "@@ROW|$medium|$1|$2|$3"; }

# show_failure LOG: the program's last lines and the last commands of each drive.
show_failure() {
  tail -n 25 "$1" | sed 's/^/@@LOG|out| /'
  for d in "$MORVIK_VRECORDER_DIR"/?; do
    [ -f "$d/trace" ] && tail -n 20 "$d/trace" | sed "s/^/@@LOG|drive ${d##*/}| /"
    # What the serving process said, should it have stopped.
    [ -s "$d/attach.log" ] && tail -n 40 "$d/attach.log" | sed "s/^/@@LOG|server ${d##*/}| /"
  done
  return 0
}

# The line of a program's output that says best why it failed.
reason_of() {
  line="$(grep -aiE 'FATAL|FAILURE|SORRY|error|:-\(|cannot|unsuitable|not ' "$1" | grep -avE '^\s*$' | tail -n 1)"
  [ -n "$line" ] || line="$(grep -av '^\s*$' "$1" | tail -n 1)"
  printf '%s' "$line" | tr -d '\r|' | cut -c1-160
}

# run PROGRAM OPERATION COMMAND...: one operation, judged by its exit status and by its output
# holding no error; the output stays in $logs for the checks that follow.
last_log=""
run() {
  program="$1"
  operation="$2"
  shift 2
  last_log="$logs/$medium-$program-$(echo "$operation" | tr ' /=' '___').log"
  for t in "$MORVIK_VRECORDER_DIR"/?/trace; do [ -f "$t" ] && : >"$t"; done
  timeout "$op_seconds" "$@" >"$last_log" 2>&1 </dev/null
  status=$?
  # Programs that say FAILURE or SORRY have failed whatever their exit status claims.
  if [ "$status" -eq 0 ] && grep -aqE 'FAILURE|SORRY|FATAL|:-\(' "$last_log"; then status=99; fi
  if [ "$status" -eq 0 ]; then
    row "$program" "$operation" ok
    return 0
  fi
  case "$status" in
    124 | 143) why="no answer within ${op_seconds}s" ;;
    99) why="$(reason_of "$last_log")" ;;
    *) why="exit $status: $(reason_of "$last_log")" ;;
  esac
  row "$program" "$operation" "failing: $why"
  show_failure "$last_log"
  return 1
}

# expect PROGRAM OPERATION PATTERN: the last operation's output says what a real drive makes it say.
expect() {
  if grep -aqE "$3" "$last_log"; then
    row "$1" "$2" ok
  else
    row "$1" "$2" "failing: output lacks /$3/"
    show_failure "$last_log"
  fi
}

# lacks PROGRAM OPERATION PATTERN: the last operation's output does not say it.
lacks() {
  if grep -aqE "$3" "$last_log"; then
    row "$1" "$2" "failing: $(grep -aE "$3" "$last_log" | head -n 1 | tr -d '\r|' | cut -c1-160)"
    show_failure "$last_log"
  else
    row "$1" "$2" ok
  fi
}

# same PROGRAM OPERATION IMAGE COPY: COPY begins with IMAGE, byte for byte.
same() {
  size="$(wc -c <"$3")"
  if cmp -n "$size" "$3" "$4" >/dev/null 2>&1; then
    row "$1" "$2" ok
  else
    row "$1" "$2" "failing: $(basename "$4") differs from $(basename "$3"): $(cmp -n "$size" "$3" "$4" 2>&1 | head -n 1)"
  fi
}

# insert MEDIUM [LETTER DEVICE]: a new blank disc of that kind in the attached drive (E unless
# named).
insert() {
  medium="$1"
  "$tool" eject "${2:-E}" >/dev/null 2>&1
  "$tool" insert "${2:-E}" "$medium" >/dev/null || echo "@@ROW|$medium|morvik-vrecorder|insert|failing: cannot insert"
  # The kernel learns of the new disc from the drive's attention at its next command.
  dd if="${3:-$dev}" of=/dev/null bs=2048 count=1 2>/dev/null
}

# reload [DEVICE]: the tray out and in again, the disc staying, as a person does for the kernel
# to see a disc's new size.
# (The guest's busybox has no eject; cdrskin moves the tray.)
reload() {
  cdrskin dev="${1:-$dev}" -eject >/dev/null 2>&1
  cdrskin dev="${1:-$dev}" -load >/dev/null 2>&1
  dd if="${1:-$dev}" of=/dev/null bs=2048 count=1 2>/dev/null
}

# check_image PROGRAM SESSION IMAGE [LETTER]: the session's sectors begin with the image, byte
# for byte.
check_image() {
  rm -f /tmp/extract.img
  if ! "$tool" extract "${4:-E}" -o /tmp/extract.img --session "$2" >/tmp/extract.log 2>&1; then
    row "$1" "extract session $2" "failing: $(cat /tmp/extract.log)"
    return
  fi
  size="$(wc -c <"$3")"
  if cmp -n "$size" "$3" /tmp/extract.img >/dev/null 2>&1; then
    row "$1" "extract session $2" ok
  else
    row "$1" "extract session $2" "failing: the extracted sectors differ from $(basename "$3")"
  fi
}

# The start of the disc's last session that holds data, from the drive's own account.
last_session_start() {
  "$tool" show E | awk '/^track [0-9]+:/ && !/blank/ { s = $6 } END { sub(",", "", s); print s + 0 }'
}

# check_files PROGRAM TREE...: the extracted disc, mounted from its last session, holds the files
# of every TREE and nothing else.
check_files() {
  program="$1"
  shift
  rm -f /tmp/extract.img
  if ! "$tool" extract E -o /tmp/extract.img >/tmp/extract.log 2>&1; then
    row "$program" "extract, mount" "failing: $(cat /tmp/extract.log)"
    return
  fi
  expected="$(for t in "$@"; do (cd "$data/$t" && find . -type f -exec md5sum {} \;); done | sort)"
  sb="$(last_session_start)"
  if ! mount -t iso9660 -o ro,loop,sbsector="$sb" /tmp/extract.img /tmp/mnt 2>/tmp/mount.log; then
    row "$program" "extract, mount" "failing: mount at sector $sb: $(cat /tmp/mount.log)"
    return
  fi
  found="$(cd /tmp/mnt && find . -type f -exec md5sum {} \; | sort)"
  umount /tmp/mnt
  if [ "$found" = "$expected" ]; then
    row "$program" "extract, mount" ok
  else
    row "$program" "extract, mount" "failing: the files differ from those written"
    printf '%s\n' "$found" | sed 's/^/@@LOG|found| /'
  fi
}

# --- The drive ------------------------------------------------------------------------------------

medium=drive
"$tool" add E >/dev/null
"$tool" set E operation-ms=0 close-ms=0 >/dev/null
"$tool" trace E on >/dev/null
"$tool" insert E cd-r >/dev/null

# attach LETTER: the drive attached to the kernel; prints its /dev/srN once the kernel has made it.
attach() {
  if ! "$tool" attach "$1" --daemon >"/tmp/attach-$1.log" 2>&1; then
    row morvik-vrecorder "attach $1" "failing: $(tail -n 1 "/tmp/attach-$1.log")" >&2
    return 1
  fi
  # The kernel scans the new LUN on its own time.
  node=""
  n=0
  while [ -z "$node" ] && [ $n -lt 100 ]; do
    node="$("$tool" list | awk -v d="$1" '$1 == d' | grep -o '/dev/sr[0-9]*' | head -n 1)"
    [ -n "$node" ] && [ -b "$node" ] || { node=""; usleep 100000; }
    n=$((n + 1))
  done
  if [ -z "$node" ]; then
    row morvik-vrecorder "attach $1" "failing: no /dev/srN after 10s" >&2
    cat "/tmp/attach-$1.log" >&2
    return 1
  fi
  echo "$node"
}

dev="$(attach E 2>&1)" || { echo "$dev"; exit 1; }
row morvik-vrecorder attach ok
# cdrdao's disc-at-once write of the first session's image.
printf 'CD_ROM\nTRACK MODE1\nDATAFILE "%s"\n' "$data/s1.iso" >/tmp/s1.toc

# --- The groups: one disc each, or one per medium -------------------------------------------------

# CD-R: cdrskin, track at once over two sessions.
group_cdrskin() {
  insert cd-r
  run cdrskin -atip cdrskin -v dev="$dev" -atip && expect cdrskin "-atip: recordable" 'Is not erasable|ATIP start of lead'
  run cdrskin -minfo cdrskin dev="$dev" -minfo && expect cdrskin "-minfo: blank" 'disk status: *empty|Disk Is Empty|is blank'
  run cdrskin "-tao -multi" cdrskin -v dev="$dev" -tao -multi "$data/s1.iso" && check_image cdrskin 1 "$data/s1.iso"
  run cdrskin -msinfo cdrskin dev="$dev" -msinfo && expect cdrskin "-msinfo: next session" '^0,1[0-9]{4}$'
  run cdrskin "-tao, second session" cdrskin -v dev="$dev" -tao "$data/s2.iso" && check_image cdrskin 2 "$data/s2.iso"
  run cdrskin -toc cdrskin dev="$dev" -toc && expect cdrskin "-toc: two tracks" 'track: *2 lba'
}

# CD-R: cdrskin, session at once.
group_sao() {
  insert cd-r
  run cdrskin -sao cdrskin -v dev="$dev" -sao "$data/s1.iso" && check_image cdrskin 1 "$data/s1.iso"
}

# CD-R: wodim.
group_wodim() {
  insert cd-r
  run wodim -atip wodim dev="$dev" -atip
  run wodim "-tao -multi" wodim -v dev="$dev" -tao -multi -data "$data/s1.iso" && check_image wodim 1 "$data/s1.iso"
  run wodim -msinfo wodim dev="$dev" -msinfo && expect wodim "-msinfo: next session" '^0,1[0-9]{4}$'
}

# CD-R: xorriso, two sessions, read back.
group_xorriso_cd() {
  insert cd-r
  run xorriso -toc xorriso -outdev "$dev" -toc && expect xorriso "-toc: blank" 'is blank'
  run xorriso "-map -commit" xorriso -outdev "$dev" -map "$data/tree1" / -commit
  run xorriso "second session" xorriso -dev "$dev" -map "$data/tree2" / -commit && check_files xorriso tree1 tree2
  run xorriso -check_media xorriso -indev "$dev" -check_media --
}

# CD-RW: blanking, by cdrskin and by xorriso.
group_cdrw() {
  insert cd-rw
  run cdrskin -tao cdrskin -v dev="$dev" -tao "$data/s1.iso" && check_image cdrskin 1 "$data/s1.iso"
  run cdrskin blank=fast cdrskin -v dev="$dev" blank=fast &&
    run cdrskin "-minfo after blank" cdrskin dev="$dev" -minfo &&
    expect cdrskin "-minfo: blank after blank" 'disk status: *empty|Disk Is Empty|is blank'
  run xorriso "-map -commit" xorriso -outdev "$dev" -map "$data/tree1" / -commit
  run xorriso "-blank as_needed" xorriso -outdev "$dev" -blank as_needed
  run xorriso "-map -commit after blank" xorriso -outdev "$dev" -map "$data/tree2" / -commit &&
    check_files xorriso tree2
  run xorriso "-blank all" xorriso -outdev "$dev" -blank all
}

# DVD: growisofs, a first session from an image and a second from files, and dvd+rw-tools.
group_growisofs() {
  insert "$1"
  run dvd+rw-mediainfo blank dvd+rw-mediainfo "$dev"
  if [ "$1" = dvd+rw ]; then
    run dvd+rw-format format dvd+rw-format "$dev"
    # The kernel read the new disc's size, none, when it came in; the formatted size it learns,
    # as on a real drive, when the tray goes out and in.
    reload
  fi
  run growisofs -Z growisofs -Z "$dev=$data/s1.iso" && check_image growisofs 1 "$data/s1.iso"
  run growisofs -M growisofs -M "$dev" -R -J "$data/tree2" && check_files growisofs tree1 tree2
  run dvd+rw-mediainfo written dvd+rw-mediainfo "$dev"
  [ "$1" = dvd-rw ] && run dvd+rw-format -blank=full dvd+rw-format -blank=full "$dev"
}
group_dvdplusr() { group_growisofs dvd+r; }
group_dvdr() { group_growisofs dvd-r; }
group_dvdplusrw() { group_growisofs dvd+rw; }
group_dvdrw() { group_growisofs dvd-rw; }

# DVD-RW: restricted overwrite by dvd+rw-format, then written by xorriso.
group_dvdrw_ro() {
  insert dvd-rw
  run dvd+rw-format "restricted overwrite" dvd+rw-format -force "$dev"
  run xorriso "-map -commit" xorriso -outdev "$dev" -map "$data/tree1" / -commit && check_files xorriso tree1
}

# BD-R: xorriso, two sessions.
group_bdr() {
  insert bd-r
  run dvd+rw-mediainfo blank dvd+rw-mediainfo "$dev"
  run xorriso "-map -commit" xorriso -outdev "$dev" -map "$data/tree1" / -commit
  run xorriso "second session" xorriso -dev "$dev" -map "$data/tree2" / -commit && check_files xorriso tree1 tree2
}

# BD-RE: formatted and written by xorriso, spare areas by dvd+rw-format.
group_bdre() {
  insert bd-re
  run xorriso -format xorriso -outdev "$dev" -format as_needed
  run xorriso "-map -commit" xorriso -outdev "$dev" -map "$data/tree1" / -commit
  run xorriso "second session" xorriso -dev "$dev" -map "$data/tree2" / -commit && check_files xorriso tree1 tree2
  run xorriso -check_media xorriso -indev "$dev" -check_media --
  run dvd+rw-format -ssa dvd+rw-format -ssa=default "$dev"
}

# CD-R: cdrdao, a session at once from a toc file, then read back as disc copy programs read it:
# the TOC with the catalogue number, the data track cooked and raw; and the kernel's own raw read.
group_cdrdao() {
  insert cd-r
  run cdrdao disk-info cdrdao disk-info --device "$dev" && expect cdrdao "disk-info: blank" 'CD-R empty *: *yes'
  run cdrdao write cdrdao write --device "$dev" -n /tmp/s1.toc && check_image cdrdao 1 "$data/s1.iso"
  rm -f /tmp/read.toc /tmp/copy.toc /tmp/read.bin /tmp/raw.toc /tmp/raw.bin
  run cdrdao read-toc cdrdao read-toc --device "$dev" /tmp/read.toc &&
    lacks cdrdao "read-toc: catalogue number" 'Cannot get catalog' &&
    last_log=/tmp/read.toc && expect cdrdao "read-toc: a mode 1 track" 'TRACK MODE1'
  run cdrdao read-cd cdrdao read-cd --device "$dev" --datafile /tmp/read.bin /tmp/copy.toc &&
    same cdrdao "read-cd: the image" "$data/s1.iso" /tmp/read.bin
  run cdrdao "read-cd --read-raw" cdrdao read-cd --device "$dev" --read-raw --datafile /tmp/raw.bin /tmp/raw.toc &&
    run cd_raw_read "cdrdao's raw sectors" "$raw_read" file /tmp/raw.bin "$data/s1.iso"
  run cd_raw_read CDROMREADRAW "$raw_read" device "$dev" "$data/s1.iso"
}

# CD-R to CD-R: cdrdao copy from drive E to a second drive F attached beside it, through an image
# file and on the fly; the kernel then reads from the target what it reads from the source.
group_cdrdao_copy() {
  insert cd-r
  medium=drive
  "$tool" add F >/dev/null
  "$tool" set F operation-ms=0 close-ms=0 >/dev/null
  "$tool" trace F on >/dev/null
  "$tool" insert F cd-r >/dev/null
  target="$(attach F 2>&1)" || { echo "$target"; "$tool" remove F >/dev/null 2>&1; return; }
  row morvik-vrecorder "attach F beside E" ok
  medium=cd-r
  size="$(wc -c <"$data/s1.iso")"
  run cdrdao "write the source" cdrdao write --device "$dev" -n /tmp/s1.toc
  reload
  dd if="$dev" of=/tmp/source.bin bs=2048 count=$((size / 2048)) 2>/dev/null
  same cdrdao "dd of the source" "$data/s1.iso" /tmp/source.bin
  for how in image on-the-fly; do
    insert cd-r F "$target"
    rm -f /tmp/copy.bin /tmp/target.bin
    case "$how" in image) fly="" ;; *) fly=--$how ;; esac
    # shellcheck disable=SC2086  # no option for the copy through an image
    run cdrdao "copy, $how" cdrdao copy --source-device "$dev" --device "$target" -n $fly --datafile /tmp/copy.bin &&
      check_image cdrdao 1 "$data/s1.iso" F || continue
    reload "$target"
    dd if="$target" of=/tmp/target.bin bs=2048 count=$((size / 2048)) 2>/dev/null
    same cdrdao "target read back, $how" /tmp/source.bin /tmp/target.bin
  done
  medium=drive
  "$tool" detach F >/dev/null 2>&1 && "$tool" remove F >/dev/null 2>&1 && row morvik-vrecorder "detach F" ok ||
    row morvik-vrecorder "detach F" failing
}

# dvdisaster reads a written disc of each kind whole: every sector read, the image what was
# written. A CD it reads raw, checking each sector's address and EDC (and repairing by the P and Q
# parity a sector whose EDC fails).
group_dvdisaster() {
  for m in cd-r cd-rw dvd+r dvd-r bd-r; do
    insert "$m"
    run cdrskin write cdrskin -v dev="$dev" "$data/s1.iso" || continue
    reload
    rm -f /tmp/dvdisaster.iso
    case "$m" in cd-*) raw=--read-raw ;; *) raw="" ;; esac
    # shellcheck disable=SC2086  # no option on DVD and BD
    run dvdisaster "-r $raw" dvdisaster -d "$dev" $raw -r -i /tmp/dvdisaster.iso || continue
    [ -n "$raw" ] && expect dvdisaster "-r: raw reading" 'Using READ CD, RAW reading'
    expect dvdisaster "-r: every sector read" 'All sectors successfully read'
    same dvdisaster "-r: the image" "$data/s1.iso" /tmp/dvdisaster.iso
  done
}

all_groups="cdrskin sao wodim xorriso_cd cdrw dvdplusr dvdr dvdplusrw dvdrw dvdrw_ro bdr bdre cdrdao cdrdao_copy dvdisaster"
for g in ${*:-$all_groups}; do
  case " $all_groups " in
    *" $g "*) "group_$g" ;;
    *) echo "@@ROW|-|-|$g|failing: no such group (one of: $all_groups)" ;;
  esac
done

medium=drive
"$tool" detach E >/dev/null 2>&1 && row morvik-vrecorder detach ok || row morvik-vrecorder detach failing
exit 0
