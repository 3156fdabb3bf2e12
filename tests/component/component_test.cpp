// The component's own behaviour: defaults, properties and the layout queries.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>

#include "engine/component/kbpKilnBPro.h"
#include "engine/layout/kbpSysUtilsW.h"
#include "tests/support/TempTree.h"
#include "tests/support/Text.h"

namespace kbp {
namespace {

using morvik::test::W;

class ComponentTest : public ::testing::Test {
 protected:
  void SetUp() override { morvik::test::UseUtf8Locale(); }
  // With a null owner, the burner gets no hidden window (checked below).
  TKilnBurnerPro burner{nullptr};
};

TEST_F(ComponentTest, ConstructorSetsItsDefaults) {
  EXPECT_TRUE(burner.BurnProof());
  EXPECT_FALSE(burner.TestWrite());
  EXPECT_FALSE(burner.FinalizeDisc());
  EXPECT_FALSE(burner.ReplaceFile());
  EXPECT_EQ(burner.CacheSize(), 32u);
  EXPECT_TRUE(burner.JolietFileSystem());
  EXPECT_FALSE(burner.ISO9660v1999FS());
  EXPECT_FALSE(burner.UDFBridge());
  EXPECT_EQ(burner.BootImage(), "");
  EXPECT_EQ(burner.VolumeID(), "");
  EXPECT_EQ(burner.ComponentStatus(), 0);
  EXPECT_EQ(burner.ImageSize(), 0u);
  EXPECT_EQ(burner.BlocksWritten(), 0u);
  EXPECT_TRUE(burner.Device.CloseFH);
  EXPECT_FALSE(burner.OnWriteDone());
  EXPECT_FALSE(burner.OnEraseDone());
  EXPECT_EQ(burner.Window(), nullptr) << "no owner, no hidden window";
  EXPECT_NE(burner.Version().find("1.24"), std::string::npos);
  EXPECT_NE(burner.Version().find("2011-07-11"), std::string::npos);
}

// Values below 2 become 2, and values above 4095 become 4095. CDFiles.CacheSize holds the bytes,
// MiB << 20: 4095 << 20 = 4,293,918,720 still fits 32 bits, while 4096 << 20 would be 2^32.
TEST_F(ComponentTest, CacheSizeIsAtLeastTwoMebibytesAndFitsThirtyTwoBits) {
  const struct {
    uint32_t set;
    uint32_t read;
  } cases[] = {{0, 2}, {1, 2}, {2, 2}, {3, 3}, {32, 32}, {4095, 4095}, {4096, 4095}, {UINT32_MAX, 4095}};
  for (const auto& c : cases) {
    burner.SetCacheSize(c.set);
    EXPECT_EQ(burner.CacheSize(), c.read) << c.set;
    EXPECT_EQ(burner.CDFiles.CacheSize, c.read << 20) << c.set;
  }
}

// The label is kept as an 8-bit and a 16-bit copy. Setting either fills both, except the empty
// 8-bit string, which clears only its own copy. Either copy is cut to 31 units.
TEST_F(ComponentTest, VolumeLabelKeepsTwoCopiesOfAtMost31Characters) {
  burner.SetVolumeID("Holiday 2014");
  EXPECT_EQ(burner.VolumeID(), "Holiday 2014");
  EXPECT_EQ(burner.VolumeIDW(), u"Holiday 2014");

  burner.SetVolumeID("");
  EXPECT_EQ(burner.VolumeID(), "");
  EXPECT_EQ(burner.VolumeIDW(), u"Holiday 2014") << "the 8-bit empty string clears only its own copy";

  burner.SetVolumeIDW(u"Fotos für Oma");
  EXPECT_EQ(burner.VolumeIDW(), u"Fotos für Oma");
  EXPECT_EQ(burner.VolumeID(), "Fotos für Oma");

  burner.SetVolumeIDW(std::u16string(40, u'L'));
  EXPECT_EQ(burner.VolumeIDW(), std::u16string(31, u'L'));
  EXPECT_EQ(burner.VolumeID(), std::string(31, 'L'));

  // 20 two-byte characters: 31 bytes hold 15 of them, never half of one.
  burner.SetVolumeIDW(std::u16string(20, u'ü'));
  EXPECT_EQ(burner.VolumeIDW().size(), 20u);
  EXPECT_EQ(W(burner.VolumeID()), std::u16string(15, u'ü'));

  burner.SetVolumeIDW(u"");
  EXPECT_EQ(burner.VolumeID(), "");
  EXPECT_EQ(burner.VolumeIDW(), u"");
}

// A boot image is accepted only at certain sizes: 2048 and 1,474,560 bytes are accepted here. A
// 1000-byte file, one byte over the floppy size, a missing path and a folder are refused.
TEST_F(ComponentTest, BootImageTakesOnlyTheFourImageSizes) {
  morvik::test::TempTree tree;
  burner.ClearAll();
  const std::string loader = tree.File("loader.bin", std::string(2048, 'L'));
  const std::string floppy = tree.SparseFile("floppy.img", 1474560);
  const std::string odd = tree.File("odd.bin", std::string(1000, 'x'));
  const std::string almost = tree.SparseFile("almost.img", 1474561);

  burner.SetBootImage(loader);
  EXPECT_EQ(burner.BootImage(), loader);
  EXPECT_EQ(burner.CDFiles.BootImageSize, 2048);

  // A refused path leaves the earlier boot image and its size in place.
  for (const std::string& refused : {odd, almost, tree.Path("missing.img"), tree.Root().string()}) {
    burner.SetBootImage(refused);
    EXPECT_EQ(burner.BootImage(), loader) << refused;
  }
  burner.SetBootImage("");
  EXPECT_EQ(burner.BootImage(), loader) << "the empty path changes nothing";

  burner.SetBootImage(floppy);
  EXPECT_EQ(burner.BootImage(), floppy);
  EXPECT_EQ(burner.CDFiles.BootImageSize, 1474560);

  burner.ClearAll();
  EXPECT_EQ(burner.BootImage(), "");
}

// File ids and directory ids count separately. Files are 0 for the folder and 1 for f.txt, while
// directories are 0 for the root and 1 for folder, so DirsCount is 2. FileAddress is the sector
// times 2048: 3,000,000 × 2048 = 6,144,000,000 bytes, more than 4 GiB, so it needs 64 bits.
TEST_F(ComponentTest, QueriesAnswerForValidIdsOnly) {
  burner.ClearAll();
  morvik::test::TempTree tree;
  const std::string source = tree.File("f.txt", "12345");
  ASSERT_NE(burner.CreateDirW(u"\\", u"folder"), nullptr);
  const pFileEntry file = burner.InsertFileW(u"\\folder", W(source));
  ASSERT_NE(file, nullptr);
  file->Address = 3000000;  // beyond 4 GiB into the data area

  const auto count = static_cast<int32_t>(burner.FileCount());
  ASSERT_EQ(count, 2);
  EXPECT_EQ(burner.FilesCount(), 2u);
  EXPECT_EQ(burner.DirsCount(), 2u);
  EXPECT_TRUE(burner.IsDirectory(0));
  EXPECT_FALSE(burner.IsDirectory(1));
  EXPECT_EQ(burner.FileName(0), u"folder");
  EXPECT_EQ(burner.FileName(1), u"f.txt");
  EXPECT_EQ(burner.ShortFileName(1), "f.txt");
  EXPECT_EQ(burner.SourcePath(0), u"") << "a folder has no source";
  EXPECT_EQ(burner.SourcePath(1), W(source));
  EXPECT_EQ(burner.DestinationPath(1), W(source));
  EXPECT_EQ(burner.FileSize(1), 5);
  EXPECT_EQ(burner.FileAddress(1), 3000000LL * 2048);
  EXPECT_EQ(burner.DirName(0), u"") << "the root has no name";
  EXPECT_EQ(burner.DirName(1), u"folder");

  // Ids below zero, equal to the count and past it all give -1 or empty results instead of reading
  // an entry.
  for (const int32_t bad : {-1, count, count + 7}) {
    EXPECT_EQ(burner.FileSize(bad), -1);
    EXPECT_EQ(burner.FileAddress(bad), -1);
    EXPECT_EQ(burner.FileName(bad), u"");
    EXPECT_EQ(burner.ShortFileName(bad), "");
    EXPECT_EQ(burner.SourcePath(bad), u"");
    EXPECT_FALSE(burner.IsDirectory(bad));
    EXPECT_EQ(burner.DirName(bad), u"");
  }
  // The lookup ignores case: "\\FOLDER" and "F.TXT" find id 1.
  EXPECT_EQ(burner.FindFile("\\FOLDER", "F.TXT"), 1);
  EXPECT_EQ(burner.FindFile("\\nowhere", "f.txt"), -1);
  EXPECT_EQ(burner.FindFile("\\folder", "g.txt"), -1);
}

// destroyed is static because the local Probe type cannot capture a local variable in its
// destructor.
TEST(ComponentOwnership, OwnerFreesWhatItOwnsAndAFreedChildLeavesItsOwner) {
  static int destroyed = 0;
  struct Probe : TKilnBurnerPro {
    using TKilnBurnerPro::TKilnBurnerPro;
    ~Probe() override { ++destroyed; }
  };
  destroyed = 0;
  {
    TComponent owner(nullptr);
    auto* first = new Probe(&owner);
    // The second probe is not kept anywhere; only the owner's destruction frees it, which takes
    // destroyed to 2.
    new Probe(&owner);
    EXPECT_EQ(owner.Components().size(), 2u);
    EXPECT_NE(first->Window(), nullptr) << "an owned component has its hidden window";
    // Deleting a child directly takes it off its owner's list, so the owner will not free it a
    // second time.
    delete first;
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(owner.Components().size(), 1u);
  }
  EXPECT_EQ(destroyed, 2);
}

}  // namespace
}  // namespace kbp

