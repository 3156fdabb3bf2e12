// The layout record: clearing, entry tables, folder paths and lookups by path.
#include <gtest/gtest.h>

#include "engine/component/kbpKilnBPro.h"
#include "engine/layout/kbpSysUtilsW.h"
#include "engine/layout/kbpTree.h"
#include "tests/support/Text.h"

namespace kbp {
namespace {

using morvik::test::W;

// Each test starts from a component whose layout has just been cleared, so the root folder exists
// before any test body runs.
class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    morvik::test::UseUtf8Locale();
    // A component that was never cleared has no root at all (see
    // NothingResolvesBeforeTheFirstClearAll), so this call is what lets paths resolve and folders
    // be created.
    burner.ClearAll();
  }
  TKilnBurnerPro burner{nullptr};
  // Binds to the burner's layout; it relies on burner being declared, and so constructed, above
  // it.
  TCDFiles& cd = burner.CDFiles;
};

TEST_F(TreeTest, ClearAllLeavesOneRootThatEveryRootPathNames) {
  EXPECT_EQ(cd.DirCounter, 1);
  EXPECT_EQ(cd.FileCounter, 0);
  ASSERT_NE(cd.RootDir, nullptr);
  // The root is its own parent, so walking Parent links upward ends there instead of reaching
  // null.
  EXPECT_EQ(cd.RootDir->Parent, cd.RootDir);
  EXPECT_STREQ(cd.RootDir->ShortName, "ROOT_DIR");
  EXPECT_TRUE(cd.RootDir->LongName.IsNil());
  EXPECT_EQ(FindDirByPath(cd, u"\\"), cd.RootDir);
  EXPECT_EQ(FindDirByPath(cd, u""), cd.RootDir);
  EXPECT_EQ(DirPathOf(cd.RootDir), u"\\");
}

TEST_F(TreeTest, ClearAllEmptiesTheTreeAndBootImageButKeepsSettings) {
  burner.SetReplaceFile(true);
  burner.SetVolumeIDW(u"PHOTOS");
  burner.SetUDFBridge(true);
  ASSERT_NE(burner.CreateDirW(u"\\", u"A"), nullptr);
  cd.BootImage = "/boot.img";

  burner.ClearAll();
  // A second clear of an already cleared layout must give the same single root, not a second one
  // or none.
  burner.ClearAll();

  EXPECT_EQ(burner.DirCount(), 1u);
  EXPECT_EQ(burner.FileCount(), 0u);
  EXPECT_EQ(FindDirByPath(cd, u"\\A"), nullptr);
  EXPECT_EQ(burner.BootImage(), "");
  EXPECT_TRUE(burner.ReplaceFile());
  EXPECT_TRUE(burner.UDFBridge());
  EXPECT_EQ(burner.VolumeIDW(), u"PHOTOS");
}

TEST_F(TreeTest, NothingResolvesBeforeTheFirstClearAll) {
  TKilnBurnerPro fresh(nullptr);
  EXPECT_EQ(FindDirByPath(fresh.CDFiles, u"\\"), nullptr);
  EXPECT_EQ(fresh.CreateDirW(u"\\", u"A"), nullptr);
}

// The layout is \A\B plus the file \A\file.txt, so the cases can check that a file never stands in
// for a folder.
TEST_F(TreeTest, FindDirByPathResolvesComponentsIgnoringCase) {
  const pDirEntry a = burner.CreateDirW(u"\\", u"A");
  ASSERT_NE(a, nullptr);
  const pDirEntry b = burner.CreateDirW(u"\\A", u"B");
  ASSERT_NE(b, nullptr);
  WIN32_FIND_DATAW fd;
  CopyToFixed(fd.cFileName, platform::MAX_PATH, u"file.txt");
  ASSERT_NE(burner.InsertMemoryFileW(u"\\A", fd, nullptr), nullptr);

  // Leading, trailing and doubled separators are tolerated. A path fails once any component is
  // missing or names a file: \A\file.txt\B gives nullptr.
  const struct {
    std::u16string path;
    pDirEntry expected;
  } cases[] = {
      {u"\\A\\B", b},       {u"a\\b", b},     {u"\\A\\B\\", b},       {u"\\\\A\\B", b},
      {u"\\A", a},          {u"A\\", a},      {u"\\A\\C", nullptr},   {u"\\A\\file.txt", nullptr},
      {u"\\A\\file.txt\\B", nullptr},         {u"\\B", nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindDirByPath(cd, c.path), c.expected) << morvik::test::U8(c.path);
  }
  EXPECT_EQ(DirPathOf(b), u"\\A\\B\\");
  EXPECT_EQ(b->Parent, a);
  // Depth counts folders below the root: A is 1, so B under it is 2.
  EXPECT_EQ(b->depth, 2);
}

