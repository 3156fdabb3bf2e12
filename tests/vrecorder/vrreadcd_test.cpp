// A CD read the way copy and rescue programs read it: READ CD and READ CD MSF with each
// selection of sector parts and sub-channel, the refusals a real drive gives, READ SUB-CHANNEL
// and the lead-in data (PMA, CD-TEXT) a burned disc holds none of. Through the library only:
// CDB in, reply and sense out, on a CD-R burned track at once by the commands programs send.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/device/kbpSCSIDefs.h"
#include "tests/support/AspiLibrary.h"
#include "tests/support/VirtualDrives.h"
#include "tools/vrecorder/vrDisc.h"
#include "tools/vrecorder/vrReplies.h"
#include "tools/vrecorder/vrSector.h"

namespace vrecorder {
namespace {

using enum TMediumKind;
using TKey = std::array<uint8_t, 3>;  // sense key, ASC, ASCQ

constexpr TKey kGood{0, 0, 0};
constexpr TKey kInvalidField{5, 0x24, 0};
constexpr TKey kOutOfRange{5, 0x21, 0};
constexpr TKey kIllegalMode{5, 0x64, 0};
constexpr TKey kIncompatibleFormat{5, 0x30, 2};
constexpr uint32_t kBlock = 2048;
constexpr uint32_t kFirstTrack = 300;   // blocks of the first session's track
constexpr uint32_t kSecondTrack = 320;  // and of the second one's
constexpr uint8_t kReadCd = 0xBE;
constexpr uint8_t kReadCdMsf = 0xB9;
constexpr uint8_t kReadSubChannel = 0x42;

std::vector<uint8_t> ReadCdCdb(uint8_t type, uint32_t lba, uint32_t count, uint8_t byte9, uint8_t byte10 = 0) {
  std::vector<uint8_t> cdb(12, 0);
  cdb[0] = kReadCd;
  cdb[1] = static_cast<uint8_t>(type << 2);
  PutBE32(&cdb[2], lba);
  cdb[6] = static_cast<uint8_t>(count >> 16);
  PutBE16(&cdb[7], count);
  cdb[9] = byte9;
  cdb[10] = byte10;
  return cdb;
}

std::vector<uint8_t> ReadCdMsfCdb(std::array<uint8_t, 3> start, std::array<uint8_t, 3> end, uint8_t byte9) {
  return {kReadCdMsf, 0, 0, start[0], start[1], start[2], end[0], end[1], end[2], byte9, 0, 0};
}

std::vector<uint8_t> SubChannelCdb(uint8_t format, bool subQ, bool msf, uint8_t track = 0) {
  return {kReadSubChannel, static_cast<uint8_t>(msf ? 2 : 0), static_cast<uint8_t>(subQ ? 0x40 : 0), format, 0, 0, track,
          0, 64, 0};
}

std::vector<uint8_t> Transfer(uint8_t opcode, uint32_t lba, uint16_t count) {
  std::vector<uint8_t> cdb(10, 0);
  cdb[0] = opcode;
  PutBE32(&cdb[2], lba);
  PutBE16(&cdb[7], count);
  return cdb;
}

// Blocks that each carry their own address, so that a read shows which one it found.
std::vector<uint8_t> Tagged(uint32_t lba, uint32_t count) {
  std::vector<uint8_t> data(std::size_t{count} * kBlock);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* block = &data[std::size_t{i} * kBlock];
    for (std::size_t j = 0; j < kBlock; ++j) block[j] = static_cast<uint8_t>((lba + i) * 31 + j * 7);
    PutBE32(block, lba + i);
  }
  return data;
}

struct TReply {
  bool Good = false;
  bool Overrun = false;
  TKey Sense{};
  std::vector<uint8_t> Data;
};

class ReadCdTest : public ::testing::Test {
 public:
  // Where a session's track starts; where the disc's recorded blocks end (the last track's
  // two run-out blocks included).
  uint32_t Start(std::size_t track) const { return starts_[track]; }
  uint32_t End() const { return starts_.back() + kSecondTrack + 2; }

 protected:
  void SetUp() override {
    drives_.Add('E');
    ASSERT_EQ(aspi_.Open(MORVIK_VRECORDER_LIBRARY), "");
  }

  void Insert(const TDisc& disc) {
    drives_.Insert('E', disc);
    for (int i = 0; i < 3 && !Send({kbp::SCSI_TEST_UNIT_READY, 0, 0, 0, 0, 0}).Good; ++i) {
    }
  }

