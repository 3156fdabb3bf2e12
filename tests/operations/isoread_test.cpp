// Reading ISO 9660 volumes back into the layout, from images built byte by byte: sound
// ones in each name form, and hostile ones that must neither crash nor hang the walk.
#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/component/kbpErrors.h"
#include "engine/layout/kbpTree.h"
#include "engine/layout/kbpTreeAdd.h"
#include "engine/operations/kbpISORead.h"
#include "platform/codepage.h"
#include "platform/systime.h"
#include "tests/operations/iso_image_builder.h"
#include "tests/support/TempTree.h"
#include "tests/support/Text.h"

namespace kbp {
namespace {

using morvik::test::IsoImageBuilder;
using morvik::test::IsoRecord;
using morvik::test::JolietId;
using morvik::test::kBlock;
using morvik::test::NarrowId;
using morvik::test::TempTree;
using morvik::test::U8;
using morvik::test::W;

// Short name for the directory flag, used by Dir and by records built inline.
constexpr uint8_t kDir = IsoRecord::kDirectory;

// A file record: `extent` is its first block and `size` its length in bytes; `flags` may add
// kHidden or kMultiExtent.
IsoRecord File(std::vector<uint8_t> id, uint32_t extent, uint32_t size, uint8_t flags = 0) {
  return IsoRecord{std::move(id), extent, size, flags};
}
// A directory record; `size` is the byte length of the directory extent it points at.
IsoRecord Dir(std::vector<uint8_t> id, uint32_t extent, uint32_t size) {
  return IsoRecord{std::move(id), extent, size, kDir};
}

// A volume with only a primary descriptor, its root at block 20 holding `entries`.
IsoImageBuilder PrimaryVolume(const std::vector<IsoRecord>& entries, uint32_t blocks = 40) {
  IsoImageBuilder b(blocks);
  // A first pass only to learn the root's size in whole blocks; its ".." states size 0, which the
  // second pass overwrites in the same blocks.
  const uint32_t rootSize = b.Directory(20, 20, 0, entries);
  b.Directory(20, 20, rootSize, entries);  // ".." of the root repeats the root
  // Descriptors start at block 16, after the system area, and the terminator follows at 17.
  b.Primary(16, 20, rootSize);
  b.Terminator(17);
  return b;
}

class IsoReadTest : public ::testing::Test {
 protected:
  // Every test starts from an emptied layout, with UseUtf8Locale applied first.
  void SetUp() override {
    morvik::test::UseUtf8Locale();
    ClearAll(cd);
  }

  // Reads the builder's bytes from memory into the layout's root; `sessionStart` is the block at
  // which the session begins, and the result is false when no volume is found.
  bool Import(const IsoImageBuilder& b, uint32_t sessionStart = 0) {
    TISOMemorySource source(b.Bytes());
    return ImportISOVolume(cd, source, sessionStart, cd.RootDir);
  }

  // Paths start with a backslash for the root and use backslashes between folders.
  pDirEntry Folder(std::u16string_view path) const { return FindDirByPath(cd, path); }

  // Gives nullptr when the folder is missing, without looking up the name.
  pFileEntry Entry(std::u16string_view folder, std::u16string_view name) const {
    const pDirEntry dir = Folder(folder);
    return dir == nullptr ? nullptr : FindEntryByName(cd, dir, name);
  }

  // Long names of a folder's entries in list order, UTF-8.
  std::vector<std::string> Names(std::u16string_view folder) const {
    std::vector<std::string> names;
    const pDirEntry dir = Folder(folder);
    if (dir == nullptr) return names;
    // A folder's entries form a linked list from Files through NextFile, so the names come back in
    // the order the import built them.
    for (pFileEntry e = dir->Files; e != nullptr; e = e->NextFile) names.push_back(U8(e->LongName.View()));
    return names;
  }

  // The layout each test imports into; SetUp clears it, and tests that import more than once clear
  // it again between imports.
  TLayout cd;
};

using NameList = std::vector<std::string>;

// --- Sound volumes ------------------------------------------------------------------------

TEST_F(IsoReadTest, JolietNamesArePreferredAndLoseTheirVersion) {
  // The primary tree at 20 (DOCS at 22) and the Joliet tree at 24 (Documents at 26) describe the
  // same file data at blocks 40 and 41, so only the names tell which tree was read.
  IsoImageBuilder b(60);
  // The primary hierarchy: 8.3 names, which must not be the ones read.
  const uint32_t pDocs = b.Directory(22, 20, kBlock, {File(NarrowId("A.TXT;1"), 40, 5)});
  b.Directory(20, 20, kBlock, {Dir(NarrowId("DOCS"), 22, pDocs), File(NarrowId("README.TXT;1"), 41, 3000)});
  const uint32_t jDocs = b.Directory(26, 24, kBlock, {File(JolietId(u"a long name.txt;1"), 40, 5)});
  b.Directory(24, 24, kBlock,
              {Dir(JolietId(u"Documents"), 26, jDocs), File(JolietId(u"Grüße.txt;1"), 41, 3000),
               File(JolietId(u"empty"), 0, 0)});
  b.Primary(16, 20, kBlock);
  b.Joliet(17, 24, kBlock);
  b.Terminator(18);

  ASSERT_TRUE(Import(b));
  // The ";1" version is gone from the Joliet names, and entries keep the order of their records.
  EXPECT_EQ(Names(u"\\"), (NameList{"Documents", "Grüße.txt", "empty"}));
  EXPECT_EQ(Names(u"\\Documents"), (NameList{"a long name.txt"}));

  const pFileEntry greeting = Entry(u"\\", W("Grüße.txt"));
  ASSERT_NE(greeting, nullptr);
  EXPECT_EQ(greeting->FileSize, 3000);
  // Address holds the extent's block number, not a byte offset.
  EXPECT_EQ(greeting->Address, 41u);
  EXPECT_TRUE(greeting->Imported);
  EXPECT_TRUE(greeting->Path.IsNil());
  // A record with no flags gives FILE_ATTRIBUTE_NORMAL; compare
  // HiddenFlagBecomesTheHiddenAttribute.
  EXPECT_EQ(greeting->attributes, static_cast<int32_t>(platform::FILE_ATTRIBUTE_NORMAL));

  const pFileEntry empty = Entry(u"\\", u"empty");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->FileSize, 0);
  EXPECT_TRUE(empty->Imported);

