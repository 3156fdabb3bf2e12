#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; as root it then builds the Debian
# package, installs it, runs the installed programs and removes it; then builds the suites again with
# AddressSanitizer and UndefinedBehaviorSanitizer and runs them once more; then builds the
# engine's threaded suites with ThreadSanitizer and runs them; then fuzzes the reading of
# ISO 9660 images for a bounded time (MORVIK_FUZZ_SECONDS, default 60).
set -euo pipefail
source "$(dirname "$0")/scripts/common.sh"

morvik_install "${MORVIK_PACKAGES[@]}" "${MORVIK_TEST_PACKAGES[@]}"

# failed_output LOG: from a ctest log, the output of each test that did not pass, and the summary
# that lists them; a run that failed before any test (no summary) is printed whole.
failed_output() {
  if ! grep -q '^The following tests FAILED:' "$1"; then
    cat "$1"
    return
  fi
  awk '
    /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / { shown = /\*\*\*(Failed|Exception|Timeout|Not Run)/ }
    /^[0-9]+% tests passed/ { shown = 1 }
    /^ +Start +[0-9]+: / { next }
    shown { print }
  ' "$1"
}

# run_suites DIR LABEL [ctest options...]
run_suites() {
  local dir="$1" label="$2" log="$1.ctest.log"
  shift 2
  if ! ctest --test-dir "$dir" -j "$MORVIK_JOBS" --output-on-failure --timeout 600 "$@" >"$log" 2>&1; then
    failed_output "$log" >&2
    echo "Tests failed ($label build; whole log: $log)." >&2
    return 1
  fi
  echo "$label: $(grep -Eo '[0-9]+ tests? passed.*|[0-9]+% tests passed.*' "$log" | tail -n 1)"
}

morvik_build "$MORVIK_ROOT/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVIK_WERROR=ON
run_suites "$MORVIK_ROOT/build/release" "release"

# The Debian package, installed on this machine and removed again: only as root.
if [ "$(id -u)" -eq 0 ]; then
  package_log="$MORVIK_ROOT/build/package.log"
  if ! "$MORVIK_ROOT/tests/packaging/install_test.sh" "$MORVIK_ROOT" "$MORVIK_ROOT/build/release" >"$package_log" 2>&1; then
    tail -n 60 "$package_log" >&2
    echo "The package failed its installation test (log: $package_log)." >&2
    exit 1
  fi
  echo "package: $(tail -n 1 "$package_log")"
else
  echo "package: not installed (that needs root)"
fi

morvik_build "$MORVIK_ROOT/build/sanitize" -DCMAKE_BUILD_TYPE=Debug -DMORVIK_WERROR=ON \
  -DMORVIK_SANITIZE=ON -DMORVIK_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suites "$MORVIK_ROOT/build/sanitize" "sanitized"

# The suites whose workers share the layout and the cache with the caller's thread, and the jobs,
# whose drive questions run on a thread of their own.
threaded_suites=(component_tests production_tests operations_tests jobs_tests)
morvik_build "$MORVIK_ROOT/build/tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVIK_WERROR=ON -DMORVIK_TSAN=ON \
  -DMORVIK_BUILD_BENCH=OFF -- "${threaded_suites[@]}"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  run_suites "$MORVIK_ROOT/build/tsan" "thread-sanitized" -L "^($(IFS='|'; echo "${threaded_suites[*]}"))\$"

fuzz_log="$MORVIK_ROOT/build/fuzz.log"
if ! "$MORVIK_ROOT/scripts/fuzz.sh" "${MORVIK_FUZZ_SECONDS:-60}" >"$fuzz_log" 2>&1; then
  tail -n 60 "$fuzz_log" >&2
  echo "Fuzzing found a fault (log: $fuzz_log)." >&2
  exit 1
fi
echo "fuzz: $(grep -Eo 'Done [0-9]+ runs in [0-9]+ second\(s\)' "$fuzz_log" | tail -n 1)"
