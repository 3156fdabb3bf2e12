// The header area: every writer emits exactly what preparation reserved, and the bytes of
// the descriptors, tables, records and boot catalog that readers do not show.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/component/kbpKilnBPro.h"
#include "engine/iso9660/kbpHeaderPlan.h"
#include "engine/iso9660/kbpISO9660.h"
#include "engine/layout/kbpHeaderArea.h"
#include "tests/support/Layouts.h"
#include "tests/support/TempTree.h"
#include "tests/support/Text.h"

namespace kbp {
namespace {

using morvik::test::AddMemoryFile;

// Field readers for ISO 9660 structures: LE32 and LE16 read little-endian values, BE32 reads
// big-endian ones.
uint32_t LE32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint32_t BE32(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
uint16_t LE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Both halves of a both-endian field must agree.
uint32_t Both32(const uint8_t* p) {
  // A both-endian field holds the little-endian copy in its first 4 bytes and the big-endian copy
  // in the next 4. A mismatch records a failure, but the little-endian value is still returned, so
  // the caller's own check goes on.
  EXPECT_EQ(LE32(p), BE32(p + 4));
  return LE32(p);
}

class HeaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The locale is set before names such as Grüße are added, and ClearAll starts each test from
    // an empty compilation.
    morvik::test::UseUtf8Locale();
    burner.ClearAll();
  }
  // Gives a pointer to sector n of the built header buffer; n × 2048 is computed in size_t.
  const uint8_t* Sector(uint32_t n) const { return cd.isom.get() + static_cast<std::size_t>(n) * 2048; }
  // Prepare must come first: AnUnpreparedLayoutBuildsNothing shows that BuildISOHeader fails
  // without it.
  void Build() {
    burner.Prepare();
    ASSERT_TRUE(BuildISOHeader(cd));
    ASSERT_FALSE(cd.IsoHeaderOverrun);
  }
  // A tree that makes every structure larger than one sector somewhere.
  void AddBusyTree() {
    // Each part takes some structure past one sector: 12 nested levels, 300 files in one folder,
    // 120 root folders, a name of 200 characters, and a file of 5 GiB, which needs more than one
    // extent.
    ASSERT_NE(burner.CreateDirW(u"\\", u"Documents and Settings"), nullptr);
    ASSERT_NE(burner.CreateDirW(u"\\Documents and Settings", u"Grüße"), nullptr);
    std::u16string deep = u"\\";
    for (int i = 0; i < 12; ++i) {
      const std::u16string name = u"level " + morvik::test::W(std::to_string(i));
      ASSERT_NE(burner.CreateDirW(deep, name), nullptr);
      deep += name + u"\\";
    }
    for (int i = 0; i < 300; ++i) {
      const std::string name = "a rather long file name number " + std::to_string(i) + ".photo.jpeg";
      ASSERT_NE(AddMemoryFile(burner, u"\\Documents and Settings\\Grüße", name, i * 700), nullptr);
    }
    for (int i = 0; i < 120; ++i) ASSERT_NE(burner.CreateDirW(u"\\", u"folder " + morvik::test::W(std::to_string(i))), nullptr);
    ASSERT_NE(AddMemoryFile(burner, deep, std::string(200, 'n') + ".txt", 5), nullptr);
    ASSERT_NE(AddMemoryFile(burner, u"\\", "huge.bin", int64_t{5} << 30), nullptr);
  }
  TKilnBurnerPro burner{nullptr};
  // This reference is bound after burner is built, because members are initialized in declaration
  // order.
  TCDFiles& cd = burner.CDFiles;
};

// One header layout for each combination of the five options.
struct Switches {
  bool joliet, udf, iso1999, boot, busy;
};

class WriterSizes : public HeaderTest, public ::testing::WithParamInterface<Switches> {};

TEST_P(WriterSizes, EveryWriterEmitsExactlyTheSectorsPreparationReserved) {
  const Switches s = GetParam();
  morvik::test::TempTree tree;
  if (s.boot) burner.SetBootImage(tree.File("boot.img", std::string(2048, 'b')));
  burner.SetJolietFileSystem(s.joliet);
  burner.SetUDFBridge(s.udf);
  burner.SetISO9660v1999FS(s.iso1999);
  if (s.busy) AddBusyTree();
  burner.Prepare();
  // Preparation kept a boot image exactly when one was set.
  ASSERT_EQ(cd.BootImage.empty(), !s.boot);

  // Every structure the layout has, in the plan's order, starts where the one before it
  // ended: what preparation reserved is what the writer wrote.
  StartHeader(cd, cd.HeaderAreaSectors);
  // The header written so far must end at sector × 2048 bytes.
  const auto at = [&](uint32_t sector) { EXPECT_EQ(cd.IsoHeaderSize, static_cast<int32_t>(sector * 2048)); };
  std::vector<std::string_view> written;
  // Structures that are not present are skipped, so each present one must start where the last
  // written one ended.
  for (const THeaderStructure& structure : HeaderPlan()) {
    if (!structure.Present(cd)) continue;
    SCOPED_TRACE(std::string(structure.Name));
    at(structure.Start(cd));
    structure.Write(cd);
    written.push_back(structure.Name);
  }
  // The last structure must end where the reserved area ends. With UDF the path table then starts
  // at 259, after the UDF structures. Otherwise it starts at 18 plus one descriptor sector each
  // for boot, 1999 and Joliet, so all three give 21.
  at(cd.HeaderAreaSectors);
  // The fixed places: the descriptor set from sector 16, the UDF structures up to 258.
  EXPECT_EQ(cd.PathTableExtentL,
            s.udf ? 259u : 18u + (s.boot ? 1u : 0u) + (s.iso1999 ? 1u : 0u) + (s.joliet ? 1u : 0u));
  // Each switch brings its structures and nothing else.
  const std::size_t expected = 6u + (s.udf ? 1u : 0u) + (s.joliet ? 3u : 0u) + (s.boot ? 1u : 0u);
  // Six structures are always written; UDF adds 1, Joliet 3 and boot 1. Joliet with boot and
  // without UDF expects 10.
  EXPECT_EQ(written.size(), expected);
  EXPECT_FALSE(cd.IsoHeaderOverrun);
  EXPECT_GE(cd.HeaderAreaSectors, 150u);
  // The header area ends where the boot image, the UDF file structures or the data begin.
  EXPECT_EQ(cd.HeaderAreaSectors, s.boot ? cd.BootImageLocation
                                 : s.udf ? cd.UDFBridgeInfo.RootDirectoryICB_LSAWRTSession
                                         : cd.FirstDataSector);
}

// Bits 0-4 select joliet, udf, iso1999, boot and busy, giving 32 layouts; bits 9 (01001) select
// joliet and boot.
std::vector<Switches> AllSwitches() {
  std::vector<Switches> all;
  for (int bits = 0; bits < 32; ++bits) {
    all.push_back({(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0, (bits & 16) != 0});
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(Layouts, WriterSizes, ::testing::ValuesIn(AllSwitches()),
                         [](const ::testing::TestParamInfo<Switches>& param) {
                           const Switches& s = param.param;
                           // An option that is on is shown by its capital letter, so bits 9 is
                           // named "JunB_small".
                           return std::string(s.joliet ? "J" : "j") + (s.udf ? "U" : "u") +
                                  (s.iso1999 ? "N" : "n") + (s.boot ? "B" : "b") + (s.busy ? "_busy" : "_small");
                         });

TEST_F(HeaderTest, VolumeDescriptorsCarryTheLabelTablesAndRoot) {
  burner.SetVolumeIDW(u"holiday photos of 2014");
  burner.SetISO9660v1999FS(true);
  // The session starts at sector 0, so recorded addresses equal the layout's own.
  cd.FirstWritableSector = 0;
  Build();
  const uint8_t* pvd = Sector(16);
  // Descriptor type 1 (primary), "CD001", version 1.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(pvd), 7), std::string("\x01" "CD001\x01", 7));
  // The 32-byte volume identifier at 40 is upper-cased; its 22 characters are followed by 10 zero
  // bytes.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(pvd + 40), 32),
            std::string("HOLIDAY PHOTOS OF 2014") + std::string(10, '\0'));
  // The volume space size is at 80, the path table size at 132, and the L and M table locations at
  // 140 and 148.
  EXPECT_EQ(Both32(pvd + 80), cd.TotalImageSize);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(pvd + 88), 3), std::string(3, '\0'));  // no escape sequence
  EXPECT_EQ(Both32(pvd + 132), cd.PathTableWidth);
  EXPECT_EQ(LE32(pvd + 140), cd.PathTableExtentL);
  EXPECT_EQ(BE32(pvd + 148), cd.path_table_extent_m);
  // The root directory record at 156 is 34 bytes long; its extent is at 158, its length of one
  // sector at 166, and its flags byte at 156 + 25 = 181 has 0x02, directory.
  EXPECT_EQ(pvd[156], 34);
  EXPECT_EQ(Both32(pvd + 158), cd.FileDirDescriptorExtent);
  EXPECT_EQ(Both32(pvd + 166), 2048u);
  EXPECT_EQ(pvd[181], 0x02);
  EXPECT_EQ(pvd[881], 1);

  // Sector 17 holds the ISO 9660:1999 descriptor: type 2 with version 2 and file structure version
  // 2, and bytes 7-880 equal to the primary's.
  const uint8_t* evd = Sector(17);
  EXPECT_EQ(evd[0], 2);
  EXPECT_EQ(evd[6], 2);
  EXPECT_EQ(evd[881], 2);
  EXPECT_EQ(std::memcmp(evd + 7, pvd + 7, 874), 0);  // the same fields otherwise

  // Sector 18 holds the Joliet descriptor: type 2, version 1, with the Joliet escape sequence at
  // 88.
  const uint8_t* svd = Sector(18);
  EXPECT_EQ(svd[0], 2);
  EXPECT_EQ(svd[6], 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(svd + 88), 3), "\x25\x2F\x40");
  std::string label;
  // Joliet characters are UCS-2 big-endian, so the low byte of character i is at 40 + 2i + 1, and
  // 32 bytes hold 16 characters.
  for (int i = 0; i < 16; ++i) label += static_cast<char>(svd[40 + 2 * i + 1]);
  EXPECT_EQ(label, "holiday photos o");  // 16 characters, no case change
  EXPECT_EQ(Both32(svd + 158), cd.file_and_dir_descriptor_extent_j);
  // Sector 19 is the set terminator, type 255.
  EXPECT_EQ(Sector(19)[0], 255);
}

