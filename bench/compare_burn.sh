#!/usr/bin/env bash
# Compares the path every burn takes (files read into the memory cache in 64 KiB packets and
# written from there) with plain cat of the same files, on the four files of 512 MiB that
# bench/make_trees.sh makes:
#
#   cache:  morvik-cli image -o /dev/null (the image goes through the cache, as to a pipe, a
#           device or a recorder) against cat of the files to /dev/null;
#   burn:   morvik-cli burn of the files to a blank DVD+R in a drive of the virtual recorder,
#           at full speed, with the recorder's state folder in memory (/dev/shm), against cat of
#           the files into one file in the same folder.
#
# Whole commands are timed, N times each, the order rotated from run to run; the page cache is
# warm (the source files are read once before), so the figures compare the programs' own work
# rather than the disk. Every output is deleted after its command.
#
# Targets (exit status 1 when one is missed, unless --report-only):
#   median of the cache path <= 1.15 x median of cat to /dev/null
#   median of the burn       <= 1.3 x median of cat into a file in the same folder
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"

runs=5
report_only=0
bin="$root/build/release/bin"
trees_dir="${TMPDIR:-/tmp}/morvik-bench-trees"
state_parent=/dev/shm

usage() {
  cat <<EOF
Usage: $0 [-n RUNS] [--bin DIR] [--trees DIR] [--state DIR] [--report-only]
  -n RUNS        runs of each command (default $runs)
  --bin DIR      where morvik-cli, morvik-vrecorder and libwnaspi32.so are (default build/release/bin)
  --trees DIR    where the source trees are kept (default \${TMPDIR:-/tmp}/morvik-bench-trees)
  --state DIR    the folder in memory for the recorder's drive (default /dev/shm)
  --report-only  print the figures, exit 0 even when a target is missed
EOF
}

while [ $# -gt 0 ]; do
  case "$1" in
    -n) runs="$2"; shift ;;
    --bin) bin="$2"; shift ;;
    --trees) trees_dir="$2"; shift ;;
    --state) state_parent="$2"; shift ;;
    --report-only) report_only=1 ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
  shift
done

cli="$bin/morvik-cli"
tool="$bin/morvik-vrecorder"
library="$bin/libwnaspi32.so"
for f in "$cli" "$tool" "$library"; do
  [ -e "$f" ] || { echo "$f not found (run ./test.sh or ./run.sh first)" >&2; exit 2; }
done
command -v perl >/dev/null || { echo "missing: perl (Debian package perl-base)" >&2; exit 2; }

echo "Preparing the source trees in $trees_dir (made once, then reused) ..."
"$here/make_trees.sh" "$trees_dir" >/dev/null
tree="$trees_dir/large"
bytes="$(find "$tree" -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%d\n", s }')"

state="$(mktemp -d "$state_parent/morvik-bench-XXXXXX")"
work="$(mktemp -d "${TMPDIR:-/tmp}/morvik-bench-XXXXXX")"
trap 'rm -rf "$state" "$work"' EXIT
avail_kib="$(df -Pk "$state" | awk 'NR == 2 { print $4 }')"
if [ "$avail_kib" -lt $((bytes * 2 / 1024)) ]; then
  echo "$state has $((avail_kib / 1024)) MiB free; the comparison needs twice the $((bytes >> 20)) MiB it writes" >&2
  exit 2
fi
export MORVIK_VRECORDER_DIR="$state/drives"
"$tool" add E >/dev/null
# Full speed: no time spent on a simulated closing or format, no writing at the disc's speed.
"$tool" set E close-ms=0 operation-ms=0 realtime-writes=0 >/dev/null
"$tool" insert E dvd+r >/dev/null

# Times a command in seconds, with a clock finer than bash's.
now() { perl -MTime::HiRes=time -e 'printf "%.6f\n", time'; }

