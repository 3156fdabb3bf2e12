// Preparation: where every structure and file of an image goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/component/kbpKilnBPro.h"
#include "engine/iso9660/kbpPrepare.h"
#include "platform/textcompare.h"
#include "tests/support/Layouts.h"
#include "tests/support/TempTree.h"
#include "tests/support/Text.h"

namespace kbp {
namespace {

using morvik::test::AddMemoryFile;

// Fixture for the layout tests: each test starts from a cleared layout, and `cd` reads the fields
// that Prepare fills in on the component's file set.
class PrepareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The locale is set first so that the locale-ordered comparisons in these tests agree with the
    // order Prepare uses.
    morvik::test::UseUtf8Locale();
    burner.ClearAll();
  }
  // Both switches are set on every call, so a case never inherits the file systems of the case
  // before it.
  void Switches(bool joliet, bool udf) {
    burner.SetJolietFileSystem(joliet);
    burner.SetUDFBridge(udf);
  }
  TKilnBurnerPro burner{nullptr};
  TCDFiles& cd = burner.CDFiles;
};

TEST_F(PrepareTest, SectorMapOfAnEmptyLayout) {
  struct Case {
    bool joliet, udf;
    uint32_t pathTableL, pathTableM, rootExtent, firstData, total, result;
    int32_t blank;
  };
  // Prepare's result equals firstData without the UDF bridge and is one more with it (267 → 268,
  // 264 → 265). Every total is a multiple of 32 sectors (160, 288).
  const Case cases[] = {
      // PVD 16, terminator 17.
      {false, false, 18, 19, 20, 150, 160, 150, 129},
      // PVD 16, SVD 17, terminator 18, Joliet tables 21 and 22, Joliet root 24.
      {true, false, 19, 20, 23, 150, 160, 150, 125},
      // The UDF structures end at 258; the root's File Entry and data follow the header.
      {true, true, 259, 260, 263, 267, 288, 268, -115},
      {false, true, 259, 260, 261, 264, 288, 265, -112},
  };
  // One component serves all cases; the layout stays empty, and only the two switches change
  // between Prepare calls.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "joliet " << c.joliet << " udf " << c.udf);
    Switches(c.joliet, c.udf);
    EXPECT_EQ(burner.Prepare(), c.result);
    EXPECT_EQ(cd.PathTableExtentL, c.pathTableL);
    EXPECT_EQ(cd.path_table_extent_m, c.pathTableM);
    EXPECT_EQ(cd.FileDirDescriptorExtent, c.rootExtent);
    EXPECT_EQ(cd.FirstDataSector, c.firstData);
    EXPECT_EQ(burner.ImageSize(), c.total);
    EXPECT_EQ(cd.Blank, c.blank);
    EXPECT_TRUE(cd.Prepared);
    EXPECT_EQ(burner.ComponentStatus(), 0);
  }
}

// Worked sectors: one.bin (1 byte) takes sector 0 and two.bin (4097 bytes) takes three 2048-byte
// sectors from 1, so FilesSize is 4. The empty file also reports address 0 but occupies nothing.
TEST_F(PrepareTest, FilesGetConsecutiveSectorsAndEmptyFilesNone) {
  Switches(false, false);
  const pFileEntry one = AddMemoryFile(burner, u"\\", "one.bin", 1);
  const pFileEntry empty = AddMemoryFile(burner, u"\\", "empty.bin", 0);
  const pFileEntry two = AddMemoryFile(burner, u"\\", "two.bin", 4097);
  burner.Prepare();
  EXPECT_EQ(one->Address, 0u);
  EXPECT_EQ(empty->Address, 0u);
  EXPECT_EQ(two->Address, 1u);
  EXPECT_EQ(cd.FilesSize, 4u);
  // 150 + 4 = 154 is rounded up to the next multiple of 32, which is 160.
  EXPECT_EQ(burner.ImageSize(), 160u);  // 150 + 4, rounded to a packet
}

