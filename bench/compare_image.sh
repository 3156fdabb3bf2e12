#!/usr/bin/env bash
# Compares building an image with morvik-cli against genisoimage, xorriso and plain cat of the
# same bytes, on two trees (bench/make_trees.sh): 20,000 small files in 500 folders, and four
# files of 512 MiB. Whole commands are timed in one run, each N times with the order rotated
# from run to run; the page cache is left warm (nothing is dropped), so the figures compare
# the programs' own work rather than the disk, and dirty pages are flushed (sync, not timed)
# before every command.
#
# Targets (exit status 1 when one is missed, unless --report-only):
#   median time of morvik-cli (Rock Ridge, its default) <= median of `genisoimage -R -J -udf`
#   median time of morvik-cli (Rock Ridge)    <= median of `xorriso -as mkisofs -R -J`
#   median time of morvik-cli --no-rock       <= median of `genisoimage -J -udf`
#   median time of morvik-cli --no-rock       <= median of `xorriso -as mkisofs -J`
#   median time of morvik-cli (Rock Ridge)    <= 1.10 x median of morvik-cli --no-rock
#   median time of morvik-cli (Rock Ridge)    <= 1.15 x median of cat of the same files into one file
#   peak RSS of morvik-cli    <= cache + 64 MiB + what the layout needs, the latter measured
#                                as the peak RSS of `morvik-cli plan` on the same tree
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"

runs=5
cache_mib=32
report_only=0
cli="$root/build/release/bin/morvik-cli"
trees_dir="${TMPDIR:-/tmp}/morvik-bench-trees"
only=""

usage() {
  cat <<EOF
Usage: $0 [-n RUNS] [--cache MIB] [--cli PATH] [--trees DIR] [--tree small|large] [--report-only]
  -n RUNS        runs of each command per tree (default $runs)
  --cache MIB    morvik-cli's cache size (default $cache_mib)
  --cli PATH     morvik-cli to measure (default build/release/bin/morvik-cli)
  --trees DIR    where the source trees are kept (default \${TMPDIR:-/tmp}/morvik-bench-trees)
  --tree NAME    measure one tree only
  --report-only  print the figures, exit 0 even when a target is missed
EOF
}

while [ $# -gt 0 ]; do
  case "$1" in
    -n) runs="$2"; shift ;;
    --cache) cache_mib="$2"; shift ;;
    --cli) cli="$2"; shift ;;
    --trees) trees_dir="$2"; shift ;;
    --tree) only="$2"; shift ;;
    --report-only) report_only=1 ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
  shift
done

missing=()
[ -x "$cli" ] || { echo "morvik-cli not found at $cli (run ./test.sh or ./run.sh first)" >&2; exit 2; }
for tool in genisoimage xorriso /usr/bin/time perl; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "missing: ${missing[*]} (Debian packages genisoimage, xorriso, time, perl-base)" >&2
  exit 2
fi

echo "Preparing the source trees in $trees_dir (made once, then reused) ..."
"$here/make_trees.sh" "$trees_dir" >/dev/null

work="$(mktemp -d "${TMPDIR:-/tmp}/morvik-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT

# run_measured NAME TREE: runs one command once; appends "seconds kib" to $work/NAME.times.
run_measured() {
  local name="$1" tree="$2" out="$work/out.img" status=0
  local cmd=()
  case "$name" in
    morvik-cli) cmd=("$cli" image -o "$out" --udf --volume BENCH --cache "$cache_mib" "$tree") ;;
    morvik-cli-norock) cmd=("$cli" image -o "$out" --udf --no-rock --volume BENCH --cache "$cache_mib" "$tree") ;;
    genisoimage) cmd=(genisoimage -quiet -J -udf -o "$out" "$tree") ;;
    genisoimage-R) cmd=(genisoimage -quiet -R -J -udf -o "$out" "$tree") ;;
    xorriso) cmd=(xorriso -as mkisofs -quiet -J -o "$out" "$tree") ;;
    xorriso-R) cmd=(xorriso -as mkisofs -quiet -R -J -o "$out" "$tree") ;;
    cat) cmd=(bash -c 'find "$1" -type f -print0 | xargs -0 cat >"$2"' cat "$tree" "$out") ;;
  esac
  # Each command starts with no dirty pages of an earlier one still to be written back, so
  # that none pays for another's writes.
  sync
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "${cmd[@]}" >/dev/null 2>"$work/stderr.txt" || status=$?
  rm -f "$out"
  if [ "$status" -ne 0 ]; then
    echo "$name failed (exit $status):" >&2
    cat "$work/stderr.txt" >&2
    exit 1
  fi
  tail -n 1 "$work/time.txt" >>"$work/$name.times"
}