// Every address is shifted by the session start of 11400, but the volume size adds VDImageSize
// (50000) instead.
TEST_F(HeaderTest, AddressesMoveWithTheSessionStartButTheVolumeSizeAddsVDImageSize) {
  AddMemoryFile(burner, u"\\", "file.txt", 10);
  burner.Prepare();
  cd.FirstWritableSector = 11400;
  cd.VDImageSize = 50000;
  ASSERT_TRUE(BuildISOHeader(cd));
  const uint8_t* pvd = Sector(16);
  EXPECT_EQ(Both32(pvd + 80), cd.TotalImageSize + 50000);
  EXPECT_EQ(LE32(pvd + 140), cd.PathTableExtentL + 11400);
  EXPECT_EQ(Both32(pvd + 158), cd.FileDirDescriptorExtent + 11400);
  const uint8_t* table = Sector(cd.PathTableExtentL);
  // The first path table record is the root's; its extent is at byte 2.
  EXPECT_EQ(LE32(table + 2), cd.FileDirDescriptorExtent + 11400);
  const uint8_t* root = Sector(cd.FileDirDescriptorExtent);
  // The 34-byte records of "." and ".." come first (34 + 34 = 68), so file.txt, the first file,
  // starts at FirstDataSector.
  const uint8_t* record = root + 68;
  EXPECT_EQ(Both32(record + 2), cd.FirstDataSector + 11400);
}

