// Verify against a virtual drive holding a real image of a small tree: the component builds the
// image, the image goes onto a disc in the drive, and the files are read back and compared with
// their sources. Faults are a changed block on the disc, a READ the drive fails, and a source
// gone since the build.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/component/kbpKilnBPro.h"
#include "engine/operations/kbpDiscRead.h"
#include "tests/support/Layouts.h"
#include "tests/support/TempTree.h"
#include "tests/support/Text.h"
#include "tests/support/VirtualDrives.h"
#include "tools/vrecorder/vrDisc.h"
#include "tools/vrecorder/vrFaults.h"
#include "tools/vrecorder/vrStore.h"

namespace kbp {
namespace {

using morvik::test::AddMemoryFile;
using morvik::test::PatternByte;
using morvik::test::VirtualDrives;

constexpr char kDrive = 'V';

using morvik::test::ReadFile;

std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(PatternByte(i * 7));
  return bytes;
}

struct TReport {
  uint8_t DeviceId;
  int32_t FileId;
  bool Failed;
  uint16_t Status;  // ComponentStatus when the report arrived
  bool operator==(const TReport& o) const { return FileId == o.FileId && Failed == o.Failed; }
};

std::ostream& operator<<(std::ostream& out, const TReport& r) {
  return out << "{file " << r.FileId << (r.Failed ? " failed" : " good") << "}";
}

// The LBAs of the READ (10) commands in a drive's trace ("<CDB hex> len=<n> <outcome>").
std::vector<uint32_t> ReadLbas(const std::string& tracePath) {
  std::ifstream in(tracePath);
  std::vector<uint32_t> lbas;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("28")) lbas.push_back(static_cast<uint32_t>(std::stoul(line.substr(4, 8), nullptr, 16)));
  }
  return lbas;
}

// A tree of four files (one empty, one of two chunks, one in a folder) and a memory file,
// built into an image that is then the content of a closed DVD+R in the virtual drive.
class VerifyTest : public ::testing::Test {
 protected:
  void SetUp() override { morvik::test::UseUtf8Locale(); }
  void TearDown() override {
    if (burner != nullptr && burner->Window() == nullptr) delete burner;
  }

  // With a window the events arrive through ProcessMessages; without one the handlers run on
  // the worker threads.
  void Make(bool withWindow) {
    burner = withWindow ? new TKilnBurnerPro(&owner) : new TKilnBurnerPro(nullptr);
    burner->ClearAll();
    burner->SetOnWriteDone([this](TObject*, uint8_t, bool failed) {
      const std::lock_guard guard(lock_);
      writeDone_.push_back(failed);
    });
    burner->SetOnVerifyDone([this](TObject* sender, uint8_t deviceId, int32_t fileId, bool failed) {
      const TReport report{deviceId, fileId, failed, burner->ComponentStatus()};
      if (onReport) onReport(sender, report);
      const std::lock_guard guard(lock_);
      reports.push_back(report);
    });
  }

  void AddTree() {
    a = burner->InsertFile("\\", tree.File("src/a.txt", std::string(3000, 'a')));
    b = burner->InsertFile("\\", tree.File("src/b.bin", Pattern(70000)));  // 32 + 3 blocks
    empty = burner->InsertFile("\\", tree.File("src/empty.txt"));
    ASSERT_NE(burner->CreateDir("\\", "sub"), nullptr);
    c = burner->InsertFile("\\sub\\", tree.File("src/c.txt", std::string(5000, 'c')));
    memory = AddMemoryFile(*burner, u"\\", "memory.bin", 9000);
    for (const pFileEntry e : {a, b, empty, c, memory}) ASSERT_NE(e, nullptr);
  }

  // Builds the image and puts it on a disc in the drive, which the component then selects.
  void BuildOntoDisc() {
    burner->Prepare();
    const std::string image = tree.Path("image.iso");
    ASSERT_TRUE(burner->BuildISOImage(image));
    ASSERT_TRUE(WaitFor([this] { return !writeDone_.empty(); }));
    ASSERT_EQ(writeDone_, std::vector<bool>{false});
    const std::string bytes = ReadFile(image);
    ASSERT_EQ(bytes.size(), std::size_t{burner->ImageSize()} * 2048);
    drives.Add(kDrive, [](vrecorder::TDriveConfig& d) { d.Trace = true; });
    drives.Insert(kDrive, vrecorder::RecordedDisc(vrecorder::TMediumKind::DvdPlusR, 0, burner->ImageSize(), true));
    drives.WriteSectors(kDrive, 0, bytes);
    ASSERT_TRUE(burner->InitializeASPI(true, MORVIK_VRECORDER_LIBRARY, ""));
    ASSERT_TRUE(burner->SelectDevice(0));
    burner->ErrorNumber();  // the drive's power-on attention, taken by the selection
  }

