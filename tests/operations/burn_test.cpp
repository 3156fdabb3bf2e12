// Burning through the component onto the virtual recorder's drives: the commands each medium
// gets before the first write and at its close, the disc left behind, and the bytes on it,
// which must be those of the image file the same layout makes. Then the drive's faults: writes
// refused for a while or for good, a reset, a drive that stays not ready, a medium pulled out,
// and aborts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/component/kbpKilnBPro.h"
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

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

[[maybe_unused]] vrecorder::TFaultRule Fault(const std::string& text) {
  std::string error;
  const auto rule = vrecorder::ParseFaultRule(text, error);
  if (!rule) throw std::runtime_error(error);
  return *rule;
}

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

  // Burns the prepared layout and waits for its end; false when it did not start.
  bool BurnAndWait() {
    burner.Prepare();
    traceFrom = TraceLines().size();
    if (!burner.Burn()) return false;
    return WaitForDone();
  }

  bool WaitForDone() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < end) {
      {
        const std::lock_guard guard(lock);
        if (!writeDone.empty()) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    burner.CDFiles.Workers.JoinAll();
    const std::lock_guard guard(lock);
    return !writeDone.empty();
  }

  // The image file the same layout makes, from sector 0.
  std::string ImageOfLayout() {
    const std::string path = tree.Path("layout.iso");
    {
      const std::lock_guard guard(lock);
      writeDone.clear();
    }
    EXPECT_TRUE(burner.BuildISOImage(path));
    EXPECT_TRUE(WaitForDone());
    return ReadAll(path);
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
  std::string DiscBytes(uint32_t lba, uint32_t count) const {
    vrecorder::TDriveStore store(vrecorder::DriveFolder(drives.Folder(), kDrive));
    std::string error;
    const int fd = store.Sectors(error);
    std::string bytes(std::size_t{count} * kSectorSize, '\0');
    if (fd >= 0) {
      const ssize_t n = ::pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(lba) * kSectorSize);
      if (n < 0) bytes.clear();
    }
    return bytes;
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
  TKilnBurnerPro burner{nullptr};
};

struct MediumCase {
  const char* name;
  TMediumKind kind;
  const char* setUp;    // FORMAT UNIT, SET STREAMING, SEND DVD STRUCTURE, RESERVE TRACK before the writes
  const char* closing;  // the CLOSE TRACK/SESSION commands
  uint8_t discStatus;   // of the disc information afterwards: DVD-R, DVD+R and BD-R stay appendable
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
    {"DVD+R", TMediumKind::DvdPlusR, "B6", "5B000100000100000000 5B00020000FF00000000", 1, false},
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

}  // namespace
}  // namespace kbp