TEST_F(HeaderTest, DirectoryRecordsOfHiddenEmptyAndLargeFiles) {
  burner.SetJolietFileSystem(true);
  // This file is hidden and also has the archive bit, 0x20.
  AddMemoryFile(burner, u"\\", "A.TXT", 0, "", platform::FILE_ATTRIBUTE_HIDDEN | 0x20);
  AddMemoryFile(burner, u"\\", "B.BIN", (int64_t{5} << 30) + 3);
  AddMemoryFile(burner, u"\\", "C.TXT", 1, "", 0x20);
  Build();
  // The same records are checked in the ISO tree and in the Joliet tree.
  for (const uint32_t area : {cd.FileDirDescriptorExtent, cd.file_and_dir_descriptor_extent_j}) {
    SCOPED_TRACE(area);
    const uint8_t* r = Sector(area) + 68;
    // A.TXT: hidden, no extent, no length.
    EXPECT_EQ(r[25], 0x01);
    EXPECT_EQ(Both32(r + 2), 0u);
    EXPECT_EQ(Both32(r + 10), 0u);
    r += r[0];
    // B.BIN: two extents, back to back, the first flagged as continued.
    const uint32_t first = Both32(r + 2);
    EXPECT_EQ(first, cd.FirstDataSector);
    // 0xFFFFF800 = 4294965248 is the largest multiple of 2048 below 4 GiB; flag 0x80 marks a
    // record that the next one continues.
    EXPECT_EQ(Both32(r + 10), 0xFFFFF800u);
    EXPECT_EQ(r[25], 0x80);
    r += r[0];
    // The second extent starts 4294965248 / 2048 = 2097151 sectors later and holds 5368709123 −
    // 4294965248 = 1073743875 bytes.
    EXPECT_EQ(Both32(r + 2), first + 0xFFFFF800u / 2048);
    EXPECT_EQ(uint64_t{Both32(r + 10)} + 0xFFFFF800u, (uint64_t{5} << 30) + 3);
    EXPECT_EQ(r[25], 0x00);
    r += r[0];
    // C.TXT: an ordinary file after it; the archive bit makes no flag.
    EXPECT_EQ(r[25], 0x00);
    EXPECT_EQ(Both32(r + 10), 1u);
  }
}