TEST_F(PrepareTest, PathTableListsFoldersLevelByLevelInLocaleOrder) {
  for (const char16_t* name : {u"b", u"A", u"c"}) ASSERT_NE(burner.CreateDirW(u"\\", name), nullptr);
  ASSERT_NE(burner.CreateDirW(u"\\b", u"z"), nullptr);
  ASSERT_NE(burner.CreateDirW(u"\\A", u"y"), nullptr);
  burner.Prepare();

  std::vector<std::u16string> top;
  // Entry 0 is the root, so entries 1 to 3 are the three top-level folders.
  for (std::size_t i = 1; i <= 3; ++i) top.emplace_back(cd.PathTableEntries[i]->LongName.View());
  std::vector<std::u16string> expected{u"b", u"A", u"c"};
  // The expected order comes from the same locale comparison, so the test holds whether or not "A"
  // sorts before "b".
  std::sort(expected.begin(), expected.end(),
            [](const auto& x, const auto& y) { return platform::CompareLocale(x, y) < 0; });
  EXPECT_EQ(top, expected);
  // Numbers are 1-based (index + 1). Parent numbers that never decrease mean that the entries are
  // grouped by parent, level by level.
  for (std::size_t i = 0; i < cd.PathTableEntries.size(); ++i) {
    const TDirEntry& d = *cd.PathTableEntries[i];
    EXPECT_EQ(d.number, i + 1);
    EXPECT_LE(d.Parent->number, d.number);  // parents come first
    if (i > 0) {
      EXPECT_LE(cd.PathTableEntries[i - 1]->Parent->number, d.Parent->number);
    }
  }
  // The sub-folders follow in their parents' order.
  const bool aBeforeB = std::find(expected.begin(), expected.end(), u"A") < std::find(expected.begin(), expected.end(), u"b");
  // Entry 4 is the first sub-folder, and it belongs to whichever of A and b comes first.
  EXPECT_EQ(cd.PathTableEntries[4]->LongName.View(), aBeforeB ? u"y" : u"z");
}

// 45 × 44 = 1980 bytes fits one 2048-byte sector. With 46 records (2024 bytes), "over" spills into
// a second sector.
TEST_F(PrepareTest, RecordsThatExactlyFillASectorTakeOneSector) {
  // 11-byte identifiers make 44-byte records; 45 of them fill the 1980 bytes after "." and "..".
  ASSERT_NE(burner.CreateDirW(u"\\", u"full"), nullptr);
  ASSERT_NE(burner.CreateDirW(u"\\", u"over"), nullptr);
  char name[16];
  for (int i = 0; i < 46; ++i) {
    // Each name is 11 characters long, for example F000000.TXT.
    std::snprintf(name, sizeof name, "F%06d.TXT", i);
    if (i < 45) {
      ASSERT_NE(AddMemoryFile(burner, u"\\full", name, 10), nullptr);
    }
    ASSERT_NE(AddMemoryFile(burner, u"\\over", name, 10), nullptr);
  }
  burner.Prepare();
  // The result of find_if is dereferenced without a check, which relies on both CreateDirW calls
  // above having succeeded.
  const auto dirNamed = [&](const std::u16string& n) {
    return *std::find_if(cd.Dirs.begin(), cd.Dirs.end(), [&](pDirEntry d) { return d->LongName.View() == n; });
  };
  EXPECT_EQ(dirNamed(u"full")->DirSize, 2048);
  EXPECT_EQ(dirNamed(u"over")->DirSize, 4096);
}

TEST_F(PrepareTest, ClosingAnchorAlwaysEndsAPacketOfItsOwn) {
  Switches(true, true);
  const pFileEntry file = AddMemoryFile(burner, u"\\", "data.bin", 1);
  bool sawBoundary = false;
  // Sizes from 1 to 40 sectors move the data's end across a multiple of 32; sawBoundary proves
  // that this case was actually hit.
  for (int64_t sectors = 1; sectors <= 40; ++sectors) {
    file->FileSize = sectors * 2048;
    burner.Prepare();
    const uint32_t end = cd.FirstDataSector + cd.FilesSize;
    SCOPED_TRACE(testing::Message() << "data ends at " << end);
    EXPECT_EQ(burner.ImageSize() % 32, 0u);
    // The closing anchor sits on the image's last sector.
    EXPECT_EQ(cd.UDFBridgeInfo.LastAnchorVolumeDescriptorPointer_LSAWRTSession, burner.ImageSize() - 1);
    EXPECT_GE(burner.ImageSize() - 1, end);
    EXPECT_EQ(cd.UDFBridgeInfo.IsNewPacketRequiredForLastAVDP, end % 32 == 0);
    if (end % 32 == 0) {
      sawBoundary = true;
      // When the data ends exactly on a packet boundary, one whole extra packet of 32 sectors is
      // added to hold the anchor.
      EXPECT_EQ(burner.ImageSize(), end + 32);
    }
  }
  EXPECT_TRUE(sawBoundary);
}