  const pFileEntry docs = Entry(u"\\", u"Documents");
  ASSERT_NE(docs, nullptr);
  EXPECT_TRUE(docs->IsFolder());
  EXPECT_EQ(Entry(u"\\Documents", u"a long name.txt")->Address, 40u);
  // ComponentStatus is back to 0 once the import returns.
  EXPECT_EQ(cd.ComponentStatus, 0);
}

TEST_F(IsoReadTest, PrimaryNamesLoseVersionAndTheDotOfANameWithoutExtension) {
  // "MAKEFILE.;1" loses both ";1" and the dot before it, "README.TXT;1" keeps its dot, and
  // "NOVERS.C", with no version, is kept whole.
  const IsoImageBuilder b = PrimaryVolume({Dir(NarrowId("DOCS"), 22, kBlock), File(NarrowId("MAKEFILE.;1"), 30, 10),
                                           File(NarrowId("README.TXT;1"), 31, 20), File(NarrowId("NOVERS.C"), 32, 1)});
  // PrimaryVolume writes only the root, which lists DOCS at block 22; the copy then fills block 22
  // with DOCS' own records.
  IsoImageBuilder image = b;
  image.Directory(22, 20, kBlock, {File(NarrowId("INNER.DAT;1"), 33, 2)});
  ASSERT_TRUE(Import(image));
  EXPECT_EQ(Names(u"\\"), (NameList{"DOCS", "MAKEFILE", "README.TXT", "NOVERS.C"}));
  EXPECT_EQ(Names(u"\\DOCS"), (NameList{"INNER.DAT"}));
}

TEST_F(IsoReadTest, EnhancedDescriptorGivesEightBitNamesNeverReadAsUcs2) {
  IsoImageBuilder b(40);
  b.Directory(20, 20, kBlock, {File(NarrowId("SHORT.TXT;1"), 30, 1)});
  // "ab" read as UCS-2 would be one character; the 1999 names are 8-bit.
  b.Directory(22, 22, kBlock, {File(NarrowId("Grüße with;semicolon"), 30, 1), File(NarrowId("ab;1"), 31, 1)});
  b.Directory(24, 24, kBlock, {});
  b.Primary(16, 20, kBlock);
  // Type 2 version 2 at block 17 is the descriptor whose root at 22 must be read, ahead of the
  // primary at 16 and of the other supplementary descriptor at 18.
  b.Descriptor(17, 2, 2, 22, kBlock);
  b.Descriptor(18, 2, 1, 24, kBlock);  // a supplementary descriptor of no known character set
  b.Terminator(19);
  ASSERT_TRUE(Import(b));
  EXPECT_EQ(Names(u"\\"), (NameList{"Grüße with;semicolon", "ab"}));
}

// The Joliet descriptor at 18 lies after the terminator at 17, so the primary tree is read even
// though a Joliet one is present.
TEST_F(IsoReadTest, DescriptorsAfterTheTerminatorAreNotRead) {
  IsoImageBuilder b(40);
  b.Directory(20, 20, kBlock, {File(NarrowId("PRIMARY.TXT;1"), 30, 1)});
  b.Directory(24, 24, kBlock, {File(JolietId(u"late"), 30, 1)});
  b.Primary(16, 20, kBlock);
  b.Terminator(17);
  b.Joliet(18, 24, kBlock);
  ASSERT_TRUE(Import(b));
  EXPECT_EQ(Names(u"\\"), (NameList{"PRIMARY.TXT"}));
}

TEST_F(IsoReadTest, DirectoryOfManyBlocksIsReadToItsEnd) {
  std::vector<IsoRecord> files;
  for (int i = 0; i < 1500; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "file%04d.dat;1", i);
    // "fileNNNN.dat;1" is 14 UCS-2 characters, 28 bytes, so each record is 33 + 28 + 1 pad = 62
    // bytes: 31 fit in the first block after "." and ".." (34 bytes each), then 33 per block, 46
    // blocks in all.
    files.push_back(File(JolietId(W(name)), 200, 1));
  }
  IsoImageBuilder b(210);
  // Sizing pass, as in PrimaryVolume; the second call writes ".." again with the real size.
  const uint32_t size = b.Directory(24, 24, 0, files);
  // 46 blocks are 94208 bytes, more than 65535, and the reader must still reach the last record.
  ASSERT_GT(size, 65535u);
  b.Directory(24, 24, size, files);
  b.Joliet(16, 24, size);
  b.Terminator(17);
  ASSERT_TRUE(Import(b));
  const NameList names = Names(u"\\");
  ASSERT_EQ(names.size(), 1500u);
  EXPECT_EQ(names.front(), "file0000.dat");
  EXPECT_EQ(names.back(), "file1499.dat");
}

TEST_F(IsoReadTest, NestedFoldersAreAddedDepthFirstWithTheirFiles) {
  IsoImageBuilder b(60);
  // Root 24 lists a (26) and z (30); a lists b (28) and mid.txt; b lists deep.txt.
  b.Directory(28, 26, kBlock, {File(JolietId(u"deep.txt"), 50, 7)});
  b.Directory(26, 24, kBlock, {Dir(JolietId(u"b"), 28, kBlock), File(JolietId(u"mid.txt"), 51, 8)});
  b.Directory(30, 24, kBlock, {});
  b.Directory(24, 24, kBlock, {Dir(JolietId(u"a"), 26, kBlock), Dir(JolietId(u"z"), 30, kBlock)});
  b.Joliet(16, 24, kBlock);
  b.Terminator(17);
  ASSERT_TRUE(Import(b));
  EXPECT_EQ(Names(u"\\a\\b"), (NameList{"deep.txt"}));
  EXPECT_EQ(Names(u"\\a"), (NameList{"b", "mid.txt"}));
  EXPECT_EQ(Names(u"\\z"), NameList{});
  // Root, a, b and z.
  ASSERT_EQ(cd.DirCounter, 4);
  // Depth counts from the root: a is 1 and b is 2.
  EXPECT_EQ(Folder(u"\\a\\b")->depth, 2);
  // Creation order is the walk's order: a, b, deep.txt, mid.txt, z.
  ASSERT_EQ(cd.FileCounter, 5);
  // Index 2 is deep.txt because b's listing is read as soon as b is created, before mid.txt; z, at
  // index 4, comes last.
  EXPECT_EQ(U8(cd.Files[2]->LongName.View()), "deep.txt");
  EXPECT_EQ(U8(cd.Files[4]->LongName.View()), "z");
}

