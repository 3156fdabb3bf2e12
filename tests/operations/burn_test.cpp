// Burning through the component onto the virtual recorder's drives: the commands each medium
// gets before the first write and at its close, the disc left behind, and the bytes on it,
// which must be those of the image file the same layout makes. Then the drive's faults: writes
// refused for a while or for good, a reset, a drive that stays not ready, a medium pulled out,
// and aborts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/component/kbpKilnBPro.h"
#include "engine/layout/kbpSysUtilsW.h"
#include "tests/support/Layouts.h"
#include "tests/support/TempTree.h"
#include "tests/support/VirtualDrives.h"
#include "tools/vrecorder/vrDisc.h"
#include "tools/vrecorder/vrFaults.h"
#include "tools/vrecorder/vrStore.h"

namespace kbp {
namespace {

using morvik::test::PatternText;
using morvik::test::VirtualDrives;
using vrecorder::TMediumKind;

constexpr char kDrive = 'E';

using morvik::test::ReadFile;

vrecorder::TFaultRule Fault(const std::string& text) {
  std::string error;
  const auto rule = vrecorder::ParseFaultRule(text, error);
  if (!rule) throw std::runtime_error(error);
  return *rule;
}

// Far more than any burn of these tests takes, even under the sanitizers.
constexpr std::chrono::seconds kEndBound{120};

// A drive with a blank disc, a component over it and a small layout with Joliet and UDF.
class BurnRig {
 public:
  void StartDrive(const vrecorder::TDisc& disc, const std::function<void(vrecorder::TDriveConfig&)>& change = {}) {
    drives.Add(kDrive, [&](vrecorder::TDriveConfig& d) {
      d.Trace = true;
      if (change) change(d);
    });
    drives.Insert(kDrive, disc);
    ASSERT_TRUE(burner.InitializeASPI(true, MORVIK_VRECORDER_LIBRARY, ""));
    ASSERT_TRUE(burner.SelectDeviceByLetter(kDrive));
    burner.ErrorNumber();  // the power-on attention the selection took
    burner.Device.NotReadyPollMs = 1;
    burner.Device.NotReadyLimitMs = 2000;
    burner.SetOnWriteDone([this](TObject*, uint8_t, bool failed) {
      const std::lock_guard guard(lock);
      writeDone.push_back(failed);
    });
  }

  void AddFiles() {
    burner.ClearAll();
    burner.SetUDFBridge(true);
    burner.SetVolumeID("BURNED");
    ASSERT_NE(burner.InsertFile("\\", tree.File("src/a.txt", PatternText(3000))), nullptr);
    ASSERT_NE(burner.InsertFile("\\", tree.File("src/b.bin", PatternText(70000, 11))), nullptr);
    ASSERT_NE(burner.CreateDir("\\", "sub"), nullptr);
    ASSERT_NE(burner.InsertFile("\\sub\\", tree.File("src/c.txt", PatternText(5000, 23))), nullptr);
  }

  // Burns the prepared layout and waits for its end; false when it did not start or did not
  // end within `bound`.
  bool BurnAndWait(std::chrono::seconds bound = kEndBound) {
    burner.Prepare();
    traceFrom = TraceLines().size();
    if (!burner.Burn()) return false;
    return WaitForDone(bound);
  }