TEST_F(PrepareTest, FolderListsAreSortedByShortNameAndPreparingAgainChangesNothing) {
  ASSERT_NE(burner.CreateDirW(u"\\", u"m"), nullptr);
  for (const char* n : {"zeta.txt", "Alpha.txt", "beta.txt", "b.txt"}) ASSERT_NE(AddMemoryFile(burner, u"\\", n, 3), nullptr);
  burner.Prepare();
  const auto names = [&] {
    std::vector<std::string> out;
    for (pFileEntry e = cd.RootDir->Files; e != nullptr; e = e->NextFile) out.emplace_back(e->ShortName);
    return out;
  };
  const std::vector<std::string> first = names();
  // Short names sort ignoring case ("Alpha" before "b"), and the folder "m" sorts among the files.
  EXPECT_EQ(first, (std::vector<std::string>{"Alpha.txt", "b.txt", "beta.txt", "m", "zeta.txt"}));
  const uint32_t size = burner.ImageSize();
  // A second Prepare on an unchanged layout must give the same order and the same size.
  burner.Prepare();
  EXPECT_EQ(names(), first);
  EXPECT_EQ(burner.ImageSize(), size);
}

TEST_F(PrepareTest, ChangesAfterPrepareAskForItAgain) {
  burner.Prepare();
  ASSERT_TRUE(cd.Prepared);
  // Flipping a switch clears Prepared, and so does adding a file after a fresh Prepare.
  burner.SetUDFBridge(!burner.UDFBridge());
  EXPECT_FALSE(cd.Prepared);
  burner.Prepare();
  AddMemoryFile(burner, u"\\", "late.txt", 1);
  EXPECT_FALSE(cd.Prepared);
}

}  // namespace
}  // namespace kbp

namespace kbp {
namespace {

// Path tables number folders in 16 bits. 65,535 folders, the root among them, are laid out;
// one more leaves the layout unprepared, and the image is refused before anything is
// written.
TEST(PrepareFolderLimit, MoreFoldersThanPathTablesNumberAreNotLaidOut) {
  morvik::test::TempTree tree;
  TKilnBurnerPro burner(nullptr);
  burner.ClearAll();
  burner.SetJolietFileSystem(false);
  // Folders 1 to limit−1 plus the root make exactly kMaxPathTableFolders.
  for (std::size_t i = 1; i < kMaxPathTableFolders; ++i) {
    ASSERT_NE(burner.CreateDirW(u"\\", u"f" + morvik::test::W(std::to_string(i))), nullptr);
  }
  ASSERT_EQ(burner.DirCount(), kMaxPathTableFolders);
  EXPECT_GT(burner.Prepare(), 0u);
  EXPECT_TRUE(burner.CDFiles.Prepared);
  // The last folder is numbered 65,535: no number has wrapped.
  EXPECT_EQ(burner.CDFiles.PathTableEntries.back()->number, kMaxPathTableFolders);

  ASSERT_NE(burner.CreateDirW(u"\\", u"one too many"), nullptr);
  EXPECT_EQ(burner.Prepare(), 0u);
  EXPECT_FALSE(burner.CDFiles.Prepared);
  // The refusal is not a component error: Prepare returns 0 and Prepared stays false.
  EXPECT_EQ(burner.ComponentStatus(), 0);
  const std::string image = tree.Path("out.iso");
  // Building from an unprepared layout fails with kErrorNotPrepared and creates no file.
  EXPECT_FALSE(burner.BuildISOImage(image));
  EXPECT_EQ(burner.ErrorNumber(), kErrorNotPrepared);
  EXPECT_FALSE(std::filesystem::exists(image));
}

}  // namespace
}  // namespace kbp