namespace kbp {
namespace {

// Duplicate detection reads every entry on its worker thread; the layout must not change
// under it. While it runs, every change is refused and leaves the layout as it was; once it
// has ended, the same calls succeed. The worker is held inside the first data callback, so
// the calls are made while it certainly runs.
TEST(ComponentWhileAWorkerRuns, LayoutChangesAreRefusedUntilItEnds) {
  morvik::test::UseUtf8Locale();
  morvik::test::TempTree tree;
  const std::string source = tree.File("photo.jpg", "jpeg bytes");
  const std::string boot = tree.File("boot.img", std::string(2048, 'b'));
  const std::string folder = tree.Dir("album");

  TKilnBurnerPro burner(nullptr);
  burner.ClearAll();
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first{true};
  // exchange lets exactly one call block and fulfil entered, since setting a promise twice would
  // throw. Every call fills the requested size with 'm'.
  const TGetDataEvent heldData = [&](TObject*, pFileEntry, int64_t, void* buffer, uint32_t& size) {
    if (first.exchange(false)) {
      entered.set_value();
      released.wait();
    }
    std::memset(buffer, 'm', size);
  };
  WIN32_FIND_DATAW fd;
  // Each memory file reports 4096 bytes, so the worker must ask heldData for data.
  fd.nFileSizeLow = 4096;
  for (const char16_t* name : {u"one.bin", u"two.bin"}) {
    CopyToFixed(fd.cFileName, platform::MAX_PATH, name);
    ASSERT_NE(burner.InsertMemoryFileW(u"\\", fd, heldData), nullptr);
  }
  std::promise<bool> done;
  // The promise receives the worker's failed flag.
  burner.SetOnGenerateSmartReferencesDone([&](TObject*, bool failed, int64_t) { done.set_value(failed); });

  ASSERT_TRUE(burner.GenerateSmartReferences());
  // The 30-second limit makes a worker that never starts fail the test instead of hanging it.
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);