TEST_F(IsoReadTest, HiddenFlagBecomesTheHiddenAttribute) {
  IsoImageBuilder b(40);
  b.Directory(26, 24, kBlock, {});
  b.Directory(24, 24, kBlock,
              {File(JolietId(u"secret"), 30, 1, IsoRecord::kHidden),
               IsoRecord{JolietId(u"attic"), 26, kBlock, kDir | IsoRecord::kHidden}});
  b.Joliet(16, 24, kBlock);
  b.Terminator(17);
  ASSERT_TRUE(Import(b));
  // kHidden gives FILE_ATTRIBUTE_HIDDEN; on a directory it is added to FILE_ATTRIBUTE_DIRECTORY.
  EXPECT_EQ(Entry(u"\\", u"secret")->attributes, static_cast<int32_t>(platform::FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(Entry(u"\\", u"attic")->attributes,
            static_cast<int32_t>(platform::FILE_ATTRIBUTE_DIRECTORY | platform::FILE_ATTRIBUTE_HIDDEN));
}

TEST_F(IsoReadTest, RecordingDateIsLocalTimeAtTheRecordedOffset) {
  // Local time in the test's zone is UTC; the record says 10:20:30 at UTC+2 (8 quarters).
  const char* old = std::getenv("TZ");
  // TZ is saved, then set to UTC so that local time and UTC agree for the conversion.
  const std::string saved = old != nullptr ? old : "";
  setenv("TZ", "UTC", 1);
  tzset();
  IsoImageBuilder b(40);
  IsoRecord rec = File(JolietId(u"dated"), 30, 1);
  // 10:20:30 less the 2 hours gives the wHour of 8 checked below; the year byte 114 gives 2014.
  rec.date[6] = 8;
  b.Directory(24, 24, kBlock, {rec});
  b.Joliet(16, 24, kBlock);
  b.Terminator(17);
  ClearAll(cd);
  ASSERT_TRUE(Import(b));
  const SYSTEMTIME t = Entry(u"\\", u"dated")->Time;
  // TZ is restored, or unset if it had no value, before the checks; Time was already copied out
  // above.
  if (old != nullptr) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
  EXPECT_EQ(t.wYear, 2014);
  EXPECT_EQ(t.wMonth, 5);
  EXPECT_EQ(t.wDay, 13);
  EXPECT_EQ(t.wHour, 8);
  EXPECT_EQ(t.wMinute, 20);
  EXPECT_EQ(t.wSecond, 30);
}

TEST_F(IsoReadTest, SessionStartingLaterUsesItsOwnDescriptors) {
  // As on a disc whose second session starts at block 100: its extents are absolute.
  IsoImageBuilder b(140);
  // Session one, at block 0 with descriptors at 16 and 17, names "old"; session two's descriptors
  // sit at 100 + 16 and 100 + 17.
  b.Directory(20, 20, kBlock, {File(JolietId(u"old"), 30, 1)});
  b.Joliet(16, 20, kBlock);
  b.Terminator(17);
  b.Directory(120, 120, kBlock, {File(JolietId(u"new"), 130, 1)});
  b.Joliet(116, 120, kBlock);
  b.Terminator(117);
  // Starting at block 100, only the later session's tree is read.
  ASSERT_TRUE(Import(b, 100));
  EXPECT_EQ(Names(u"\\"), (NameList{"new"}));
}

TEST_F(IsoReadTest, ImportingIntoALayoutKeepsItsEntriesAndMergesFolders) {
  // The layout already holds docs before the import.
  ASSERT_NE(CreateDirW(cd, u"\\", u"docs"), nullptr);
  IsoImageBuilder b(40);
  b.Directory(26, 24, kBlock, {File(JolietId(u"imported.txt"), 30, 4)});
  // The volume's folder is DOCS; it merges into the existing docs, whose spelling the layout
  // keeps.
  b.Directory(24, 24, kBlock, {Dir(JolietId(u"DOCS"), 26, kBlock)});
  b.Joliet(16, 24, kBlock);
  b.Terminator(17);
  std::vector<uint16_t> statusSeen;
  // Records ComponentStatus each time the layout raises cbAddFileEvent during the import.
  cd.cbAddFileEvent = [&](TObject*, const char16_t*, WIN32_FIND_DATAW&, bool&) { statusSeen.push_back(cd.ComponentStatus); };
  ASSERT_TRUE(Import(b));
  EXPECT_EQ(Names(u"\\"), (NameList{"docs"}));
  EXPECT_EQ(Names(u"\\docs"), (NameList{"imported.txt"}));
  // Exactly one event is raised, seen while ComponentStatus is 8.
  EXPECT_EQ(statusSeen, (std::vector<uint16_t>{8}));
  EXPECT_EQ(cd.ComponentStatus, 0);
}

// --- Multi-extent files -------------------------------------------------------------------

TEST_F(IsoReadTest, MultiExtentFileIsOneFileOfTheSummedSize) {
  // Extents 30-31, 32-33 and 34 follow each other with no gap, the first two flagged kMultiExtent
  // and exactly 4096 bytes, two blocks each.
  const IsoImageBuilder b = PrimaryVolume({File(NarrowId("BIG.BIN;1"), 30, 4096, IsoRecord::kMultiExtent),
                                           File(NarrowId("BIG.BIN;1"), 32, 4096, IsoRecord::kMultiExtent),
                                           File(NarrowId("BIG.BIN;1"), 34, 100), File(NarrowId("NEXT;1"), 35, 1)});
  ASSERT_TRUE(Import(b));
  EXPECT_EQ(Names(u"\\"), (NameList{"BIG.BIN", "NEXT"}));
  const pFileEntry big = Entry(u"\\", u"BIG.BIN");
  // 4096 + 4096 + 100 = 8292, as one entry at the first extent, block 30.
  EXPECT_EQ(big->FileSize, 8292);
  EXPECT_EQ(big->Address, 30u);
}

// A source with as many blocks as a large disc, whose blocks past the image read as zeros.
class LargeSource final : public TISOBlockSource {
 public:
  // Keeps a reference to the image, so the vector must outlive the source.
  explicit LargeSource(const std::vector<uint8_t>& image) : image_(image) {}
  // 4 << 20 = 4194304 blocks of 2048 bytes, so extents far past the built image are still in
  // range.
  [[nodiscard]] uint32_t BlockCount() const override { return 4u << 20; }  // 8 GiB
  // Never fails: a block lying wholly or partly past the image's bytes comes back zero-filled.
  bool ReadBlock(uint32_t block, uint8_t* out) override {
    const std::size_t offset = static_cast<std::size_t>(block) * kBlock;
    if (offset + kBlock > image_.size()) {
      std::memset(out, 0, kBlock);
    } else {
      std::memcpy(out, image_.data() + offset, kBlock);
    }
    return true;
  }

 private:
  const std::vector<uint8_t>& image_;
};

TEST_F(IsoReadTest, MultiExtentFileBeyondFourGibibytesKeepsItsWholeSize) {
  constexpr uint32_t kFirst = 0xFFFFF800u;  // the largest whole-block extent
  // kFirst / kBlock = 2097151 blocks, so the second extent starts at block 2097251, right after
  // the first, inside LargeSource's range but far past the 40-block image.
  const IsoImageBuilder b = PrimaryVolume({File(NarrowId("HUGE.IMG;1"), 100, kFirst, IsoRecord::kMultiExtent),
                                           File(NarrowId("HUGE.IMG;1"), 100 + kFirst / kBlock, 5000)});
  LargeSource source(b.Bytes());
  ASSERT_TRUE(ImportISOVolume(cd, source, 0, cd.RootDir));
  const pFileEntry huge = Entry(u"\\", u"HUGE.IMG");
  ASSERT_NE(huge, nullptr);
  // 4294965248 + 5000 = 4294970248, above 2^32, so the summed size needs FileSize's 64 bits.
  EXPECT_EQ(huge->FileSize, int64_t{kFirst} + 5000);
  EXPECT_EQ(huge->Address, 100u);
}

// `what` names the case in failure output; `expected` is the root's listing once AFTER is
// appended.
struct BrokenChain {
  const char* what;
  std::vector<IsoRecord> records;
  NameList expected;
};

class BrokenMultiExtentTest : public IsoReadTest, public ::testing::WithParamInterface<BrokenChain> {};

// The layout holds a file as one run of blocks: a file whose extents do not make one run,
// or whose last extent never comes, is left out rather than read as other data.
TEST_P(BrokenMultiExtentTest, IsLeftOutAndTheRestIsRead) {
  std::vector<IsoRecord> records = GetParam().records;
  // AFTER, at block 36, shows that the walk goes on past the broken chain.
  records.push_back(File(NarrowId("AFTER;1"), 36, 1));
  ASSERT_TRUE(Import(PrimaryVolume(records)));
  EXPECT_EQ(Names(u"\\"), GetParam().expected) << GetParam().what;
}

// A 2048-byte first extent at 30 needs its next one at 31, so 33 is a gap; 1000 bytes are not
// whole blocks; in the last two cases the chain never closes, and the record that follows, G or D,
// is kept.
INSTANTIATE_TEST_SUITE_P(
    Iso, BrokenMultiExtentTest,
    ::testing::Values(
        BrokenChain{"gap between extents",
                    {File(NarrowId("F;1"), 30, 2048, IsoRecord::kMultiExtent), File(NarrowId("F;1"), 33, 10)}, {"AFTER"}},
        BrokenChain{"first extent not whole blocks",
                    {File(NarrowId("F;1"), 30, 1000, IsoRecord::kMultiExtent), File(NarrowId("F;1"), 31, 10)}, {"AFTER"}},
        BrokenChain{"last extent missing, another name follows",
                    {File(NarrowId("F;1"), 30, 2048, IsoRecord::kMultiExtent), File(NarrowId("G;1"), 31, 10)}, {"G", "AFTER"}},
        BrokenChain{"last extent missing, a folder follows",
                    {File(NarrowId("F;1"), 30, 2048, IsoRecord::kMultiExtent), Dir(NarrowId("D"), 0, 0)}, {"D", "AFTER"}}));

// --- Hostile volumes ----------------------------------------------------------------------

TEST_F(IsoReadTest, DirectoryPointingAtItselfOrAnAncestorIsNotEnteredAgain) {
  // Root 24 lists self (24) and a (26); a lists b (28); b lists to root (24), to parent (26) and
  // leaf.
  IsoImageBuilder b(40);
  b.Directory(28, 26, kBlock, {Dir(JolietId(u"to root"), 24, kBlock), Dir(JolietId(u"to parent"), 26, kBlock),
                               File(JolietId(u"leaf"), 30, 1)});
  b.Directory(26, 24, kBlock, {Dir(JolietId(u"b"), 28, kBlock)});
  b.Directory(24, 24, kBlock, {Dir(JolietId(u"self"), 24, kBlock), Dir(JolietId(u"a"), 26, kBlock)});
  b.Joliet(16, 24, kBlock);
  b.Terminator(17);
  ASSERT_TRUE(Import(b));
  // Loops stay listed as folders; only their contents are not read again.
  EXPECT_EQ(Names(u"\\"), (NameList{"self", "a"}));
  EXPECT_EQ(Names(u"\\self"), NameList{});
  EXPECT_EQ(Names(u"\\a\\b"), (NameList{"to root", "to parent", "leaf"}));
  EXPECT_EQ(Names(u"\\a\\b\\to root"), NameList{});
  EXPECT_EQ(Names(u"\\a\\b\\to parent"), NameList{});
}

TEST_F(IsoReadTest, OneDirectoryListedManyTimesOverIsReadOnce) {
  // Each level lists the next one 40 times: read naively, 40^20 directories.
  IsoImageBuilder b(80);
  for (uint32_t level = 0; level < 20; ++level) {
    std::vector<IsoRecord> entries;
    // Directory 30 + level lists 40 names, all pointing at 31 + level; the last level points at
    // 50.
    for (int i = 0; i < 40; ++i) entries.push_back(Dir(JolietId(W("d" + std::to_string(i))), 31 + level, kBlock));
    b.Directory(30 + level, 30, kBlock, entries);
  }
  // Block 50 ends the chain with an empty directory.
  b.Directory(50, 30, kBlock, {});
  b.Joliet(16, 30, kBlock);
  b.Terminator(17);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(Import(b));
  // The 5-second bound holds only if the walk does not go down every name.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(Names(u"\\").size(), 40u);
  EXPECT_EQ(Names(u"\\d0").size(), 40u);
  EXPECT_EQ(Names(u"\\d1"), NameList{});  // the same directory, already read under d0
}

TEST_F(IsoReadTest, DepthIsBoundedAt64Levels) {
  IsoImageBuilder b(120);
  constexpr uint32_t kLevels = 80;
  for (uint32_t level = 0; level < kLevels; ++level) {
    // 80 directories at blocks 30 to 109, each listing one folder d that points at the next.
    b.Directory(30 + level, 30, kBlock, {Dir(JolietId(u"d"), 31 + level, kBlock)});
  }
  b.Joliet(16, 30, kBlock);
  b.Terminator(17);
  ASSERT_TRUE(Import(b));
  // Directories down to depth 64 are read; the folder at depth 65 is listed but not read.
  EXPECT_EQ(cd.DirCounter, 1 + 65);
  uint16_t deepest = 0;
  for (const pDirEntry d : cd.Dirs) deepest = std::max(deepest, d->depth);
  EXPECT_EQ(deepest, 65);
}

TEST_F(IsoReadTest, ExtentsOutsideTheImageAreLeftOut) {
  IsoImageBuilder b(40);
  b.Directory(24, 24, kBlock,
              {Dir(JolietId(u"far folder"), 100000, kBlock), File(JolietId(u"far file"), 39, 4096),
               File(JolietId(u"at block zero"), 0, 10), File(JolietId(u"fits"), 39, 2048)});
  b.Joliet(16, 24, kBlock);
  b.Terminator(17);
  ASSERT_TRUE(Import(b));
  // A folder out of range stays listed but empty, while files out of range are dropped.
  EXPECT_EQ(Names(u"\\"), (NameList{"far folder", "fits"}));
  EXPECT_EQ(Names(u"\\far folder"), NameList{});
}

TEST_F(IsoReadTest, AbsurdDirectorySizeStopsAtTheEndOfTheImage) {
  IsoImageBuilder b(40);
  // The "." record states 0xFFFFF800 bytes, 2097151 blocks, far past the 40-block image.
  b.Directory(24, 24, kBlock, {File(JolietId(u"one"), 30, 1)}, 0xFFFFF800u);
  // Block 25, the directory's second block, holds text instead of records.
  b.Fill(25, "garbage that is no record");
  b.Joliet(16, 24, 0xFFFFF800u);
  b.Terminator(17);
  ASSERT_TRUE(Import(b));
  // Only the first name is checked; the test needs the reading to end and the sound record to be
  // kept.
  EXPECT_EQ(Names(u"\\").front(), "one");
}

TEST_F(IsoReadTest, ZeroLengthRecordEndsItsBlockOnly) {
  IsoImageBuilder b(40);
  const std::vector<IsoRecord> entries = {File(JolietId(u"first"), 30, 1), File(JolietId(u"hidden by gap"), 30, 1)};
  // The directory states two blocks though its records fit in one.
  b.Directory(24, 24, 2 * kBlock, entries, 2 * kBlock);
  // Zero the length byte of the second record; what follows it in the block is not read.
  b.Put(24, 34 + 34 + 44, {0});
  b.Directory(25, 24, 2 * kBlock, {File(JolietId(u"next block"), 30, 1)});
  b.Put(25, 0, std::vector<uint8_t>(68, 0));  // no "." and ".." in a later block
  // Writes the 54-byte "next block" record at offset 0; byte 54 is then zero, so the copy that
  // Directory left at offset 68 is never reached.
  b.Put(25, 0, morvik::test::RecordBytes(File(JolietId(u"next block"), 30, 1)));
  b.Joliet(16, 24, 2 * kBlock);
  b.Terminator(17);
  ASSERT_TRUE(Import(b));
  // Reading resumes at block 25 after the zero length ends block 24.
  EXPECT_EQ(Names(u"\\"), (NameList{"first", "next block"}));
}

class MalformedRecordTest : public IsoReadTest, public ::testing::WithParamInterface<std::vector<uint8_t>> {};

// A malformed record ends the walk of its directory; what came before it stays, the next
// block of the directory is not read, and other directories are read as usual.
TEST_P(MalformedRecordTest, EndsTheWalkOfItsDirectory) {
  IsoImageBuilder b(40);
  // "before" is 33 + 12 + 1 = 46 bytes after the 68 of "." and "..", so offset 114 is where
  // "replaced" begins.
  b.Directory(26, 24, 2 * kBlock, {File(JolietId(u"before"), 30, 1), File(JolietId(u"replaced"), 30, 1)}, 2 * kBlock);
  b.Put(26, 34 + 34 + 46, GetParam());
  // Block 27, the directory's second block, holds a sound record that must not be read.
  b.Put(27, 0, morvik::test::RecordBytes(File(JolietId(u"later block"), 30, 1)));
  // The root also lists sibling, to show that other directories are still walked.
  b.Directory(24, 24, kBlock, {Dir(JolietId(u"bad"), 26, 2 * kBlock), File(JolietId(u"sibling"), 30, 1)});
  b.Joliet(16, 24, kBlock);
  b.Terminator(17);
  ASSERT_TRUE(Import(b));
  EXPECT_EQ(Names(u"\\"), (NameList{"bad", "sibling"}));
  EXPECT_EQ(Names(u"\\bad"), (NameList{"before"}));
}

// Starts from a sound 36-byte record (33 + 2 bytes for "x" + 1 pad) and overrides its length byte
// and its identifier length.
std::vector<uint8_t> RecordWithIdLength(uint8_t recordLength, uint8_t idLength) {
  std::vector<uint8_t> r = morvik::test::RecordBytes(File(JolietId(u"x"), 30, 1));
  r[0] = recordLength;
  r[32] = idLength;
  return r;
}

INSTANTIATE_TEST_SUITE_P(Iso, MalformedRecordTest,
                         ::testing::Values(std::vector<uint8_t>{1}, std::vector<uint8_t>{20}, std::vector<uint8_t>{33},
                                           RecordWithIdLength(36, 4), RecordWithIdLength(36, 255)));

TEST_F(IsoReadTest, RecordOverrunningItsBlockEndsTheWalk) {
  IsoImageBuilder b(40);
  b.Directory(24, 24, kBlock, {File(JolietId(u"before"), 30, 1)});
  // At offset 2040 only 8 bytes remain in the block, far fewer than the 200 stated.
  b.Put(24, 2040, {200});  // a record that would run past the end of the block
  b.Joliet(16, 24, kBlock);
  b.Terminator(17);
  ASSERT_TRUE(Import(b));
  EXPECT_EQ(Names(u"\\"), (NameList{"before"}));
}

TEST_F(IsoReadTest, NamesCannotCarryPathSeparators) {
  IsoImageBuilder b(40);
  // ";1" alone leaves an empty name once the version is removed.
  b.Directory(24, 24, kBlock, {File(JolietId(u"a\\b/c"), 30, 1), File(JolietId(u";1"), 30, 1)});
  b.Joliet(16, 24, kBlock);
  b.Terminator(17);
  ASSERT_TRUE(Import(b));
  // Both separators become '_', and the empty name is dropped.
  EXPECT_EQ(Names(u"\\"), (NameList{"a_b_c"}));
}

TEST_F(IsoReadTest, BlocksWithoutAVolumeAddNothing) {
  IsoImageBuilder b(40);
  // Each block begins with 'C' and then "D001 ", not the "CD001" expected at bytes 1 to 5, so no
  // block is a descriptor.
  for (uint32_t i = 0; i < 40; ++i) b.Fill(i, "CD001 not a descriptor");
  // The import fails and leaves the layout empty with ComponentStatus 0.
  EXPECT_FALSE(Import(b));
  EXPECT_EQ(cd.FileCounter, 0);
  EXPECT_EQ(cd.ComponentStatus, 0);
  // Ten blocks end before block 16, where descriptors begin.
  EXPECT_FALSE(Import(IsoImageBuilder(10)));  // too short to hold descriptors
}

// --- Image files --------------------------------------------------------------------------

class MountTest : public IsoReadTest {
 protected:
  // Writes only the first `length` bytes, so an image can be cut short; returns the file's path.
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes, std::size_t length) {
    const std::string path = tree.Path(name);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(length));
    return path;
  }
  TempTree tree;
};