  TReply Send(const std::vector<uint8_t>& cdb, uint32_t length = 0, std::vector<uint8_t> out = {}) {
    morvik::test::AspiAnswer answer = morvik::test::SendCommand(aspi_.send, cdb, length, std::move(out));
    TReply reply;
    reply.Good = answer.Good();
    reply.Overrun = answer.HostStatus == kbp::HASTAT_DO_DU;
    if (!reply.Good) reply.Sense = answer.Sense;
    reply.Data = std::move(answer.Data);
    return reply;
  }

  // One track of `blocks` tagged blocks at the next writable address, track at once, closed
  // with its session; the disc left open for another session.
  void BurnSession(uint32_t blocks) {
    std::vector<uint8_t> list(8 + kPage05Size, 0);
    list[8] = 0x05;
    list[9] = kPage05Size - 2;
    list[10] = 1;     // track at once
    list[11] = 0xC4;  // another session may follow; track mode 4: data
    list[12] = 8;     // mode 1, 2048 bytes
    std::vector<uint8_t> select = {kbp::SCSI_MODE_SELECT10, 0x10, 0, 0, 0, 0, 0, 0, 0, 0};
    PutBE16(&select[7], static_cast<uint32_t>(list.size()));
    ASSERT_TRUE(Send(select, 0, list).Good);
    const TReply invisible = Send({kbp::SCSI_READ_TRACK_INFORMATION, 1, 0, 0, 0, 0xFF, 0, 0, 48, 0}, 48);
    ASSERT_TRUE(invisible.Good);
    const uint32_t start = GetBE32(&invisible.Data[12]);
    for (uint32_t done = 0; done < blocks; done += 20) {
      ASSERT_TRUE(Send(Transfer(kbp::SCSI_WRITE10, start + done, 20), 0, Tagged(start + done, 20)).Good);
    }
    ASSERT_TRUE(Send({kbp::SCSI_CLOSE_TRACK_SESSION, 0, 1, 0, 0, invisible.Data[2], 0, 0, 0, 0}).Good);
    ASSERT_TRUE(Send({kbp::SCSI_CLOSE_TRACK_SESSION, 0, 2, 0, 0, 0, 0, 0, 0, 0}).Good);
    starts_.push_back(start);
  }

  // A CD-R with two sessions of one track each.
  void BurnTwoSessions() {
    Insert(BlankDisc(CdR, 0));
    BurnSession(kFirstTrack);
    BurnSession(kSecondTrack);
  }

