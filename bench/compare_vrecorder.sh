#!/usr/bin/env bash
# Compares writing a whole blank DVD+R of 2 GiB through the virtual recorder (libwnaspi32.so,
# WRITE (10) packets of 64 KiB, as bench/vrecorder_bench times it) with dd writing the same bytes
# into a file in 64 KiB blocks, and with pwrite of the same packets from the benchmark program
# itself. Every command runs as a process of its own, N times, the order rotated from run to run,
# all in one folder of the build tree, so on the same file system.
#
# Both sides write into the page cache and nothing is synced inside a measurement: the figures
# compare the work done per byte, not the disk. Dirty pages are flushed (sync, not timed) before
# every command, and each command's output (file or disc) is deleted after it, so that no run
# starts with another's pages to write back. Each program times its own writing: dd the copy it
# reports, the benchmark its timed region (loading the library and making the drive are outside).
#
# Target (exit status 1 when missed, unless --report-only):
#   median time of the virtual recorder <= 1.2 x median time of dd
set -euo pipefail

runs=5
report_only=0
build="$(cd "$(dirname "$0")/.." && pwd)/build/release"

usage() {
  cat <<EOF
Usage: $0 [-n RUNS] [--report-only] [BUILD_DIR]
  BUILD_DIR      the build folder holding bench/vrecorder_bench and the library it loads
                 (default $build); nothing is built here
  -n RUNS        runs of each command (default $runs)
  --report-only  print the figures, exit 0 even when the target is missed
EOF
}

while [ $# -gt 0 ]; do
  case "$1" in
    -n) runs="$2"; shift ;;
    --report-only) report_only=1 ;;
    -h | --help) usage; exit 0 ;;
    -*) usage >&2; exit 2 ;;
    *) build="$1" ;;
  esac
  shift
done

bench="$build/bench/vrecorder_bench"
[ -x "$bench" ] || [ ! -x "$build/bin/vrecorder_bench" ] || bench="$build/bin/vrecorder_bench"
[ -x "$bench" ] || { echo "vrecorder_bench not found at $bench (build the targets vrecorder_bench and wnaspi32)" >&2; exit 2; }
for tool in dd awk sync; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done

readonly blocks=32768          # of 64 KiB: 2 GiB, the disc the benchmark writes
readonly bytes=$((blocks * 65536))

work="$(mktemp -d "$build/compare-vrecorder-XXXXXX")"
trap 'rm -rf "$work"' EXIT

avail_kib="$(df -Pk "$work" | awk 'NR == 2 { print $4 }')"
if [ "$avail_kib" -lt $((bytes * 2 / 1024)) ]; then
  echo "$work has $((avail_kib / 1024)) MiB free; the comparison needs twice the 2 GiB it writes" >&2
  exit 2
fi

# run_measured NAME: runs one command once; appends its seconds to $work/NAME.times.
run_measured() {
  local name="$1" seconds
  sync
  case "$name" in
    dd)
      LC_ALL=C dd if=/dev/zero of="$work/dd.out" bs=64k count="$blocks" conv=notrunc 2>"$work/dd.txt" || {
        echo "dd failed:" >&2; cat "$work/dd.txt" >&2; exit 1
      }
      rm -f "$work/dd.out"
      # "2147483648 bytes (2.1 GB, 2.0 GiB) copied, 0.43 s, 5.0 GB/s"
      seconds="$(awk '/ copied, / { for (i = 1; i < NF; ++i) if ($i == "copied,") print $(i + 1) }' "$work/dd.txt")"
      local copied
      copied="$(awk '/ copied, / { print $1 }' "$work/dd.txt")"
      [ "$copied" = "$bytes" ] || { echo "dd copied $copied bytes, not $bytes" >&2; exit 1; }
      ;;
    vrecorder | pwrite)
      local filter='^BM_VrecorderWriteDvdPlusR/'
      [ "$name" = pwrite ] && filter='^BM_PwriteFile/'
      TMPDIR="$work" "$bench" --benchmark_filter="$filter" --benchmark_format=csv >"$work/bench.csv" 2>"$work/bench.err" || {
        echo "vrecorder_bench failed:" >&2; cat "$work/bench.err" >&2; exit 1
      }
      # The columns by the header's names; the time per iteration (one whole disc) in seconds.
      seconds="$(awk -F, '
        NR == 1 { for (i = 1; i <= NF; ++i) col[$i] = i; next }
        {
          if ($col["error_occurred"] == "true") { print "error: " $col["error_message"] > "/dev/stderr"; exit 1 }
          scale = $col["time_unit"] == "ms" ? 1e-3 : $col["time_unit"] == "us" ? 1e-6 : $col["time_unit"] == "ns" ? 1e-9 : 1
          print $col["real_time"] * scale
        }' "$work/bench.csv")" || { cat "$work/bench.csv" >&2; exit 1; }
      ;;
  esac
  [ -n "$seconds" ] || { echo "$name: no time found in its output" >&2; exit 1; }
  echo "$seconds" >>"$work/$name.times"
}

