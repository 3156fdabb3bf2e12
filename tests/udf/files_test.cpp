// The UDF file structures: allocation, File Entries, File Identifier Descriptors and their
// resumable production.
#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/udf/UDFTestLayout.h"

namespace kbp {
namespace {

using udftest::LE16;
using udftest::LE32;
using udftest::LE64;
using udftest::TagIsSound;
using udftest::UDFLayout;

constexpr uint32_t kFirst = UDFLayout::kFirstFileStructureSector;

// What a reader sees in a File Entry.
struct FileEntryView {
  uint16_t tag;
  uint32_t location;
  uint8_t fileType;
  uint16_t links;
  uint64_t length;
  uint64_t blocksRecorded;
  uint64_t uniqueId;
  uint32_t allocationLength;
  std::vector<std::pair<uint32_t, uint32_t>> extents;  // (length, position) up to the first empty one
};

FileEntryView ReadFileEntry(const uint8_t* b) {
  FileEntryView v{LE16(b), LE32(b + 12), b[27], LE16(b + 48), LE64(b + 56), LE64(b + 64), LE64(b + 160),
                  LE32(b + 172), {}};
  for (uint32_t off = 176; off + 8 <= 176 + v.allocationLength && off + 8 <= kSectorSize; off += 8) {
    if (LE32(b + off) == 0 && !v.extents.empty()) break;
    v.extents.emplace_back(LE32(b + off), LE32(b + off + 4));
    if (LE32(b + off) == 0) break;
  }
  return v;
}

struct FidView {
  uint32_t start;  // byte offset in the directory's data
  uint16_t length;
  uint32_t tagLocation;
  uint8_t characteristics;
  uint8_t identifierLength;
  uint32_t icb;
  std::u16string name;
  bool sound;
};

std::u16string DecodeName(const uint8_t* p, uint8_t length) {
  std::u16string name;
  if (length == 0) return name;
  EXPECT_EQ(p[0], 16);
  for (int i = 1; i + 1 < length; i += 2) {
    name.push_back(static_cast<char16_t>((p[i] << 8) | p[i + 1]));
  }
  return name;
}

// The descriptors of a directory, read from the produced blocks the way a reader does:
// through the File Entry's extent.
std::vector<FidView> ReadDirectory(const std::vector<uint8_t>& produced, const TDirEntry& dir) {
  const uint8_t* fe = UDFLayout::Block(produced, dir.UDFDirInfo.DirICB_LSOffsetWRTSession);
  const FileEntryView entry = ReadFileEntry(fe);
  const uint32_t dataSector = entry.extents.at(0).second + 257;
  const uint8_t* data = UDFLayout::Block(produced, dataSector);
  std::vector<FidView> fids;
  for (uint32_t off = 0; off < entry.length;) {
    const uint8_t* f = data + off;
    const auto length = static_cast<uint16_t>((38 + f[19] + 3) & ~3);
    fids.push_back({off, length, LE32(f + 12), f[18], f[19], LE32(f + 24), DecodeName(f + 38, f[19]),
                    static_cast<bool>(TagIsSound(f))});
    off += length;
  }
  return fids;
}

TEST(UDFFiles, EmptyRootIsOneEntryAndOneBlockHoldingTheParentEntry) {
  UDFLayout layout;
  ASSERT_TRUE(layout.Prepare());
  const UDFBridgeInformation& info = layout.cd.UDFBridgeInfo;
  EXPECT_EQ(info.NumberOfBlocksRequiredForFileDirStructures, 2u);
  const std::vector<uint8_t> produced = layout.Produce({32});

  const FileEntryView root = ReadFileEntry(UDFLayout::Block(produced, kFirst));
  EXPECT_EQ(root.tag, 261);
  EXPECT_TRUE(TagIsSound(UDFLayout::Block(produced, kFirst)));
  EXPECT_EQ(root.location, kFirst - 257);
  EXPECT_EQ(root.fileType, 4);
  EXPECT_EQ(root.uniqueId, 0u);
  EXPECT_EQ(root.links, 1);
  EXPECT_EQ(root.length, 40u);
  EXPECT_EQ(root.blocksRecorded, 1u);
  ASSERT_EQ(root.extents.size(), 1u);
  EXPECT_EQ(root.extents[0], (std::pair<uint32_t, uint32_t>{40, kFirst + 1 - 257}));

  const std::vector<FidView> fids = ReadDirectory(produced, *layout.cd.RootDir);
  ASSERT_EQ(fids.size(), 1u);
  EXPECT_TRUE(fids[0].sound);
  EXPECT_EQ(fids[0].characteristics, 0x0A);
  EXPECT_EQ(fids[0].identifierLength, 0);
  EXPECT_EQ(fids[0].icb, kFirst - 257) << "the root's parent is the root";
  EXPECT_EQ(fids[0].tagLocation, kFirst + 1 - 257);
}

TEST(UDFFiles, FileEntryFixedFields) {
  UDFLayout layout;
  ASSERT_NE(layout.File(u"\\", u"a.txt", 3000), nullptr);
  ASSERT_TRUE(layout.Prepare());
  const std::vector<uint8_t> produced = layout.Produce({32});
  const uint8_t* fe = UDFLayout::Block(produced, kFirst + 2);
  std::array<uint8_t, 12> stamp{};
  StoreTimestamp(layout.cd.UDFBridgeInfo.UDFTimeStamp, stamp.data());

  EXPECT_EQ(LE16(fe + 10), 2032);
  EXPECT_EQ(LE16(fe + 20), 4) << "strategy";
  EXPECT_EQ(LE16(fe + 24), 1);
  EXPECT_EQ(fe[27], 5);
  EXPECT_EQ(LE16(fe + 34), 0) << "short allocation descriptors";
  EXPECT_EQ(LE32(fe + 36), 0xFFFFFFFFu);
  EXPECT_EQ(LE32(fe + 40), 0xFFFFFFFFu);
  EXPECT_EQ(LE32(fe + 44), 0x14A5u);
  EXPECT_EQ(LE16(fe + 48), 1);
  for (const std::size_t at : {72u, 84u, 96u}) EXPECT_EQ(std::memcmp(fe + at, stamp.data(), 12), 0) << at;
  EXPECT_EQ(LE32(fe + 108), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(fe + 129), 21), "*Zentrafolio TovraUDF");
  EXPECT_EQ(LE32(fe + 168), 0u);
  EXPECT_EQ(LE32(fe + 172), 1872u);
  EXPECT_EQ(LE32(fe + 176), 3000u);
  EXPECT_EQ(LE32(fe + 180), layout.cd.FirstDataSector - 257) << "the file's data";
}

// root: a.txt, sub/ (b.txt), c.txt
class SmallTree : public ::testing::Test {
 protected:
  void SetUp() override {
    a = layout.File(u"\\", u"a.txt", 10);
    sub = layout.Folder(u"\\", u"sub");
    b = layout.File(u"\\sub", u"b.txt", 5000);
    c = layout.File(u"\\", u"c.txt", 0);
    ASSERT_TRUE(a && sub && b && c);
  }
  UDFLayout layout;
  pFileEntry a = nullptr;
  pDirEntry sub = nullptr;
  pFileEntry b = nullptr;
  pFileEntry c = nullptr;
};

TEST_F(SmallTree, AllocationFollowsProductionOrder) {
  ASSERT_TRUE(layout.Prepare());
  const UDFBridgeInformation& info = layout.cd.UDFBridgeInfo;
  const TDirEntry& root = *layout.cd.RootDir;
  EXPECT_EQ(info.RootDirectoryICB_LSAWRTSession, kFirst);
  EXPECT_EQ(root.UDFDirInfo.DirICB_LSOffsetWRTSession, kFirst);
  EXPECT_EQ(root.UDFDirInfo.DirData_LSOffsetWRTSession, kFirst + 1);
  EXPECT_EQ(a->UDFFileInfo.FileICB_LSOffsetWRTSession, kFirst + 2);
  EXPECT_EQ(sub->UDFDirInfo.DirICB_LSOffsetWRTSession, kFirst + 3);
  EXPECT_EQ(sub->UDFDirInfo.DirData_LSOffsetWRTSession, kFirst + 4);
  EXPECT_EQ(b->UDFFileInfo.FileICB_LSOffsetWRTSession, kFirst + 5);
  EXPECT_EQ(c->UDFFileInfo.FileICB_LSOffsetWRTSession, kFirst + 6);
  EXPECT_EQ(info.NumberOfBlocksRequiredForFileDirStructures, 7u);
  EXPECT_EQ(info.NextAvailableLSOffsetWRTSession, kFirst + 7);
  EXPECT_EQ(info.NumberOfDirectories, 2u);
  EXPECT_EQ(info.NumberOfFiles, 3u);
  EXPECT_EQ(root.UDFDirInfo.FileLinkCount, 2);
  EXPECT_EQ(sub->UDFDirInfo.FileLinkCount, 1);
  EXPECT_EQ(root.UDFDirInfo.InformationLength, 40 + 52 + 48 + 52);
}

TEST_F(SmallTree, ProductionMatchesAllocationAndGivesUniqueIdsInOrder) {
  ASSERT_TRUE(layout.Prepare());
  const std::vector<uint8_t> produced = layout.Produce({32});
  const struct {
    uint32_t sector;
    uint8_t type;
    uint64_t uniqueId;
  } entries[] = {{kFirst, 4, 0}, {kFirst + 2, 5, 16}, {kFirst + 3, 4, 17}, {kFirst + 5, 5, 18}, {kFirst + 6, 5, 19}};
  for (const auto& e : entries) {
    const FileEntryView fe = ReadFileEntry(UDFLayout::Block(produced, e.sector));
    EXPECT_TRUE(TagIsSound(UDFLayout::Block(produced, e.sector))) << e.sector;
    EXPECT_EQ(fe.tag, 261) << e.sector;
    EXPECT_EQ(fe.location, e.sector - 257);
    EXPECT_EQ(fe.fileType, e.type) << e.sector;
    EXPECT_EQ(fe.uniqueId, e.uniqueId) << e.sector;
  }
  EXPECT_LT(19u, 16u + layout.cd.UDFBridgeInfo.NumberOfDirectories + layout.cd.UDFBridgeInfo.NumberOfFiles)
      << "the integrity descriptor's next unique id lies beyond every id given";

  const std::vector<FidView> rootFids = ReadDirectory(produced, *layout.cd.RootDir);
  ASSERT_EQ(rootFids.size(), 4u);
  const struct {
    uint8_t characteristics;
    std::u16string name;
    uint32_t icbSector;
  } expected[] = {{0x0A, u"", kFirst}, {0x00, u"a.txt", kFirst + 2}, {0x02, u"sub", kFirst + 3}, {0x00, u"c.txt", kFirst + 6}};
  for (std::size_t i = 0; i < rootFids.size(); ++i) {
    EXPECT_TRUE(rootFids[i].sound) << i;
    EXPECT_EQ(rootFids[i].characteristics, expected[i].characteristics) << i;
    EXPECT_EQ(rootFids[i].name, expected[i].name) << i;
    EXPECT_EQ(rootFids[i].icb, expected[i].icbSector - 257) << i;
  }
  const std::vector<FidView> subFids = ReadDirectory(produced, *sub);
  ASSERT_EQ(subFids.size(), 2u);
  EXPECT_EQ(subFids[0].icb, kFirst - 257) << "parent entry names the root";
  EXPECT_EQ(subFids[1].name, u"b.txt");
  EXPECT_EQ(subFids[1].tagLocation, kFirst + 4 - 257);

  const FileEntryView empty = ReadFileEntry(UDFLayout::Block(produced, kFirst + 6));
  EXPECT_EQ(empty.length, 0u);
  EXPECT_EQ(empty.blocksRecorded, 0u);
  EXPECT_EQ(empty.extents.at(0), (std::pair<uint32_t, uint32_t>{0, 0})) << "a file of 0 bytes";
  const FileEntryView fileB = ReadFileEntry(UDFLayout::Block(produced, kFirst + 5));
  EXPECT_EQ(fileB.extents.at(0), (std::pair<uint32_t, uint32_t>{5000, layout.cd.FirstDataSector + 1 - 257}));
}

// The logical blocks every File Entry among the produced structures claims for its data, by the
// entry's block: what a verifier walks to find a block claimed twice.
std::map<uint32_t, std::vector<uint32_t>> ClaimedDataBlocks(const std::vector<uint8_t>& produced) {
  std::map<uint32_t, std::vector<uint32_t>> claims;
  for (std::size_t at = 0; at + kSectorSize <= produced.size(); at += kSectorSize) {
    const uint8_t* block = produced.data() + at;
    if (LE16(block) != 261 || !TagIsSound(block)) continue;
    const FileEntryView fe = ReadFileEntry(block);
    for (const auto& [length, position] : fe.extents) {
      for (uint32_t k = 0; k < (length + kSectorSize - 1) / kSectorSize; ++k) claims[fe.location].push_back(position + k);
    }
  }
  return claims;
}

// Names that share one file's data: a copy whose data another file keeps (the layout's shared
// copies), and two files of an earlier session whose data lies in the same place. Each such
// group is one File Entry, with a link count of its names, and every name leads to it: two File
// Entries over the same blocks are rejected by verifiers.
TEST(UDFFiles, NamesOfOneFilesDataShareOneFileEntry) {
  UDFLayout layout;
  const pFileEntry kept = layout.File(u"\\", u"kept.bin", 5000);
  const pFileEntry copy = layout.File(u"\\", u"copy.bin", 5000);
  ASSERT_NE(layout.Folder(u"\\", u"sub"), nullptr);
  const pFileEntry deeper = layout.File(u"\\sub", u"again.bin", 5000);
  const pFileEntry own = layout.File(u"\\sub", u"own.bin", 5000);
  const pFileEntry early = layout.File(u"\\", u"early.bin", 9000);
  const pFileEntry earlyToo = layout.File(u"\\sub", u"early too.bin", 9000);
  ASSERT_TRUE(kept && copy && deeper && own && early && earlyToo);
  copy->ReferenceEntry = kept;
  deeper->ReferenceEntry = kept;
  for (const pFileEntry e : {early, earlyToo}) {
    e->Imported = true;
    e->Address = 20000;  // absolute: in the earlier session
  }
  ASSERT_TRUE(layout.Prepare());
  const UDFBridgeInformation& info = layout.cd.UDFBridgeInfo;
  // Each folder's File Entry and data, and a File Entry each for kept, own and early.
  EXPECT_EQ(info.NumberOfBlocksRequiredForFileDirStructures, 7u);
  EXPECT_EQ(info.NumberOfFiles, 3u) << "files are counted as File Entries, not names";
  const std::vector<uint8_t> produced = layout.Produce({32});

  const struct {
    const char* name;
    pFileEntry holder;
    std::vector<pFileEntry> names;
  } groups[] = {{"shared copies", kept, {kept, copy, deeper}},
                {"an earlier session's shared data", early, {early, earlyToo}},
                {"a file of its own", own, {own}}};
  for (const auto& g : groups) {
    SCOPED_TRACE(g.name);
    const uint32_t sector = g.holder->UDFFileInfo.FileICB_LSOffsetWRTSession;
    const FileEntryView fe = ReadFileEntry(UDFLayout::Block(produced, sector));
    EXPECT_EQ(fe.tag, 261);
    EXPECT_EQ(fe.location, sector - 257);
    EXPECT_EQ(fe.links, g.names.size()) << "one link for every name";
    for (const pFileEntry name : g.names) {
      const std::u16string recorded = UDFNameOnDisc(name->LongName.View());
      bool found = false;
      for (int32_t d = 0; d < layout.cd.DirCounter; ++d) {
        for (const FidView& f : ReadDirectory(produced, *layout.cd.Dirs[static_cast<std::size_t>(d)])) {
          if (f.name != recorded) continue;
          found = true;
          EXPECT_EQ(f.icb, sector - 257) << "the name leads to the group's File Entry";
        }
      }
      EXPECT_TRUE(found);
    }
  }

  std::map<uint32_t, uint32_t> owner;  // data block -> File Entry claiming it
  for (const auto& [entry, blocks] : ClaimedDataBlocks(produced)) {
    for (const uint32_t block : blocks) {
      const auto [at, first] = owner.try_emplace(block, entry);
      EXPECT_TRUE(first) << "block " << block << " claimed by the File Entries at " << at->second << " and " << entry;
    }
  }
  EXPECT_EQ(owner.size(), 1u + 1u + 3u + 3u + 5u) << "both folders' data, kept.bin, own.bin, early.bin";
}

TEST_F(SmallTree, ProductionEndsAfterTheCountedBlocks) {
  ASSERT_TRUE(layout.Prepare());
  layout.Produce({3});
  EXPECT_TRUE(layout.production.IsDiscLayoutExhausted);
  std::vector<uint8_t> more(kSectorSize, 0x5A);
  EXPECT_FALSE(GetUDFBlocks(layout.cd, layout.production, more.data(), 1));
  EXPECT_EQ(more[0], 0x5A) << "nothing written after the end";
}

TEST_F(SmallTree, ResetGivesTheSameBytesASecondTime) {
  ASSERT_TRUE(layout.Prepare());
  const std::vector<uint8_t> first = layout.Produce({32});
  layout.ResetProduction();
  const std::vector<uint8_t> second = layout.Produce({5});
  EXPECT_EQ(first, second);
}

TEST_F(SmallTree, SessionStartMovesEveryLogicalBlock) {
  constexpr uint32_t kStart = 20000;
  ASSERT_TRUE(layout.Prepare(kStart));
  const std::vector<uint8_t> produced = layout.Produce({32});
  EXPECT_EQ(ReadFileEntry(UDFLayout::Block(produced, kFirst + 3)).location, kStart + kFirst + 3 - 257);
  EXPECT_EQ(ReadFileEntry(UDFLayout::Block(produced, kFirst + 5)).extents.at(0).second,
            kStart + layout.cd.FirstDataSector + b->Address - 257);
  const uint8_t* rootData = UDFLayout::Block(produced, kFirst + 1);
  EXPECT_EQ(LE32(rootData + 12), kStart + kFirst + 1 - 257);
  EXPECT_EQ(LE32(rootData + 24), kStart + kFirst - 257);
}

TEST(UDFFiles, ImportedAndSharedDataKeepTheirAddresses) {
  UDFLayout layout;
  const pFileEntry original = layout.File(u"\\", u"one.bin", 9000);
  const pFileEntry copy = layout.File(u"\\", u"two.bin", 9000);
  const pFileEntry old = layout.File(u"\\", u"old.bin", 4096);
  ASSERT_TRUE(original && copy && old);
  copy->ReferenceEntry = original;
  old->Imported = true;
  old->Address = 70000;  // absolute, in an earlier session
  ASSERT_TRUE(layout.Prepare());
  const std::vector<uint8_t> produced = layout.Produce({32});
  const auto position = [&](pFileEntry e) {
    return ReadFileEntry(UDFLayout::Block(produced, e->UDFFileInfo.FileICB_LSOffsetWRTSession)).extents.at(0).second;
  };
  EXPECT_EQ(position(original), layout.cd.FirstDataSector + original->Address - 257);
  EXPECT_EQ(copy->UDFFileInfo.Holder, original) << "the copy is a second name of the data's File Entry";
  EXPECT_EQ(position(old), 70000u - 257);
}

// Names that fill the identifier: 127 units is the most an identifier length byte counts.
struct NameCase {
  std::u16string name;
  std::size_t recordedUnits;
};

std::vector<NameCase> NameCases() {
  const std::u16string pair = u"\U0001F600";
  return {
      {std::u16string(127, u'n'), 127},
      {std::u16string(128, u'n'), 127},
      {std::u16string(200, u'n'), 127},
      {std::u16string(126, u'n') + pair + u"tail", 126},  // the pair would be cut in half
      {std::u16string(125, u'n') + pair + u"tail", 127},
      {u"x", 1},
  };
}

TEST(UDFFiles, LongNamesAreCutAtOneHundredTwentySevenUnits) {
  for (const NameCase& c : NameCases()) {
    UDFLayout layout;
    const pFileEntry file = layout.File(u"\\", c.name, 1);
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(layout.Prepare());
    const std::vector<uint8_t> produced = layout.Produce({32});
    const std::vector<FidView> fids = ReadDirectory(produced, *layout.cd.RootDir);
    ASSERT_EQ(fids.size(), 2u);
    const std::size_t lfi = 2 * c.recordedUnits + 1;
    EXPECT_EQ(fids[1].identifierLength, lfi) << c.name.size();
    EXPECT_EQ(fids[1].length, (38 + lfi + 3) / 4 * 4);
    EXPECT_EQ(fids[1].name, c.name.substr(0, c.recordedUnits));
    EXPECT_TRUE(fids[1].sound);
    EXPECT_EQ(layout.cd.RootDir->UDFDirInfo.InformationLength, 40 + fids[1].length);
  }
  EXPECT_EQ(FileIdentifierLength(std::u16string(127, u'n')), 296) << "the largest descriptor";
  EXPECT_EQ(sizeof(TUDFProduction::FIDContainer), 296u);
}

// Names whose descriptors are `lengths` bytes long (each a multiple of 4 from 44 to 296).
std::u16string NameForDescriptorLength(uint16_t length, char16_t letter) {
  const auto units = static_cast<std::size_t>((length - 42) / 2);  // 38 + 2n + 1 rounds up to length
  return std::u16string(units, letter);
}

TEST(UDFFiles, DirectoryOfExactlyOneBlockTakesOneDataBlock) {
  UDFLayout layout;
  // 40 + 6 x 296 + 232 = 2048
  for (char16_t letter = u'a'; letter < u'a' + 6; ++letter) {
    ASSERT_NE(layout.File(u"\\", NameForDescriptorLength(296, letter), 1), nullptr);
  }
  const pFileEntry last = layout.File(u"\\", NameForDescriptorLength(232, u'z'), 1);
  ASSERT_NE(last, nullptr);
  ASSERT_TRUE(layout.Prepare());
  const TDirEntry& root = *layout.cd.RootDir;
  EXPECT_EQ(root.UDFDirInfo.InformationLength, 2048);
  const pFileEntry first = root.Files;
  EXPECT_EQ(first->UDFFileInfo.FileICB_LSOffsetWRTSession, kFirst + 2) << "follows the one data block";
  EXPECT_EQ(layout.cd.UDFBridgeInfo.NumberOfBlocksRequiredForFileDirStructures, 2u + 7u);

  for (const uint32_t run : {1u, 2u, 32u}) {
    layout.ResetProduction();
    const std::vector<uint8_t> produced = layout.Produce({run});
    EXPECT_EQ(LE16(UDFLayout::Block(produced, kFirst + 2)), 261) << "run " << run;
    EXPECT_EQ(ReadFileEntry(UDFLayout::Block(produced, kFirst + 2)).uniqueId, 16u) << "run " << run;
    const std::vector<FidView> fids = ReadDirectory(produced, root);
    ASSERT_EQ(fids.size(), 8u);
    EXPECT_EQ(fids.back().start + fids.back().length, 2048u);
  }
}

TEST(UDFFiles, DescriptorCutAtTheEndOfACallIsFinishedInTheNext) {
  UDFLayout layout;
  // 40 + 6 x 296 + 212 = 2028: the last descriptor starts 20 bytes before the block's end.
  for (char16_t letter = u'a'; letter < u'a' + 6; ++letter) {
    ASSERT_NE(layout.File(u"\\", NameForDescriptorLength(296, letter), 1), nullptr);
  }
  ASSERT_NE(layout.File(u"\\", NameForDescriptorLength(212, u'y'), 1), nullptr);
  ASSERT_NE(layout.File(u"\\", u"z", 1), nullptr);
  ASSERT_TRUE(layout.Prepare());
  EXPECT_EQ(layout.cd.RootDir->UDFDirInfo.InformationLength, 2028 + 44);

  const std::vector<uint8_t> byOne = layout.Produce({1});
  const std::vector<FidView> fids = ReadDirectory(byOne, *layout.cd.RootDir);
  ASSERT_EQ(fids.size(), 9u);
  EXPECT_EQ(fids.back().start, 2028u);
  EXPECT_EQ(fids.back().name, u"z");
  EXPECT_TRUE(fids.back().sound) << "reassembled across the two calls";
  EXPECT_EQ(fids.back().tagLocation, kFirst + 1 - 257) << "the block where it starts";
  const uint8_t* second = UDFLayout::Block(byOne, kFirst + 2);
  for (std::size_t i = 24; i < kSectorSize; ++i) ASSERT_EQ(second[i], 0) << "after the last descriptor, byte " << i;

  layout.ResetProduction();
  EXPECT_EQ(layout.Produce({32}), byOne);
}

// Files whose data needs one or several extents.
TEST(UDFFiles, LargeFilesGetConsecutiveExtents) {
  constexpr uint64_t kMax = (uint64_t{1} << 30) - 2048;
  for (const uint64_t size : {uint64_t{0}, uint64_t{1}, kMax, kMax + 1, uint64_t{1} << 30, uint64_t{5} << 30,
                              kMax * 234}) {
    UDFLayout layout;
    ASSERT_NE(layout.File(u"\\", u"before", 4096), nullptr);
    const pFileEntry big = layout.File(u"\\", u"big", static_cast<int64_t>(size));
    ASSERT_NE(big, nullptr);
    ASSERT_TRUE(layout.Prepare()) << size;
    const std::vector<uint8_t> produced = layout.Produce({32});
    const uint8_t* block = UDFLayout::Block(produced, big->UDFFileInfo.FileICB_LSOffsetWRTSession);
    const FileEntryView fe = ReadFileEntry(block);
    EXPECT_EQ(fe.length, size);
    EXPECT_EQ(fe.blocksRecorded, (size + 2047) / 2048);
    EXPECT_EQ(fe.allocationLength, 1872u);

    const uint64_t count = size == 0 ? 1 : (size + kMax - 1) / kMax;
    ASSERT_EQ(fe.extents.size(), count) << size;
    const uint32_t first = size == 0 ? 0 : layout.cd.FirstDataSector + big->Address - 257;
    uint64_t covered = 0;
    for (std::size_t k = 0; k < fe.extents.size(); ++k) {
      EXPECT_EQ(fe.extents[k].second, size == 0 ? 0 : first + covered / 2048) << size << " extent " << k;
      EXPECT_LE(fe.extents[k].first, kMax);
      if (k + 1 < fe.extents.size()) {
        EXPECT_EQ(fe.extents[k].first, kMax);
      }
      covered += fe.extents[k].first;
    }
    EXPECT_EQ(covered, size);
    for (std::size_t at = 176 + 8 * count; at < kSectorSize; ++at) ASSERT_EQ(block[at], 0) << size;
  }
}

TEST(UDFFiles, AFileBeyondWhatOneFileEntryDescribesIsReportedButStillPlaced) {
  constexpr uint64_t kMax = (uint64_t{1} << 30) - 2048;
  UDFLayout layout;
  const pFileEntry huge = layout.File(u"\\", u"huge", static_cast<int64_t>(kMax * 234 + 1));
  const pFileEntry after = layout.File(u"\\", u"after", 1);
  ASSERT_TRUE(huge && after);
  EXPECT_FALSE(layout.Prepare());
  EXPECT_EQ(after->UDFFileInfo.FileICB_LSOffsetWRTSession, kFirst + 3) << "placement goes on";
  EXPECT_EQ(layout.cd.UDFBridgeInfo.NumberOfBlocksRequiredForFileDirStructures, 4u);
  const std::vector<uint8_t> produced = layout.Produce({32});
  EXPECT_TRUE(layout.production.IsDiscLayoutExhausted) << "counted and produced blocks agree";
  EXPECT_EQ(ReadFileEntry(UDFLayout::Block(produced, kFirst + 2)).extents.size(), 234u);
}

// A random tree: folders under random folders, files of random sizes with names of random
// lengths (some past 127 units), in random folders.
void BuildRandomTree(UDFLayout& layout, uint32_t variant) {
  std::mt19937 random(variant);
  std::vector<std::u16string> folders = {u"\\"};
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  const auto name = [&](int index) {
    std::u16string text = u"e" + std::u16string(1, static_cast<char16_t>(u'A' + index % 26)) +
                          std::u16string(static_cast<std::size_t>(index / 26), u'_');
    text += std::u16string(pick(150), static_cast<char16_t>(0x4E00 + pick(100)));
    return text;
  };
  const int entries = 40 + static_cast<int>(pick(200));
  for (int i = 0; i < entries; ++i) {
    const std::u16string& parent = folders[pick(folders.size())];
    if (pick(4) == 0) {
      const std::u16string folderName = name(i);
      ASSERT_NE(layout.Folder(parent, folderName), nullptr);
      folders.push_back((parent == u"\\" ? parent : parent + u"\\") + folderName);
    } else {
      ASSERT_NE(layout.File(parent, name(i), static_cast<int64_t>(pick(100000))), nullptr);
    }
  }
}

TEST(UDFFiles, OutputDoesNotDependOnHowManyBlocksEachCallAsksFor) {
  for (const uint32_t variant : {1u, 2u, 3u, 4u, 5u}) {
    UDFLayout layout;
    BuildRandomTree(layout, variant);
    ASSERT_TRUE(layout.Prepare());
    const std::vector<uint8_t> reference = layout.Produce({32});

    std::mt19937 random(variant * 7919);
    std::vector<uint32_t> mixed(64);
    for (uint32_t& run : mixed) run = std::uniform_int_distribution<uint32_t>(1, 32)(random);
    for (const std::vector<uint32_t>& runs : {std::vector<uint32_t>{1}, {2}, {3, 1}, {31}, mixed}) {
      layout.ResetProduction();
      ASSERT_EQ(layout.Produce(runs), reference) << "tree " << variant << " first run " << runs[0];
      EXPECT_TRUE(layout.production.IsDiscLayoutExhausted);
    }

    // Every structure is where allocation put it and names what it should.
    uint64_t entriesSeen = 0;
    for (int32_t d = 0; d < layout.cd.DirCounter; ++d) {
      const TDirEntry& dir = *layout.cd.Dirs[static_cast<std::size_t>(d)];
      const std::vector<FidView> fids = ReadDirectory(reference, dir);
      ASSERT_FALSE(fids.empty());
      EXPECT_EQ(fids[0].icb, dir.Parent->UDFDirInfo.DirICB_LSOffsetWRTSession - 257);
      std::size_t i = 1;
      for (pFileEntry e = dir.Files; e != nullptr; e = e->NextFile, ++i) {
        ASSERT_LT(i, fids.size());
        const FidView& f = fids[i];
        EXPECT_TRUE(f.sound);
        EXPECT_EQ(f.tagLocation, dir.UDFDirInfo.DirData_LSOffsetWRTSession + f.start / 2048 - 257);
        const uint32_t icb = e->IsFolder() ? e->DirRecord->UDFDirInfo.DirICB_LSOffsetWRTSession
                                           : e->UDFFileInfo.FileICB_LSOffsetWRTSession;
        EXPECT_EQ(f.icb, icb - 257);
        EXPECT_EQ(f.name, UDFNameOnDisc(e->LongName.View()));
        const FileEntryView fe = ReadFileEntry(UDFLayout::Block(reference, icb));
        EXPECT_EQ(fe.location, icb - 257);
        EXPECT_EQ(fe.fileType, e->IsFolder() ? 4 : 5);
        ++entriesSeen;
      }
      EXPECT_EQ(i, fids.size());
    }
    EXPECT_EQ(entriesSeen + 1, layout.cd.UDFBridgeInfo.NumberOfDirectories + layout.cd.UDFBridgeInfo.NumberOfFiles);
  }
}

TEST(UDFFiles, UniqueIdsFollowProductionOrder) {
  UDFLayout layout;
  BuildRandomTree(layout, 11);
  ASSERT_TRUE(layout.Prepare());
  const std::vector<uint8_t> produced = layout.Produce({32});
  std::vector<uint32_t> entrySectors;
  for (int32_t d = 1; d < layout.cd.DirCounter; ++d) {
    entrySectors.push_back(layout.cd.Dirs[static_cast<std::size_t>(d)]->UDFDirInfo.DirICB_LSOffsetWRTSession);
  }
  for (int32_t f = 0; f < layout.cd.FileCounter; ++f) {
    const TFileEntry& e = *layout.cd.Files[static_cast<std::size_t>(f)];
    if (!e.IsFolder()) entrySectors.push_back(e.UDFFileInfo.FileICB_LSOffsetWRTSession);
  }
  std::sort(entrySectors.begin(), entrySectors.end());
  EXPECT_EQ(LE64(UDFLayout::Block(produced, kFirst) + 160), 0u) << "the root";
  uint64_t expected = 16;
  for (const uint32_t sector : entrySectors) {
    EXPECT_EQ(LE64(UDFLayout::Block(produced, sector) + 160), expected++) << sector;
  }
  EXPECT_EQ(expected, 16u + layout.cd.UDFBridgeInfo.NumberOfDirectories - 1 + layout.cd.UDFBridgeInfo.NumberOfFiles);
}

// ---- Linux attributes (the layout's Rock Ridge on) ----

// Attributes as a walk of a Linux tree records them.
std::unique_ptr<TPosixAttributes> Attributes(uint32_t mode, uint32_t uid = 1000, uint32_t gid = 100) {
  auto posix = std::make_unique<TPosixAttributes>();
  posix->Mode = mode;
  posix->Uid = uid;
  posix->Gid = gid;
  posix->AccessSeconds = 1700000001;
  posix->AccessNanoseconds = 123456789;
  posix->ModifySeconds = 1600000002;
  posix->ModifyNanoseconds = 999999999;
  posix->ChangeSeconds = 1650000003;
  posix->ChangeNanoseconds = 5000;
  return posix;
}

// The 12 bytes of a timestamp for an instant.
std::array<uint8_t, 12> StampBytes(int64_t seconds, uint32_t nanoseconds) {
  timestamp t;
  UnixNanosecondsToTimestamp(t, seconds * 1000000000 + nanoseconds);
  std::array<uint8_t, 12> bytes{};
  StoreTimestamp(t, bytes.data());
  return bytes;
}

// What `ls -l` shows of a File Entry, as the Linux udf driver makes a mode of it.
uint32_t ModeOfFileEntry(const uint8_t* fe) {
  const uint32_t p = LE32(fe + 44);
  const uint16_t flags = LE16(fe + 34);
  return (p & 07u) | ((p >> 2) & 070u) | ((p >> 4) & 0700u) | ((flags & 0x40) != 0 ? 04000u : 0u) |
         ((flags & 0x80) != 0 ? 02000u : 0u) | ((flags & 0x100) != 0 ? 01000u : 0u);
}

// A folder of entries of every kind, as a Linux tree gives them.
class LinuxTree : public ::testing::Test {
 protected:
  void SetUp() override {
    layout.cd.RockRidge = true;
    layout.cd.RootDir->Posix = Attributes(0040755, 0, 0);
    plain = layout.File(u"\\", u"plain.txt", 3000);
    plain->Posix = Attributes(0100640);
    program = layout.File(u"\\", u"program", 10);
    program->Posix = Attributes(0104755, 0, 0);
    shared = layout.Folder(u"\\", u"shared");
    shared->Posix = Attributes(0041777, 0, 50);
    relative = layout.File(u"\\shared", u"relative", 0);
    relative->Posix = Attributes(0120777);
    relative->Posix->LinkTarget = "../plain.txt";
    absolute = layout.File(u"\\shared", u"absolute", 0);
    absolute->Posix = Attributes(0120777);
    absolute->Posix->LinkTarget = "/etc//./passwd/";
    pipe = layout.File(u"\\shared", u"pipe", 0);
    pipe->Posix = Attributes(0010600);
    device = layout.File(u"\\shared", u"null", 0);
    device->Posix = Attributes(0020666, 0, 0);
    device->Posix->RDev = makedev(259, 0x12345);
    empty = layout.File(u"\\", u"empty", 0);
    empty->Posix = Attributes(0100600);
    emptyLink = layout.File(u"\\shared", u"empty too", 0);
    emptyLink->HardLinkOf = empty;  // a hard link: the first name keeps the attributes
    empty->Posix->Links = 2;
    ASSERT_TRUE(plain && program && shared && relative && absolute && pipe && device && empty && emptyLink);
  }