TEST_F(HeaderTest, OddIdentifiersArePaddedInThePathTable) {
  burner.SetISO9660v1999FS(true);
  ASSERT_NE(burner.CreateDirW(u"\\", u"Grüße"), nullptr);  // 7 bytes in UTF-8
  ASSERT_NE(burner.CreateDirW(u"\\", u"ab"), nullptr);
  Build();
  // A path table record is 8 bytes plus the identifier, padded to an even length: the root takes
  // 10, Grüße 8 + 7 + 1 = 16, ab 8 + 2 = 10, which is 36 in all.
  EXPECT_EQ(cd.PathTableWidth, 10u + (8 + 7 + 1) + (8 + 2));
  // After the root's 10 bytes, the two records in either order; the 7-byte one is padded.
  const uint8_t* first = Sector(cd.PathTableExtentL) + 10;
  // Either order is accepted: an identifier length of 7 marks Grüße as the first record, otherwise
  // it follows ab's 10 bytes.
  const uint8_t* grusse = first[0] == 7 ? first : first + 10;
  ASSERT_EQ(grusse[0], 7);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(grusse + 8), 7), "Grüße");
  EXPECT_EQ(grusse[15], 0);
}

TEST_F(HeaderTest, BootCatalogForEachAcceptedImageSize) {
  const struct {
    int64_t size;
    uint8_t media;
    uint16_t count;
  } cases[] = {{2048, 0, 4}, {1228800, 1, 1}, {1474560, 2, 1}, {2949120, 3, 1}};
  morvik::test::TempTree tree;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    burner.ClearAll();
    burner.SetBootImage(tree.File("boot" + std::to_string(c.size), std::string(static_cast<std::size_t>(c.size), 'x')));
    Build();
    const uint8_t* record = Sector(17);
    // The boot system identifier; the readers' El Torito checks show that it is complete.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record + 7), 10), "EL TORITO ");
    // Zero padding follows the 23-character identifier; the catalog's sector is at 71.
    EXPECT_EQ(record[7 + 23], 0);
    EXPECT_EQ(LE32(record + 71), cd.BootCatalogLocation);
    const uint8_t* catalog = Sector(cd.BootCatalogLocation);
    uint32_t sum = 0;
    // The validation entry's 16 little-endian words must sum to 0 modulo 65536.
    for (int i = 0; i < 32; i += 2) sum += LE16(catalog + i);
    EXPECT_EQ(sum % 65536, 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(catalog + 4), 19), "Tovra CD/DVD Burner");
    // Key bytes 55 AA end the validation entry; 0x88 marks the initial entry bootable, then come
    // the media type, the sector count at 38 and the image's sector at 40.
    EXPECT_EQ(catalog[30], 0x55);
    EXPECT_EQ(catalog[31], 0xAA);
    EXPECT_EQ(catalog[32], 0x88);
    EXPECT_EQ(catalog[33], c.media);
    EXPECT_EQ(LE16(catalog + 38), c.count);
    EXPECT_EQ(LE32(catalog + 40), cd.BootImageLocation);
    EXPECT_GE(cd.BootImageLocation, 150u);
  }
  // One byte more than a floppy image: refused, no catalog.
  burner.ClearAll();
  // 1474561 bytes matches no accepted size, so the image is refused and BootImage stays empty.
  burner.SetBootImage(tree.File("odd", std::string(1474561, 'x')));
  EXPECT_TRUE(burner.BootImage().empty());
}

TEST_F(HeaderTest, AnUnpreparedLayoutBuildsNothing) {
  AddMemoryFile(burner, u"\\", "x.txt", 1);
  // Without Prepare the build fails and no header buffer is allocated.
  EXPECT_FALSE(BuildISOHeader(cd));
  EXPECT_EQ(cd.isom, nullptr);
}

}  // namespace
}  // namespace kbp
