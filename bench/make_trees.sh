#!/usr/bin/env bash
# Makes the two source trees of the image benchmark, once, and prints where they are:
#   small: 20,000 files of 1 to 16384 bytes in 500 folders (40 per folder)
#   large: four files of 512 MiB
# Contents are random (nothing sparse, nothing that compresses). The trees are kept in
# ${TMPDIR:-/tmp}/morvik-bench-trees (or the folder given) and reused by later runs; a tree is
# made again only when its completion mark is missing.
set -euo pipefail

base="${1:-${TMPDIR:-/tmp}/morvik-bench-trees}"
mkdir -p "$base"

make_small() {
  local dir="$base/small"
  [ -e "$base/small.complete" ] && return 0
  rm -rf "$dir"
  mkdir -p "$dir"
  # One random pool cut into files at varying offsets: distinct contents without starting
  # a process per file. perl is part of every Debian system (perl-base).
  head -c $((64 << 20)) /dev/urandom >"$base/pool.bin"
  perl -e '
    use strict; use warnings;
    my ($dir, $pool) = @ARGV;
    open(my $in, "<:raw", $pool) or die "$pool: $!";
    local $/; my $bytes = <$in>; close $in;
    my $poolSize = length $bytes;
    srand(20000);
    for my $d (0 .. 499) {
      my $folder = sprintf("%s/folder%03d", $dir, $d);
      mkdir $folder or die "$folder: $!";
      for my $f (0 .. 39) {
        my $size = 1 + int(rand(16384));
        my $offset = int(rand($poolSize - $size));
        my $path = sprintf("%s/file%05d.dat", $folder, $d * 40 + $f);
        open(my $out, ">:raw", $path) or die "$path: $!";
        print $out substr($bytes, $offset, $size);
        close $out or die "$path: $!";
      }
    }' "$dir" "$base/pool.bin"
  rm -f "$base/pool.bin"
  touch "$base/small.complete"
}

make_large() {
  local dir="$base/large" i
  [ -e "$base/large.complete" ] && return 0
  rm -rf "$dir"
  mkdir -p "$dir"
  for i in 1 2 3 4; do
    head -c $((512 << 20)) /dev/urandom >"$dir/part$i.bin"
  done
  touch "$base/large.complete"
}

make_small
make_large
echo "$base"
