#!/usr/bin/env bash
# Runs check_include_graph.sh on small made-up trees, one fault each, so a checker that stops
# seeing a fault (and would then pass on any tree) fails here instead.
#
# Each case chains its expectations with && so it stops at the first miss, and ends in
# "|| true" so one failing case does not hide the others.
# shellcheck disable=SC2015

set -euo pipefail

script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
checker=$script_dir/check_include_graph.sh
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

failures=0
cases=0
out=""
status=0

# put FILE LINE... : writes a fixture file, one argument per line.
put() {
  local file=$1
  shift
  mkdir -p "$(dirname "$file")"
  printf '%s\n' "$@" >"$file"
}

run() {
  set +e
  out=$(bash "$checker" "$@" 2>&1)
  status=$?
  set -e
}

fail() {
  echo "FAIL: $current: $1"
  echo "---- checker output (exit $status) ----"
  printf '%s\n' "$out"
  echo "--------------------------------------"
  failures=$((failures + 1))
}

start() {
  current=$1
  cases=$((cases + 1))
}

expect_status() {
  if ((status != $1)); then fail "exit status $status, expected $1"; return 1; fi
}
expect_text() {
  if ! grep -qF -- "$1" <<<"$out"; then fail "missing: $1"; return 1; fi
}
expect_no_text() {
  if grep -qF -- "$1" <<<"$out"; then fail "unexpected: $1"; return 1; fi
}

# A clean tree, bottom to top, exercising the include forms the checker must read: spaces
# after '#', a same-folder include by bare name, system and third-party headers, CRLF lines.
base=$tmp/base
put "$base/platform/fileio.h" '#pragma once' '#include <cstdio>'
put "$base/platform/fileio.cpp" '#include "platform/fileio.h"'
put "$base/engine/layout/kbpTree.h" '#pragma once' '#include <vector>' '#include "platform/fileio.h"'
put "$base/engine/layout/kbpTree.cpp" '#include "engine/layout/kbpTree.h"' '#include "kbpTree.h"' \
  '#include "zlib.h"'
put "$base/engine/udf/kbpUDFBridge.h" '#pragma once' '#include "engine/layout/kbpTree.h"'
put "$base/engine/iso9660/kbpISO9660.h" '#pragma once' '#include "engine/layout/kbpTree.h"'
put "$base/engine/iso9660/kbpISO9660.cpp" '#include "engine/iso9660/kbpISO9660.h"' \
  '#  include "engine/udf/kbpUDFBridge.h"'
mkdir -p "$base/engine/device"
printf '#pragma once\r\n#include "platform/fileio.h"\r\n' >"$base/engine/device/kbpDeviceTypes.h"
put "$base/engine/component/kbpKilnBPro.h" '#pragma once' '#include "engine/iso9660/kbpISO9660.h"' \
  '#include "engine/device/kbpDeviceTypes.h"'
put "$base/engine/component/kbpKilnBPro.cpp" '#include "engine/component/kbpKilnBPro.h"'

# fixture NAME: a fresh copy of the clean tree to break.
fixture() {
  cp -r "$base" "$tmp/$1"
  root=$tmp/$1
}

start "clean tree passes"
run "$base"
expect_status 0 && expect_text "include graph: 6 folders, 7 edges, no cycle" || true

start "default root is two folders above the script"
fixture default_root
mkdir -p "$root/tests/structure"
cp "$checker" "$root/tests/structure/"
set +e
out=$(bash "$root/tests/structure/check_include_graph.sh" 2>&1)
status=$?
set -e
expect_status 0 && expect_text "include graph: 6 folders, 7 edges, no cycle" || true

start "a root without engine/ is refused"
run "$tmp/nowhere"
expect_status 2 || true

start "upward include without a cycle"
fixture upward
put "$root/engine/layout/kbpNames.cpp" '#include "engine/layout/kbpTree.h"' \
  '#include "engine/device/kbpDeviceTypes.h"'
run "$root"
expect_status 1 &&
  expect_text 'engine/layout/kbpNames.cpp:2: engine/layout includes "engine/device/kbpDeviceTypes.h" from engine/device, which is above it' &&
  expect_no_text "cycles in the folder graph" &&
  expect_text "0 cycles, 1 upward includes, 0 public header includes, 0 unknown folder problems -- FAILED" || true

start "udf including iso9660 closes a cycle"
fixture cycle
put "$root/engine/udf/kbpUDFVolume.cpp" '#include "engine/udf/kbpUDFBridge.h"' \
  '#include "engine/iso9660/kbpISO9660.h"'
run "$root"
expect_status 1 &&
  expect_text "cycles in the folder graph:" &&
  expect_text "  engine/udf -> engine/iso9660 -> engine/udf" &&
  expect_text 'engine/udf -> engine/iso9660 (upward): engine/udf/kbpUDFVolume.cpp:2 #include "engine/iso9660/kbpISO9660.h"' &&
  expect_text 'engine/iso9660 -> engine/udf: engine/iso9660/kbpISO9660.cpp:2 #include "engine/udf/kbpUDFBridge.h"' &&
  expect_text "1 cycles, 1 upward includes" || true

start "platform reaching the public header through angle brackets"
fixture long_cycle
put "$root/platform/fileio.cpp" '#include "platform/fileio.h"' '#include <engine/component/kbpKilnBPro.h>'
run "$root"
expect_status 1 &&
  expect_text "  platform -> engine/component -> engine/device -> platform" &&
  expect_text 'platform/fileio.cpp:2: platform includes "engine/component/kbpKilnBPro.h" from engine/component, which is above it' &&
  expect_text "platform/fileio.cpp:2: includes \"engine/component/kbpKilnBPro.h\", the engine's public header" || true

