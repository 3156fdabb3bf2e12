// The UDF volume structures: sector map, recognition sequence, descriptor sequences,
// integrity sequence, anchors and file set descriptor.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/udf/UDFTestLayout.h"

namespace kbp {
namespace {

using udftest::LE16;
using udftest::LE32;
using udftest::LE64;
using udftest::SectorAt;
using udftest::TagIsSound;
using udftest::UDFLayout;

// Keeps all n bytes, embedded zeros included, so a comparison with a shorter literal fails if the
// field holds anything extra.
std::string Text(const uint8_t* p, std::size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// Returns true when n is 0.
bool AllZero(const uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

TEST(InitUDFBridge, FixesTheSectorMapAndStartsTheCounters) {
  UDFLayout layout;
  UDFBridgeInformation& info = layout.cd.UDFBridgeInfo;
  // Set beforehand so the test can show that InitUDFBridge clears it.
  info.IsNewPacketRequiredForLastAVDP = true;  // left over from an earlier preparation
  // The clock is read before the call. Only the year is compared, so the check holds unless the
  // year changes during the call.
  const int64_t before = CurrentUnixTime();
  ASSERT_TRUE(InitUDFBridge(layout.cd, 19));

  // Only the recognition sequence follows the argument (19). The sequences, integrity descriptor,
  // anchor and partition start keep fixed sectors.
  EXPECT_EQ(info.VolumeRecognitionSequence_LSAWRTSession, 19u);
  EXPECT_EQ(info.MainVolumeDescriptorSequenceExtent_LSAWRTSession, 32u);
  EXPECT_EQ(info.ReserveVolumeDescriptorSequenceExtent_LSAWRTSession, 48u);
  EXPECT_EQ(info.LogicalVolumeIntegrityDescriptor_LSAWRTSession, 64u);
  EXPECT_EQ(info.AnchorVolumeDescriptorPointer_LSAWRTSession, 256u);
  EXPECT_EQ(info.PartitionStarting_LSA, 257u);
  EXPECT_EQ(info.FileSetDescriptor_LSAWRTSession, 257u);
  // The root counts as the first directory before any folder is added.
  EXPECT_EQ(info.NumberOfDirectories, 1u);
  EXPECT_EQ(info.NumberOfFiles, 0u);
  EXPECT_EQ(TUDFProduction(layout.cd).ICB_UniqueID, 16) << "unique ids of a production start at 16";
  EXPECT_EQ(info.NumberOfBlocksRequiredForFileDirStructures, 0u);
  EXPECT_FALSE(info.IsNewPacketRequiredForLastAVDP);

  timestamp expected;
  UnixTimeToTimestamp(expected, 0, before);
  EXPECT_EQ(info.UDFTimeStamp.year, expected.year);
  EXPECT_EQ(info.UDFTimeStamp.typeAndTimezone, 0x1000);
}

// The time of the day in microseconds that a timestamp records, and the clock's now in the same.
int64_t MicrosecondsOfDay(const timestamp& t) {
  // For 01:02:03 with 4 centiseconds, 5 hundreds of µs and 6 µs: 3723 s → 3,723,000,000 + 40,000 +
  // 500 + 6 = 3,723,040,506.
  const int64_t seconds = (t.hour * 60 + t.minute) * 60 + t.second;
  return seconds * 1000000 + t.centiseconds * 10000 + t.hundredsOfMicroseconds * 100 + t.microseconds;
}
int64_t MicrosecondsOfDayNow() {
  constexpr int64_t kMicrosecondsPerDay = 86400LL * 1000000;
  // Microseconds since the epoch, modulo one day. This matches the recorded fields only if they
  // hold the UTC time of day.
  return CurrentUnixTimeNanoseconds() / 1000 % kMicrosecondsPerDay;
}

// The volume's recording time is the instant of preparation with its fraction: never after the
// clock, or a verifier reading it in the same second finds a volume from the future.
TEST(InitUDFBridge, RecordsTheTimeOfPreparationWithItsFractionNeverLater) {
  // Twenty samples, 37 ms apart, land on different fractions of the second. This tests the
  // sub-second fields and not just whole seconds.
  for (int attempt = 0; attempt < 20; ++attempt) {
    UDFLayout layout;
    const int64_t before = MicrosecondsOfDayNow();
    ASSERT_TRUE(InitUDFBridge(layout.cd, 16));
    const int64_t after = MicrosecondsOfDayNow();
    // A wrap past midnight makes before greater than after, and the interval check would be
    // meaningless.
    if (after < before) continue;  // midnight passed: try again
    const int64_t recorded = MicrosecondsOfDay(layout.cd.UDFBridgeInfo.UDFTimeStamp);
    // Both bounds are inclusive. A recorded time equal to the reading just before the call still
    // passes.
    EXPECT_GE(recorded, before);
    EXPECT_LE(recorded, after);
    std::this_thread::sleep_for(std::chrono::milliseconds(37));  // other fractions of the second
  }
}

// A disc written in place has its anchors at N - 256 and N of the medium, N being its last
// sector (99,999 on a disc of 100,000 blocks), not only at the end of the volume: the sectors
// the volume holds are never written over.
TEST(DiscEndAnchorSectors, TheDiscsLastSectorAndTheOne256BeforeItWhenBehindTheVolume) {
  // Expected sectors are in ascending order. A sector is listed only if the volume does not reach
  // it. For a volume of 300 on a 400-block disc, N = 399 and N − 256 = 143 lies inside the volume,
  // so only 399 remains. A disc size of 0 yields no sectors.
  const struct {
    const char* name;
    uint32_t volumeEnd;
    uint32_t discBlocks;
    std::vector<uint32_t> sectors;
  } cases[] = {
      {"a small volume on a large disc", 352, 100000, {99743, 99999}},
      {"a volume that ends just before N - 256", 99743, 100000, {99743, 99999}},
      {"a volume that holds N - 256", 99744, 100000, {99999}},
      {"a volume that ends just before N", 99999, 100000, {99999}},
      {"a volume that fills the disc: its own closing anchor is at N", 100000, 100000, {}},
      {"a disc of unknown size", 352, 0, {}},
      {"a disc smaller than 256 blocks past the volume", 300, 400, {399}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DiscEndAnchorSectors(c.volumeEnd, c.discBlocks), c.sectors) << c.name;
  }
}

TEST(SetUDFSessionEnd, RecordsDataStartAnchorAndPartitionLength) {
  UDFLayout layout;
  InitUDFBridge(layout.cd, 16);
  ASSERT_TRUE(SetUDFSessionEnd(layout.cd, 300, 383));
  const UDFBridgeInformation& info = layout.cd.UDFBridgeInfo;
  EXPECT_EQ(info.ISODataPortionStarting_LSAWRTSession, 300u);
  EXPECT_EQ(info.LastAnchorVolumeDescriptorPointer_LSAWRTSession, 383u);
  // 383 − 257 = 126.
  EXPECT_EQ(info.LengthOfPartitionPortionInSession_LBS, 126u) << "257 up to the anchor, not over it";
  // The anchor at 258 comes before the data start of 259, and the call returns false.
  EXPECT_FALSE(SetUDFSessionEnd(layout.cd, 259, 258)) << "the anchor cannot sit on the file set";
}

// The volume structures of a prepared layout, at session start S.
class VolumeStructures : public ::testing::TestWithParam<uint32_t> {
 protected:
  // The tree is two folders, three 10-byte files in A, and two 5000-byte files in the root. The
  // integrity test counts it as five files and three directories, root included.
  void SetUp() override {
    CopyToFixed(layout.cd.VolumeLabelW, kVolumeLabelSize, u"Holiday");
    ASSERT_NE(layout.Folder(u"\\", u"A"), nullptr);
    ASSERT_NE(layout.Folder(u"\\", u"B"), nullptr);
    for (const char16_t* name : {u"1", u"2", u"3"}) ASSERT_NE(layout.File(u"\\A", name, 10), nullptr);
    for (const char16_t* name : {u"4", u"5"}) ASSERT_NE(layout.File(u"\\", name, 5000), nullptr);
    ASSERT_TRUE(layout.Prepare(GetParam()));
    header = layout.Header();
  }
  // Sector numbers are relative to the session. The header begins at the session's first sector.
  const uint8_t* Sector(uint32_t n) const { return SectorAt(header, n); }
  uint32_t S() const { return GetParam(); }

  UDFLayout layout;
  std::vector<uint8_t> header;
};

TEST_P(VolumeStructures, FillExactlyTheHeaderUpToSector258) {
  // Sectors 0 to 258 are exactly the volume structures up to the FSD's terminator.
  EXPECT_EQ(header.size(), 259u * kSectorSize);
  EXPECT_FALSE(layout.cd.IsoHeaderOverrun);
}

TEST_P(VolumeStructures, FollowTheSectorMap) {
  // Each recognition sector is structure type 0, a five-byte identifier, version 1, and zeros for
  // the rest of the sector.
  const char* const vrs[] = {"BEA01", "NSR02", "TEA01"};
  for (uint32_t i = 0; i < 3; ++i) {
    const uint8_t* s = Sector(16 + i);
    EXPECT_EQ(s[0], 0);
    EXPECT_EQ(Text(s + 1, 5), vrs[i]);
    EXPECT_EQ(s[6], 1);
    EXPECT_TRUE(AllZero(s + 7, kSectorSize - 7));
  }
  // These are tag identifiers per sector. The main sequence is 32–37 and the reserve copy 48–53,
  // each ending in a terminator (8). The integrity descriptor sits at 64 with its terminator at
  // 65, the anchor at 256, the file set descriptor (256) at 257, and its terminator at 258.
  const struct {
    uint32_t sector;
    uint16_t tag;
  } descriptors[] = {
      {32, 1},  {33, 6},  {34, 5},  {35, 7},  {36, 4},  {37, 8},  {48, 1},   {49, 6},   {50, 5},
      {51, 7},  {52, 4},  {53, 8},  {64, 9},  {65, 8},  {256, 2}, {257, 256}, {258, 8},
  };
  std::vector<bool> described(259, false);
  for (const auto& d : descriptors) {
    described[d.sector] = true;
    const uint8_t* s = Sector(d.sector);
    EXPECT_EQ(LE16(s), d.tag) << d.sector;
    EXPECT_TRUE(TagIsSound(s)) << d.sector;
    // Volume structures record the absolute sector S + n. Sectors 257 and 258 lie in the partition
    // and record blocks counted from 257. With S = 15000, sector 32 records 15032 but sector 257
    // records 15000.
    const uint32_t location = d.sector >= 257 ? S() + d.sector - 257 : S() + d.sector;
    EXPECT_EQ(LE32(s + 12), location) << d.sector;
  }
  // Every sector from 19 to 258 without a descriptor must be entirely zero. The area before 16 is
  // not checked here.
  for (uint32_t n = 19; n < 259; ++n) {
    if (!described[n]) {
      EXPECT_TRUE(AllZero(Sector(n), kSectorSize)) << "sector " << n;
    }
  }
}

TEST_P(VolumeStructures, AnchorsPointAtBothSequences) {
  const uint32_t last = layout.cd.UDFBridgeInfo.LastAnchorVolumeDescriptorPointer_LSAWRTSession;
  std::array<uint8_t, kSectorSize> closing{};
  // Pre-filling with 0xCC means any byte the writer fails to set breaks the AllZero check.
  closing.fill(0xCC);
  WriteAnchorPointer(layout.cd, closing.data(), last);
  for (const uint8_t* anchor : {Sector(256), static_cast<const uint8_t*>(closing.data())}) {
    EXPECT_TRUE(TagIsSound(anchor));
    // The CRC covers 512 − 16 = 496 bytes: the anchor body after its 16-byte tag.
    EXPECT_EQ(LE16(anchor + 10), 496);
    // Both extents are 32768 bytes, which is 16 sectors of 2048. The main extent starts at S + 32
    // and the reserve at S + 48.
    EXPECT_EQ(LE32(anchor + 16), 32768u);
    EXPECT_EQ(LE32(anchor + 20), S() + 32);
    EXPECT_EQ(LE32(anchor + 24), 32768u);
    EXPECT_EQ(LE32(anchor + 28), S() + 48);
    EXPECT_TRUE(AllZero(anchor + 32, kSectorSize - 32));
  }
  EXPECT_EQ(LE32(Sector(256) + 12), S() + 256);
  EXPECT_EQ(LE32(closing.data() + 12), S() + last);
  // The closing anchor occupies the image's final sector.
  EXPECT_EQ(last, layout.cd.TotalImageSize - 1);
}

// On a disc whose new volume lies behind an earlier one, sector 256 of the disc needs an anchor
// for this session's sequences, tagged for sector 256 whatever the session's start.
TEST_P(VolumeStructures, TheDiscAnchorPointsAtThisSessionAndIsTaggedForSector256) {
  std::array<uint8_t, kSectorSize> anchor{};
  anchor.fill(0xCC);
  // The tag location is always 256, while the bytes from 16 on must equal the session's own
  // anchor.
  WriteDiscAnchorPointer(layout.cd, anchor.data());
  EXPECT_TRUE(TagIsSound(anchor.data()));
  EXPECT_EQ(LE16(anchor.data()), 2) << "an anchor";
  EXPECT_EQ(LE32(anchor.data() + 12), 256u);
  EXPECT_EQ(std::memcmp(anchor.data() + 16, Sector(256) + 16, kSectorSize - 16), 0)
      << "the same extents as the session's own anchor";
}

// The anchors at a disc's end are tagged for the sector they go to and lead where the session's
// own anchor leads.
TEST_P(VolumeStructures, AnAnchorForAnySectorOfTheDiscPointsAtThisSession) {
  // These are the two disc-end sectors that DiscEndAnchorSectors gives for a 100,000-block disc.
  for (const uint32_t at : {99743u, 99999u}) {
    std::array<uint8_t, kSectorSize> anchor{};
    anchor.fill(0xCC);
    WriteAnchorPointerAt(layout.cd, anchor.data(), at);
    EXPECT_TRUE(TagIsSound(anchor.data())) << at;
    EXPECT_EQ(LE16(anchor.data()), 2) << at;
    EXPECT_EQ(LE32(anchor.data() + 12), at);
    EXPECT_EQ(std::memcmp(anchor.data() + 16, Sector(256) + 16, kSectorSize - 16), 0) << at;
  }
}

TEST_P(VolumeStructures, ReserveSequenceDiffersFromMainOnlyInTagLocationAndChecksum) {
  // All 16 sectors of each sequence are compared, so the padding after the terminators must match
  // too.
  for (uint32_t i = 0; i < 16; ++i) {
    std::array<uint8_t, kSectorSize> main{};
    std::array<uint8_t, kSectorSize> reserve{};
    std::memcpy(main.data(), Sector(32 + i), kSectorSize);
    std::memcpy(reserve.data(), Sector(48 + i), kSectorSize);
    // For a descriptor, the reserve's tag location is the main one plus 16. Byte 4 (the tag
    // checksum) and the location are then zeroed in both copies before the whole sectors are
    // compared. The CRC covers only bytes from 16 on, so it is compared unchanged.
    if (LE16(main.data()) != 0) {
      EXPECT_EQ(LE32(reserve.data() + 12), LE32(main.data() + 12) + 16) << i;
      for (auto* s : {&main, &reserve}) {
        (*s)[4] = 0;
        std::memset(s->data() + 12, 0, 4);
      }
    }
    EXPECT_EQ(main, reserve) << "sector " << 32 + i;
  }
}

TEST_P(VolumeStructures, PartitionStartsAt257AndGrowsWithTheSessionStart) {
  const uint8_t* pd = Sector(34);
  const UDFBridgeInformation& info = layout.cd.UDFBridgeInfo;
  // The partition starts at sector 257. Its recorded length counts from 257 up to the session's
  // closing anchor, plus S.
  EXPECT_EQ(LE32(pd + 188), 257u);
  EXPECT_EQ(LE32(pd + 192), S() + info.LastAnchorVolumeDescriptorPointer_LSAWRTSession - 257);
  EXPECT_EQ(Text(pd + 25, 6), "+NSR02");
  EXPECT_EQ(LE32(pd + 184), 1u);

  const uint8_t* lvd = Sector(33);
  // The logical block size is 2048. The FSD extent is two blocks (4096) at logical block S. The
  // integrity extent is four sectors (8192) at S + 64.
  EXPECT_EQ(LE32(lvd + 212), 2048u);
  EXPECT_EQ(LE32(lvd + 248), 4096u);
  EXPECT_EQ(LE32(lvd + 252), S()) << "the FSD's logical block";
  EXPECT_EQ(LE32(lvd + 432), 8192u);
  EXPECT_EQ(LE32(lvd + 436), S() + 64);
  // One partition map, 6 bytes long, of map type 1.
  EXPECT_EQ(lvd[440], 1);
  EXPECT_EQ(lvd[441], 6);
  EXPECT_EQ(LE16(lvd + 442), 1);
  // 446 − 16 = 430 bytes of CRC coverage.
  EXPECT_EQ(LE16(lvd + 10), 430) << "a 446-byte descriptor";
  EXPECT_EQ(Text(lvd + 217, 19), "*OSTA UDF Compliant");
  EXPECT_EQ(lvd[242], 0x03);

  const uint8_t* fsd = Sector(257);
  EXPECT_EQ(LE32(fsd + 400), 2048u);
  // The root File Entry's logical block is counted from the partition start at 257.
  EXPECT_EQ(LE32(fsd + 404), S() + UDFLayout::kFirstFileStructureSector - 257) << "root File Entry";
  EXPECT_EQ(fsd[416 + 26], 0x00) << "FSD domain flags";
}

TEST_P(VolumeStructures, IntegrityDescriptorCountsTheTree) {
  const uint8_t* lvid = Sector(64);
  EXPECT_EQ(LE16(lvid + 10), 120);
  EXPECT_EQ(LE32(lvid + 28), 1u) << "closed";
  // Unique ids start at 16, as the InitUDFBridge test shows. Root, two folders and five files use
  // eight, so the next id is 24.
  EXPECT_EQ(LE64(lvid + 40), 16u + 3u + 5u) << "root, two folders, five files";
  EXPECT_EQ(LE32(lvid + 72), 1u);
  EXPECT_EQ(LE32(lvid + 76), 48u);
  // The partition size in the integrity descriptor includes S, matching the partition descriptor's
  // length field.
  EXPECT_EQ(LE32(lvid + 84), S() + layout.cd.UDFBridgeInfo.LengthOfPartitionPortionInSession_LBS);
  EXPECT_EQ(LE32(lvid + 120), 5u);
  EXPECT_EQ(LE32(lvid + 124), 3u);
  // 0x0150 is the revision that udfinfo reports as udfrev=1.50.
  EXPECT_EQ(LE16(lvid + 128), 0x0150);
  EXPECT_EQ(LE16(lvid + 130), 0x0150);
  EXPECT_EQ(LE16(lvid + 132), 0x0150);
}

TEST_P(VolumeStructures, EveryDescriptorCarriesTheOneRecordingTime) {
  std::array<uint8_t, 12> stamp{};
  // The recording time is encoded once into its 12-byte form and then found unchanged at each
  // descriptor's timestamp offset.
  StoreTimestamp(layout.cd.UDFBridgeInfo.UDFTimeStamp, stamp.data());
  const std::pair<uint32_t, std::size_t> stamped[] = {{32, 376}, {48, 376}, {64, 16}, {257, 16}};
  for (const auto& [sector, offset] : stamped) {
    EXPECT_EQ(std::memcmp(Sector(sector) + offset, stamp.data(), stamp.size()), 0) << sector;
  }
}

// S = 0 and S = 15000. Any field that drops the session offset gives equal values at 0 but fails
// at 15000.
INSTANTIATE_TEST_SUITE_P(SessionStart, VolumeStructures, ::testing::Values(0u, 15000u));

TEST(WriteUDFVolumeStructures, RecognitionSequenceFollowsTheTerminatorWhereverItIs) {
  // The header is started for 259 sectors and padded with zeros up to the recognition sequence.
  // For vrs = 21, BEA01 is at 21 and TEA01 at 23, and sectors 24–31 (32 − 21 − 3 = 8) stay zero
  // before the primary descriptor at 32.
  for (const uint32_t vrs : {16u, 18u, 21u}) {  // no ISO descriptors; PVD, Joliet, terminator; all five
    UDFLayout layout;
    ASSERT_TRUE(InitUDFBridge(layout.cd, vrs));
    ASSERT_TRUE(StartUDFLayout(layout.cd, 259));
    ASSERT_TRUE(SetUDFSessionEnd(layout.cd, 261, 287));
    StartHeader(layout.cd, 259);
    AppendZeroSectors(vrs, layout.cd);
    WriteUDFVolumeStructures(layout.cd);
    EXPECT_EQ(layout.cd.IsoHeaderSize, 259 * 2048) << vrs;
    EXPECT_FALSE(layout.cd.IsoHeaderOverrun);
    const std::vector<uint8_t> header(layout.cd.isom.get(), layout.cd.isom.get() + 259 * kSectorSize);
    EXPECT_EQ(Text(SectorAt(header, vrs) + 1, 5), "BEA01") << vrs;
    EXPECT_EQ(Text(SectorAt(header, vrs + 2) + 1, 5), "TEA01") << vrs;
    EXPECT_TRUE(AllZero(SectorAt(header, vrs + 3), (32 - vrs - 3) * kSectorSize)) << vrs;
    EXPECT_EQ(LE16(SectorAt(header, 32)), 1) << vrs;
  }
}

// Every dstring that names the volume, as (sector, offset, field length).
struct DStringField {
  uint32_t sector;
  std::size_t offset;
  std::size_t length;
};
// These are the volume identifier (sector 32), the logical volume identifiers in sectors 33, 36
// and 257, and the file set identifier (sector 257, offset 304).
constexpr DStringField kVolumeNameFields[] = {
    {32, 24, 32}, {33, 84, 128}, {36, 116, 128}, {257, 112, 128}, {257, 304, 32},
};

// The dstring a field of `length` bytes should hold for `recorded` with compression `id`: the
// id, the characters, zeros, and the byte count last.
std::vector<uint8_t> ExpectedDString(int id, const std::u16string& recorded, std::size_t length) {
  std::vector<uint8_t> field(length, 0);
  // An empty label leaves the whole field zero, with not even a compression byte.
  if (recorded.empty()) return field;
  const int used = EncodeOSTAString(static_cast<int>(recorded.size()), id, recorded, field.data());
  // The byte count includes the compression id. Fifteen 16-bit characters give 1 + 30 = 31.
  field[length - 1] = static_cast<uint8_t>(used);
  return field;
}

TEST(VolumeIdentifier, LatinLabelsTakeOneByteACharacterOthersTwo) {
  const std::u16string pair = u"\U0001F600";  // two code units
  const std::u16string longest = u"ABCDEFGHIJKLMNOPQRSTUVWXYZ01234";  // as much as a label holds
  // The compression id is 8 only when every character fits in 8 bits; one character beyond that
  // makes the whole label 16-bit. A 32-byte field holds 30 character bytes: 30 characters at 8
  // bits, or 15 at 16. In "a pair across the cut", 14 units plus the pair would need 16, so the
  // pair is left out whole. In "a pair before the cut", 13 plus 2 is exactly 15 and fits.
  const struct {
    const char* name;
    std::u16string label;
    int id;                      // compression
    std::u16string inShortField;  // what the 32-byte dstrings (volume, file set) hold
    std::u16string inLongField;   // what the 128-byte logical volume dstrings hold
  } cases[] = {
      {"short", u"Fotos", 8, u"Fotos", u"Fotos"},
      {"beyond fifteen", u"Holiday Photos 2024", 8, u"Holiday Photos 2024", u"Holiday Photos 2024"},
      {"Latin-1 letters", u"Gr\u00FC\u00DFe aus K\u00F6ln", 8, u"Gr\u00FC\u00DFe aus K\u00F6ln",
       u"Gr\u00FC\u00DFe aus K\u00F6ln"},
      {"thirty-one, cut at thirty", longest, 8, longest.substr(0, 30), longest},
      {"Greek: sixteen bits", u"\u0391\u0392\u0393", 16, u"\u0391\u0392\u0393", u"\u0391\u0392\u0393"},
      {"a character beyond Latin-1 anywhere", u"ABCDEFGHIJKLMNOPQRSTUVWXY\u20AC", 16, u"ABCDEFGHIJKLMNO",
       u"ABCDEFGHIJKLMNOPQRSTUVWXY\u20AC"},
      {"a pair across the cut", u"ABCDEFGHIJKLMN" + pair + u"Z", 16, u"ABCDEFGHIJKLMN",
       u"ABCDEFGHIJKLMN" + pair + u"Z"},
      {"a pair before the cut", u"ABCDEFGHIJKLM" + pair + u"Z", 16, u"ABCDEFGHIJKLM" + pair,
       u"ABCDEFGHIJKLM" + pair + u"Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UDFLayout layout;
    CopyToFixed(layout.cd.VolumeLabelW, kVolumeLabelSize, c.label);
    ASSERT_TRUE(layout.Prepare());
    const std::vector<uint8_t> header = layout.Header();
    for (const DStringField& f : kVolumeNameFields) {
      const uint8_t* field = SectorAt(header, f.sector) + f.offset;
      const std::u16string& recorded = f.length == 32 ? c.inShortField : c.inLongField;
      EXPECT_EQ(std::vector<uint8_t>(field, field + f.length), ExpectedDString(c.id, recorded, f.length))
          << f.sector << "/" << f.offset;
    }
    for (const uint32_t sector : {32u, 33u, 36u, 257u}) EXPECT_TRUE(TagIsSound(SectorAt(header, sector))) << sector;
    // The label reported back is what the 32-byte fields actually hold, not the full label.
    EXPECT_EQ(UDFVolumeIdentifierLabel(c.label), c.inShortField) << "what the front ends are told is kept";
  }
}

TEST(VolumeIdentifier, FifteenSixteenBitCharactersFillTheThirtyOneBytes) {
  UDFLayout layout;
  CopyToFixed(layout.cd.VolumeLabelW, kVolumeLabelSize, u"\u0391BCDEFGHIJKLMNO");
  ASSERT_TRUE(layout.Prepare());
  const std::vector<uint8_t> header = layout.Header();
  // Byte 24 + 31 is the last byte of the 32-byte field, holding 1 + 15 × 2 = 31.
  EXPECT_EQ(SectorAt(header, 32)[24 + 31], 31) << "the volume identifier's length byte";
}

TEST(VolumeIdentifier, AnEmptyLabelIsAnAllZeroDString) {
  UDFLayout layout;
  ASSERT_TRUE(layout.Prepare());
  const std::vector<uint8_t> header = layout.Header();
  // A zero length is what makes every name field stay all zeros.
  EXPECT_EQ(layout.cd.UDFBridgeInfo.UDFVolumeIdentifierLength, 0);
  for (const DStringField& f : kVolumeNameFields) {
    EXPECT_TRUE(AllZero(SectorAt(header, f.sector) + f.offset, f.length)) << f.sector << "/" << f.offset;
  }
}

TEST(PrimaryVolumeDescriptor, FixedFields) {
  UDFLayout layout;
  ASSERT_TRUE(layout.Prepare());
  const std::vector<uint8_t> header = layout.Header();
  const uint8_t* pvd = SectorAt(header, 32);
  // The volume descriptor sequence number is 1, and the interchange levels are 2 and 3.
  EXPECT_EQ(LE32(pvd + 16), 1u);
  EXPECT_EQ(LE16(pvd + 60), 2);
  EXPECT_EQ(LE16(pvd + 62), 3);
  EXPECT_EQ(pvd[72], 8);
  // Byte 72 is the compression id 8, followed by the 16 identifier characters copied from
  // UDFBridgeInfo. Everything after them up to byte 199 is zero.
  EXPECT_EQ(Text(pvd + 73, 16), std::string(layout.cd.UDFBridgeInfo.VolumeSetIdentifier, 16));
  EXPECT_TRUE(AllZero(pvd + 89, 199 - 89));
  EXPECT_EQ(pvd[199], 17);
  EXPECT_EQ(Text(pvd + 201, 23), "OSTA Compressed Unicode");
  EXPECT_EQ(Text(pvd + 389, 21), "*Zentrafolio TovraUDF");
  EXPECT_EQ(pvd[388 + 24], 0x06);
  // Everything past the 512-byte descriptor is zero.
  EXPECT_TRUE(AllZero(pvd + 512, kSectorSize - 512));
  const uint8_t* iuvd = SectorAt(header, 36);
  EXPECT_EQ(Text(iuvd + 21, 12), "*UDF LV Info");
  // Sequence number 4 for the descriptor at 35. A CRC length of 8 means a 24-byte descriptor
  // carrying no extents.
  EXPECT_EQ(LE32(SectorAt(header, 35) + 16), 4u) << "unallocated space descriptor";
  EXPECT_EQ(LE16(SectorAt(header, 35) + 10), 8);
}

TEST(VolumeSetIdentifier, TheSecondOfCreationThenEightDigitsDrawnFromTheNanoseconds) {
  constexpr int64_t kSecond = 1'000'000'000;
  const struct {
    int64_t nanoseconds;
    const char* seconds;  // the first eight characters
  } cases[] = {
      {0, "00000000"},
      {1'700'000'000 * kSecond, "6553F100"},
      {1'700'000'000 * kSecond + 400'000'000, "6553F100"},
      {1'700'000'000 * kSecond + 600'000'000, "6553F101"},  // rounded as the recording time is
  };
  std::set<std::string> drawn;
  for (const auto& c : cases) {
    char identifier[16];
    MakeVolumeSetIdentifier(c.nanoseconds, identifier);
    const std::string text(identifier, 16);
    EXPECT_EQ(text.substr(0, 8), c.seconds) << c.nanoseconds;
    EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF"), std::string::npos) << text;
    // The last eight characters must differ across all four inputs. Calling again with the same
    // input must give identical bytes, so the digits depend only on the nanoseconds.
    drawn.insert(text.substr(8));
  }
  EXPECT_EQ(drawn.size(), std::size(cases)) << "every nanosecond draws its own digits";

  char again[16];
  char first[16];
  MakeVolumeSetIdentifier(cases[1].nanoseconds, first);
  MakeVolumeSetIdentifier(cases[1].nanoseconds, again);
  EXPECT_EQ(std::string(first, 16), std::string(again, 16)) << "a stopped clock makes the same bytes";
}

TEST(VolumeSetIdentifier, TwoVolumesMadeOneAfterTheOtherDiffer) {
  UDFLayout first;
  UDFLayout second;
  ASSERT_TRUE(first.Prepare());
  ASSERT_TRUE(second.Prepare());
  const std::vector<uint8_t> a = first.Header();
  const std::vector<uint8_t> b = second.Header();
  // The identifier at byte 73 differs between two volumes but is the same in the main and reserve
  // primary descriptors of one volume.
  for (const uint32_t sector : {32u, 48u}) {  // the primary descriptor of both sequences
    EXPECT_NE(Text(SectorAt(a, sector) + 73, 16), Text(SectorAt(b, sector) + 73, 16)) << sector;
    EXPECT_TRUE(TagIsSound(SectorAt(a, sector)));
  }
  EXPECT_EQ(Text(SectorAt(a, 32) + 73, 16), Text(SectorAt(a, 48) + 73, 16)) << "one identity per volume";
}

}  // namespace
}  // namespace kbp