# This machine is a virtual one whose free memory goes back to the host a moment after it is
# freed; a program that then takes it pays for the host to give it again, which varied a run of
# the same command from 0.6 to 3.6 s. Right before each measured run, as much memory as the run
# will take is touched once and freed, so that every command starts with memory the system
# holds, the same for both sides.
warm_memory() {
  head -c $((bytes + (512 << 20))) /dev/zero >"$state/warm" && rm -f "$state/warm"
}

# run_measured NAME: runs one command once; appends its seconds to $work/NAME.times.
run_measured() {
  local name="$1" start end
  sync
  warm_memory
  start="$(now)"
  case "$name" in
    cache) "$cli" image -o /dev/null "$tree" >/dev/null ;;
    cat-null) find "$tree" -type f -print0 | sort -z | xargs -0 cat >/dev/null ;;
    burn) "$cli" burn -d E --aspi="$library" "$tree" >/dev/null 2>"$work/burn.err" || {
            echo "the burn failed:" >&2; cat "$work/burn.err" >&2; exit 1
          } ;;
    cat-file) find "$tree" -type f -print0 | sort -z | xargs -0 cat >"$state/cat.out" ;;
  esac
  end="$(now)"
  # The output goes right after its run on both sides, so that neither run starts just after
  # 2 GiB of memory were given back: a new blank disc empties the drive's sector file.
  case "$name" in
    burn) "$tool" eject E >/dev/null && "$tool" insert E dvd+r >/dev/null ;;
    cat-file) rm -f "$state/cat.out" ;;
  esac
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }' >>"$work/$name.times"
}

median() {
  sort -g "$1" | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
mb_per_s() { awk -v b="$bytes" -v s="$1" 'BEGIN { printf "%.0f", b / s / 1e6 }'; }

names=(cache cat-null burn cat-file)
echo "$((bytes >> 20)) MiB in $(find "$tree" -type f | wc -l) files; $runs runs per command, order rotated per run"
# The files into the page cache, and one unmeasured pass of every command: the first large
# writer after a pause pays for memory the system has to find again.
find "$tree" -type f -print0 | xargs -0 cat >/dev/null
for name in "${names[@]}"; do run_measured "$name"; done
rm -f "$work"/*.times

for ((r = 0; r < runs; r++)); do
  for ((i = 0; i < ${#names[@]}; i++)); do
    run_measured "${names[$(((i + r) % ${#names[@]}))]}"
  done
done

printf '  %-44s %10s %10s\n' command "median s" "MB/s"
declare -A med
for name in "${names[@]}"; do
  med[$name]="$(median "$work/$name.times")"
  case "$name" in
    cache) label="morvik-cli image -o /dev/null" ;;
    cat-null) label="cat > /dev/null" ;;
    burn) label="morvik-cli burn to a virtual DVD+R" ;;
    cat-file) label="cat > a file beside the virtual drive" ;;
  esac
  printf '  %-44s %10.3f %10s\n' "$label" "${med[$name]}" "$(mb_per_s "${med[$name]}")"
done
for name in "${names[@]}"; do
  printf '  %-10s s per run, in order: %s\n' "$name" "$(awk '{ printf "%s%.3f", (NR > 1 ? " " : ""), $1 }' "$work/$name.times")"
done

missed=0
check() {
  local what="$1" ratio="$2" target="$3" verdict
  verdict="$(awk -v v="$ratio" -v t="$target" 'BEGIN { print (v <= t) ? "ok" : "MISSED" }')"
  printf '  %-44s %10.3f  (target <= %s)  %s\n' "$what" "$ratio" "$target" "$verdict"
  [ "$verdict" = ok ] || missed=1
}
check "time cache path / cat to /dev/null" "$(awk -v a="${med[cache]}" -v b="${med[cat-null]}" 'BEGIN { print a / b }')" 1.15
check "time burn / cat into a file" "$(awk -v a="${med[burn]}" -v b="${med[cat-file]}" 'BEGIN { print a / b }')" 1.3

echo
if [ "$missed" -ne 0 ]; then
  echo "A target was missed."
  [ "$report_only" -eq 1 ] && exit 0
  exit 1
fi
echo "The targets were met."