start "public header reached by a relative path"
fixture public_header
put "$root/engine/operations/kbpISORead.cpp" '#include "../component/kbpKilnBPro.h"'
run "$root"
expect_status 1 &&
  expect_text "engine/operations/kbpISORead.cpp:1: includes \"engine/component/kbpKilnBPro.h\", the engine's public header; only engine/component may" &&
  expect_no_text "cycles in the folder graph" || true

start "a folder missing from the order"
fixture unknown
put "$root/engine/common/kbpDefs.h" '#pragma once' '#include "platform/fileio.h"'
put "$root/engine/layout/kbpNames.cpp" '#include "engine/common/kbpDefs.h"' '#include "tools/morvik-cli/help.h"'
put "$root/tools/morvik-cli/help.h" '#pragma once'
run "$root"
expect_status 1 &&
  expect_text "engine/common/kbpDefs.h: folder engine/common is not in FOLDER_ORDER" &&
  expect_text 'engine/layout/kbpNames.cpp:1: includes "engine/common/kbpDefs.h" from engine/common, a folder not in FOLDER_ORDER' &&
  expect_text 'engine/layout/kbpNames.cpp:2: includes "tools/morvik-cli/help.h" from tools, a folder not in FOLDER_ORDER' || true

start "a cycle through a folder missing from the order"
fixture unknown_cycle
put "$root/engine/common/kbpDefs.h" '#pragma once' '#include "engine/layout/kbpTree.h"'
put "$root/engine/layout/kbpNames.cpp" '#include "engine/common/kbpDefs.h"'
run "$root"
expect_status 1 &&
  expect_text "  engine/layout -> engine/common -> engine/layout" || true

# The front ends above the engine: the public header is their only door.
front() {
  fixture "$1"
  put "$root/app/logic/Report.cpp" '#include "app/logic/Report.h"' '#include "engine/component/kbpKilnBPro.h"'
  put "$root/app/logic/Report.h" '#pragma once'
  put "$root/jobs/DriveSession.cpp" '#include "engine/component/kbpKilnBPro.h"' \
    'bool A(kbp::TKilnBurnerPro& b) { return b.DeviceCount() > 0 && b.DeviceCan(41); }' \
    '// b.Device.LastSenseInfo would be the record: a comment may say so'
  put "$root/tools/morvik-cli/drives.cpp" '#include <cstdio>' '#include "tools/morvik-cli/commands.h"'
  put "$root/tools/morvik-cli/commands.h" '#pragma once'
  # The recorder sits beside the command line and may include the device layer's definitions.
  put "$root/tools/vrecorder/vrDrive.cpp" '#include "engine/device/kbpDeviceTypes.h"'
}

start "front ends through the public header pass"
front front_clean
run "$root"
expect_status 0 &&
  expect_text "include graph: 6 folders, 7 edges, no cycle" &&
  expect_text "front ends: 5 files, only engine/component/kbpKilnBPro.h from the engine, no record reached into" || true

start "a front end including another engine header"
front front_include
put "$root/app/ui/MainWindow.cpp" '#include "engine/component/kbpKilnBPro.h"' '#  include "engine/device/kbpDeviceTypes.h"'
put "$root/jobs/DiscCopy.cpp" '#include "../engine/iso9660/kbpISO9660.h"'
put "$root/tools/morvik-cli/disc.cpp" '#include <engine/layout/kbpTree.h>'
run "$root"
expect_status 1 &&
  expect_text "include graph: 6 folders, 7 edges, no cycle" &&
  expect_text 'app/ui/MainWindow.cpp:2: includes "engine/device/kbpDeviceTypes.h"' &&
  expect_text 'jobs/DiscCopy.cpp:1: includes "engine/iso9660/kbpISO9660.h"' &&
  expect_text 'tools/morvik-cli/disc.cpp:1: includes "engine/layout/kbpTree.h"' &&
  expect_no_text "vrDrive.cpp" &&
  expect_text "front ends: 3 problems -- FAILED" || true

start "a front end reaching into the component's records"
front front_records
put "$root/app/ui/MainWindow.cpp" 'if (Burner->Device.DriveLetter != letter) return;' \
  'Burner->CDFiles.Workers.JoinAll();'
put "$root/jobs/DiscChecks.cpp" 'return burner.Device.DeviceError;' 'use(burner . CDFiles.RootDir);'
put "$root/tools/morvik-cli/ls.cpp" 'kbp::ImportSession(burner.CDFiles, burner.Device, 0);'
run "$root"
expect_status 1 &&
  expect_text "app/ui/MainWindow.cpp:1: reaches into the component's record (->Device)" &&
  expect_text "app/ui/MainWindow.cpp:2: reaches into the component's record (->CDFiles)" &&
  expect_text "jobs/DiscChecks.cpp:1: reaches into the component's record (.Device)" &&
  expect_text "jobs/DiscChecks.cpp:2: reaches into the component's record (.CDFiles)" &&
  expect_text "tools/morvik-cli/ls.cpp:1: reaches into the component's record (.CDFiles)" &&
  expect_no_text "jobs/DriveSession.cpp" &&
  expect_text "front ends: 5 problems -- FAILED" || true

if ((failures > 0)); then
  echo "include graph self-test: $failures of $cases cases failed"
  exit 1
fi
echo "include graph self-test: $cases cases passed"