# median FILE COLUMN
median() {
  sort -g -k"$2,$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

maximum() {
  awk -v c="$2" 'BEGIN { m = 0 } { if ($c > m) m = $c } END { print m }' "$1"
}

failed=0

# check LABEL VALUE LIMIT: prints a verdict and records a miss.
check() {
  local verdict
  verdict="$(awk -v v="$2" -v l="$3" 'BEGIN { print (v <= l) ? "ok" : "MISSED" }')"
  printf '  %-28s %8.3f  (target <= %.3f)  %s\n' "$1" "$2" "$3" "$verdict"
  [ "$verdict" = ok ] || failed=1
}

bench_tree() {
  local label="$1" tree="$2"
  local names=(morvik-cli morvik-cli-norock genisoimage-R genisoimage xorriso-R xorriso cat) r i
  rm -f "$work"/*.times
  local files bytes
  files="$(find "$tree" -type f | wc -l)"
  bytes="$(find "$tree" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')"
  echo
  echo "Tree $label: $files files, $(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1048576 }') MiB," \
    "$runs runs per command, order rotated per run, warm page cache"

  # One unmeasured pass of every command warms the page cache and the memory each one uses
  # (on a virtual machine the first big writer after a pause also pays for the host mapping
  # its memory again).
  for ((i = 0; i < ${#names[@]}; i++)); do run_measured "${names[$i]}" "$tree"; done
  rm -f "$work"/*.times

  for ((r = 0; r < runs; r++)); do
    for ((i = 0; i < ${#names[@]}; i++)); do
      run_measured "${names[$(((i + r) % ${#names[@]}))]}" "$tree"
    done
  done

  /usr/bin/time -f "%e %M" -o "$work/plan.txt" "$cli" plan "$tree" >/dev/null
  local layout_kib
  layout_kib="$(tail -n 1 "$work/plan.txt" | awk '{ print $2 }')"

  printf '  %-18s %12s %16s\n' command "median s" "peak RSS MiB"
  local name
  declare -A med
  for name in "${names[@]}"; do
    med[$name]="$(median "$work/$name.times" 1)"
    printf '  %-18s %12.3f %16.1f\n' "$name" "${med[$name]}" "$(awk -v k="$(maximum "$work/$name.times" 2)" 'BEGIN { print k / 1024 }')"
  done
  local ours="${med[morvik-cli]}"
  local plain="${med[morvik-cli-norock]}"
  ratio() { awk -v a="$1" -v b="$2" 'BEGIN { print a / b }'; }
  check "morvik-cli / genisoimage -R" "$(ratio "$ours" "${med[genisoimage-R]}")" 1.0
  check "morvik-cli / xorriso -R" "$(ratio "$ours" "${med[xorriso-R]}")" 1.0
  check "--no-rock / genisoimage" "$(ratio "$plain" "${med[genisoimage]}")" 1.0
  check "--no-rock / xorriso" "$(ratio "$plain" "${med[xorriso]}")" 1.0
  check "Rock Ridge / --no-rock" "$(ratio "$ours" "$plain")" 1.10
  check "morvik-cli / cat" "$(ratio "$ours" "${med[cat]}")" 1.15
  local peak_mib limit_mib
  peak_mib="$(awk -v k="$(maximum "$work/morvik-cli.times" 2)" 'BEGIN { print k / 1024 }')"
  limit_mib="$(awk -v c="$cache_mib" -v k="$layout_kib" 'BEGIN { print c + 64 + k / 1024 }')"
  echo "  peak RSS limit: cache $cache_mib MiB + 64 MiB + layout $(awk -v k="$layout_kib" 'BEGIN { printf "%.1f", k / 1024 }') MiB (peak RSS of plan)"
  check "morvik-cli peak RSS MiB" "$peak_mib" "$limit_mib"
}

[ -z "$only" ] || [ "$only" = small ] && bench_tree "small" "$trees_dir/small"
[ -z "$only" ] || [ "$only" = large ] && bench_tree "large" "$trees_dir/large"

echo
if [ "$failed" -ne 0 ]; then
  echo "At least one target was missed."
  [ "$report_only" -eq 1 ] && exit 0
  exit 1
fi
echo "Every target met."