  // Whether the end was reported within `bound`; the workers are waited for either way.
  bool WaitForDone(std::chrono::seconds bound = kEndBound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    bool reported = false;
    while (!reported && std::chrono::steady_clock::now() < end) {
      statuses.insert(burner.ComponentStatus());
      {
        const std::lock_guard guard(lock);
        reported = !writeDone.empty();
      }
      if (!reported) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    burner.CDFiles.Workers.JoinAll();
    return reported;
  }

  // The image file the same layout makes, from sector 0.
  std::string ImageOfLayout() {
    const std::string path = tree.Path("layout.iso");
    ForgetReports();
    EXPECT_TRUE(burner.BuildISOImage(path));
    EXPECT_TRUE(WaitForDone());
    return ReadFile(path);
  }

  std::vector<std::string> TraceLines() const {
    std::ifstream in(vrecorder::TDriveStore(vrecorder::DriveFolder(drives.Folder(), kDrive)).TracePath());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The CDBs of this burn's commands whose opcode (two hex digits) is one of `opcodes`.
  std::vector<std::string> Burned(const std::vector<std::string>& opcodes) const {
    const std::vector<std::string> lines = TraceLines();
    std::vector<std::string> found;
    for (std::size_t i = traceFrom; i < lines.size(); ++i) {
      for (const std::string& op : opcodes) {
        if (lines[i].starts_with(op)) found.push_back(lines[i].substr(0, lines[i].find(' ')));
      }
    }
    return found;
  }
  // The opcodes among `opcodes` sent before the first WRITE (10) of this burn, in order.
  std::string SetUpOpcodes(const std::vector<std::string>& opcodes) const {
    std::string out;
    for (const std::string& cdb : Burned([&] {
           std::vector<std::string> all = opcodes;
           all.push_back("2A");
           return all;
         }())) {
      if (cdb.starts_with("2A")) break;
      out += (out.empty() ? "" : " ") + cdb.substr(0, 2);
    }
    return out;
  }
  std::string Joined(const std::vector<std::string>& cdbs) const {
    std::string out;
    for (const std::string& cdb : cdbs) out += (out.empty() ? "" : " ") + cdb;
    return out;
  }

  // Sectors of the disc as they are stored.
  std::string DiscBytes(uint32_t lba, uint32_t count) const { return drives.ReadSectors(kDrive, lba, count); }

  void SetFaults(const std::vector<std::string>& rules) {
    drives.Configure(kDrive, [&](vrecorder::TDriveConfig& d) {
      d.Faults.clear();
      for (const std::string& rule : rules) d.Faults.push_back(Fault(rule));
    });
  }

  // The LBAs of this burn's WRITE (10) commands that the drive took.
  std::vector<uint32_t> WrittenLbas() const {
    const std::vector<std::string> lines = TraceLines();
    std::vector<uint32_t> lbas;
    for (std::size_t i = traceFrom; i < lines.size(); ++i) {
      if (lines[i].starts_with("2A") && lines[i].ends_with("GOOD")) {
        lbas.push_back(static_cast<uint32_t>(std::stoul(lines[i].substr(4, 8), nullptr, 16)));
      }
    }
    return lbas;
  }

  std::vector<bool> Reports() {
    const std::lock_guard guard(lock);
    return writeDone;
  }
  // The reports so far set aside, before the next operation.
  void ForgetReports() {
    const std::lock_guard guard(lock);
    writeDone.clear();
  }

  TDiscInformation DiscInfo() {
    TDiscInformation info{};
    ReadDiscInformation(burner.Device, &info, sizeof info);
    return info;
  }

  // Declared before the component: its workers report here until it is gone.
  morvik::test::TempTree tree;
  VirtualDrives drives;
  std::mutex lock;
  std::vector<bool> writeDone;
  std::size_t traceFrom = 0;
  std::set<uint16_t> statuses;  // ComponentStatus as seen while waiting for the end
  TKilnBurnerPro burner{nullptr};
};

struct MediumCase {
  const char* name;
  TMediumKind kind;
  const char* setUp;    // FORMAT UNIT, SET STREAMING, SEND DVD STRUCTURE, RESERVE TRACK before the writes
  const char* closing;  // the CLOSE TRACK/SESSION commands
  uint8_t discStatus;   // of the disc information afterwards: DVD-R and BD-R stay appendable
  bool simulates;       // takes a test write
};

const MediumCase kMedia[] = {
    {"CD-R", TMediumKind::CdR, "", "5B010200000000000000", 2, true},
    {"CD-RW", TMediumKind::CdRw, "", "5B010200000000000000", 2, true},
    {"DVD-R", TMediumKind::DvdR, "B6 BF 53",
     "5B000100000100000000 5B000100000200000000 5B000200000300000000", 1, true},
    {"DVD-RW sequential", TMediumKind::DvdRw, "04 B6", "5B000100000100000000 5B010200000000000000", 2, true},
    {"DVD-RW restricted overwrite", TMediumKind::DvdRwRo, "04 B6", "5B000100000100000000 5B010200000000000000", 2,
     false},
    {"DVD+R", TMediumKind::DvdPlusR, "B6", "5B000100000100000000 5B000500000000000000", 2, false},
    {"DVD+R DL", TMediumKind::DvdPlusRDl, "B6", "5B000100000100000000 5B000600000000000000", 2, false},
    {"DVD+RW", TMediumKind::DvdPlusRw, "B6", "5B00030000FF00000000", 2, false},
    {"DVD-RAM", TMediumKind::DvdRam, "", "5B000100000100000000 5B010200000000000000", 3, false},
    {"BD-R", TMediumKind::BdR, "B6", "5B000100000100000000 5B010200000000000000", 1, false},
    {"BD-RE", TMediumKind::BdRe, "B6", "5B000100000100000000 5B010200000000000000", 3, false},
};

TEST(Burn, EachMediumIsSetUpWrittenAndClosedAsItNeeds) {
  for (const MediumCase& c : kMedia) {
    SCOPED_TRACE(c.name);
    BurnRig test;  // a drive of its own for each medium
    test.StartDrive(vrecorder::BlankDisc(c.kind, 0));
    test.burner.SetFinalizeDisc(true);
    test.AddFiles();
    ASSERT_TRUE(test.BurnAndWait());
    EXPECT_EQ(test.writeDone, std::vector<bool>{false});
    EXPECT_EQ(test.burner.ErrorNumber(), 0u);
    EXPECT_EQ(test.burner.ComponentStatus(), csIdle);
    EXPECT_EQ(test.burner.BlocksWritten(), test.burner.ImageSize());
    EXPECT_EQ(test.SetUpOpcodes({"04", "B6", "BF", "53"}), c.setUp);
    EXPECT_EQ(test.Joined(test.Burned({"5B"})), c.closing);
    EXPECT_EQ(test.DiscInfo().info & 3, c.discStatus);
    // A closed disc has no room left; any other, and an overwritable one, keeps what the image
    // did not take. A DVD-RW is one of the latter once formatted for the write.
    const uint32_t free = FreeBlocksOnDisc(test.burner.Device);
    if (c.discStatus == 2 && !TraitsOf(DiscIs(test.burner.Device)).IsOverwritable()) {
      EXPECT_EQ(free, 0u);
    } else {
      EXPECT_GT(free, 0u);
      EXPECT_LE(uint64_t{free} + test.burner.ImageSize(), TotalBlocksOnDisc(test.burner.Device));
    }
    // The tray is left unlocked and loaded.
    const std::vector<std::string> tail = test.Burned({"1E", "1B", "01", "00"});
    ASSERT_GE(tail.size(), 4u);
    EXPECT_EQ(tail[tail.size() - 4].substr(0, 10), "1E00000000");
    EXPECT_EQ(tail[tail.size() - 3].substr(0, 10), "1B00000003");

    const uint32_t size = test.burner.ImageSize();
    const std::string image = test.ImageOfLayout();
    ASSERT_EQ(image.size(), std::size_t{size} * kSectorSize);
    EXPECT_TRUE(test.DiscBytes(0, size) == image) << "the disc holds the image the layout makes";
  }
}

TEST(Burn, ATestWriteRecordsNothing) {
  for (const MediumCase& c : kMedia) {
    SCOPED_TRACE(c.name);
    BurnRig test;
    test.StartDrive(vrecorder::BlankDisc(c.kind, 0));
    test.burner.SetTestWrite(true);
    test.AddFiles();
    ASSERT_TRUE(test.BurnAndWait());
    // A drive that cannot simulate on the medium fails the burn before anything is written.
    EXPECT_EQ(test.writeDone, std::vector<bool>{!c.simulates});
    EXPECT_EQ(test.Burned({"2A"}).empty(), !c.simulates);
    if (!c.simulates) {
      EXPECT_EQ(test.Burned({"5B"}), std::vector<std::string>{}) << "nothing closed";
    }
    const TDiscInformation info = test.DiscInfo();
    const bool overwritable = c.kind == TMediumKind::DvdPlusRw || c.kind == TMediumKind::DvdRam ||
                              c.kind == TMediumKind::BdRe || c.kind == TMediumKind::DvdRwRo;
    if (!overwritable) {
      EXPECT_EQ(info.info & 3, 0) << "still blank";
    }
    EXPECT_EQ(test.DiscBytes(16, 1), std::string(kSectorSize, '\0')) << "no volume written";
  }
}

// Behind an earlier session on a write-once disc, a burn writes its session and nothing else:
// sector 0 belongs to the first session. A sequential DVD-RW is such a disc (a simulation leaves
// it unformatted), and a trial run there succeeds as on a DVD-R.
TEST(Burn, ASessionBehindAnEarlierOneOnASequentialDiscLeavesTheDiscsStartAlone) {
  for (const TMediumKind kind : {TMediumKind::DvdRw, TMediumKind::DvdR, TMediumKind::CdR}) {
    SCOPED_TRACE(static_cast<int>(kind));
    BurnRig test;
    test.StartDrive(vrecorder::RecordedDisc(kind, 0, 5000, false));
    test.burner.SetTestWrite(true);
    test.AddFiles();
    ASSERT_TRUE(test.BurnAndWait());
    EXPECT_EQ(test.Reports(), std::vector<bool>{false});
    const uint32_t start = test.burner.CDFiles.FirstWritableSector;
    EXPECT_GE(start, 5000u);
    const std::vector<uint32_t> lbas = test.WrittenLbas();
    ASSERT_FALSE(lbas.empty());
    EXPECT_EQ(*std::min_element(lbas.begin(), lbas.end()), start) << "nothing written before the new session";
  }
}

TEST(Burn, TheDrivesAnswersDecideBetweenRetryingAndFailing) {
  const struct {
    const char* name;
    std::vector<std::string> faults;
    bool failed;
    bool closed;  // the closing commands went out
  } cases[] = {
      {"not ready for the first two writes", {"answer=2/04/01 opcode=2A times=2"}, false, true},
      {"busy for three writes", {"answer=busy opcode=2A nth=2 times=3"}, false, true},
      {"no reason given, once", {"answer=0/00/00 opcode=2A nth=3"}, false, true},
      {"a medium error at an address", {"answer=3/0C/00 lba=64 times=always"}, true, true},
      {"a reset in the middle of the writes", {"answer=6/29/00 opcode=2A nth=3"}, true, true},
      {"the medium gone from an address on", {"answer=2/3A/00 lba=96 times=always"}, true, true},
      {"a drive that never becomes ready after the writes", {"answer=2/04/08 opcode=51 times=always"}, true,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BurnRig test;
    test.StartDrive(vrecorder::BlankDisc(TMediumKind::CdR, 0));
    test.AddFiles();
    test.SetFaults(c.faults);
    ASSERT_TRUE(test.BurnAndWait());
    EXPECT_EQ(test.Reports(), std::vector<bool>{c.failed}) << "one report";
    EXPECT_EQ(test.burner.ComponentStatus(), csIdle);
    EXPECT_EQ(test.Burned({"5B"}).empty(), !c.closed);
    EXPECT_EQ(test.Burned({"1E"}).empty(), false) << "the tray is unlocked whatever happened";
    test.SetFaults({});
    if (c.failed) {
      // The drive's sense is the error.
      const std::string text = test.burner.ErrorString();
      EXPECT_NE(text, "") << "a failure names its cause";
    } else {
      const std::string image = test.ImageOfLayout();
      EXPECT_TRUE(test.DiscBytes(0, test.burner.ImageSize()) == image);
    }
  }
}

TEST(Burn, AWriteFailureNamesTheDrivesSenseAndTheDiscIsClosedWithWhatItHolds) {
  BurnRig test;
  // A closing that takes a while, during which the failure shows in the status.
  test.StartDrive(vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0), [](vrecorder::TDriveConfig& d) { d.CloseMs = 300; });
  test.AddFiles();
  test.SetFaults({"answer=3/0C/00 lba=64 times=always"});
  ASSERT_TRUE(test.BurnAndWait());
  EXPECT_EQ(test.Reports(), std::vector<bool>{true});
  EXPECT_TRUE(test.statuses.contains(csWriteErrorAborting)) << "status 9 while the disc is closed";
  EXPECT_FALSE(test.statuses.contains(csClosing)) << "a failed burn never shows a normal closing";
  EXPECT_EQ(test.WrittenLbas(), (std::vector<uint32_t>{0, 32}));
  EXPECT_EQ(test.Joined(test.Burned({"5B"})), "5B000100000100000000 5B00020000FF00000000");
  EXPECT_EQ(test.burner.ErrorString(), "Hardware Error 3072") << "the sense code, 0C00h";
}

// The closing still runs after a failed write, and its waits see the drive not ready while it
// closes: what the burn reports is the failure that ended its writes, sense and all, whatever
// the medium's closing asked afterwards.
TEST(Burn, AFailedBurnReportsTheFailureThatEndedItsWrites) {
  for (const TMediumKind kind : {TMediumKind::CdR, TMediumKind::CdRw, TMediumKind::DvdR, TMediumKind::DvdPlusR,
                                 TMediumKind::DvdPlusRw, TMediumKind::DvdRam, TMediumKind::BdR, TMediumKind::BdRe}) {
    SCOPED_TRACE(vrecorder::InfoOf(kind).Name);
    BurnRig test;
    test.StartDrive(vrecorder::BlankDisc(kind, 0), [](vrecorder::TDriveConfig& d) { d.CloseMs = 300; });
    test.AddFiles();
    test.SetFaults({"answer=3/0C/00 opcode=2A nth=3"});
    ASSERT_TRUE(test.BurnAndWait());
    EXPECT_EQ(test.Reports(), std::vector<bool>{true});
    EXPECT_FALSE(test.Burned({"5B"}).empty()) << "the disc is closed all the same";
    const TSENSE& sense = test.burner.Device.FailureSense;
    EXPECT_EQ(sense.SenseKey & 0x0F, 3);
    EXPECT_EQ(sense.AddSenseCode, 0x0C);
    EXPECT_EQ(sense.AddSenQual, 0x00);
    EXPECT_EQ(test.burner.Device.DeviceError.load(), 0x0C00);
    EXPECT_EQ(test.burner.ErrorString(), "Hardware Error 3072");
  }

  // The next write starts with no failure of its own.
  BurnRig again;
  again.StartDrive(vrecorder::BlankDisc(TMediumKind::DvdPlusRw, 0));
  again.AddFiles();
  again.SetFaults({"answer=3/0C/00 opcode=2A nth=3"});
  ASSERT_TRUE(again.BurnAndWait());
  ASSERT_EQ(again.burner.Device.FailureSense.AddSenseCode, 0x0C);
  again.SetFaults({});
  again.ForgetReports();
  ASSERT_TRUE(again.BurnAndWait());
  EXPECT_EQ(again.Reports(), std::vector<bool>{false});
  EXPECT_EQ(again.burner.Device.FailureSense.SenseKey, 0);
  EXPECT_EQ(again.burner.Device.FailureSense.AddSenseCode, 0);
}

TEST(Burn, ATestWriteOnAMediumTheDriveCannotSimulateIsRefusedBeforeAnyWrite) {
  BurnRig test;
  test.StartDrive(vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0));
  test.burner.SetTestWrite(true);
  test.AddFiles();
  ASSERT_TRUE(test.BurnAndWait());
  EXPECT_EQ(test.Reports(), std::vector<bool>{true});
  EXPECT_EQ(test.Burned({"2A", "5B", "53"}), std::vector<std::string>{});
  EXPECT_EQ(test.DiscInfo().info & 3, 0);
}

// A memory file of `size` bytes whose data callback calls `at` once when asked for `position`.
pFileEntry AddTriggerFile(TKilnBurnerPro& burner, int64_t size, int64_t position, std::function<void()> at) {
  WIN32_FIND_DATAW fd;
  CopyToFixed(fd.cFileName, platform::MAX_PATH, std::u16string(u"big.bin"));
  fd.nFileSizeHigh = 0;
  fd.nFileSizeLow = static_cast<uint32_t>(size);
  fd.dwFileAttributes = 0;
  auto fired = std::make_shared<bool>(false);
  return burner.InsertMemoryFileW(u"\\", fd, [=](TObject*, pFileEntry, int64_t from, void* buffer, uint32_t& n) {
    std::memset(buffer, 0x5A, n);
    if (!*fired && from >= position) {
      *fired = true;
      at();
    }
  });
}

// A DVD+R, a cache of 2 MB, and the small layout with a file of 8 MiB whose reading runs
// `action` at `position`: while the cache fills when that is early, while the writer writes
// when it is late.
void PrepareTriggeredBurn(BurnRig& test, int64_t position, std::function<void()> action) {
  test.StartDrive(vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0));
  test.burner.SetCacheSize(2);
  test.AddFiles();
  ASSERT_NE(AddTriggerFile(test.burner, int64_t{8} << 20, position, std::move(action)), nullptr);
}

TEST(Burn, AnAbortEndsTheBurnWithOneFailureReport) {
  constexpr int64_t kMiB = 1 << 20;
  const struct {
    const char* name;
    int64_t at;         // where in the 8 MiB file the abort comes
    bool started;       // Burn returned true: the cache was full before the abort
    bool closed;
  } cases[] = {
      {"while the cache fills", kMiB, false, false},
      {"while the writer writes", 6 * kMiB, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BurnRig test;
    ASSERT_NO_FATAL_FAILURE(PrepareTriggeredBurn(test, c.at, [&] { test.burner.AbortOperation(); }));
    test.burner.Prepare();
    test.traceFrom = test.TraceLines().size();
    EXPECT_EQ(test.burner.Burn(), c.started);
    ASSERT_TRUE(test.WaitForDone());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(test.Reports(), std::vector<bool>{true}) << "exactly one failure";
    EXPECT_EQ(test.Burned({"5B"}).empty(), !c.closed);
    EXPECT_EQ(test.burner.ErrorNumber(), kErrorAborted);
    EXPECT_EQ(test.burner.ComponentStatus(), c.started ? csIdle : csAborted);
  }
}

TEST(Burn, ADiscOrDrivePulledAwayMidBurnFailsItAtOnce) {
  // A drive that has gone answers nothing: it is neither retried (5000 times, 100 ms apart) nor
  // waited for, so the end comes well within the bound.
  constexpr int64_t kMiB = 1 << 20;
  constexpr std::chrono::seconds kBound{60};
  const struct {
    const char* name;
    bool removeDrive;  // else only the disc is taken out
    std::optional<uint16_t> errorCode;
  } cases[] = {
      {"the disc taken out", false, 0x3A},  // medium not present
      {"the drive removed", true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BurnRig test;
    ASSERT_NO_FATAL_FAILURE(PrepareTriggeredBurn(
        test, 6 * kMiB, [&] { c.removeDrive ? test.drives.Remove(kDrive) : test.drives.Eject(kDrive); }));
    ASSERT_TRUE(test.BurnAndWait(kBound));
    EXPECT_EQ(test.Reports(), std::vector<bool>{true});
    EXPECT_LT(test.burner.BlocksWritten(), test.burner.ImageSize());
    if (c.errorCode) {
      EXPECT_EQ(test.burner.ErrorNumber() >> 8, *c.errorCode);
    } else {
      EXPECT_TRUE(test.burner.Device.NoDrive) << "the drive is reported gone";
    }
  }
}

// With no drive selected every command is refused before it reaches a drive, with no sense
// to tell why: nothing about it is worth retrying or waiting for, not the writes (5000 attempts
// 100 ms apart), not the rewrite of sector 0 over an earlier volume, not the closing's waits.
TEST(Burn, CommandsRefusedForWantOfADriveFailTheBurnAtOnce) {
  constexpr int64_t kMiB = 1 << 20;
  constexpr auto kAtOnce = std::chrono::seconds(10);
  const struct {
    const char* name;
    TMediumKind kind;
    bool earlierVolume;  // the first packet is written again at sector 0
  } cases[] = {
      {"a CD-R", TMediumKind::CdR, false},
      {"a DVD+RW over an earlier volume", TMediumKind::DvdPlusRw, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BurnRig test;
    test.StartDrive(vrecorder::BlankDisc(c.kind, 0));
    test.burner.SetCacheSize(2);
    test.AddFiles();
    if (c.earlierVolume) {
      ASSERT_TRUE(test.BurnAndWait());
      ASSERT_EQ(test.Reports(), std::vector<bool>{false});
      test.ForgetReports();
    }
    // While the cache fills, before the writer sends anything, the drive is deselected.
    ASSERT_NE(AddTriggerFile(test.burner, 8 * kMiB, kMiB,
                             [&] { test.burner.SelectDevice(static_cast<uint8_t>(test.burner.DeviceCount())); }),
              nullptr);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(test.BurnAndWait(std::chrono::seconds(60)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, kAtOnce);
    EXPECT_EQ(test.Reports(), std::vector<bool>{true});
    EXPECT_EQ(test.Burned({"2A", "5B"}), std::vector<std::string>{}) << "nothing reached the drive";
    EXPECT_TRUE(test.burner.Device.NoDrive);
  }
}

// A DVD-RW is formatted before a burn; a drive still formatting when the wait for it reaches its
// bound fails the burn before anything is written, and says why.
TEST(Burn, ADriveStillFormattingAtTheBoundFailsTheBurnBeforeAnyWrite) {
  BurnRig test;
  // The quick format takes a tenth of the operation time: 3 s, far beyond the bound below.
  test.StartDrive(vrecorder::BlankDisc(TMediumKind::DvdRw, 0), [](vrecorder::TDriveConfig& d) { d.OperationMs = 30000; });
  test.burner.Device.NotReadyPollMs = 10;
  test.burner.Device.NotReadyLimitMs = 200;
  test.AddFiles();
  test.burner.Prepare();
  test.traceFrom = test.TraceLines().size();
  const bool started = test.burner.Burn();
  EXPECT_FALSE(started);
  if (started) test.WaitForDone();  // the burn that should not have run
  EXPECT_EQ(test.burner.ErrorString(), "The drive did not become ready");
  EXPECT_EQ(test.Burned({"04"}).size(), 1u) << "the disc was formatted";
  EXPECT_EQ(test.Burned({"2A", "53", "5B"}), std::vector<std::string>{}) << "nothing written, reserved or closed";
  if (!started) {
    EXPECT_EQ(test.Reports(), std::vector<bool>{}) << "a burn that did not start reports no end";
  }
}

TEST(Burn, AnImageFileIsBurnedAsItIsFromSectorZero) {
  BurnRig maker;
  maker.StartDrive(vrecorder::BlankDisc(TMediumKind::CdR, 0));
  maker.AddFiles();
  maker.burner.Prepare();
  const std::string image = maker.ImageOfLayout();
  const struct {
    const char* name;
    std::string bytes;
    TMediumKind kind;
    bool holdsVolume;  // the disc already holds a volume
  } cases[] = {
      {"an image on a blank DVD+R", image, TMediumKind::DvdPlusR, false},
      {"an image over a DVD+RW's volume", image, TMediumKind::DvdPlusRw, true},
      {"a file that ends inside a sector", PatternText(1000000, 5), TMediumKind::CdR, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BurnRig test;
    vrecorder::TDisc disc = c.holdsVolume ? vrecorder::RecordedDisc(c.kind, 0, 400, true)
                                          : vrecorder::BlankDisc(c.kind, 0);
    test.StartDrive(disc);
    if (c.holdsVolume) test.drives.WriteSectors(kDrive, 0, image);
    const std::string path = test.tree.File("burn.iso", c.bytes);
    test.traceFrom = test.TraceLines().size();
    ASSERT_TRUE(test.burner.BurnISOImage(path));
    ASSERT_TRUE(test.WaitForDone());
    EXPECT_EQ(test.Reports(), std::vector<bool>{false});
    const uint32_t sectors = static_cast<uint32_t>((c.bytes.size() + kSectorSize - 1) / kSectorSize);
    EXPECT_EQ(test.burner.ImageSize(), sectors);
    EXPECT_EQ(test.WrittenLbas().front(), 0u);
    std::string expected = c.bytes;
    expected.resize(std::size_t{sectors} * kSectorSize, '\0');  // the last sector completed with zeros
    EXPECT_TRUE(test.DiscBytes(0, sectors) == expected);
  }

  BurnRig missing;
  missing.StartDrive(vrecorder::BlankDisc(TMediumKind::CdR, 0));
  EXPECT_FALSE(missing.burner.BurnISOImage(missing.tree.Path("none.iso")));
  EXPECT_EQ(missing.burner.ErrorNumber(), kErrorOpeningFile);
  EXPECT_FALSE(missing.burner.BurnISOImage(missing.tree.File("empty.iso")));
  EXPECT_EQ(missing.burner.ErrorNumber(), kErrorOpeningFile);
  EXPECT_EQ(missing.Reports(), std::vector<bool>{});
}

// An anchor of the volume at `sector`: tagged for it, and leading to the sequences of the volume
// whose session starts at `sessionStart`.
::testing::AssertionResult AnchorAt(const BurnRig& test, uint32_t sector, uint32_t sessionStart) {
  const std::string bytes = test.DiscBytes(sector, 1);
  const auto le32 = [&bytes](std::size_t at) { return GetLE32(reinterpret_cast<const uint8_t*>(bytes.data()) + at); };
  if ((le32(0) & 0xFFFF) != 2) return ::testing::AssertionFailure() << "no anchor at " << sector;
  if (le32(12) != sector) return ::testing::AssertionFailure() << "tagged for " << le32(12) << " at " << sector;
  if (le32(20) != sessionStart + 32 || le32(28) != sessionStart + 48) {
    return ::testing::AssertionFailure() << "at " << sector << " leads to " << le32(20) << " and " << le32(28);
  }
  return ::testing::AssertionSuccess();
}

TEST(Burn, ANewVolumeOnAnOverwritableDiscGoesBehindTheOldOneAndItsStartAtSectorZero) {
  // Every medium written in place, a DVD-RW among them once formatted for its first write.
  for (const TMediumKind kind : {TMediumKind::DvdPlusRw, TMediumKind::DvdRam, TMediumKind::BdRe,
                                 TMediumKind::DvdRwRo, TMediumKind::DvdRw}) {
    SCOPED_TRACE(static_cast<int>(kind));
    BurnRig test;
    test.StartDrive(vrecorder::BlankDisc(kind, 20000));
    test.burner.SetFinalizeDisc(true);
    test.AddFiles();
    ASSERT_TRUE(test.BurnAndWait());
    const uint32_t first = test.burner.ImageSize();
    const std::string firstVolume = test.DiscBytes(0, first);
    // The anchors at the disc's end (N - 256 and N of the medium, N its last sector) lead to the
    // volume, as the one at 256 does: the end of the volume is not the end of the medium.
    const uint32_t discEnd = TotalBlocksOnDisc(test.burner.Device);
    ASSERT_GT(discEnd, first + 256);
    EXPECT_TRUE(AnchorAt(test, 256, 0));
    EXPECT_TRUE(AnchorAt(test, discEnd - 257, 0));
    EXPECT_TRUE(AnchorAt(test, discEnd - 1, 0));

    test.ForgetReports();
    ASSERT_NE(test.burner.InsertFile("\\", test.tree.File("src/later.txt", PatternText(9000, 3))), nullptr);
    ASSERT_TRUE(test.BurnAndWait());
    EXPECT_EQ(test.Reports(), std::vector<bool>{false});
    EXPECT_EQ(test.burner.CDFiles.FirstWritableSector, first);
    EXPECT_EQ(test.burner.CDFiles.VDImageSize, first);
    const std::vector<uint32_t> lbas = test.WrittenLbas();
    const auto unitOf = [](uint32_t sector) { return sector - sector % 32; };
    const std::vector<uint32_t> last = {0u, 256u, unitOf(discEnd - 257), unitOf(discEnd - 1)};
    ASSERT_GE(lbas.size(), last.size() + 1);
    EXPECT_EQ(lbas.front(), first) << "the new volume first";
    EXPECT_EQ(std::vector<uint32_t>(lbas.end() - 4, lbas.end()), last)
        << "then its first packet over the old descriptors, the unit of the disc's UDF anchor, and the units of "
           "the anchors at the disc's end";
    EXPECT_TRUE(test.DiscBytes(0, 32) == test.DiscBytes(first, 32));
    // Every anchor, tagged for where it lies, leads to the new volume's sequences; the sectors
    // beside the one at 256 keep what the first volume wrote there.
    for (const uint32_t sector : {256u, discEnd - 257, discEnd - 1}) EXPECT_TRUE(AnchorAt(test, sector, first));
    EXPECT_TRUE(test.DiscBytes(257, 31) == firstVolume.substr(257 * kSectorSize, 31 * kSectorSize));
    // The disc's volume now spans both.
    EXPECT_EQ(VolumeSizeOnDisc(test.burner.Device), first + test.burner.ImageSize());
  }
}

// The start of an overwritable disc is what every reader goes by: it changes to the new volume
// only once all of that volume is on the disc. A burn that fails or is stopped part-way leaves
// the earlier volume there, every one of its files readable as before.
TEST(Burn, AnAppendThatEndsPartWayLeavesTheEarlierVolumeTheDiscsVolume) {
  constexpr int64_t kMiB = 1 << 20;
  enum class End { Refused, Aborted };
  const struct {
    const char* name;
    TMediumKind kind;
    End end;
  } cases[] = {
      {"a DVD+RW whose drive refuses a write of the new volume", TMediumKind::DvdPlusRw, End::Refused},
      {"a BD-RE whose drive refuses a write of the new volume", TMediumKind::BdRe, End::Refused},
      {"a DVD-RAM whose burn is aborted", TMediumKind::DvdRam, End::Aborted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BurnRig test;
    test.StartDrive(vrecorder::BlankDisc(c.kind, 0), [](vrecorder::TDriveConfig& d) { d.CloseMs = 0; });
    test.burner.SetFinalizeDisc(true);
    test.AddFiles();
    ASSERT_TRUE(test.BurnAndWait());
    const uint32_t first = test.burner.ImageSize();
    const std::string before = test.DiscBytes(0, first);

    test.ForgetReports();
    test.burner.SetCacheSize(2);
    ASSERT_NE(AddTriggerFile(test.burner, 8 * kMiB, 6 * kMiB,
                             [&] {
                               if (c.end == End::Aborted) test.burner.AbortOperation();
                             }),
              nullptr);
    if (c.end == End::Refused) test.SetFaults({"answer=3/0C/00 opcode=2A lba=" + std::to_string(first + 2048)});
    ASSERT_TRUE(test.BurnAndWait());
    EXPECT_EQ(test.Reports(), std::vector<bool>{true});
    EXPECT_LT(test.burner.BlocksWritten(), test.burner.ImageSize());
    for (const uint32_t lba : test.WrittenLbas()) EXPECT_GE(lba, first) << "nothing of the earlier volume is written over";
    EXPECT_TRUE(test.DiscBytes(0, first) == before) << "the earlier volume is the disc's volume, whole";
    EXPECT_EQ(VolumeSizeOnDisc(test.burner.Device), first);
  }
}

// A volume made without UDF keeps file data where a UDF disc has its anchor (sector 256): a new
// volume with UDF behind it leaves that sector alone rather than write its anchor over a file.
TEST(Burn, AnAnchorIsNeverWrittenOverAnEarlierVolumesFile) {
  BurnRig test;
  test.StartDrive(vrecorder::BlankDisc(TMediumKind::DvdPlusRw, 0));
  test.burner.SetFinalizeDisc(true);
  test.burner.ClearAll();
  test.burner.SetUDFBridge(false);
  ASSERT_NE(test.burner.InsertFile("\\", test.tree.File("src/big.bin", PatternText(1 << 20, 5))), nullptr);
  ASSERT_TRUE(test.BurnAndWait());
  const uint32_t first = test.burner.ImageSize();
  ASSERT_GT(first, 256u + 32u);
  const std::string before = test.DiscBytes(0, first);

  test.ForgetReports();
  test.burner.SetUDFBridge(true);
  ASSERT_NE(test.burner.InsertFile("\\", test.tree.File("src/later.txt", PatternText(9000, 3))), nullptr);
  ASSERT_TRUE(test.BurnAndWait());
  EXPECT_EQ(test.Reports(), std::vector<bool>{false});
  EXPECT_TRUE(test.DiscBytes(32, first - 32) == before.substr(32 * kSectorSize)) << "the earlier file's bytes stay";
  EXPECT_EQ(VolumeSizeOnDisc(test.burner.Device), first + test.burner.ImageSize());
}

// A drive that stays not ready is tried again only as long as any not-ready wait lasts, and not
// at all once the user has asked to stop: never 5000 times 100 ms apart.
TEST(Burn, AWriteThatStaysNotReadyEndsAtTheBoundOrAtAnAbort) {
  constexpr int64_t kMiB = 1 << 20;
  constexpr std::chrono::seconds kBound{30};
  const struct {
    const char* name;
    bool abort;
    uint32_t limitMs;
  } cases[] = {
      {"the wait's bound reached", false, 1500},
      {"an abort while the write is tried again", true, 15u * 60u * 1000u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BurnRig test;
    bool notReadySeen = false;
    ASSERT_NO_FATAL_FAILURE(PrepareTriggeredBurn(test, 6 * kMiB, [&] {
      if (c.abort) {
        std::thread([&test] {
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          test.burner.AbortOperation();
        }).detach();
      }
    }));
    test.SetFaults({"notready=always opcode=2A lba=3000"});
    test.burner.Device.NotReadyLimitMs = c.limitMs;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(test.BurnAndWait(kBound));
    EXPECT_LT(std::chrono::steady_clock::now() - start, kBound);
    EXPECT_EQ(test.Reports(), std::vector<bool>{true});
    EXPECT_LT(test.burner.BlocksWritten(), test.burner.ImageSize());
    notReadySeen = test.burner.Device.FailureSense.AddSenseCode == 0x04;
    EXPECT_TRUE(notReadySeen || c.abort) << "the failure named is the drive that stayed not ready";
  }
}

// A sequential DVD-RW among them: one that holds a session is written behind it, never quick
// formatted first (that would leave it blank and the new volume over the files it takes in).
TEST(Burn, ASecondSessionListsTheFilesOfBoth) {
  for (const TMediumKind kind : {TMediumKind::CdR, TMediumKind::DvdPlusR, TMediumKind::DvdRw}) {
    SCOPED_TRACE(static_cast<int>(kind));
    BurnRig test;
    test.StartDrive(vrecorder::BlankDisc(kind, 0));
    // The first session as a drive that does not format a DVD-RW leaves it: sequential.
    if (kind == TMediumKind::DvdRw) test.SetFaults({"answer=5/24/00 opcode=04 times=always"});
    test.AddFiles();  // the disc stays open: FinalizeDisc is off by default
    ASSERT_TRUE(test.BurnAndWait());
    EXPECT_EQ(SessionsOnDisc(test.burner.Device), 1);
    test.SetFaults({});
    const uint32_t firstSize = test.burner.ImageSize();
    const std::string firstSession = test.DiscBytes(0, firstSize);

    test.ForgetReports();
    test.burner.ClearAll();
    test.burner.SetUDFBridge(true);
    ASSERT_GT(test.burner.ImportSession(0, "\\"), 0);
    ASSERT_NE(test.burner.InsertFile("\\", test.tree.File("src/later.txt", PatternText(9000, 3))), nullptr);
    ASSERT_TRUE(test.BurnAndWait());
    EXPECT_EQ(test.Reports(), std::vector<bool>{false});
    EXPECT_EQ(SessionsOnDisc(test.burner.Device), 2);
    const uint32_t start = test.burner.CDFiles.FirstWritableSector;
    EXPECT_GT(start, 0u);
    EXPECT_EQ(test.WrittenLbas().front(), start);

    // What the disc's last session lists, read back through the drive: the old files where the
    // first session put them (their data was not written again), the new one in the new session.
    test.burner.ClearAll();
    ASSERT_GT(test.burner.ImportSession(0, "\\"), 0);
    std::map<std::u16string, int64_t> sectors;
    for (uint32_t i = 0; i < test.burner.FilesCount(); ++i) {
      const auto id = static_cast<int32_t>(i);
      if (!test.burner.IsDirectory(id)) sectors[test.burner.FileName(id)] = test.burner.FileAddress(id) / kSectorSize;
    }
    ASSERT_EQ(sectors.size(), 4u);
    for (const char16_t* name : {u"a.txt", u"b.bin", u"c.txt"}) EXPECT_LT(sectors[name], start);
    EXPECT_GE(sectors[u"later.txt"], start);
    EXPECT_TRUE(test.DiscBytes(0, firstSize) == firstSession) << "the first session's sectors are as it left them";
  }
}

}  // namespace
}  // namespace kbp