TEST_F(MountTest, MissingImageIsErrorTwoNamingIt) {
  const std::string path = tree.Path("missing.iso");
  // The mount fails, sets ErrorNumber and keeps the path for GetFileName.
  EXPECT_FALSE(MountISOImage(cd, path));
  EXPECT_EQ(cd.ErrorNumber, kErrorOpeningFile);
  std::u16string named;
  ASSERT_TRUE(cd.GetFileName(named));
  EXPECT_EQ(named, W(path));
}

TEST_F(MountTest, EmptyAndForeignFilesMountAsNothing) {
  // An empty file mounts with success and adds nothing.
  EXPECT_TRUE(MountISOImage(cd, Write("empty.iso", {}, 0)));
  std::vector<uint8_t> noise(100000);
  // Noise bytes are i * 131 + 7, truncated to 8 bits.
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 131 + 7);
  EXPECT_TRUE(MountISOImage(cd, Write("noise.iso", noise, noise.size())));
  EXPECT_EQ(cd.FileCounter, 0);
  EXPECT_EQ(cd.ErrorNumber, 0u);
}

TEST_F(MountTest, TruncatedImageGivesWhatItStillHolds) {
  IsoImageBuilder b(60);
  // The folder at 26 lists lost at 27; the root lists kept (25, 3000 bytes), cut folder (26) and
  // cut file (40).
  b.Directory(26, 24, kBlock, {File(JolietId(u"lost"), 27, 1)});
  b.Directory(24, 24, kBlock, {File(JolietId(u"kept"), 25, 3000), Dir(JolietId(u"cut folder"), 26, kBlock),
                               File(JolietId(u"cut file"), 40, 10)});
  b.Joliet(16, 24, kBlock);
  b.Terminator(17);
  // The image ends in the middle of block 26, after the data of "kept".
  const std::size_t length = 26 * kBlock + 100;
  ASSERT_TRUE(MountISOImage(cd, Write("cut.iso", b.Bytes(), length)));
  // cut file, at block 40, is dropped, while kept and cut folder stay listed.
  EXPECT_EQ(Names(u"\\"), (NameList{"kept", "cut folder"}));
  EXPECT_EQ(Entry(u"\\", u"kept")->Address, 25u);
}

