// Duplicate detection on its worker thread: which entries come to share data, what the done
// report says, and how failures and aborts end it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "engine/component/kbpErrors.h"
#include "engine/layout/kbpSysUtilsW.h"
#include "engine/layout/kbpTree.h"
#include "engine/layout/kbpTreeAdd.h"
#include "engine/operations/kbpSmartReferences.h"
#include "platform/codepage.h"
#include "platform/messagewindow.h"
#include "tests/support/TempTree.h"
#include "tests/support/Text.h"

namespace kbp {
namespace {

using morvik::test::TempTree;

struct DoneReport {
  bool failed = false;
  // Starts at -1 because Run returns a default report on timeout, so a missing report can be told
  // apart from a real report of zero bytes saved.
  int64_t saved = -1;
  bool fromWorker = false;  // Sender was the detection thread
  // Copy of cd.ComponentStatus taken when the done callback runs, not after the worker is joined.
  uint16_t status = 0;
};

// Bytes of a pattern that depends on the variant and the position only, so that a file and a
// memory file can hold the same data.
uint8_t PatternByte(int variant, int64_t position) {
  // Variants differ by 7 times their difference at every position, so variants 1 and 2 differ in
  // every byte. For example, variant 1 gives 7 at position 0 and 38 at position 1.
  return static_cast<uint8_t>((position * 31 + variant * 7 + position / 251) & 0xFF);
}

// Starts at position 0 with the same formula as the memory-file callback, so Pattern(v, n) equals
// what a memory file of variant v and size n returns over its whole length.
std::string Pattern(int variant, std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(PatternByte(variant, static_cast<int64_t>(i)));
  return data;
}

class SmartReferencesTest : public ::testing::Test {
 protected:
  // ClearAll resets cd before each test. The done callback fulfils the promise once, so a test
  // that runs detection twice must replace `done` in between.
  void SetUp() override {
    morvik::test::UseUtf8Locale();
    ClearAll(cd);
    cd.cbGenSmRefEvent = [this](TObject* sender, bool failed, int64_t saved) {
      // The dynamic_cast records whether the sender was the detection thread, which is what
      // fromWorker reports.
      done.set_value({failed, saved, dynamic_cast<TSmartReferenceThread*>(sender) != nullptr, cd.ComponentStatus});
    };
  }

  pFileEntry AddFile(const std::string& name, const std::string& content) {
    // tree.File writes the content to a real temp file, and its path becomes the entry's source
    // under the root folder.
    return InsertFileW(cd, u"\\", platform::SystemToWide(tree.File(name, content)));
  }

  // A memory file of `size` bytes of pattern `variant`; `onRead` runs before each piece is given.
  pFileEntry AddMemoryFile(const std::u16string& name, int64_t size, int variant,
                           std::function<void(int64_t)> onRead = {}) {
    WIN32_FIND_DATAW fd;
    fd.dwFileAttributes = platform::FILE_ATTRIBUTE_NORMAL;
    CopyToFixed(fd.cFileName, platform::MAX_PATH, name);
    // The 64-bit size is split into high and low halves. For example, 300000 gives high 0 and low
    // 300000.
    fd.nFileSizeHigh = static_cast<uint32_t>(static_cast<uint64_t>(size) >> 32);
    fd.nFileSizeLow = static_cast<uint32_t>(size & 0xFFFFFFFF);
    return InsertMemoryFileW(cd, u"\\", fd,
                             [variant, onRead](TObject*, pFileEntry, int64_t position, void* buffer, uint32_t& n) {
                               if (onRead) onRead(position);
                               auto* out = static_cast<uint8_t*>(buffer);
                               for (uint32_t i = 0; i < n; ++i) out[i] = PatternByte(variant, position + i);
                             });
  }

  // Waits up to 30 seconds for the report, then joins the workers, so that entries are read only
  // after the detection thread has ended.
  DoneReport Run() {
    EXPECT_TRUE(StartSmartReferences(cd));
    // get_future can be taken only once per promise, which is why a second Run needs `done = {}`
    // first.
    std::future<DoneReport> report = done.get_future();
    if (report.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "no done report";
      return {};
    }
    cd.Workers.JoinAll();
    return report.get();
  }