  // Runs a verify to its end report and a little beyond, so that a second end would show.
  void Verify(bool stopOnMismatch = false, bool fireOnAll = false) {
    readsBefore_ = ReadLbas(TracePath()).size();
    ASSERT_TRUE(burner->VerifyDisc(stopOnMismatch, fireOnAll));
    ASSERT_TRUE(WaitFor([this] {
      return std::any_of(reports.begin(), reports.end(), [](const TReport& r) { return r.FileId == -1; });
    }));
    if (burner->Window() != nullptr) burner->ProcessMessages(50);
    burner->CDFiles.Workers.JoinAll();
  }

  bool WaitFor(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      {
        const std::lock_guard guard(lock_);
        if (done()) return true;
      }
      if (burner->Window() != nullptr) {
        burner->ProcessMessages(20);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    return false;
  }

  std::string TracePath() const {
    return vrecorder::TDriveStore(vrecorder::DriveFolder(drives.Folder(), kDrive)).TracePath();
  }
  // The READ (10) LBAs of the last verify.
  std::vector<uint32_t> VerifyReads() const {
    const std::vector<uint32_t> all = ReadLbas(TracePath());
    return {all.begin() + static_cast<std::ptrdiff_t>(readsBefore_), all.end()};
  }
  uint32_t DiscSector(const pFileEntry e) const { return burner->CDFiles.FirstDataSector + e->Address; }

  // Each file given, good unless also in `failed`; then the end, failed when any was.
  static std::vector<TReport> Expected(const std::vector<pFileEntry>& files, const std::set<pFileEntry>& failed) {
    std::vector<TReport> out;
    for (const pFileEntry e : files) out.push_back({0, e->FileId, failed.contains(e), 0});
    out.push_back({0, -1, !failed.empty(), 0});
    return out;
  }

  // Declared before the component: its workers report here until it is gone.
  morvik::test::TempTree tree;
  VirtualDrives drives;
  std::mutex lock_;
  std::vector<TReport> reports;
  std::vector<bool> writeDone_;
  std::function<void(TObject*, const TReport&)> onReport;
  std::size_t readsBefore_ = 0;

  TComponent owner{nullptr};
  TKilnBurnerPro* burner = nullptr;
  pFileEntry a = nullptr, b = nullptr, empty = nullptr, c = nullptr, memory = nullptr;
};

TEST_F(VerifyTest, EveryFileReadBackFromItsSectorsMatches) {
  Make(true);
  AddTree();
  BuildOntoDisc();
  Verify();
  EXPECT_EQ(reports, Expected({a, b, empty, c}, {}));
  for (const TReport& r : reports) EXPECT_EQ(r.DeviceId, 0) << "through the window";
  // One READ per 64 KiB chunk from each file's sector; none for the empty or the memory file.
  EXPECT_EQ(VerifyReads(), (std::vector<uint32_t>{DiscSector(a), DiscSector(b), DiscSector(b) + 32, DiscSector(c)}));
  uint32_t blocks = 0;
  for (const pFileEntry e : {a, b, c}) blocks += static_cast<uint32_t>(SectorsOf(static_cast<uint64_t>(e->FileSize)));
  EXPECT_EQ(burner->VerifyProgress(), blocks);
  EXPECT_EQ(empty->Hash, "-");
  EXPECT_EQ(burner->ComponentStatus(), csIdle);
  EXPECT_EQ(burner->ErrorNumber(), 0u);
}

// Identical files stored once share one extent on the disc: it is read once for all of them,
// every copy is still reported, and the progress ends at its total, never past it. A change on
// the disc fails every file on that extent.
TEST_F(VerifyTest, ASharedExtentIsReadOnceAndEveryFileOnItReported) {
  Make(false);
  AddTree();
  const pFileEntry copy = burner->InsertFile("\\", tree.File("src/copy.bin", Pattern(70000)));
  const pFileEntry deeper = burner->InsertFile("\\sub\\", tree.File("src/deeper.bin", Pattern(70000)));
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(deeper, nullptr);
  ASSERT_TRUE(burner->GenerateSmartReferences());
  burner->CDFiles.Workers.JoinAll();
  ASSERT_EQ(copy->ReferenceEntry, b);
  ASSERT_EQ(deeper->ReferenceEntry, b);
  BuildOntoDisc();
  const uint32_t blocks = static_cast<uint32_t>(SectorsOf(3000) + SectorsOf(70000) + SectorsOf(5000));

  Verify();
  EXPECT_EQ(reports, Expected({a, b, empty, c, copy, deeper}, {}));
  EXPECT_EQ(VerifyReads(), (std::vector<uint32_t>{DiscSector(a), DiscSector(b), DiscSector(b) + 32, DiscSector(c)}));
  EXPECT_EQ(burner->VerifySize(), blocks) << "the extents on the disc, each once";
  EXPECT_EQ(burner->VerifyProgress(), blocks);

  drives.WriteSectors(kDrive, DiscSector(b) + 33, std::string(2048, 'x'));
  reports.clear();
  Verify();
  EXPECT_EQ(reports, Expected({a, b, empty, c, copy, deeper}, {b, copy, deeper}));
  EXPECT_EQ(VerifyReads().size(), 4u);
  EXPECT_EQ(burner->VerifyProgress(), burner->VerifySize());
}

// What the disc holds differs from the sources, or cannot be read.
struct TDiscFaultCase {
  const char* Name;
  // Changes the disc in the drive; `sector` gives a file's first sector on the disc.
  std::function<void(VirtualDrives&, const std::function<uint32_t(char)>& sector)> Fault;
  char FailedFile;  // 'a', 'b' or 'c'
  bool Flags;       // StopOnMismatch and FireVerifyEventOnAllFiles, which change nothing
  uint32_t Error;   // pending after the run: a failed READ leaves its sense
};

std::ostream& operator<<(std::ostream& out, const TDiscFaultCase& t) { return out << t.Name; }

class VerifyDiscFault : public VerifyTest, public ::testing::WithParamInterface<TDiscFaultCase> {};

TEST_P(VerifyDiscFault, FailsThatFileAloneAndTheRunGoesOn) {
  Make(false);
  AddTree();
  BuildOntoDisc();
  const std::map<char, pFileEntry> files = {{'a', a}, {'b', b}, {'c', c}};
  GetParam().Fault(drives, [&](char name) { return DiscSector(files.at(name)); });
  Verify(GetParam().Flags, GetParam().Flags);
  EXPECT_EQ(reports, Expected({a, b, empty, c}, {files.at(GetParam().FailedFile)}));
  for (const TReport& r : reports) {
    EXPECT_EQ(r.DeviceId, 0) << "the selected drive's index, on a direct call";
    EXPECT_EQ(r.Status, r.FileId == -1 ? csIdle : csVerifying);
  }
  EXPECT_EQ(burner->ComponentStatus(), csIdle);
  EXPECT_EQ(burner->ErrorNumber(), GetParam().Error);
}

INSTANTIATE_TEST_SUITE_P(
    Verify, VerifyDiscFault,
    ::testing::Values(
        TDiscFaultCase{"OneChunkFileChanged",
                       [](VirtualDrives& d, const auto& sector) {
                         d.WriteSectors(kDrive, sector('a'), std::string(2048, 'x'));
                       },
                       'a', false, 0},
        TDiscFaultCase{"SecondChunkChanged",
                       [](VirtualDrives& d, const auto& sector) {
                         d.WriteSectors(kDrive, sector('b') + 32, std::string(2048, '\0'));
                       },
                       'b', true, 0},
        // The recorder filters LBAs on WRITE (10) only, so the failing READ is picked by its
        // count: a's, then b's two chunks. The third holds b's last block.
        TDiscFaultCase{"LastBlockUnreadable",
                       [](VirtualDrives& d, const auto&) {
                         d.Configure(kDrive, [](vrecorder::TDriveConfig& config) {
                           std::string error;
                           config.Faults = {*vrecorder::ParseFaultRule("answer=3/11/00 opcode=28 nth=3", error)};
                         });
                       },
                       'b', false, 0x1100}),
    [](const ::testing::TestParamInfo<TDiscFaultCase>& param) { return std::string(param.param.Name); });

TEST_F(VerifyTest, ASourceGoneSinceTheBuildFailsItsFileWithoutAReadAndTheEndFollows) {
  Make(true);
  AddTree();
  BuildOntoDisc();
  const std::string gone = tree.Path("src/a.txt");
  std::filesystem::remove(gone);
  Verify();
  EXPECT_EQ(reports, Expected({a, b, empty, c}, {a}));
  EXPECT_EQ(VerifyReads(), (std::vector<uint32_t>{DiscSector(b), DiscSector(b) + 32, DiscSector(c)}));
  EXPECT_EQ(burner->ComponentStatus(), csIdle);
  EXPECT_EQ(burner->ErrorStringW(), u"Error opening file \\'" + morvik::test::W(gone) + u"\\'");
}

TEST_F(VerifyTest, AnAbortEndsTheRunBetweenFilesWithOneEndReport) {
  Make(false);
  AddTree();
  BuildOntoDisc();
  bool refused = false;
  onReport = [&](TObject* sender, const TReport& r) {
    if (r.FileId != a->FileId) return;
    EXPECT_NE(sender, burner) << "a direct call comes from the worker";
    refused = !burner->VerifyDisc(false, false);  // one verify at a time
    burner->AbortOperation();
    EXPECT_EQ(burner->ComponentStatus(), csAborted);
  };
  Verify();
  EXPECT_TRUE(refused);
  EXPECT_EQ(reports, Expected({a}, {}));
  EXPECT_EQ(reports.back().Status, csIdle);
  EXPECT_EQ(VerifyReads(), std::vector<uint32_t>{DiscSector(a)});
  EXPECT_EQ(burner->ComponentStatus(), csIdle);
  EXPECT_EQ(burner->ErrorNumber(), kErrorAborted);
}

TEST_F(VerifyTest, EntriesOfAnEarlierSessionAreNotVerified) {
  Make(true);
  const std::string earlier = tree.Path("earlier.iso");
  ASSERT_NE(burner->InsertFile("\\", tree.File("old/old.txt", std::string(4000, 'o'))), nullptr);
  burner->Prepare();
  ASSERT_TRUE(burner->BuildISOImage(earlier));
  ASSERT_TRUE(WaitFor([this] { return !writeDone_.empty(); }));
  writeDone_.clear();
  burner->ClearAll();
  ASSERT_TRUE(burner->MountISOImage(earlier));
  ASSERT_GT(burner->FileCount(), 0u);
  for (uint32_t i = 0; i < burner->FileCount(); ++i) ASSERT_TRUE(burner->CDFiles.Files[i]->Imported);
  AddTree();
  BuildOntoDisc();
  Verify();
  EXPECT_EQ(reports, Expected({a, b, empty, c}, {}));
}

// The session a burn left is what the next burn imports and what the label query reads, from
// the Joliet descriptor or, without one, from the primary one.
class DiscReadTest : public VerifyTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DiscReadTest, TheBurnedSessionIsImportedBackAndItsLabelRead) {
  Make(false);
  burner->SetVolumeID("FIRSTDISC");
  burner->SetJolietFileSystem(GetParam());
  AddTree();
  BuildOntoDisc();
  EXPECT_EQ(burner->ReadVolumeLabelOfDisc(0), u"FIRSTDISC");
  EXPECT_EQ(burner->ReadVolumeLabelOfDisc(2), u"") << "no second session";

  burner->ClearAll();
  EXPECT_EQ(burner->ImportSession(0, "\\no such folder"), 1) << "into the root";
  std::multiset<int64_t> sizes;
  for (int32_t id = 0; id < static_cast<int32_t>(burner->FileCount()); ++id) {
    if (!burner->IsDirectory(id)) sizes.insert(burner->FileSize(id));
  }
  EXPECT_EQ(sizes, (std::multiset<int64_t>{0, 3000, 5000, 9000, 70000})) << "every file, the folder's too";
  EXPECT_EQ(burner->ComponentStatus(), csIdle);

  // Nothing to read: the session number comes back and nothing is added.
  drives.Eject(kDrive);
  burner->ClearAll();
  EXPECT_EQ(burner->ImportSessionW(3, u"\\"), 3);
  EXPECT_EQ(burner->FileCount(), 0u);
  EXPECT_EQ(burner->ReadVolumeLabelOfDisc(0), u"");
}

INSTANTIATE_TEST_SUITE_P(Descriptors, DiscReadTest, ::testing::Bool());

}  // namespace
}  // namespace kbp