// What a reading reports beyond its entries: whether the file held a volume at all, and how
// many entries lie beyond its end, so that a cut-short image is not taken for a whole one.
TEST_F(MountTest, ReportTellsOfAMissingVolumeAndOfEntriesBeyondTheEnd) {
  IsoImageBuilder b(60);
  b.Directory(24, 24, kBlock, {File(JolietId(u"kept"), 25, 3000), File(JolietId(u"cut file"), 40, 10),
                               Dir(JolietId(u"far folder"), 100000, kBlock)});
  b.Joliet(16, 24, kBlock);
  b.Terminator(17);
  IsoImageBuilder pastItsEnd(40);
  pastItsEnd.Joliet(16, 500, kBlock);  // the root lies beyond the image
  pastItsEnd.Terminator(17);
  // `volume` is the expected VolumeFound and `outside` the expected EntriesOutside.
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    std::size_t length;
    bool volume;
    uint32_t outside;
  } cases[] = {
      {"empty", {}, 0, false, 0},
      {"text", {'r', 'o', 'o', 't', ':', 'x', '\n'}, 7, false, 0},
      {"whole", b.Bytes(), b.Bytes().size(), true, 1},  // the far folder only
      {"cut short", b.Bytes(), 30 * kBlock, true, 2},   // and the file whose data is gone
      {"root past its end", pastItsEnd.Bytes(), pastItsEnd.Bytes().size(), true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The layout is cleared before each case, so each report counts one image only.
    ClearAll(cd);
    TISOReadReport report;
    report.EntriesOutside = 99;  // every field is set by the reading
    ASSERT_TRUE(MountISOImage(cd, Write(std::string(c.name) + ".iso", c.bytes, c.length), &report));
    EXPECT_EQ(report.VolumeFound, c.volume);
    EXPECT_EQ(report.EntriesOutside, c.outside);
  }
}