  CopyToFixed(fd.cFileName, platform::MAX_PATH, u"three.bin");
  // Every insert and folder creation returns null while the worker runs.
  EXPECT_EQ(burner.InsertMemoryFileW(u"\\", fd, heldData), nullptr);
  EXPECT_EQ(burner.InsertFile("\\", source), nullptr);
  EXPECT_EQ(burner.InsertFileWithNameW(u"\\", W(source), u"renamed.jpg", u""), nullptr);
  EXPECT_EQ(burner.InsertDir("\\", folder, "*.*", true, false), nullptr);
  EXPECT_EQ(burner.CreateDirW(u"\\", u"new folder"), nullptr);
  burner.SetJolietFileSystem(false);
  burner.SetUDFBridge(true);
  burner.SetISO9660v1999FS(true);
  burner.SetBootImage(boot);
  burner.ClearAll();
  // Still the two memory files and the root alone: even ClearAll left the layout. The file-system
  // switches keep their defaults, and the boot image stays empty from the ClearAll before the
  // worker started.
  EXPECT_EQ(burner.FileCount(), 2u);
  EXPECT_EQ(burner.DirCount(), 1u);
  EXPECT_TRUE(burner.JolietFileSystem());
  EXPECT_FALSE(burner.UDFBridge());
  EXPECT_FALSE(burner.ISO9660v1999FS());
  EXPECT_EQ(burner.BootImage(), "");

  // Releasing the held callback lets the worker read the rest and report. false means the check
  // did not fail.
  release.set_value();
  std::future<bool> report = done.get_future();
  ASSERT_EQ(report.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(report.get());

  // The worker has ended (its report came after it counted as ended): changes go through.
  EXPECT_NE(burner.InsertFile("\\", source), nullptr);
  EXPECT_NE(burner.CreateDirW(u"\\", u"new folder"), nullptr);
  burner.SetUDFBridge(true);
  burner.SetBootImage(boot);
  // Four entries: the two memory files, photo.jpg and the new folder, since folders count among
  // files.
  EXPECT_EQ(burner.FileCount(), 4u);
  EXPECT_TRUE(burner.UDFBridge());
  EXPECT_EQ(burner.BootImage(), boot);
}

}  // namespace
}  // namespace kbp