  const uint8_t* EntryOf(const std::vector<uint8_t>& produced, const TFileEntry& e) {
    return UDFLayout::Block(produced, e.UDFFileInfo.FileICB_LSOffsetWRTSession);
  }

  UDFLayout layout;
  pFileEntry plain = nullptr, program = nullptr, relative = nullptr, absolute = nullptr, pipe = nullptr,
             device = nullptr, empty = nullptr, emptyLink = nullptr;
  pDirEntry shared = nullptr;
};

TEST_F(LinuxTree, FileEntriesCarryTypeModeOwnersAndTimes) {
  ASSERT_TRUE(layout.Prepare());
  const std::vector<uint8_t> produced = layout.Produce({32});
  const struct {
    const char* name;
    const uint8_t* fe;
    uint8_t type;
    uint32_t mode;
    uint32_t uid, gid;
    uint16_t links;
  } cases[] = {
      {"a file", EntryOf(produced, *plain), 5, 0640, 1000, 100, 1},
      {"a set-user-id program", EntryOf(produced, *program), 5, 04755, 0, 0, 1},
      {"a sticky folder", UDFLayout::Block(produced, shared->UDFDirInfo.DirICB_LSOffsetWRTSession), 4, 01777, 0, 50, 1},
      {"the root", UDFLayout::Block(produced, layout.cd.RootDir->UDFDirInfo.DirICB_LSOffsetWRTSession), 4, 0755, 0, 0, 2},
      {"a relative symbolic link", EntryOf(produced, *relative), 12, 0777, 1000, 100, 1},
      {"a pipe", EntryOf(produced, *pipe), 9, 0600, 1000, 100, 1},
      {"a character device", EntryOf(produced, *device), 7, 0666, 0, 0, 1},
      {"an empty file with two names", EntryOf(produced, *empty), 5, 0600, 1000, 100, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(TagIsSound(c.fe));
    EXPECT_EQ(c.fe[27], c.type) << "file type";
    EXPECT_EQ(ModeOfFileEntry(c.fe), c.mode);
    EXPECT_EQ(LE32(c.fe + 36), c.uid);
    EXPECT_EQ(LE32(c.fe + 40), c.gid);
    EXPECT_EQ(LE16(c.fe + 48), c.links);
    EXPECT_EQ(std::memcmp(c.fe + 72, StampBytes(1700000001, 123456789).data(), 12), 0) << "access";
    EXPECT_EQ(std::memcmp(c.fe + 84, StampBytes(1600000002, 999999999).data(), 12), 0) << "modification";
    EXPECT_EQ(std::memcmp(c.fe + 96, StampBytes(1650000003, 5000).data(), 12), 0) << "attribute change";
  }
  const uint32_t written = LE32(EntryOf(produced, *plain) + 44);
  EXPECT_EQ(written & 0x1Fu, 0u) << "others may do nothing";
  EXPECT_EQ((written >> 10) & 0x1Fu, 0x1Eu) << "the owner who may write may also delete and change attributes";
  EXPECT_EQ((written >> 5) & 0x1Fu, 0x04u) << "the group may only read";
  EXPECT_EQ(LE32(EntryOf(produced, *plain) + 176), 3000u) << "a file's data is where it was";
}

TEST_F(LinuxTree, AHardLinkIsANameOfTheSameFileEntry) {
  ASSERT_TRUE(layout.Prepare());
  const std::vector<uint8_t> produced = layout.Produce({32});
  bool found = false;
  for (const FidView& f : ReadDirectory(produced, *shared)) {
    if (f.name != u"empty too") continue;
    found = true;
    EXPECT_EQ(f.icb, empty->UDFFileInfo.FileICB_LSOffsetWRTSession - 257);
  }
  EXPECT_TRUE(found);
}

// A symbolic link's File Entry holds its target as path components (root, parent, current,
// names), in itself; the Linux driver reads them back as "/etc/./passwd" and "../plain.txt".
TEST_F(LinuxTree, SymbolicLinksHoldTheirTargetAsPathComponents) {
  ASSERT_TRUE(layout.Prepare());
  const std::vector<uint8_t> produced = layout.Produce({32});
  const auto component = [](uint8_t type, std::string_view name = {}) {
    std::string c{static_cast<char>(type), static_cast<char>(name.empty() ? 0 : name.size() + 1), 0, 0};
    if (!name.empty()) c += '\x08' + std::string(name);
    return c;
  };
  const struct {
    const char* name;
    pFileEntry link;
    std::string components;
  } cases[] = {
      {"relative", relative, component(3) + component(5, "plain.txt")},
      {"absolute", absolute, component(2) + component(5, "etc") + component(4) + component(5, "passwd")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint8_t* fe = EntryOf(produced, *c.link);
    EXPECT_EQ(LE16(fe + 34) & 7, 3) << "the data in the File Entry itself";
    EXPECT_EQ(LE64(fe + 56), c.components.size());
    EXPECT_EQ(LE64(fe + 64), 0u) << "no block of its own";
    EXPECT_EQ(LE32(fe + 168), 0u);
    ASSERT_EQ(LE32(fe + 172), c.components.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(fe + 176), c.components.size()), c.components);
  }
}

// A device node names its major and minor numbers in a device attribute, behind the
// header of the File Entry's extended attributes.
TEST_F(LinuxTree, ADeviceCarriesItsNumbersInAnExtendedAttribute) {
  ASSERT_TRUE(layout.Prepare());
  const std::vector<uint8_t> produced = layout.Produce({32});
  const uint8_t* fe = EntryOf(produced, *device);
  ASSERT_EQ(LE32(fe + 168), 80u);
  const uint8_t* header = fe + 176;
  EXPECT_EQ(LE16(header), 262);
  EXPECT_TRUE(TagIsSound(header));
  EXPECT_EQ(LE32(header + 12), device->UDFFileInfo.FileICB_LSOffsetWRTSession - 257) << "tagged for its File Entry";
  EXPECT_EQ(LE32(header + 16), 0xFFFFFFFFu) << "no implementation use attributes";
  EXPECT_EQ(LE32(header + 20), 0xFFFFFFFFu) << "no application use attributes";
  const uint8_t* numbers = header + 24;
  EXPECT_EQ(LE32(numbers), 12u);
  EXPECT_EQ(numbers[4], 1);
  EXPECT_EQ(LE32(numbers + 8), 56u);
  EXPECT_EQ(LE32(numbers + 12), 32u) << "an implementation identifier, without which Linux refuses the node";
  EXPECT_EQ(LE32(numbers + 16), 259u) << "major";
  EXPECT_EQ(LE32(numbers + 20), 0x12345u) << "minor";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(numbers + 25), 21), "*Zentrafolio TovraUDF");
  EXPECT_EQ(LE32(fe + 172), 2048u - 176 - 80) << "the allocation descriptors behind the attributes";
}

// For a disc given to others every owner is root and every mode readable by all, searchable by
// all where anyone could search or run it, writable by none, and without the set-id and sticky
// bits: as the Rock Ridge records of the same disc show it.
TEST_F(LinuxTree, OwnersShownAsRootMakeEveryEntryReadableByAll) {
  layout.cd.OwnerRoot = true;
  ASSERT_TRUE(layout.Prepare());
  const std::vector<uint8_t> produced = layout.Produce({32});
  for (const auto& [fe, mode] : {std::pair{EntryOf(produced, *plain), 0444u}, {EntryOf(produced, *program), 0555u},
                                 {UDFLayout::Block(produced, shared->UDFDirInfo.DirICB_LSOffsetWRTSession), 0555u}}) {
    EXPECT_EQ(ModeOfFileEntry(fe), mode);
    EXPECT_EQ(LE32(fe + 36), 0u);
    EXPECT_EQ(LE32(fe + 40), 0u);
  }
}

}  // namespace
}  // namespace kbp