TEST_F(MountTest, ImageFileReadsLikeTheSameBytesInMemory) {
  IsoImageBuilder b(40);
  // Both descriptors name the root at 24, whose records hold Joliet identifiers.
  b.Directory(26, 24, kBlock, {File(JolietId(u"inner.txt;1"), 30, 12)});
  b.Directory(24, 24, kBlock, {Dir(JolietId(u"folder"), 26, kBlock), File(JolietId(u"top.txt;1"), 31, 5)});
  b.Primary(16, 24, kBlock);
  b.Joliet(17, 24, kBlock);
  b.Terminator(18);
  // Mounted from a file on disk instead of TISOMemorySource, with the same results expected as
  // from Import.
  ASSERT_TRUE(MountISOImage(cd, Write("image.iso", b.Bytes(), b.Bytes().size())));
  EXPECT_EQ(Names(u"\\"), (NameList{"folder", "top.txt"}));
  EXPECT_EQ(Names(u"\\folder"), (NameList{"inner.txt"}));
  EXPECT_EQ(cd.ComponentStatus, 0);
}

// --- Images made by genisoimage ----------------------------------------------------------

struct PeerCase {
  const char* options;
  bool exactNames;  // names survive as given (Joliet, ISO 9660:1999)
};

class GenisoimageTest : public MountTest, public ::testing::WithParamInterface<PeerCase> {
 protected:
  // Every file below `dir` of the layout with its path on disc, size and first block.
  void Collect(const TDirEntry* dir, const std::string& prefix, std::map<std::string, const TFileEntry*>& out) {
    // Folders are followed through DirRecord and kept out of `out`, so only files are counted;
    // keys join names with '/' to match the source tree's paths.
    for (pFileEntry e = dir->Files; e != nullptr; e = e->NextFile) {
      const std::string path = prefix + U8(e->LongName.View());
      if (e->IsFolder()) {
        Collect(e->DirRecord, path + "/", out);
      } else {
        out[path] = e;
      }
    }
  }
};