  TempTree tree;
  TCDFiles cd;
  std::promise<DoneReport> done;
};

TEST_F(SmartReferencesTest, IdenticalFilesShareTheFirstOnesData) {
  const std::string data = Pattern(1, 5000);
  const pFileEntry first = AddFile("one.bin", data);
  const pFileEntry other = AddFile("other.bin", Pattern(2, 5000));  // same size, other bytes
  const pFileEntry second = AddFile("two.bin", data);
  const pFileEntry third = AddFile("three.bin", data);
  const pFileEntry small = AddFile("small.bin", "x");

  const DoneReport r = Run();
  EXPECT_FALSE(r.failed);
  // 5000 bytes fill three 2048-byte sectors (4096 < 5000 ≤ 6144). Two of the three copies are
  // redundant, so 2 × 3 × 2048 = 12288 bytes are saved.
  EXPECT_EQ(r.saved, 2 * 3 * 2048);  // two copies of three sectors each
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.fromWorker);

  EXPECT_EQ(first->ReferenceEntry, nullptr);
  EXPECT_EQ(other->ReferenceEntry, nullptr);
  EXPECT_EQ(small->ReferenceEntry, nullptr);
  EXPECT_EQ(second->ReferenceEntry, first);
  EXPECT_EQ(third->ReferenceEntry, first);
  // Copies keep their sources: they get their own data again if the keeper is replaced.
  EXPECT_FALSE(second->Path.IsNil());
  EXPECT_FALSE(third->Path.IsNil());
  EXPECT_NE(first->Hash, other->Hash);
  EXPECT_EQ(first->Hash, second->Hash);
  // The digest is stored as 32 bytes.
  EXPECT_EQ(first->Hash.size(), 32u);
  // The expected size counts three sectors for each of the four 5000-byte files and one for the
  // one-byte file, 13 in all.
  EXPECT_EQ(cd.SmartReferencesSize, 4u * 3 + 1);
  EXPECT_EQ(cd.SmartReferencesProgress, cd.SmartReferencesSize);
  EXPECT_EQ(cd.ErrorNumber, 0u);
}

TEST_F(SmartReferencesTest, FilesOfOneSizeWithOtherBytesAreAllKept) {
  const pFileEntry a = AddFile("a.bin", Pattern(1, 3000));
  const pFileEntry b = AddFile("b.bin", Pattern(2, 3000));
  const DoneReport r = Run();
  EXPECT_FALSE(r.failed);
  EXPECT_EQ(r.saved, 0);
  EXPECT_EQ(a->ReferenceEntry, nullptr);
  EXPECT_EQ(b->ReferenceEntry, nullptr);
  EXPECT_FALSE(a->Hash.empty());
  EXPECT_FALSE(b->Hash.empty());
}

TEST_F(SmartReferencesTest, SizeOrderDecidesTheKeeperNotTheOrderOfSizes) {
  // A larger file added first does not disturb the pairs of smaller ones.
  const pFileEntry large = AddFile("large.bin", Pattern(3, 9000));
  const pFileEntry a1 = AddFile("a1.bin", Pattern(1, 100));
  const pFileEntry b1 = AddFile("b1.bin", Pattern(2, 4000));
  const pFileEntry a2 = AddFile("a2.bin", Pattern(1, 100));
  const pFileEntry b2 = AddFile("b2.bin", Pattern(2, 4000));
  const DoneReport r = Run();
  // 100 bytes take one sector and 4000 take two, so the two redundant copies save 2048 + 4096
  // bytes.
  EXPECT_EQ(r.saved, 2048 + 2 * 2048);
  EXPECT_EQ(a2->ReferenceEntry, a1);
  EXPECT_EQ(b2->ReferenceEntry, b1);
  EXPECT_EQ(large->ReferenceEntry, nullptr);
}

TEST_F(SmartReferencesTest, OneOrNoCandidateStillReports) {
  const DoneReport none = Run();
  EXPECT_FALSE(none.failed);
  EXPECT_EQ(none.saved, 0);

  // Fresh promise so the second run can report.
  done = {};
  const pFileEntry only = AddFile("only.bin", "data");
  const DoneReport one = Run();
  EXPECT_FALSE(one.failed);
  EXPECT_EQ(one.saved, 0);
  EXPECT_EQ(only->ReferenceEntry, nullptr);
}

TEST_F(SmartReferencesTest, EmptyFilesAndFoldersAreNeverCandidates) {
  AddFile("empty1", "");
  AddFile("empty2", "");
  ASSERT_NE(CreateDirW(cd, u"\\", u"folder"), nullptr);
  ASSERT_NE(CreateDirW(cd, u"\\", u"folder2"), nullptr);
  const pFileEntry data = AddFile("data", "abc");
  // Only the non-empty file qualifies; empty files and folders are filtered out before detection.
  EXPECT_EQ(SmartReferenceCandidates(cd), std::vector<pFileEntry>{data});

  const DoneReport r = Run();
  EXPECT_EQ(r.saved, 0);
  for (const pFileEntry e : cd.Files) EXPECT_EQ(e->ReferenceEntry, nullptr);
}

TEST_F(SmartReferencesTest, UnreadableSourceFailsThatFileAndDetectionGoesOn) {
  const std::string data = Pattern(5, 7000);
  const pFileEntry gone = AddFile("gone.bin", data);
  const pFileEntry keeper = AddFile("keeper.bin", data);
  const pFileEntry copy = AddFile("copy.bin", data);
  // Removed after the entry was added, so the source is missing only when detection reads it.
  std::filesystem::remove(tree.Path("gone.bin"));

  const DoneReport r = Run();
  EXPECT_TRUE(r.failed);
  // 7000 bytes take four sectors (6144 < 7000 ≤ 8192), saved once by the copy that points at
  // keeper.
  EXPECT_EQ(r.saved, 4 * 2048);
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(gone->ReferenceEntry, nullptr);
  EXPECT_FALSE(gone->Path.IsNil());
  EXPECT_TRUE(gone->Hash.empty());
  EXPECT_EQ(keeper->ReferenceEntry, nullptr);
  EXPECT_EQ(copy->ReferenceEntry, keeper);
  EXPECT_EQ(cd.ErrorNumber, kErrorOpeningFile);
  std::u16string named;
  ASSERT_TRUE(cd.GetFileName(named));
  // The failing file's source path is what the error reports as its file name.
  EXPECT_EQ(named, platform::SystemToWide(tree.Path("gone.bin")));
}

TEST_F(SmartReferencesTest, SourceShorterThanItsEntryIsAFailureOfThatFile) {
  const std::string data = Pattern(6, 3000);
  const pFileEntry a = AddFile("a.bin", data);
  const pFileEntry b = AddFile("b.bin", data);
  // Overwrites b.bin with its first 1000 bytes while the entry still records 3000.
  tree.File("b.bin", data.substr(0, 1000));  // shrunk since it was added
  const DoneReport r = Run();
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(r.saved, 0);
  EXPECT_EQ(a->ReferenceEntry, nullptr);
  EXPECT_EQ(b->ReferenceEntry, nullptr);
}

TEST_F(SmartReferencesTest, MemoryFileIsReadThroughItsCallbackAtEveryPosition) {
  // With 65536-byte pieces, 200000 bytes are read at four positions, the last piece holding 3392
  // bytes.
  constexpr int64_t kSize = 200000;  // several reads of 64 KiB
  const pFileEntry onDisk = AddFile("disk.bin", Pattern(9, kSize));
  std::vector<int64_t> positions;
  const pFileEntry inMemory = AddMemoryFile(u"memory.bin", kSize, 9, [&](int64_t p) { positions.push_back(p); });
  const pFileEntry otherMemory = AddMemoryFile(u"other.bin", kSize, 10);

  const DoneReport r = Run();
  EXPECT_FALSE(r.failed);
  EXPECT_EQ(r.saved, static_cast<int64_t>(SectorsOf(kSize) * 2048));
  EXPECT_EQ(inMemory->ReferenceEntry, onDisk);
  EXPECT_TRUE(static_cast<bool>(inMemory->mfcbFunction));  // kept, though the image reads the keeper
  EXPECT_EQ(otherMemory->ReferenceEntry, nullptr);
  // Each position appears once, so the memory file is read in a single pass.
  EXPECT_EQ(positions, (std::vector<int64_t>{0, 65536, 131072, 196608}));
}

TEST_F(SmartReferencesTest, AbortStopsAfterTheCurrentComparisonAndReportsWhatWasSaved) {
  const std::string small = Pattern(1, 3000);
  AddFile("s1.bin", small);
  const pFileEntry s2 = AddFile("s2.bin", small);
  // The larger pair comes later in size order; the abort arrives while the first is read.
  const pFileEntry l1 = AddMemoryFile(u"l1.bin", 300000, 4, [this](int64_t position) {
    if (position == 65536) {
      cd.ErrorNumber = kErrorAborted;  // as AbortOperation does
      cd.ComponentStatus = 7;
      cd.Aborted = true;
    }
  });
  const pFileEntry l2 = AddMemoryFile(u"l2.bin", 300000, 4);

  const DoneReport r = Run();
  EXPECT_TRUE(r.failed);
  // Only the 3000-byte small pair finished, and its redundant copy saves two sectors.
  EXPECT_EQ(r.saved, 2 * 2048);
  EXPECT_EQ(r.status, 7);
  EXPECT_NE(s2->ReferenceEntry, nullptr);
  // Neither large file gets a digest, since reading stopped partway through l1.
  EXPECT_TRUE(l1->Hash.empty());
  EXPECT_TRUE(l2->Hash.empty());
  EXPECT_EQ(l2->ReferenceEntry, nullptr);
  EXPECT_EQ(cd.ErrorNumber, kErrorAborted);
}

TEST_F(SmartReferencesTest, LaterRunReusesDigestsAndKeepsEarlierReferences) {
  const std::string data = Pattern(3, 2500);
  const pFileEntry a = AddFile("a.bin", data);
  const pFileEntry b = AddFile("b.bin", data);
  // The first report is not checked; only the reference it leaves behind is.
  Run();
  ASSERT_EQ(b->ReferenceEntry, a);

  done = {};
  const pFileEntry c = AddFile("c.bin", data);
  const DoneReport r = Run();
  // Only c's two sectors of 2500 bytes are reported. b's saving from the first run is not counted
  // again.
  EXPECT_EQ(r.saved, 2048 * 2);
  EXPECT_EQ(b->ReferenceEntry, a);
  EXPECT_EQ(c->ReferenceEntry, a);
}

TEST_F(SmartReferencesTest, ThroughTheWindowTheReportIsPostedAsMessage1128) {
  std::vector<std::tuple<uint32_t, uintptr_t, intptr_t>> messages;
  // Records every message the window receives before passing it on to default handling.
  platform::MessageWindow window([&](uint32_t m, uintptr_t w, intptr_t l) {
    messages.emplace_back(m, w, l);
    return platform::DefWindowProc(m, w, l);
  });
  cd.hWNDFE = &window;
  const std::string data = Pattern(7, 10000);
  AddFile("x.bin", data);
  AddFile("y.bin", data);
  ASSERT_TRUE(StartSmartReferences(cd));
  ASSERT_TRUE(window.WaitForMessage(std::chrono::seconds(30)));
  // Runs the pending message through the window procedure on this thread, filling `messages`.
  window.Dispatch();
  cd.Workers.JoinAll();
  // cd is a fixture member that outlives the local window, so the pointer is cleared before the
  // window goes away.
  cd.hWNDFE = nullptr;
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(std::get<0>(messages[0]), 1128u);
  EXPECT_EQ(std::get<1>(messages[0]), 0u);
  // 10000 bytes take five sectors (8192 < 10000 ≤ 10240), saved by the one duplicate and carried
  // in lParam.
  EXPECT_EQ(std::get<2>(messages[0]), 5 * 2048);
}

}  // namespace
}  // namespace kbp