  morvik::test::VirtualDrives drives_;
  morvik::test::AspiLibrary aspi_;
  std::vector<uint32_t> starts_;
};

// --- READ CD: what each selection returns ---------------------------------------------------

struct TSelectionCase {
  const char* Name;
  uint8_t Byte9;
  uint8_t Byte10;
  uint32_t BlockSize;  // bytes per sector; 0: refused as an invalid field
  bool Sync, Header, User, EdcEcc;
  uint32_t C2;          // bytes of C2 information after them
  uint32_t Sub;         // bytes of sub-channel after those
};

void PrintTo(const TSelectionCase& c, std::ostream* out) { *out << c.Name; }

TSelectionCase Refused(const char* name, uint8_t byte9, uint8_t byte10) {
  return TSelectionCase{name, byte9, byte10, 0, false, false, false, false, 0, 0};
}

class Selections : public ReadCdTest, public ::testing::WithParamInterface<TSelectionCase> {};

// Reads two blocks near the end of the first track and takes each one apart where the
// selection puts its parts.
TEST_P(Selections, ReturnTheSelectedPartsOfEachSectorInOrder) {
  const TSelectionCase& c = GetParam();
  BurnTwoSessions();
  const uint32_t lba = kFirstTrack - 4;
  if (c.BlockSize == 0) {
    const TReply refused = Send(ReadCdCdb(0, lba, 2, c.Byte9, c.Byte10), 2 * 2448);
    EXPECT_EQ(refused.Sense, kInvalidField);
    return;
  }
  // The size is the sum of the parts: exactly it is taken, a byte less does not hold it.
  EXPECT_TRUE(Send(ReadCdCdb(0, lba, 2, c.Byte9, c.Byte10), 2 * c.BlockSize - 1).Overrun);
  const TReply read = Send(ReadCdCdb(0, lba, 2, c.Byte9, c.Byte10), 2 * c.BlockSize);
  ASSERT_TRUE(read.Good) << int{read.Sense[0]} << "/" << int{read.Sense[1]};
  const std::vector<uint8_t> user = Tagged(lba, 2);
  for (uint32_t i = 0; i < 2; ++i) {
    const uint32_t at = lba + i;
    const TRawSector raw = Mode1Sector(at, &user[std::size_t{i} * kBlock]);
    const uint8_t* p = &read.Data[std::size_t{i} * c.BlockSize];
    const auto expect = [&](bool selected, std::size_t offset, std::size_t size, const char* part) {
      if (!selected) return;
      EXPECT_EQ(std::memcmp(p, raw.data() + offset, size), 0) << part << " of block " << at;
      p += size;
    };
    expect(c.Sync, 0, 12, "sync");
    expect(c.Header, 12, 4, "header");
    expect(c.User, 16, kBlock, "user data");
    expect(c.EdcEcc, 2064, 288, "EDC/ECC");
    EXPECT_EQ(std::count(p, p + c.C2, 0), static_cast<long>(c.C2)) << "no C2 error in block " << at;
    p += c.C2;
    if (c.Sub == 16) {  // formatted Q: track 1, index 1, relative and absolute time, CRC
      const TQChannel q = QPositionChannel(TQPosition{4, 1, 1, at, at});
      EXPECT_EQ(std::memcmp(p, q.data(), q.size()), 0) << "Q of block " << at;
      EXPECT_EQ(std::count(p + 12, p + 16, 0), 4);
    } else if (c.Sub == 96 && (c.Byte10 & 7) == 1) {  // raw P-W
      const auto raw96 = RawSubChannel(QPositionChannel(TQPosition{4, 1, 1, at, at}), false);
      EXPECT_EQ(std::memcmp(p, raw96.data(), raw96.size()), 0) << "P-W of block " << at;
    } else if (c.Sub == 96) {  // R-W: nothing on a data disc
      EXPECT_EQ(std::count(p, p + 96, 0), 96);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    ReadCd, Selections,
    ::testing::Values(
        TSelectionCase{"UserData", 0x10, 0, 2048, false, false, true, false, 0, 0},
        TSelectionCase{"WholeSector", 0xF8, 0, 2352, true, true, true, true, 0, 0},
        TSelectionCase{"SyncAndHeaderCodesOfHeaderOnly", 0xB8, 0, 2352, true, true, true, true, 0, 0},
        TSelectionCase{"HeaderOnly", 0x20, 0, 4, false, true, false, false, 0, 0},
        TSelectionCase{"SubHeaderOfAMode1SectorIsEmpty", 0x50, 0, 2048, false, false, true, false, 0, 0},
        TSelectionCase{"HeaderAndData", 0x30, 0, 2052, false, true, true, false, 0, 0},
        TSelectionCase{"HeaderDataEdc", 0x78, 0, 2340, false, true, true, true, 0, 0},
        TSelectionCase{"DataAndEdc", 0x18, 0, 2336, false, false, true, true, 0, 0},
        TSelectionCase{"EdcOnly", 0x08, 0, 288, false, false, false, true, 0, 0},
        TSelectionCase{"SyncAndHeader", 0xA0, 0, 16, true, true, false, false, 0, 0},
        TSelectionCase{"WithC2Bits", 0xFA, 0, 2646, true, true, true, true, 294, 0},
        TSelectionCase{"WithC2AndBlockBits", 0xFC, 0, 2648, true, true, true, true, 296, 0},
        TSelectionCase{"WithRawPW", 0xF8, 1, 2448, true, true, true, true, 0, 96},
        TSelectionCase{"WithFormattedQ", 0xF8, 2, 2368, true, true, true, true, 0, 16},
        TSelectionCase{"WithRW", 0xF8, 4, 2448, true, true, true, true, 0, 96},
        TSelectionCase{"FormattedQAlone", 0x00, 2, 16, false, false, false, false, 0, 16},
        TSelectionCase{"C2AndRawPW", 0xFA, 1, 2742, true, true, true, true, 294, 96},
        Refused("SyncWithoutHeader", 0x90, 0),
        Refused("SyncWithSubHeaderOnly", 0xD8, 0),
        Refused("HeaderAndEdcWithoutData", 0x28, 0),
        Refused("ReservedC2Code", 0xFE, 0),
        Refused("ReservedSubChannel3", 0xF8, 3),
        Refused("ReservedSubChannel5", 0xF8, 5),
        Refused("ReservedSubChannel7", 0xF8, 7)),
    [](const auto& param) { return std::string(param.param.Name); });

// --- READ CD: addresses, types and media a drive refuses ------------------------------------

TEST_F(ReadCdTest, TheQChannelCountsEachTrackFromItsOwnStart) {
  BurnTwoSessions();
  const uint32_t at = Start(1) + 5;
  const TReply read = Send(ReadCdCdb(0, at, 1, 0x00, 2), 16);
  ASSERT_TRUE(read.Good);
  const TQChannel q = QPositionChannel(TQPosition{4, 2, 1, 5, at});
  EXPECT_EQ(std::memcmp(read.Data.data(), q.data(), q.size()), 0);
  EXPECT_EQ(read.Data[1], 0x02);  // track 2, in BCD
}

struct TRefusalCase {
  const char* Name;
  std::function<std::vector<uint8_t>(const ReadCdTest&)> Cdb;
  TKey Sense;
};

void PrintTo(const TRefusalCase& c, std::ostream* out) { *out << c.Name; }

class Requests : public ReadCdTest, public ::testing::WithParamInterface<TRefusalCase> {};

TEST_P(Requests, AreAnsweredAsARealDriveAnswersThem) {
  BurnTwoSessions();
  const TReply reply = Send(GetParam().Cdb(*this), 4 * 2352);
  EXPECT_EQ(reply.Good ? kGood : reply.Sense, GetParam().Sense);
}

using TSelf = const ReadCdTest&;

INSTANTIATE_TEST_SUITE_P(
    ReadCd, Requests,
    ::testing::Values(
        TRefusalCase{"AnyTypeOnAMode1Track", [](TSelf) { return ReadCdCdb(0, 0, 1, 0xF8); }, kGood},
        TRefusalCase{"Mode1OnAMode1Track", [](TSelf) { return ReadCdCdb(2, 0, 1, 0xF8); }, kGood},
        TRefusalCase{"CdDaOnAMode1Track", [](TSelf) { return ReadCdCdb(1, 0, 1, 0xF8); }, kIllegalMode},
        TRefusalCase{"Mode2FormlessOnAMode1Track", [](TSelf) { return ReadCdCdb(3, 0, 1, 0xF8); }, kIllegalMode},
        TRefusalCase{"Mode2Form1OnAMode1Track", [](TSelf) { return ReadCdCdb(4, 0, 1, 0xF8); }, kIllegalMode},
        TRefusalCase{"Mode2Form2OnAMode1Track", [](TSelf) { return ReadCdCdb(5, 0, 1, 0xF8); }, kIllegalMode},
        TRefusalCase{"ReservedSectorType", [](TSelf) { return ReadCdCdb(6, 0, 1, 0xF8); }, kInvalidField},
        TRefusalCase{"NoBlocksIsNoError", [](TSelf drive) { return ReadCdCdb(2, drive.End() + 1000, 0, 0xF8); }, kGood},
        TRefusalCase{"TheLastRecordedBlock", [](TSelf drive) { return ReadCdCdb(0, drive.End() - 1, 1, 0xF8); }, kGood},
        TRefusalCase{"PastTheLastRecordedBlock", [](TSelf drive) { return ReadCdCdb(0, drive.End(), 1, 0xF8); }, kOutOfRange},
        TRefusalCase{"RunningPastTheLastRecordedBlock", [](TSelf drive) { return ReadCdCdb(0, drive.End() - 1, 2, 0x10); },
                     kOutOfRange},
        TRefusalCase{"TheUnwrittenGapBetweenSessions", [](TSelf drive) { return ReadCdCdb(0, drive.Start(1) - 10, 1, 0x10); },
                     kIllegalMode},
        TRefusalCase{"MsfFromTheStart", [](TSelf) { return ReadCdMsfCdb({0, 2, 0}, {0, 2, 4}, 0xF8); }, kGood},
        TRefusalCase{"MsfEndingWhereItStarts", [](TSelf) { return ReadCdMsfCdb({0, 2, 0}, {0, 2, 0}, 0xF8); }, kGood},
        TRefusalCase{"MsfEndingBeforeItStarts", [](TSelf) { return ReadCdMsfCdb({0, 2, 4}, {0, 2, 0}, 0xF8); },
                     kInvalidField},
        TRefusalCase{"MsfInTheLeadIn", [](TSelf) { return ReadCdMsfCdb({0, 1, 74}, {0, 2, 1}, 0xF8); }, kOutOfRange},
        TRefusalCase{"MsfWithAFrameOf75", [](TSelf) { return ReadCdMsfCdb({0, 2, 75}, {0, 3, 0}, 0xF8); }, kInvalidField},
        TRefusalCase{"MsfWithASecondOf60", [](TSelf) { return ReadCdMsfCdb({0, 2, 0}, {0, 60, 0}, 0xF8); },
                     kInvalidField}),
    [](const auto& param) { return std::string(param.param.Name); });

TEST_F(ReadCdTest, ReadCdMsfReadsTheBlocksFromItsStartToBeforeItsEnd) {
  BurnTwoSessions();
  // The first track's last two blocks, LBA 298 and 299, lie at 00:05:73 and 00:05:74.
  const TReply read = Send(ReadCdMsfCdb({0, 5, 73}, {0, 6, 0}, 0x10), 2 * kBlock);
  ASSERT_TRUE(read.Good);
  EXPECT_EQ(GetBE32(&read.Data[0]), kFirstTrack - 2);
  EXPECT_EQ(GetBE32(&read.Data[kBlock]), kFirstTrack - 1);
}

TEST_F(ReadCdTest, TheCdReadFeatureStatesTheC2InformationReadCdReturns) {
  Insert(BlankDisc(CdR, 0));
  const TReply feature = Send({kbp::SCSI_GET_CONFIGURATION, 2, 0x00, 0x1E, 0, 0, 0, 0, 16, 0}, 16);
  ASSERT_TRUE(feature.Good);
  ASSERT_EQ(GetBE16(&feature.Data[8]), 0x1Eu);
  EXPECT_EQ(feature.Data[12] & 0x02, 0x02);
}

TEST_F(ReadCdTest, ABlankCdRHasNothingToRead) {
  Insert(BlankDisc(CdR, 0));
  EXPECT_EQ(Send(ReadCdCdb(0, 0, 1, 0xF8), 2352).Sense, kOutOfRange);
}

TEST_F(ReadCdTest, ReadCdAndReadSubChannelAreForCdsOnly) {
  for (const TMediumKind kind : {DvdPlusR, DvdRom, BdR}) {
    Insert(RecordedDisc(kind, 0, 1000, false));
    EXPECT_TRUE(Send(Transfer(kbp::SCSI_READ10, 0, 1), kBlock).Good) << InfoOf(kind).Name;
    EXPECT_EQ(Send(ReadCdCdb(0, 0, 1, 0x10), kBlock).Sense, kIncompatibleFormat) << InfoOf(kind).Name;
    EXPECT_EQ(Send(SubChannelCdb(1, true, false), 64).Sense, kIncompatibleFormat) << InfoOf(kind).Name;
  }
  for (const TMediumKind kind : {CdRom, CdRw}) {
    Insert(RecordedDisc(kind, 0, 1000, false));
    EXPECT_TRUE(Send(ReadCdCdb(0, 0, 1, 0x10), kBlock).Good) << InfoOf(kind).Name;
  }
}

// --- READ SUB-CHANNEL ---------------------------------------------------------------------------

struct TSubChannelCase {
  const char* Name;
  std::vector<uint8_t> Cdb;
  TKey Sense;
  std::vector<uint8_t> Reply;  // the whole reply, when answered
};

void PrintTo(const TSubChannelCase& c, std::ostream* out) { *out << c.Name; }

class SubChannel : public ReadCdTest, public ::testing::WithParamInterface<TSubChannelCase> {};

TEST_P(SubChannel, AnswersEachFormatInLbaAndMsf) {
  const TSubChannelCase& c = GetParam();
  BurnTwoSessions();
  const TReply reply = Send(c.Cdb, 64);
  ASSERT_EQ(reply.Good ? kGood : reply.Sense, c.Sense);
  if (!reply.Good) return;
  EXPECT_EQ(std::vector<uint8_t>(reply.Data.begin(), reply.Data.begin() + static_cast<long>(c.Reply.size())), c.Reply);
  EXPECT_EQ(reply.Data[c.Reply.size()], 0xEE) << "the reply is longer than its header says";
}

std::vector<uint8_t> ToVector(const std::array<uint8_t, 4>& a) { return {a.begin(), a.end()}; }
std::vector<uint8_t> Zeros(std::size_t n) { return std::vector<uint8_t>(n, 0); }
std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

INSTANTIATE_TEST_SUITE_P(
    ReadSubChannel, SubChannel,
    ::testing::Values(
        // Audio status 15h: no play operation to report on.
        TSubChannelCase{"HeaderAloneWithoutSubQ", SubChannelCdb(1, false, false), kGood, {0, 0x15, 0, 0}},
        TSubChannelCase{"PositionInLba",
                        SubChannelCdb(1, true, false),
                        kGood,
                        {0, 0x15, 0, 12, 1, 0x14, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
        TSubChannelCase{"PositionInMsf",
                        SubChannelCdb(1, true, true),
                        kGood,
                        {0, 0x15, 0, 12, 1, 0x14, 1, 1, 0, 0, 2, 0, 0, 0, 0, 0}},
        TSubChannelCase{"CatalogueNumberAbsent", SubChannelCdb(2, true, false), kGood,
                        Concat({0, 0x15, 0, 20, 2}, Zeros(19))},
        TSubChannelCase{"IsrcAbsent", SubChannelCdb(3, true, true, 2), kGood,
                        Concat({0, 0x15, 0, 20, 3, 0x14, 2}, Zeros(17))},
        TSubChannelCase{"IsrcOfTheBlankTrackOfTheOpenSession", SubChannelCdb(3, true, false, 3), kInvalidField, {}},
        TSubChannelCase{"IsrcOfATrackNotOnTheDisc", SubChannelCdb(3, true, false, 4), kInvalidField, {}},
        TSubChannelCase{"IsrcOfTrackZero", SubChannelCdb(3, true, false, 0), kInvalidField, {}},
        TSubChannelCase{"ReservedFormat0", SubChannelCdb(0, true, false), kInvalidField, {}},
        TSubChannelCase{"ReservedFormat4", SubChannelCdb(4, true, false), kInvalidField, {}}),
    [](const auto& param) { return std::string(param.param.Name); });

// --- READ SUB-CHANNEL: the current position follows what was read -----------------------------

using TCdbs = std::vector<std::vector<uint8_t>>;

struct TPositionCase {
  const char* Name;
  std::function<TCdbs(const ReadCdTest&)> Reads;  // sent in turn, whatever they answer
  uint8_t Track;                                                            // where the head then rests
  std::function<uint32_t(const ReadCdTest&)> Lba;
};

void PrintTo(const TPositionCase& c, std::ostream* out) { *out << c.Name; }

class Position : public ReadCdTest, public ::testing::WithParamInterface<TPositionCase> {};

std::array<uint8_t, 4> Msf(uint32_t frames) {
  return {0, static_cast<uint8_t>(frames / (60 * 75)), static_cast<uint8_t>(frames / 75 % 60),
          static_cast<uint8_t>(frames % 75)};
}

TEST_P(Position, IsTheLastBlockRead) {
  const TPositionCase& c = GetParam();
  BurnTwoSessions();
  for (const std::vector<uint8_t>& read : c.Reads(*this)) Send(read, 4 * 2352);
  const uint32_t lba = c.Lba(*this);
  const uint32_t relative = lba - Start(c.Track - 1u);
  const TReply inLba = Send(SubChannelCdb(1, true, false), 64);
  ASSERT_TRUE(inLba.Good);
  EXPECT_EQ(inLba.Data[6], c.Track);
  EXPECT_EQ(inLba.Data[7], 1) << "index";
  EXPECT_EQ(GetBE32(&inLba.Data[8]), lba) << "absolute address";
  EXPECT_EQ(GetBE32(&inLba.Data[12]), relative) << "track relative address";
  const TReply inMsf = Send(SubChannelCdb(1, true, true), 64);
  ASSERT_TRUE(inMsf.Good);
  EXPECT_EQ(inMsf.Data[6], c.Track);
  EXPECT_EQ(std::vector<uint8_t>(inMsf.Data.begin() + 8, inMsf.Data.begin() + 12), ToVector(Msf(lba + 150)));
  EXPECT_EQ(std::vector<uint8_t>(inMsf.Data.begin() + 12, inMsf.Data.begin() + 16), ToVector(Msf(relative)));
}

INSTANTIATE_TEST_SUITE_P(
    ReadSubChannel, Position,
    ::testing::Values(
        TPositionCase{"BeforeAnyReadTheFirstTrackStart", [](TSelf) { return TCdbs{}; }, 1,
                      [](TSelf) { return 0u; }},
        TPositionCase{"AfterARead10",
                      [](TSelf) { return TCdbs{Transfer(kbp::SCSI_READ10, 10, 4)}; }, 1,
                      [](TSelf) { return 13u; }},
        TPositionCase{"AfterAReadCdInTheSecondTrack",
                      [](TSelf drive) { return TCdbs{ReadCdCdb(0, drive.Start(1) + 5, 3, 0xF8)}; }, 2,
                      [](TSelf drive) { return drive.Start(1) + 7; }},
        TPositionCase{"AfterAReadCdMsf",
                      [](TSelf) { return TCdbs{ReadCdMsfCdb({0, 5, 73}, {0, 6, 0}, 0x10)}; }, 1,
                      [](TSelf) { return kFirstTrack - 1; }},
        TPositionCase{"AfterTheLatestOfSeveralReads",
                      [](TSelf drive) {
                        return TCdbs{ReadCdCdb(0, drive.Start(1), 1, 0x10), Transfer(kbp::SCSI_READ10, 40, 2)};
                      },
                      1, [](TSelf) { return 41u; }},
        TPositionCase{"NotMovedByARefusedRead",
                      [](TSelf drive) {
                        return TCdbs{Transfer(kbp::SCSI_READ10, 10, 4), ReadCdCdb(0, drive.End(), 1, 0x10),
                                           Transfer(kbp::SCSI_READ10, drive.End(), 1)};
                      },
                      1, [](TSelf) { return 13u; }},
        TPositionCase{"NotMovedByAReadOfNoBlocks",
                      [](TSelf drive) {
                        return TCdbs{Transfer(kbp::SCSI_READ10, 10, 4), ReadCdCdb(0, drive.Start(1), 0, 0x10),
                                           Transfer(kbp::SCSI_READ10, drive.Start(1), 0)};
                      },
                      1, [](TSelf) { return 13u; }}),
    [](const auto& param) { return std::string(param.param.Name); });

TEST_F(ReadCdTest, AnotherDiscPutInBringsTheHeadBackToItsFirstTrack) {
  Insert(RecordedDisc(CdR, 0, 1000, false));
  ASSERT_TRUE(Send(Transfer(kbp::SCSI_READ10, 500, 1), kBlock).Good);
  ASSERT_EQ(GetBE32(&Send(SubChannelCdb(1, true, false), 64).Data[8]), 500u);
  Insert(RecordedDisc(CdR, 0, 1000, false));
  const TReply reply = Send(SubChannelCdb(1, true, false), 64);
  ASSERT_TRUE(reply.Good);
  EXPECT_EQ(GetBE32(&reply.Data[8]), 0u);
}

// --- READ TOC: lead-in data a burned disc holds none of ----------------------------------------

TEST_F(ReadCdTest, PmaAndCdTextAreEmptyOnACdAndRefusedElsewhere) {
  struct TCase {
    TMediumKind Kind;
    uint8_t Format;
    bool Answered;  // with a header of data length 2, else refused as an invalid field
  };
  const TCase cases[] = {{CdR, 3, true},       {CdRw, 3, true},       {CdRom, 3, false},   {CdR, 5, true},
                         {CdRom, 5, true},     {DvdPlusR, 3, false},  {DvdPlusR, 5, false}, {BdR, 5, false}};
  for (const TCase& c : cases) {
    Insert(RecordedDisc(c.Kind, 0, 1000, false));
    const TReply reply = Send({kbp::SCSI_READ_TOC_PMA_ATIP, 0, c.Format, 0, 0, 0, 0, 0, 64, 0}, 64);
    const std::string name = std::string(InfoOf(c.Kind).Name) + " format " + std::to_string(c.Format);
    if (!c.Answered) {
      EXPECT_EQ(reply.Sense, kInvalidField) << name;
      continue;
    }
    ASSERT_TRUE(reply.Good) << name;
    EXPECT_EQ(std::vector<uint8_t>(reply.Data.begin(), reply.Data.begin() + 5), (std::vector<uint8_t>{0, 2, 0, 0, 0xEE}))
        << name;
  }
}

}  // namespace
}  // namespace vrecorder