# median FILE / best FILE: of the seconds in FILE.
median() {
  sort -g "$1" | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
best() { sort -g "$1" | head -n 1; }
mb_per_s() { awk -v b="$bytes" -v s="$1" 'BEGIN { printf "%.0f", b / s / 1e6 }'; }

names=(vrecorder dd pwrite)
echo "Writing 2 GiB in 64 KiB packets into $work"
echo "$runs runs per command, order rotated per run, page cache warm, nothing synced while timed"

# One unmeasured pass of every command: the first large writer after a pause pays for memory
# the system has to find again (and, on a virtual machine, the host has to map again).
for name in "${names[@]}"; do run_measured "$name"; done
rm -f "$work"/*.times

for ((r = 0; r < runs; r++)); do
  for ((i = 0; i < ${#names[@]}; i++)); do
    run_measured "${names[$(((i + r) % ${#names[@]}))]}"
  done
done

printf '  %-34s %10s %10s %10s %10s\n' command "median s" "MB/s" "best s" "MB/s"
declare -A med
for name in "${names[@]}"; do
  med[$name]="$(median "$work/$name.times")"
  b="$(best "$work/$name.times")"
  case "$name" in
    vrecorder) label="vrecorder WRITE (10) to DVD+R" ;;
    dd) label="dd bs=64k from /dev/zero" ;;
    pwrite) label="pwrite from vrecorder_bench" ;;
  esac
  printf '  %-34s %10.3f %10s %10.3f %10s\n' "$label" "${med[$name]}" "$(mb_per_s "${med[$name]}")" "$b" "$(mb_per_s "$b")"
done
for name in "${names[@]}"; do
  printf '  %-10s s per run, in order: %s\n' "$name" "$(awk '{ printf "%s%.3f", (NR > 1 ? " " : ""), $1 }' "$work/$name.times")"
done
ratio="$(awk -v a="${med[vrecorder]}" -v b="${med[dd]}" 'BEGIN { print a / b }')"
ratio_pwrite="$(awk -v a="${med[vrecorder]}" -v b="${med[pwrite]}" 'BEGIN { print a / b }')"
verdict="$(awk -v v="$ratio" 'BEGIN { print (v <= 1.2) ? "ok" : "MISSED" }')"
printf '  %-34s %10.3f  (target <= 1.200)  %s\n' "time vrecorder / dd" "$ratio" "$verdict"
printf '  %-34s %10.3f  (for reference)\n' "time vrecorder / pwrite" "$ratio_pwrite"
# The best runs are the ones least disturbed by whatever else the machine was doing.
printf '  %-34s %10.3f  (for reference)\n' "best time vrecorder / best dd" \
  "$(awk -v a="$(best "$work/vrecorder.times")" -v b="$(best "$work/dd.times")" 'BEGIN { print a / b }')"

echo
if [ "$verdict" != ok ]; then
  echo "The target was missed."
  [ "$report_only" -eq 1 ] && exit 0
  exit 1
fi
echo "The target was met."
