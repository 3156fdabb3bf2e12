#!/usr/bin/env bash
# Builds the libFuzzer target of ISO 9660 reading (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) into build/fuzz and runs it for a bounded time.
#
#   scripts/fuzz.sh [SECONDS]     default 60
#
# The corpus grows in build/fuzz/corpus from seeds made by fuzz/make_seeds.cpp. Exits
# non-zero when the fuzzer finds a crash, a leak or undefined behaviour; the input that
# caused it is left in build/fuzz/artifacts.
set -euo pipefail
source "$(dirname "$0")/common.sh"

seconds="${1:-60}"
case "$seconds" in
  '' | *[!0-9]*) echo "usage: $0 [SECONDS]" >&2; exit 2 ;;
esac

morvik_install clang cmake ninja-build

out="$MORVIK_ROOT/build/fuzz"
mkdir -p "$out/corpus" "$out/artifacts"

# The engine and platform libraries, instrumented for the fuzzer but without its main.
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g -O1"
morvik_build "$out/libs" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_CXX_FLAGS="$flags" -DMORVIK_BUILD_TESTS=OFF -DMORVIK_BUILD_BENCH=OFF
cmake --build "$out/libs" --target morvik_engine morvik_platform -j "$MORVIK_JOBS" >"$out/libs.log" 2>&1 ||
  { cat "$out/libs.log" >&2; exit 1; }

clang++ -std=c++20 -I"$MORVIK_ROOT" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -fno-omit-frame-pointer -g -O1 "$MORVIK_ROOT/fuzz/iso_read_fuzz.cpp" \
  "$out/libs/engine/libmorvik_engine.a" "$out/libs/platform/libmorvik_platform.a" -pthread \
  -o "$out/iso_read_fuzz"

clang++ -std=c++20 -I"$MORVIK_ROOT" -O1 "$MORVIK_ROOT/fuzz/make_seeds.cpp" -o "$out/make_seeds"
"$out/make_seeds" "$out/seeds"

# Images of up to 64 blocks: room for the descriptors at 16 and a few directories.
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  "$out/iso_read_fuzz" -max_total_time="$seconds" -max_len=131072 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$out/artifacts/" "$out/corpus" "$out/seeds"
