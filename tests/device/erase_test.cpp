// Erasing each rewritable medium on the virtual recorder: the commands that reach the disc, what
// the erase leaves on it, and the one report of its end.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/component/kbpKilnBPro.h"
#include "engine/device/kbpBenchmark.h"
#include "engine/device/kbpCommands.h"
#include "engine/device/kbpDiscState.h"
#include "engine/operations/kbpErase.h"
#include "engine/production/kbpCDFiles.h"
#include "tests/support/VirtualDrives.h"

namespace kbp {
namespace {

using morvik::test::OpenVirtualDevice;
using morvik::test::VirtualDrives;
using vrecorder::TMediumKind;

// The reports of an erase, as its handler receives them on the worker's thread.
struct Reports {
  std::mutex lock;
  std::condition_variable arrived;
  int count = 0;
  bool failed = false;

  TEraseDoneEvent Handler() {
    return [this](TObject*, uint8_t, bool erased) {
      const std::lock_guard guard(lock);
      ++count;
      failed = erased;
      arrived.notify_all();
    };
  }
  bool WaitForOne() {
    std::unique_lock guard(lock);
    return arrived.wait_for(guard, std::chrono::seconds(60), [&] { return count > 0; });
  }
};

// Sector 16 of a disc that held a volume: "CD001" until the erase overwrote it.
std::string Sector16(TSCSIDevice& device) {
  uint8_t block[kSectorSize] = {};
  if (!ReadBlocks(device, 16, 1, block)) return "unreadable";
  return std::string(reinterpret_cast<const char*>(block) + 1, 5);
}

const std::string kZeroRuns = "zero runs: ";
std::string ZeroRuns(uint32_t n) { return kZeroRuns + std::to_string(n); }

// The blocks the zero runs among `sent` covered, from block 0.
uint32_t ZeroedBlocks(const std::vector<std::string>& sent) {
  for (const std::string& line : sent) {
    if (line.starts_with(kZeroRuns)) return 32 * static_cast<uint32_t>(std::stoul(line.substr(kZeroRuns.size())));
  }
  return 0;
}

// The drive's trace lines of the commands that blank, format, write or close, as traced
// ("<CDB> len=<n> <outcome>"), except that the 64 KiB zero writes at 0, 32, 64 ... blocks fold into
// one "zero runs: N" line, so that a run out of step shows as the write where it went wrong.
std::vector<std::string> DiscCommands(const std::string& tracePath) {
  const auto run = [](uint32_t n) {
    char line[48];
    std::snprintf(line, sizeof line, "2A00%08X00002000 len=65536 GOOD", n * 32);
    return std::string(line);
  };
  std::vector<std::string> kept;
  uint32_t runs = 0;
  std::ifstream in(tracePath);
  for (std::string line; std::getline(in, line);) {
    if (line == run(runs)) {
      if (runs++ == 0) kept.emplace_back();
      kept.back() = ZeroRuns(runs);
      continue;
    }
    const std::string opcode = line.substr(0, 2);
    if (opcode == "A1" || opcode == "04" || opcode == "2A" || opcode == "35" || opcode == "5B") {
      kept.push_back(line);
      runs = 0;
    }
  }
  return kept;
}

const std::string kBlankQuick = "A11100000000000000000000 len=0 GOOD";
const std::string kBlankFull = "A11000000000000000000000 len=0 GOOD";
const std::string kFormat = "041100000000 len=12 GOOD";
const std::string kSync = "35000000000000000000 len=0 GOOD";
const std::string kClose = "5B000300000000000000 len=0 GOOD";  // CLOSE TRACK/SESSION, function 3

TEST(Erase, EachMediumIsLeftWithNoVolumeAtItsStart) {
  const struct {
    const char* name;
    TMediumKind kind;
    bool quick;
    const char* fault;  // a drive refusing a command, or ""
    bool failed;
    std::vector<std::string> sent;  // as DiscCommands gives them
    uint8_t discStatus;             // after the erase
    const char* sector16;           // what sector 16 holds after the erase ("": zeros)
  } cases[] = {
      {"quick CD-RW", TMediumKind::CdRw, true, "", false, {kBlankQuick}, 0, "unreadable"},
      {"full CD-RW", TMediumKind::CdRw, false, "", false, {kBlankFull}, 0, "unreadable"},
      {"quick CD-RW, blank refused", TMediumKind::CdRw, true, "answer=5/24/00 opcode=A1", true,
       {"A11100000000000000000000 len=0 CHECK 5/24/00"}, 2, "CD001"},
      {"quick DVD-RW", TMediumKind::DvdRw, true, "", false, {kBlankQuick}, 0, "unreadable"},
      {"full DVD-RW", TMediumKind::DvdRw, false, "", false, {kBlankFull}, 0, "unreadable"},
      {"quick DVD+RW", TMediumKind::DvdPlusRw, true, "", false, {kFormat, ZeroRuns(16), kSync, kClose}, 2, ""},
      {"quick DVD+RW, format refused", TMediumKind::DvdPlusRw, true, "answer=5/24/00 opcode=04", false,
       {"041100000000 len=12 CHECK 5/24/00", ZeroRuns(16), kSync, kClose}, 2, ""},
      {"full DVD+RW", TMediumKind::DvdPlusRw, false, "", false, {kFormat, ZeroRuns(2048), kSync}, 2, ""},
      {"full DVD+RW, format refused", TMediumKind::DvdPlusRw, false, "answer=5/24/00 opcode=04", true,
       {"041100000000 len=12 CHECK 5/24/00"}, 2, "CD001"},
      {"quick DVD+RW, writes refused", TMediumKind::DvdPlusRw, true, "answer=3/0C/00 lba=0 times=always", true,
       {kFormat, "2A000000000000002000 len=65536 CHECK 3/0C/00", kSync, kClose}, 2, "CD001"},
      {"quick DVD-RAM", TMediumKind::DvdRam, true, "", false, {ZeroRuns(128), kSync}, 3, ""},
      {"full DVD-RAM", TMediumKind::DvdRam, false, "", false, {kFormat}, 3, ""},
      {"quick BD-RE", TMediumKind::BdRe, true, "", false, {kFormat, ZeroRuns(16), kSync, kClose}, 3, ""},
      {"full BD-RE: erased as the quick erase does", TMediumKind::BdRe, false, "", false,
       {kFormat, ZeroRuns(16), kSync, kClose}, 3, ""},
      {"CD-R", TMediumKind::CdR, true, "", true, {"A11100000000000000000000 len=0 CHECK 5/30/06"}, 2, "CD001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualDrives drives;
    drives.Add('E');
    drives.Insert('E', vrecorder::RecordedDisc(c.kind, 0, 400, true));
    std::string volume(kSectorSize, '\0');
    volume.replace(0, 6, "\001CD001");
    drives.WriteSectors('E', 16, volume);
    auto device = OpenVirtualDevice();
    ASSERT_NE(device, nullptr);
    device->NotReadyPollMs = 1;  // the drive is ready at once; no need to give it seconds
    // Traced from here on, so that the trace holds the erase's commands only.
    drives.Configure('E', [&](vrecorder::TDriveConfig& d) {
      d.Trace = true;
      if (*c.fault == '\0') return;
      std::string error;
      d.Faults = {*vrecorder::ParseFaultRule(c.fault, error)};
    });
    auto cd = std::make_unique<TCDFiles>();
    Reports reports;
    ASSERT_TRUE(EraseDisc(*cd, *device, reports.Handler(), c.quick));
    ASSERT_TRUE(reports.WaitForOne());
    cd->Workers.JoinAll();
    EXPECT_EQ(reports.count, 1) << "exactly one report";
    EXPECT_EQ(reports.failed, c.failed);
    EXPECT_EQ(cd->ComponentStatus, csIdle);
    EXPECT_EQ(DiscCommands(vrecorder::TDriveStore(vrecorder::DriveFolder(drives.Folder(), 'E')).TracePath()), c.sent);
    drives.Configure('E', [](vrecorder::TDriveConfig& d) { d.Faults.clear(); });
    TDiscInformation info{};
    ASSERT_TRUE(ReadDiscInformation(*device, &info, sizeof info));
    EXPECT_EQ(info.info & 3, c.discStatus);
    const std::string expected = *c.sector16 == '\0' ? std::string(5, '\0') : std::string(c.sector16);
    EXPECT_EQ(Sector16(*device), expected);
    // What the runs wrote is zeros from their first byte on, also when the runs were the first
    // writes of the device record (which measure the drive's speed first).
    if (!c.failed) {
      const uint32_t zeroed = ZeroedBlocks(c.sent);
      const std::string written = drives.ReadSectors('E', 0, zeroed);
      EXPECT_EQ(written.find_first_not_of('\0'), std::string::npos)
          << "a byte other than zero at " << written.find_first_not_of('\0') << " of " << zeroed << " blocks";
    }
  }
}

TEST(Erase, TheComponentErasesTheSelectedDrivesDisc) {
  VirtualDrives drives;
  drives.Add('E');
  drives.Insert('E', vrecorder::RecordedDisc(TMediumKind::CdRw, 0, 400, true));
  TKilnBurnerPro burner(nullptr);
  ASSERT_TRUE(burner.InitializeASPI(true, MORVIK_VRECORDER_LIBRARY, ""));
  ASSERT_TRUE(burner.SelectDeviceByLetter('E'));
  burner.Device.NotReadyPollMs = 1;
  Reports reports;
  burner.SetOnEraseDone(reports.Handler());
  ASSERT_TRUE(burner.EraseDisc(false));
  ASSERT_TRUE(reports.WaitForOne());
  burner.CDFiles.Workers.JoinAll();
  EXPECT_FALSE(reports.failed);
  EXPECT_EQ(burner.ComponentStatus(), csIdle);
  EXPECT_EQ(burner.DiscIs(), mtCDRW);
  EXPECT_TRUE(burner.Writable());
  EXPECT_EQ(burner.SessionsOnDisc(), 0) << "blank";
}

}  // namespace
}  // namespace kbp