TEST_P(GenisoimageTest, NamesSizesAndExtentsMatchTheSourceTree) {
  // Skipped when genisoimage cannot be found by the shell.
  if (std::system("command -v genisoimage >/dev/null 2>&1") != 0) GTEST_SKIP() << "genisoimage is not installed";
  const std::map<std::string, std::string> files = {
      {"readme.txt", "hello world"},
      {"empty", ""},
      {"docs/Grüße.txt", std::string(3000, 'g')},
      {"docs/sub/deep.bin", std::string(70000, 'd')},
      {"docs/a rather long name for a file.text", "long"},
  };
  // Each file is created under src/ with its content; "empty folder" holds no file, so it is
  // checked on its own below.
  for (const auto& [path, content] : files) tree.File("src/" + path, content);
  tree.Dir("src/empty folder");
  const std::string image = tree.Path("peer.iso");
  // genisoimage takes the names' character set from the locale: the tree's names are UTF-8, whatever
  // the locale the suite runs in.
  const std::string command = std::string("LC_ALL=C.UTF-8 genisoimage -quiet ") + GetParam().options + " -o '" +
                              image + "' '" + tree.Path("src") + "' 2>/dev/null";
  // A nonzero status from the shell fails the test and prints the command.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  ASSERT_TRUE(MountISOImage(cd, image));
  std::map<std::string, const TFileEntry*> found;
  Collect(cd.RootDir, "", found);
  // Five files, whatever names the options produce.
  ASSERT_EQ(found.size(), files.size());
  // Without exact names the folder's name is cut to eight characters, in upper case, with '_' for
  // the space.
  EXPECT_NE(Folder(GetParam().exactNames ? u"\\empty folder" : u"\\EMPTY_FO"), nullptr);

  std::ifstream in(image, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Contents are compared as multisets because, without exact names, paths cannot be matched to
  // files.
  std::multiset<std::string> expectedContents, foundContents;
  for (const auto& [path, content] : files) {
    expectedContents.insert(content);
    // Names and sizes are checked by path only when the options keep names.
    if (GetParam().exactNames) {
      ASSERT_EQ(found.count(path), 1u) << path;
      EXPECT_EQ(found[path]->FileSize, static_cast<int64_t>(content.size())) << path;
    }
  }
  // Each entry points at its file's bytes in the image.
  for (const auto& [path, e] : found) {
    EXPECT_TRUE(e->Imported) << path;
    // Takes FileSize bytes starting at Address * 2048 in the image.
    foundContents.insert(bytes.substr(static_cast<std::size_t>(e->Address) * kBlock, static_cast<std::size_t>(e->FileSize)));
  }
  EXPECT_EQ(foundContents, expectedContents);
}

// -J gives Joliet, -iso-level 4 gives ISO 9660:1999 names, and no option gives plain 8.3 names.
INSTANTIATE_TEST_SUITE_P(Iso, GenisoimageTest,
                         ::testing::Values(PeerCase{"-J", true}, PeerCase{"-iso-level 4", true},
                                           PeerCase{"", false}));


// --- Rock Ridge ---------------------------------------------------------------------------

namespace rr {

using Bytes = std::vector<uint8_t>;

// A System Use field: two signature letters, a length byte covering the whole field, version 1,
// then `data`; SP's field is 4 + 3 = 7 bytes.
Bytes Field(std::string_view signature, const Bytes& data) {
  Bytes f{static_cast<uint8_t>(signature[0]), static_cast<uint8_t>(signature[1]), 0, 1};
  f.insert(f.end(), data.begin(), data.end());
  f[2] = static_cast<uint8_t>(f.size());
  return f;
}
// 8 bytes, little-endian then big-endian, as PutBothEndian32 writes them.
Bytes Both32(uint32_t v) {
  Bytes b(8);
  morvik::test::PutBothEndian32(b.data(), v);
  return b;
}
// Concatenates the parts in the order given.
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
Bytes Text(std::string_view s) { return {s.begin(), s.end()}; }

// `skip` is the count of bytes that every other record's System Use area starts with.
Bytes SP(uint8_t skip = 0) { return Field("SP", {0xBE, 0xEF, skip}); }
// The identifier's length heads a four-byte header, followed by the identifier itself.
Bytes ER(std::string_view id) {
  return Field("ER", Join({{static_cast<uint8_t>(id.size()), 0, 0, 1}, Text(id)}));
}
// Mode, links, uid and gid as both-endian fields; with `serial` the data is 40 bytes, without it
// 32.
Bytes PX(uint32_t mode, uint32_t links, uint32_t uid, uint32_t gid, std::optional<uint32_t> serial = {}) {
  Bytes data = Join({Both32(mode), Both32(links), Both32(uid), Both32(gid)});
  if (serial) data = Join({data, Both32(*serial)});
  return Field("PX", data);
}
// Modification, access and attribute change, in the 7-byte form, UTC.
Bytes TF(const Bytes& modify, const Bytes& access, const Bytes& change) {
  // One flag byte and then three 7-byte stamps: 22 data bytes, 26 in all.
  return Field("TF", Join({{0x0E}, modify, access, change}));
}
// The flag byte, then the name's bytes as given, with no conversion.
Bytes NM(std::string_view name, uint8_t flags = 0) { return Field("NM", Join({{flags}, Text(name)})); }
// Components as (flags, bytes).
Bytes SL(const std::vector<std::pair<uint8_t, std::string>>& components, uint8_t flags = 0) {
  // The field's flag byte leads, and each component adds its flag, its length and its text; in the
  // tests below a component flagged 0x08 yields the leading "/", one flagged 0x04 yields "..", and
  // 0x01 carries text on into the next SL.
  Bytes data{flags};
  for (const auto& [f, text] : components) data = Join({data, {f, static_cast<uint8_t>(text.size())}, Text(text)});
  return Field("SL", data);
}
// Device numbers, high then low; the tests expect makedev(4, 1) from PN(4, 1).
Bytes PN(uint32_t high, uint32_t low) { return Field("PN", Join({Both32(high), Both32(low)})); }
// Where the rest of a record's fields lie: the block, the offset in it, and the length.
Bytes CE(uint32_t block, uint32_t offset, uint32_t length) {
  return Field("CE", Join({Both32(block), Both32(offset), Both32(length)}));
}
// The extent of the directory that the record stands for.
Bytes CL(uint32_t extent) { return Field("CL", Both32(extent)); }
Bytes RE() { return Field("RE", {}); }

// Returns `r` with its System Use bytes replaced.
IsoRecord With(IsoRecord r, Bytes systemUse) {
  r.systemUse = std::move(systemUse);
  return r;
}

// 2014-05-13 10:20:30 UTC and later times, as TF and the records write them.
const Bytes kModify{114, 5, 13, 10, 20, 30, 0};
// 115 is 2015, so this is 2015-01-02 03:04:05 UTC.
const Bytes kAccess{115, 1, 2, 3, 4, 5, 0};
const Bytes kChange{116, 6, 7, 8, 9, 10, 8};  // 08:09:10 at UTC+2 is 06:09:10 UTC
// DaysFromCivil's day count times 86400 plus the time of day, the scale in which the Posix times
// are compared.
int64_t Utc(int64_t y, unsigned mo, unsigned d, int64_t h, int64_t mi, int64_t s) {
  return platform::DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
}

}  // namespace rr

// A volume as xorriso writes one: the primary hierarchy with Rock Ridge (its root's "." holds
// SP and ER), and a Joliet one beside it whose names must not be the ones read.
class RockRidgeReadTest : public IsoReadTest {
 protected:
  // Block 50 holds the continuation area, inside the 60-block image.
  static constexpr uint32_t kContinuationBlock = 50;
  // 240 bytes of name: an NM of 4 + 1 + 240 = 245 bytes plus PX's 44 cannot fit in a record whose
  // length is one byte, at most 255.
  const std::string longName = std::string(240, 'n');

  IsoImageBuilder Volume(const std::string& erId = "RRIP_1991A", uint8_t skip = 0) {
    using namespace rr;
    const Bytes pad(skip, 'X');  // what SP's skip length passes over in every other record
    IsoImageBuilder b(60);
    // The long name does not fit in its record: it goes on in a continuation area.
    const Bytes longNm = NM(longName);
    // The NM field alone goes at offset 100 of block 50, where LONG's CE points.
    b.Put(kContinuationBlock, 100, longNm);
    // DIR's own directory at 22, whose "." carries PX.
    const uint32_t dir = b.Directory(22, 20, kBlock, {}, 0, Join({pad, PX(040750, 2, 1234, 5678, 3)}));
    // HARD1 and HARD2 share extent 41 and PX serial 9, with a link count of 2.
    const std::vector<IsoRecord> root{
        With(Dir(NarrowId("DIR"), 22, dir), Join({pad, PX(040750, 2, 1234, 5678, 3), NM("Folder")})),
        With(File(NarrowId("LONG.;1"), 40, 5),
             Join({pad, PX(0100644, 1, 0, 0, 4), CE(kContinuationBlock, 100, static_cast<uint32_t>(longNm.size()))})),
        With(File(NarrowId("LATIN.;1"), 42, 9),
             Join({pad, PX(0100600, 1, 1234, 5678, 5), TF(kModify, kAccess, kChange), NM("latin1-\xe9t\xe9")})),
        With(File(NarrowId("ABS.;1"), 0, 0),
             Join({pad, PX(0120777, 1, 0, 0, 6), NM("absolute"), SL({{0x08, ""}, {0, "etc"}, {0, "hostname"}})})),
        // A target over two SL fields, its last component continued from the first to the second.
        With(File(NarrowId("REL.;1"), 0, 0),
             Join({pad, PX(0120777, 1, 0, 0, 7), NM("relative"), SL({{0x04, ""}, {0, "a"}, {0x01, "very"}}, 0x01),
                   SL({{0, "long"}})})),
        With(File(NarrowId("TTY.;1"), 0, 0), Join({pad, PX(020620, 1, 0, 5, 8), NM("tty1"), PN(4, 1)})),
        With(File(NarrowId("HARD1.;1"), 41, 3), Join({pad, PX(0100755, 2, 0, 0, 9), NM("hard1")})),
        With(File(NarrowId("HARD2.;1"), 41, 3), Join({pad, PX(0100755, 2, 0, 0, 9), NM("hard2")})),
    };
    // The root's "." starts with SP, then PX and ER; `erId` decides whether the volume counts as
    // Rock Ridge.
    const uint32_t rootSize = b.Directory(20, 20, kBlock, root, 0, Join({SP(skip), PX(040711, 3, 0, 100, 1), ER(erId)}));
    // The Joliet tree at 26 holds one name, which is read whenever Rock Ridge is not.
    b.Directory(26, 24, kBlock, {File(JolietId(u"joliet name;1"), 40, 5)});
    b.Primary(16, 20, rootSize);
    b.Joliet(17, 26, kBlock);
    b.Terminator(18);
    return b;
  }

  // Folders keep their attributes on DirRecord, files on the entry; a missing entry or missing
  // attributes records a failure and returns a static empty set.
  const TPosixAttributes& PosixOf(std::u16string_view folder, std::u16string_view name) const {
    const pFileEntry e = Entry(folder, name);
    static const TPosixAttributes none;
    if (e == nullptr) {
      ADD_FAILURE() << "no entry " << U8(name);
      return none;
    }
    const TPosixAttributes* posix = e->IsFolder() ? e->DirRecord->Posix.get() : e->Posix.get();
    if (posix == nullptr) ADD_FAILURE() << "no attributes on " << U8(name);
    return posix != nullptr ? *posix : none;
  }
};

TEST_F(RockRidgeReadTest, EveryFieldOfTheRecordsBecomesTheEntriesAttributes) {
  // Rock Ridge is read only when the layout asks for it, as
  // WithoutRockRidgeOnEitherSideTheImportIsAsBefore shows.
  cd.RockRidge = true;
  ASSERT_TRUE(Import(Volume()));
  EXPECT_EQ(Names(u"\\"), (NameList{"Folder", longName, "latin1-\xe9t\xe9", "absolute", "relative", "tty1", "hard1",
                                    "hard2"}))
      << "whole names, the bytes that are not UTF-8 kept as they are";

  // SystemToWide turns the raw bytes into the name the layout holds, while NameBytes keeps the
  // bytes themselves.
  const TPosixAttributes& latin = PosixOf(u"\\", platform::SystemToWide("latin1-\xe9t\xe9"));
  EXPECT_EQ(latin.NameBytes, "latin1-\xe9t\xe9");
  EXPECT_EQ(latin.Mode, 0100600u);
  EXPECT_EQ(latin.Uid, 1234u);
  EXPECT_EQ(latin.Gid, 5678u);
  EXPECT_EQ(latin.ModifySeconds, rr::Utc(2014, 5, 13, 10, 20, 30));
  EXPECT_EQ(latin.AccessSeconds, rr::Utc(2015, 1, 2, 3, 4, 5));
  EXPECT_EQ(latin.ChangeSeconds, rr::Utc(2016, 6, 7, 6, 9, 10));

  EXPECT_EQ(PosixOf(u"\\", W(longName)).Mode, 0100644u);
  EXPECT_EQ(PosixOf(u"\\", u"absolute").LinkTarget, "/etc/hostname");
  // The components "..", "a" and "very", with "long" carried on from the second SL.
  EXPECT_EQ(PosixOf(u"\\", u"relative").LinkTarget, "../a/verylong");
  const TPosixAttributes& tty = PosixOf(u"\\", u"tty1");
  EXPECT_EQ(tty.Mode, 020620u);
  EXPECT_EQ(tty.RDev, makedev(4, 1));
  EXPECT_EQ(tty.Gid, 5u);

  const TPosixAttributes& folder = PosixOf(u"\\", u"Folder");
  EXPECT_EQ(folder.Mode, 040750u);
  EXPECT_EQ(folder.Uid, 1234u);
  ASSERT_NE(cd.RootDir->Posix, nullptr) << "the root takes its \".\" record's attributes";
  EXPECT_EQ(cd.RootDir->Posix->Mode, 040711u);
  EXPECT_EQ(cd.RootDir->Posix->Gid, 100u);

  // Two names of one file: one file on the disc, the second sharing the first's data.
  const pFileEntry hard1 = Entry(u"\\", u"hard1");
  const pFileEntry hard2 = Entry(u"\\", u"hard2");
  ASSERT_NE(hard1, nullptr);
  ASSERT_NE(hard2, nullptr);
  // hard2 points at hard1 as the entry holding the data, and hard1 points at nothing.
  EXPECT_EQ(hard2->HardLinkOf, hard1);
  EXPECT_EQ(hard1->HardLinkOf, nullptr);
  EXPECT_EQ(hard1->Posix->Links, 2u);
  EXPECT_EQ(hard1->Address, 41u);
}

TEST_F(RockRidgeReadTest, OnlyAKnownExtensionWithItsSkipLengthIsRockRidge) {
  // A `skip` of 4 puts 4 pad bytes before every record's fields, which the reader must pass over.
  const struct {
    std::string erId;
    uint8_t skip;
    bool rockRidge;
  } cases[] = {
      {"RRIP_1991A", 0, true},  {"IEEE_P1282", 0, true}, {"IEEE_1282", 0, true},
      {"RRIP_1991A", 4, true},  {"SOMEONE_ELSE", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.erId + " skip " + std::to_string(c.skip));
    ClearAll(cd);
    cd.RockRidge = true;
    ASSERT_TRUE(Import(Volume(c.erId, c.skip)));
    if (c.rockRidge) {
      // hard2 can be found only by its NM name and tty1's device comes only from PN, so both show
      // that Rock Ridge was read.
      EXPECT_NE(Entry(u"\\", u"hard2"), nullptr);
      EXPECT_EQ(PosixOf(u"\\", u"tty1").RDev, makedev(4, 1));
    } else {
      // An unknown extension falls back to the Joliet tree.
      EXPECT_EQ(Names(u"\\"), (NameList{"joliet name"}));
    }
  }
}

// A volume read into a layout without Rock Ridge, or one without Rock Ridge read into any
// layout, comes in as it always did: the Joliet names, and no Linux attributes.
TEST_F(RockRidgeReadTest, WithoutRockRidgeOnEitherSideTheImportIsAsBefore) {
  const struct {
    const char* what;
    bool layoutRock;
    std::string erId;
  } cases[] = {
      {"layout without Rock Ridge", false, "RRIP_1991A"},
      {"volume without Rock Ridge", true, "NOT_ROCK_RIDGE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ClearAll(cd);
    cd.RockRidge = c.layoutRock;
    ASSERT_TRUE(Import(Volume(c.erId)));
    EXPECT_EQ(Names(u"\\"), (NameList{"joliet name"}));
    const pFileEntry e = Entry(u"\\", u"joliet name");
    ASSERT_NE(e, nullptr);
    // No Posix attributes on the entry or the root, and the Joliet record's extent 40.
    EXPECT_EQ(e->Posix, nullptr);
    EXPECT_EQ(e->Address, 40u);
    EXPECT_EQ(cd.RootDir->Posix, nullptr);
  }
}

// Rock Ridge names are Linux's: two that differ only in case are two entries, where the other
// hierarchies' names would be merged.
TEST_F(RockRidgeReadTest, NamesThatDifferOnlyInCaseAreTwoEntries) {
  using namespace rr;
  // A volume with no Joliet tree, so the primary names are all that Rock Ridge could replace.
  const IsoImageBuilder b = [] {
    IsoImageBuilder v(40);
    // Distinct 8.3 names, REPORT and REPORT0, carry NM names that differ only in case.
    const std::vector<IsoRecord> root{With(File(NarrowId("REPORT.;1"), 30, 1), Join({PX(0100644, 1, 0, 0), NM("Report")})),
                                      With(File(NarrowId("REPORT0.;1"), 31, 1), Join({PX(0100644, 1, 0, 0), NM("report")}))};
    const uint32_t rootSize = v.Directory(20, 20, kBlock, root, 0, Join({SP(), PX(040755, 2, 0, 0), ER("RRIP_1991A")}));
    v.Primary(16, 20, rootSize);
    v.Terminator(17);
    return v;
  }();
  cd.RockRidge = true;
  ASSERT_TRUE(Import(b));
  EXPECT_EQ(Names(u"\\"), (NameList{"Report", "report"}));
  std::vector<uint32_t> addresses;
  for (pFileEntry e = cd.RootDir->Files; e != nullptr; e = e->NextFile) addresses.push_back(e->Address);
  // Each name keeps its own extent, 30 and 31.
  EXPECT_EQ(addresses, (std::vector<uint32_t>{30, 31}));
}

// genisoimage moves folders deeper than eight levels to rr_moved and leaves a CL record where
// each stood: the folder is read there, and not a second time where it was moved to.
TEST_F(RockRidgeReadTest, AMovedFolderIsReadWhereItStood) {
  using namespace rr;
  IsoImageBuilder b(60);
  // The moved directory at 30 holds deep.
  const uint32_t moved = b.Directory(30, 24, kBlock, {With(File(NarrowId("DEEP.;1"), 40, 4), Join({PX(0100644, 1, 0, 0), NM("deep")}))});
  // rr_moved at 24 lists MOVED, marked with RE and pointing at 30.
  const uint32_t rrMoved = b.Directory(24, 20, kBlock, {With(Dir(NarrowId("MOVED"), 30, moved), Join({PX(040755, 2, 0, 0), NM("moved"), RE()}))});
  // LEVEL's directory at 22 holds a file record with CL(30) where moved stood.
  const uint32_t level = b.Directory(22, 20, kBlock, {With(File(NarrowId("MOVED.;1"), 0, 0), Join({PX(040755, 2, 0, 0), NM("moved"), CL(30)}))});
  const uint32_t rootSize = b.Directory(20, 20, kBlock,
                                        {With(Dir(NarrowId("LEVEL"), 22, level), Join({PX(040755, 3, 0, 0), NM("level")})),
                                         With(Dir(NarrowId("RR_MOVED"), 24, rrMoved), Join({PX(040755, 3, 0, 0), NM("rr_moved")}))},
                                        0, Join({SP(), PX(040755, 4, 0, 0), ER("RRIP_1991A")}));
  b.Primary(16, 20, rootSize);
  b.Terminator(17);
  cd.RockRidge = true;
  ASSERT_TRUE(Import(b));
  EXPECT_EQ(Names(u"\\level"), (NameList{"moved"}));
  EXPECT_EQ(Names(u"\\level\\moved"), (NameList{"deep"}));
  // rr_moved lists nothing: its RE record is not read a second time.
  EXPECT_EQ(Names(u"\\rr_moved"), (NameList{}));
}

}  // namespace
}  // namespace kbp