TEST_F(TreeTest, EntriesKeepTheirIndicesAndAddressesAsTheTablesGrow) {
  // Far beyond one allocation block of entries.
  std::vector<pFileEntry> added;
  for (int i = 0; i < 5000; ++i) {
    WIN32_FIND_DATAW fd;
    CopyToFixed(fd.cFileName, platform::MAX_PATH, W("f" + std::to_string(i)));
    added.push_back(burner.InsertMemoryFileW(u"\\", fd, nullptr));
  }
  ASSERT_EQ(burner.FileCount(), 5000u);
  for (int i = 0; i < 5000; ++i) {
    // The table slot and the returned pointer still agree after 5000 inserts, so growing the table
    // neither moved entries nor reordered them. FileId equals the insertion index.
    ASSERT_EQ(cd.Files[static_cast<size_t>(i)], added[static_cast<size_t>(i)]);
    EXPECT_EQ(added[static_cast<size_t>(i)]->FileId, i);
    // Every name is still found through the index, in any case.
    EXPECT_EQ(FindEntryByName(cd, cd.RootDir, W("F" + std::to_string(i))), added[static_cast<size_t>(i)]);
  }
  EXPECT_EQ(LastFileOf(cd.RootDir), added.back());
}

TEST_F(TreeTest, EveryNewEntryClearsPrepared) {
  cd.Prepared = true;
  ASSERT_NE(burner.CreateDirW(u"\\", u"A"), nullptr);
  EXPECT_FALSE(cd.Prepared);
  cd.Prepared = true;
  // Creating a name that already exists returns the existing folder rather than nullptr, and since
  // nothing new was added, Prepared stays set.
  EXPECT_NE(burner.CreateDirW(u"\\", u"A"), nullptr);  // the existing folder: nothing new
  EXPECT_TRUE(cd.Prepared);
}

// Sectors are 2048 bytes and partial sectors count whole: 2049 bytes gives 2, and 2^32 + 1 bytes
// gives 2097152 + 1 = 2097153.
TEST(SectorsOf, RoundsUpToWholeSectors) {
  const struct {
    uint64_t bytes;
    uint64_t sectors;
  } cases[] = {
      {0, 0}, {1, 1}, {2048, 1}, {2049, 2}, {4096, 2},
      {4294967296ULL, 2097152}, {4294967297ULL, 2097153}, {(1ULL << 40) + 2047, (1ULL << 29) + 1},
  };
  for (const auto& c : cases) EXPECT_EQ(SectorsOf(c.bytes), c.sectors) << c.bytes;
}

TEST(ByteOrder, SwapsReverseTheBytes) {
  EXPECT_EQ(Swap16(0x0102), 0x0201);
  EXPECT_EQ(Swap32(0x01020304u), 0x04030201u);
  // 16 is 1 << 4, so only bit 4 is set.
  EXPECT_TRUE(BitIsSet(16, 4));
  EXPECT_FALSE(BitIsSet(16, 3));
}

// The result is minus the effective bias in quarter hours, floored. With daylight, -60 + -60 =
// -120 gives 8. A bias of 10 gives -10/15, which floors to -1.
TEST(QuarterHourOffset, RoundsWestOfGreenwichDownward) {
  const struct {
    int32_t bias;
    int32_t daylightBias;
    bool daylight;
    int32_t expected;
  } cases[] = {
      {-60, -60, false, 4},   // UTC+1 in winter
      {-60, -60, true, 8},    // UTC+2 in summer
      {300, -60, true, -16},  // UTC-4
      {210, 0, false, -14},   // UTC-3:30
      {-345, 0, false, 23},   // UTC+5:45
      {10, 0, false, -1},     // a bias that is no multiple of 15 rounds towards minus infinity
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QuarterHourOffset({c.bias, c.daylightBias, c.daylight}), c.expected) << c.bias;
  }
}

}  // namespace
}  // namespace kbp
