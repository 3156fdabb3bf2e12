// The virtual drive as a burning program meets it: the library loaded with dlopen and spoken
// to only through its two entry points with real request blocks. Discs are put in through the
// drive's state, as the tool does.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/device/kbpSCSIDefs.h"
#include "tests/support/AspiLibrary.h"
#include "tests/support/Capture.h"
#include "tests/support/TempTree.h"
#include "tools/vrecorder/vrDisc.h"
#include "tools/vrecorder/vrDrives.h"
#include "tools/vrecorder/vrReplies.h"
#include "tools/vrecorder/vrStore.h"
#include "tools/vrecorder/vrTool.h"

namespace vrecorder {
namespace {

using enum TMediumKind;
using TKey = std::array<uint8_t, 3>;  // sense key, ASC, ASCQ

constexpr TKey kNoSense{0, 0, 0};
// Every block is 2048 bytes. Buffer sizes and Packet offsets are this times a block count.
constexpr uint32_t kBlock = 2048;

using TAnswer = morvik::test::AspiAnswer;

// --- CDBs, as the engine's builders fill them ---------------------------------------------------

std::vector<uint8_t> Cdb10(uint8_t opcode, uint32_t lba, uint16_t count) {
  // A zeroed 10-byte command: opcode, big-endian LBA in bytes 2 to 5, block count in bytes 7 and
  // 8.
  std::vector<uint8_t> cdb(10, 0);
  cdb[0] = opcode;
  PutBE32(&cdb[2], lba);
  PutBE16(&cdb[7], count);
  return cdb;
}
std::vector<uint8_t> Write10(uint32_t lba, uint16_t count) { return Cdb10(kbp::SCSI_WRITE10, lba, count); }
std::vector<uint8_t> Read10(uint32_t lba, uint16_t count) { return Cdb10(kbp::SCSI_READ10, lba, count); }
std::vector<uint8_t> TestUnitReady() { return {kbp::SCSI_TEST_UNIT_READY, 0, 0, 0, 0, 0}; }
std::vector<uint8_t> DiscInfo() { return {kbp::SCSI_READ_DISC_INFORMATION, 0, 0, 0, 0, 0, 0, 0, 34, 0}; }
// Byte 1 = 1 addresses the reply by track number. Track 0xFF is the invisible track that the next
// write would start, as used throughout these tests. 48 bytes are asked for.
std::vector<uint8_t> TrackInfo(uint8_t track) { return {kbp::SCSI_READ_TRACK_INFORMATION, 1, 0, 0, 0, track, 0, 0, 48, 0}; }
std::vector<uint8_t> Close(uint8_t function, uint8_t track, bool immediate = false) {
  // Byte 1 is the immediate bit and byte 2 the close function. The tests use 1 for a track, 2 for
  // a session, and 3, 5 or 6 by medium. Byte 5 is the track number.
  return {kbp::SCSI_CLOSE_TRACK_SESSION, static_cast<uint8_t>(immediate ? 1 : 0), function, 0, 0, track, 0, 0, 0, 0};
}
std::vector<uint8_t> Blank(uint8_t type, bool immediate) {
  // The immediate flag is bit 4 of byte 1. The blanking type sits in the low bits, so type 1 with
  // immediate gives 0x11.
  return {kbp::SCSI_BLANK, static_cast<uint8_t>((immediate ? 0x10 : 0) | type), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
}
// Allocation length 0x0100 (256 bytes) in bytes 7 and 8, with the format in byte 2.
std::vector<uint8_t> Toc(uint8_t format) { return {kbp::SCSI_READ_TOC_PMA_ATIP, 0, format, 0, 0, 0, 0, 0x01, 0, 0}; }
std::vector<uint8_t> Feature(uint16_t code, uint16_t allocation = 112) {
  // Byte 1 = 2 asks for the one feature named by the starting code in bytes 2 and 3, not a list
  // starting there.
  std::vector<uint8_t> cdb = {kbp::SCSI_GET_CONFIGURATION, 2, 0, 0, 0, 0, 0, 0, 0, 0};
  PutBE16(&cdb[2], code);
  PutBE16(&cdb[7], allocation);
  return cdb;
}
std::vector<uint8_t> ModeSense(uint8_t page, bool defaults) {
  // Bit 7 of byte 2 asks for default values instead of current ones. The 128-byte allocation goes
  // in byte 8.
  return {kbp::SCSI_MODE_SENSE10, 0, static_cast<uint8_t>(page | (defaults ? 0x80 : 0)), 0, 0, 0, 0, 0, 128, 0};
}
std::vector<uint8_t> ModeSelect(uint16_t length) {
  // Byte 1 = 0x10 is the page-format bit. The parameter list length goes in bytes 7 and 8.
  std::vector<uint8_t> cdb = {kbp::SCSI_MODE_SELECT10, 0x10, 0, 0, 0, 0, 0, 0, 0, 0};
  PutBE16(&cdb[7], length);
  return cdb;
}
// Byte 1 = 0x11 says a parameter list follows, with format code 1. Callers pass the list as data.
std::vector<uint8_t> FormatUnit() { return {kbp::SCSI_FORMAT_UNIT, 0x11, 0, 0, 0, 0}; }
std::vector<uint8_t> ReserveTrack(uint32_t blocks) {
  std::vector<uint8_t> cdb(10, 0);
  cdb[0] = kbp::SCSI_RESERVE_TRACK;
  // The reservation size in blocks goes in bytes 5 to 8.
  PutBE32(&cdb[5], blocks);
  return cdb;
}
// The tests pass 0x02 to eject the tray and 0x03 to load it.
std::vector<uint8_t> StartStop(uint8_t byte4) { return {kbp::SCSI_START_STOP_UNIT, 0, 0, 0, byte4, 0}; }

// A page 05 inside a MODE SELECT parameter list: write type, multi-session bits, test write.
std::vector<uint8_t> WriteParameters(uint8_t writeType, bool nextSession, bool testWrite) {
  // An 8-byte mode parameter header of zeros, with no block descriptor, then the page. Page byte 1
  // counts the bytes after the first two.
  std::vector<uint8_t> list(8 + kPage05Size, 0);
  uint8_t* page = &list[8];
  page[0] = 0x05;
  page[1] = kPage05Size - 2;
  // Write type in the low nibble, with 0x10 as the test-write flag. So track at once with test
  // write gives 0x11.
  page[2] = static_cast<uint8_t>(writeType | (testWrite ? 0x10 : 0));
  // The top two bits set (0xC0) ask for a next session, which keeps the disc open when the session
  // is closed.
  page[3] = static_cast<uint8_t>(0x04 | (nextSession ? 0xC0 : 0));
  page[4] = 0x08;
  return list;
}

// A packet whose every block names its own address, so that a read shows where it came from.
std::vector<uint8_t> Packet(uint32_t lba, uint16_t count, uint8_t tag = 0) {
  // Each block begins with its own LBA in big-endian, then the tag. For example, Packet(100, 2, 7)
  // gives blocks starting 00 00 00 64 07 and 00 00 00 65 07, and the rest is zero.
  std::vector<uint8_t> data(std::size_t{count} * kBlock, 0);
  for (uint16_t i = 0; i < count; ++i) {
    PutBE32(&data[std::size_t{i} * kBlock], lba + i);
    data[std::size_t{i} * kBlock + 4] = tag;
  }
  return data;
}

struct TDiscInfo {
  uint8_t Status, LastSession, Sessions, FirstTrackOfLast, LastTrackOfLast;
  bool Erasable;
};
TDiscInfo DiscInfoOf(const std::vector<uint8_t>& d) {
  // Byte 2 holds the disc status in bits 0 to 1, the last session's state in bits 2 to 3, and the
  // erasable flag in bit 4. Bytes 4 to 6 are the session count, then the first and last track of
  // the last session.
  return {static_cast<uint8_t>(d[2] & 3), static_cast<uint8_t>((d[2] >> 2) & 3), d[4], d[5], d[6], (d[2] & 0x10) != 0};
}
struct TTrackInfo {
  uint8_t Session;
  bool Blank, NwaValid;
  uint32_t Start, Next, Free, Size;
};
TTrackInfo TrackInfoOf(const std::vector<uint8_t>& d) {
  // Byte 3 is the session. Bit 6 of byte 6 is blank and bit 0 of byte 7 means the next writable
  // address is valid. Then come big-endian start, next writable address, free blocks and size at
  // bytes 8, 12, 16 and 24.
  return {d[3], (d[6] & 0x40) != 0, (d[7] & 1) != 0, GetBE32(&d[8]), GetBE32(&d[12]), GetBE32(&d[16]), GetBE32(&d[24])};
}

// --- The fixture ----------------------------------------------------------------------------------

class DriveTest : public ::testing::Test {
 protected:
  // Each test gets its own state folder. The environment variable must point at it before the
  // library is opened, and drive E must be saved first so the library finds a drive. Zero
  // operation and close times let commands finish without waiting.
  void SetUp() override {
    folder_ = state_.Path("state");
    ::setenv("MORVIK_VRECORDER_DIR", folder_.c_str(), 1);
    TDriveConfig drive;
    drive.Letter = 'E';
    drive.OperationMs = 0;
    drive.CloseMs = 0;
    std::string error;
    ASSERT_TRUE(SaveDrive(folder_, drive, error)) << error;
    const std::string failed = aspi_.Open(MORVIK_VRECORDER_LIBRARY);
    ASSERT_EQ(failed, "");
    // The entry point through which every command of this first program goes.
    send_ = aspi_.send;
  }
  void TearDown() override { ::unsetenv("MORVIK_VRECORDER_DIR"); }

  std::string DriveDir() const { return DriveFolder(folder_, 'E'); }

  // Puts a disc in, as a new medium (the next command reports the change).
  void Insert(TDisc disc) {
    // A fresh serial per insert makes each disc a new medium, even when it equals the last one.
    // The next command then reports the change.
    disc.Serial = ++serial_;
    TDriveStore store(DriveDir());
    std::string error;
    // The store is locked around the save so a command from the library never reads a half-written
    // medium.
    ASSERT_TRUE(store.Lock(1000, error)) << error;
    ASSERT_TRUE(store.SaveMedium(disc, error)) << error;
    store.Unlock();
  }
  void Configure(const std::function<void(TDriveConfig&)>& change) {
    // Read, change and save the drive file under one lock, so the change lands whole between two
    // commands.
    TDriveStore store(DriveDir());
    std::string error;
    ASSERT_TRUE(store.Lock(1000, error)) << error;
    TDriveConfig* config = store.Config(error);
    ASSERT_NE(config, nullptr) << error;
    change(*config);
    ASSERT_TRUE(store.SaveConfig(error)) << error;
    store.Unlock();
  }
  void AdvanceClock(uint64_t ms) {
    TDriveStore store(DriveDir());
    store.AdvanceVirtualClock(ms);
  }
  // The disc as its state file has it now.
  TDisc Saved() {
    // Reads the medium file directly, not through a command, so the check is on what is stored. A
    // missing or damaged medium fails the expectation and returns a default disc.
    TDriveStore store(DriveDir());
    TDisc* disc = nullptr;
    std::string error;
    EXPECT_EQ(store.Medium(disc, error), TDriveStore::TMediumState::Loaded) << error;
    return disc != nullptr ? *disc : TDisc{};
  }

  // One command; `out` is the data sent, else `length` bytes are asked for.
  TAnswer Send(const std::vector<uint8_t>& cdb, uint32_t length = 0, std::vector<uint8_t> out = {}) {
    // With no data out, `length` bytes are read in; with data, the data is sent.
    return SendThrough(send_, cdb, length, std::move(out));
  }
  // The same through a library loaded on its own, as another program has it.
  static TAnswer SendThrough(kbp::TSendASPI32Command send, const std::vector<uint8_t>& cdb, uint32_t length = 0,
                             std::vector<uint8_t> out = {}) {
    return morvik::test::SendCommand(send, cdb, length, std::move(out));
  }
  // Tagging blocks lets a later read tell which write left each one.
  TAnswer Write(uint32_t lba, uint16_t count, uint8_t tag = 0) { return Send(Write10(lba, count), 0, Packet(lba, count, tag)); }
  // Past the attention a power-on or a new disc leaves.
  void PowerOn() { Send(TestUnitReady()); }
  TAnswer SetWriteParameters(uint8_t writeType, bool nextSession, bool testWrite = false) {
    // The list length is the page's full size, header included.
    const std::vector<uint8_t> list = WriteParameters(writeType, nextSession, testWrite);
    return Send(ModeSelect(static_cast<uint16_t>(list.size())), 0, list);
  }
  TDiscInfo Disc() {
    // On failure the sense key is printed, and the reply parsed anyway.
    const TAnswer a = Send(DiscInfo(), 34);
    EXPECT_TRUE(a.Good()) << int{a.Sense[0]};
    return DiscInfoOf(a.Data);
  }
  TTrackInfo Track(uint8_t number) {
    const TAnswer a = Send(TrackInfo(number), 48);
    EXPECT_TRUE(a.Good()) << "track " << int{number};
    return TrackInfoOf(a.Data);
  }

  // state_ owns the temporary folder under which folder_ and every drive file live. serial_ counts
  // the discs inserted so far.
  morvik::test::TempTree state_;
  std::string folder_;
  morvik::test::AspiLibrary aspi_;
  kbp::TSendASPI32Command send_ = nullptr;
  uint32_t serial_ = 0;
};

// --- Sequential media ---------------------------------------------------------------------------

struct TSequentialCase {
  TMediumKind Kind;
  // Write type is 1 for track at once on CD, 0 for packet, and 2 for session or disc at once.
  uint8_t WriteType;       // what a burning program sets in page 05
  uint32_t Written;        // blocks written into the first track
  // A worked case: 100 blocks on CD-R pad to 300 plus 2 of run-out, giving 302.
  uint32_t ClosedSize;     // that track's size once closed (padding, run-out)
  uint32_t SecondSession;  // the next session's first writable address
  bool Erasable;
};

class SequentialMedia : public DriveTest, public ::testing::WithParamInterface<TSequentialCase> {};

TEST_P(SequentialMedia, BlankWrittenAppendableAndCompleteAsRealDrivesReportThem) {
  // One medium carried through blank, written, appendable and complete, asserting the disc and
  // track information a real drive would give at each stage.
  const TSequentialCase& c = GetParam();
  Insert(BlankDisc(c.Kind, 0));
  PowerOn();
  // With the next-session bits set, closing the session further down leaves the disc appendable.
  ASSERT_TRUE(SetWriteParameters(c.WriteType, true).Good());

  TDiscInfo disc = Disc();
  EXPECT_EQ(disc.Status, 0) << "blank";
  EXPECT_EQ(disc.LastSession, 0);
  EXPECT_EQ(disc.Sessions, 1) << "the empty session counts";
  EXPECT_EQ(disc.Erasable, c.Erasable);
  // On a blank disc the invisible track starts at 0 and holds the whole capacity.
  TTrackInfo invisible = Track(0xFF);
  EXPECT_TRUE(invisible.Blank);
  EXPECT_TRUE(invisible.NwaValid);
  EXPECT_EQ(invisible.Next, 0u);
  EXPECT_EQ(invisible.Free, InfoOf(c.Kind).Capacity);
  // 5/24/00 refuses the TOC of a blank disc.
  EXPECT_EQ(Send(Toc(0), 12).Sense, (TKey{5, 0x24, 0})) << "a blank disc has no TOC";

  // Written in 32-block packets at the next writable address, and nowhere else.
  uint32_t lba = 0;
  // For example, 100 blocks go in as 32, 32, 32 and then 4.
  while (lba < c.Written) {
    const uint16_t count = static_cast<uint16_t>(std::min<uint32_t>(32, c.Written - lba));
    ASSERT_TRUE(Write(lba, count).Good()) << lba;
    lba += count;
  }
  // Sequential media take a write only at the next writable address. Both an address ahead of it
  // and one already written answer 5/21/02.
  EXPECT_EQ(Write(lba + 16, 16).Sense, (TKey{5, 0x21, 2})) << "away from the next writable address";
  EXPECT_EQ(Write(0, 16).Sense, (TKey{5, 0x21, 2})) << "over what is written";
  disc = Disc();
  EXPECT_EQ(disc.Status, 1);
  EXPECT_EQ(disc.LastSession, 1) << "incomplete";
  invisible = Track(0xFF);
  EXPECT_FALSE(invisible.Blank);
  EXPECT_EQ(invisible.Next, c.Written);
  EXPECT_EQ(invisible.Free, InfoOf(c.Kind).Capacity - c.Written);

  // Close the track and the session, leaving the disc open for another one.
  ASSERT_TRUE(Send(Close(1, 1)).Good());
  EXPECT_EQ(Track(1).Size, c.ClosedSize);
  ASSERT_TRUE(Send(Close(2, 0)).Good());
  disc = Disc();
  EXPECT_EQ(disc.Status, 1) << "appendable";
  EXPECT_EQ(disc.LastSession, 0) << "the new session is empty";
  EXPECT_EQ(disc.Sessions, 2);
  EXPECT_EQ(disc.FirstTrackOfLast, 2);
  invisible = Track(0xFF);
  EXPECT_EQ(invisible.Session, 2);
  EXPECT_EQ(invisible.Start, c.SecondSession);
  EXPECT_EQ(invisible.Next, c.SecondSession);
  // Format 0: a 4-byte header whose first two bytes count what follows them, then 8 bytes per
  // descriptor. One descriptor for track 1 and one for the lead-out (0xAA) gives 2 + 16.
  const TAnswer toc = Send(Toc(0), 100);
  ASSERT_TRUE(toc.Good());
  EXPECT_EQ(GetBE16(&toc.Data[0]), 2u + 8 * 2) << "track 1 and the lead-out";
  EXPECT_EQ(toc.Data[4 + 8 + 2], 0xAA);
  EXPECT_EQ(GetBE32(&toc.Data[4 + 8 + 4]), c.ClosedSize) << "the lead-out follows the track";
  const TAnswer read = Send(Read10(c.Written - 1, 1), kBlock);
  ASSERT_TRUE(read.Good());
  EXPECT_EQ(GetBE32(read.Data.data()), c.Written - 1);
  // READ CAPACITY gives the last readable LBA. The new session is empty, so that is the closed
  // track's last block.
  const TAnswer capacity = Send({kbp::SCSI_READ_CAPACITY, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
  EXPECT_EQ(GetBE32(capacity.Data.data()), c.ClosedSize - 1) << "the empty session holds nothing to read";

  // A second session, then closed with no next session: the disc is complete.
  ASSERT_TRUE(Write(c.SecondSession, 32).Good());
  // Without the next-session bits, the close below finishes the disc.
  ASSERT_TRUE(SetWriteParameters(c.WriteType, false).Good());
  const bool plus = c.Kind == DvdPlusR || c.Kind == BdR;
  // DVD+R and BD-R finish the disc with close function 6. The others close the session with 2, and
  // the cleared next-session bits make that final.
  ASSERT_TRUE(Send(Close(plus ? 6 : 2, 0)).Good());
  disc = Disc();
  EXPECT_EQ(disc.Status, 2) << "complete";
  EXPECT_EQ(disc.LastSession, 3);
  EXPECT_EQ(disc.Sessions, 2);
  // The session information, asked for as Linux's sr asks for it (the format in the control
  // byte's top bits): the last session's first track, where a mount finds its volume.
  const TAnswer lastSession = Send({kbp::SCSI_READ_TOC_PMA_ATIP, 0, 0, 0, 0, 0, 0, 0, 12, 0x40}, 12);
  ASSERT_TRUE(lastSession.Good());
  EXPECT_EQ(lastSession.Data, Send(Toc(1), 12).Data);
  EXPECT_EQ(lastSession.Data[3], 2) << "the last session";
  EXPECT_EQ(lastSession.Data[6], 2) << "its first track";
  EXPECT_EQ(GetBE32(&lastSession.Data[8]), c.SecondSession);
  // A complete disc has no invisible track to describe, so asking for track 0xFF answers 5/24/00.
  EXPECT_EQ(Send(TrackInfo(0xFF), 48).Sense, (TKey{5, 0x24, 0})) << "no invisible track left";
  EXPECT_EQ(Write(c.SecondSession + 64, 16).Sense, (TKey{5, 0x21, 2})) << "a closed disc takes nothing";
}

// CD: a short track is padded to 300 blocks plus 2 of run-out; the second session starts 11,400
// blocks after the first one's lead-out. DVD: whole ECC blocks and a border; HD DVD: ECC blocks
// of 32 and a border; BD: clusters.
INSTANTIATE_TEST_SUITE_P(
    Media, SequentialMedia,
    ::testing::Values(TSequentialCase{CdR, 1, 100, 302, 302 + 11400, false},
                      TSequentialCase{CdRw, 1, 1000, 1002, 1002 + 11400, true},
                      TSequentialCase{DvdR, 0, 100, 112, 112 + 16384, false},
                      TSequentialCase{DvdRw, 0, 64, 64, 64 + 16384, true},
                      TSequentialCase{DvdPlusR, 2, 100, 112, 112 + 16384, false},
                      TSequentialCase{BdR, 0, 100, 128, 128, false},
                      TSequentialCase{HdDvdR, 1, 100, 128, 128 + 16384, false}),
    [](const ::testing::TestParamInfo<TSequentialCase>& param) {
      // Test names may hold only letters, digits and underscores. '+' becomes 'p' so that "+R" and
      // "-R" kinds stay apart, and every other character becomes '_'.
      std::string name = InfoOf(param.param.Kind).Name;
      for (char& ch : name) ch = ch == '+' ? 'p' : std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

TEST_F(DriveTest, LaterCdSessionsStartBehindTheShorterLeadOut) {
  // Each pass writes 32 blocks, padded to 302, then closes the session. The first gap is 11,400
  // and later ones 6,900. Starts run 0, then 11,702, then 18,904, then 26,106.
  Insert(BlankDisc(CdR, 0));
  PowerOn();
  ASSERT_TRUE(SetWriteParameters(1, true).Good());
  uint32_t start = 0;
  for (const uint32_t gap : {11400u, 6900u, 6900u}) {
    ASSERT_TRUE(Write(start, 32).Good());
    ASSERT_TRUE(Send(Close(2, 0)).Good());
    const uint32_t next = Track(0xFF).Start;
    EXPECT_EQ(next, start + 302 + gap);
    start = next;
  }
  // Three closed sessions plus the empty open one make 4.
  EXPECT_EQ(Disc().Sessions, 4);
}

// On DVD+R, closing the session (2) leaves the disc appendable; finalizing it (5, or 6) leaves
// it complete: no invisible track, no next writable address, no write taken.
TEST_F(DriveTest, ADvdPlusRFinalizedIsComplete) {
  // Each case inserts a new disc, so one case's state never carries into the next.
  const struct {
    TMediumKind kind;
    uint8_t function;
    bool complete;
  } cases[] = {{DvdPlusR, 2, false}, {DvdPlusR, 5, true}, {DvdPlusR, 6, true}, {DvdPlusRDl, 6, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(InfoOf(c.kind).Name) + " function " + std::to_string(c.function));
    Insert(BlankDisc(c.kind, 0));
    PowerOn();
    ASSERT_TRUE(SetWriteParameters(2, false).Good());
    ASSERT_TRUE(Write(0, 32).Good());
    ASSERT_TRUE(Send(Close(1, 1)).Good());
    ASSERT_TRUE(Send(Close(c.function, 0)).Good());
    const TDiscInfo disc = Disc();
    EXPECT_EQ(disc.Status, c.complete ? 2 : 1);
    EXPECT_EQ(disc.LastSession, c.complete ? 3 : 0);
    EXPECT_EQ(Track(1).NwaValid, false) << "the written track is closed";
    EXPECT_EQ(Send(TrackInfo(0xFF), 48).Good(), !c.complete) << "an invisible track to write next";
    // The address lies past the closed track by the 16,384-block gap that a following DVD session
    // starts after. It is writable only while the disc stays appendable.
    EXPECT_EQ(Write(Track(1).Start + Track(1).Size + 16384, 16).Good(), !c.complete);
  }
}

TEST_F(DriveTest, WritesStopAtTheCapacityAndAtAReservation) {
  // A 1024-block disc with nothing reserved: one write fills it exactly, and one block more
  // answers 5/21/02.
  Insert(BlankDisc(DvdR, 1024));
  PowerOn();
  EXPECT_TRUE(Write(0, 1024).Good());
  EXPECT_EQ(Write(1024, 1).Sense, (TKey{5, 0x21, 2})) << "nothing writable is left";

  Insert(BlankDisc(DvdR, 4096));
  PowerOn();
  ASSERT_TRUE(SetWriteParameters(2, false).Good());
  // Write type 2 takes no write until a track is reserved, and answers 5/2C/00 before that.
  EXPECT_EQ(Write(0, 16).Sense, (TKey{5, 0x2C, 0})) << "disc at once needs its track reserved";
  ASSERT_TRUE(Send(ReserveTrack(100)).Good());
  // 100 blocks round up to seven 16-block ECC blocks, which is 112. The invisible track starts
  // right after them.
  EXPECT_EQ(Track(1).Size, 112u) << "reservations are whole ECC blocks";
  EXPECT_EQ(Track(0xFF).Start, 112u);
  EXPECT_EQ(Write(0, 113).Sense, (TKey{5, 0x21, 0})) << "beyond the reservation";
  EXPECT_TRUE(Write(0, 112).Good());
  EXPECT_EQ(Send(ReserveTrack(5000)).Sense, (TKey{5, 0x24, 0})) << "more than the disc holds";
}

// --- Overwritable and read-only media -----------------------------------------------------------

TEST_F(DriveTest, OverwritableMediaTakeWritesAnywhereInsideTheirFormattedSize) {
  // Status 2 marks a complete disc and 3 the other kind, as each medium reports it. BD-RE formats
  // 128 blocks less than its 4096.
  const struct {
    TMediumKind kind;
    uint32_t formatted;
    uint8_t status;
  } cases[] = {{DvdPlusRw, 4096, 2}, {DvdRam, 4096, 3}, {DvdRwRo, 4096, 2}, {BdRe, 4096 - 128, 3}, {HdDvdRam, 4096, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(InfoOf(c.kind).Name);
    Insert(BlankDisc(c.kind, 4096));
    PowerOn();
    EXPECT_EQ(Disc().Status, c.status);
    EXPECT_TRUE(Disc().Erasable);
    EXPECT_EQ(Track(1).Size, c.formatted);
    // Tags 1, 2 and 3 tell the writes apart. The third overwrites blocks 1000 to 1007 of the
    // first.
    EXPECT_TRUE(Write(1000, 32, 1).Good());
    EXPECT_TRUE(Write(16, 32, 2).Good());
    EXPECT_TRUE(Write(1000, 8, 3).Good()) << "over what is there";
    // A write that starts inside but runs past the formatted size answers 5/21/00. Unlike 5/21/02,
    // this is not a next-writable-address error.
    EXPECT_EQ(Write(c.formatted - 8, 16).Sense, (TKey{5, 0x21, 0}));
    // Reading 1000 to 1015: block 0 carries tag 3 from the overwrite, block 8 still carries tag 1,
    // and block 15 names LBA 1015.
    const TAnswer read = Send(Read10(1000, 16), 16 * kBlock);
    ASSERT_TRUE(read.Good());
    EXPECT_EQ(read.Data[4], 3);
    EXPECT_EQ(read.Data[8 * kBlock + 4], 1);
    EXPECT_EQ(GetBE32(&read.Data[15 * kBlock]), 1015u);
  }
}

// A BD-R in random recording mode is written anywhere in its open track, each block once: the
// next writable address is behind the last block written, and blocks left between writes read
// as unwritten until the track is closed.
TEST_F(DriveTest, ABdRInRandomRecordingModeTakesEachBlockOnceAnywhereInItsOpenTrack) {
  // RandomRuns keeps the written ranges as half-open [start, end) pairs sorted by start. Writes
  // that touch a range merge into it.
  Insert(BlankDisc(BdRRrm, 0));
  PowerOn();
  EXPECT_EQ(Disc().Status, 0) << "blank";
  EXPECT_EQ(Track(0xFF).Free, InfoOf(BdRRrm).Capacity) << "formatted with its spares";
  EXPECT_TRUE(Write(1000, 32, 1).Good()) << "away from the start";
  EXPECT_EQ(Track(0xFF).Next, 1032u) << "behind the last block written";
  EXPECT_EQ(Send(Read10(500, 1), kBlock).Sense, (TKey{5, 0x64, 0})) << "not written yet";
  EXPECT_TRUE(Write(0, 32, 2).Good()) << "before what is written";
  // Blocks 1016 to 1047 overlap the written 1000 to 1031 and are refused 5/21/02, with nothing
  // stored.
  EXPECT_EQ(Write(1016, 32).Sense, (TKey{5, 0x21, 2})) << "over written blocks";
  EXPECT_EQ(Write(InfoOf(BdRRrm).Capacity - 16, 32).Sense, (TKey{5, 0x21, 0})) << "past the disc's end";
  EXPECT_EQ(Saved().RandomRuns, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 32}, {1000, 1032}}));
  // 968 blocks fill 32 to 999 exactly, so both runs join into [0, 1032).
  EXPECT_TRUE(Write(32, 968, 3).Good()) << "the gap between them";
  EXPECT_EQ(Saved().RandomRuns, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 1032}}));
  // The read starts at 990, so block 0 comes from the gap filler (tag 3) and block 10 is LBA 1000
  // (tag 1).
  const TAnswer read = Send(Read10(990, 20), 20 * kBlock);
  ASSERT_TRUE(read.Good());
  EXPECT_EQ(read.Data[4], 3);
  EXPECT_EQ(read.Data[10 * kBlock + 4], 1);

  ASSERT_TRUE(Send(Close(1, 1)).Good());
  // 1032 blocks round up to 33 clusters of 32, which is 1056.
  EXPECT_EQ(Track(1).Size, 1056u) << "closed in whole clusters";
  EXPECT_TRUE(Saved().RandomRuns.empty()) << "a closed track is written whole";
  ASSERT_TRUE(Send(Close(2, 0)).Good());
  EXPECT_EQ(Disc().Status, 1) << "appendable, as a BD-R stays";
  EXPECT_EQ(Track(0xFF).Start, 1056u);
}

TEST_F(DriveTest, AnUnformattedDvdPlusRwFormatsItselfAtItsFirstWriteAndABdReRefuses) {
  // The third argument inserts the disc unformatted.
  Insert(BlankDisc(DvdPlusRw, 4096, true));
  PowerOn();
  EXPECT_EQ(Disc().Status, 0);
  EXPECT_TRUE(Write(0, 32).Good());
  EXPECT_EQ(Saved().Formatted, 4096u);
  // Byte 7's low two bits give the background format state: 2 while it runs, 3 once close function
  // 3 has stopped it.
  EXPECT_EQ(Send(DiscInfo(), 34).Data[7] & 3, 2) << "background formatting";
  EXPECT_TRUE(Send(Close(3, 0)).Good());
  EXPECT_EQ(Send(DiscInfo(), 34).Data[7] & 3, 3) << "stopped: complete";

  Insert(BlankDisc(BdRe, 4096, true));
  PowerOn();
  // BD-RE does not format itself, and the write answers 5/30/05 instead.
  EXPECT_EQ(Write(0, 32).Sense, (TKey{5, 0x30, 5}));
}

TEST_F(DriveTest, ReadOnlyMediaRefuseEveryWriteAndReadBackTheirImage) {
  // The image is written straight into the drive's sector file at offset 0, tagged 9. A read must
  // return these bytes, not anything the drive made.
  TDisc disc = RecordedDisc(DvdRom, 0, 64, true);
  Insert(disc);
  {
    TDriveStore store(DriveDir());
    std::string error;
    const int fd = store.Sectors(error);
    const std::vector<uint8_t> image = Packet(0, 64, 9);
    ASSERT_EQ(::pwrite(fd, image.data(), image.size(), 0), static_cast<ssize_t>(image.size()));
  }
  PowerOn();
  // 7/27/00 refuses every write to read-only media.
  EXPECT_EQ(Write(0, 1).Sense, (TKey{7, 0x27, 0}));
  EXPECT_EQ(Disc().Status, 2);
  const TAnswer read = Send(Read10(63, 1), kBlock);
  ASSERT_TRUE(read.Good());
  EXPECT_EQ(GetBE32(read.Data.data()), 63u);
  EXPECT_EQ(read.Data[4], 9);
  // Block 64 is past the 64-block image.
  EXPECT_EQ(Send(Read10(64, 1), kBlock).Sense, (TKey{5, 0x21, 0}));
  const TAnswer capacity = Send({kbp::SCSI_READ_CAPACITY, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
  // READ CAPACITY gives the last LBA, 63, and the 2048-byte block length.
  EXPECT_EQ(GetBE32(&capacity.Data[0]), 63u);
  EXPECT_EQ(GetBE32(&capacity.Data[4]), kBlock);
}

// --- Test writes, blanking, formatting ----------------------------------------------------------

TEST_F(DriveTest, ATestWriteAnswersAsAWriteAndRecordsNothing) {
  // A simulated track-at-once burn: writes must still follow the next writable address, so 32
  // follows 0 while 100 is refused.
  Insert(BlankDisc(CdR, 0));
  PowerOn();
  ASSERT_TRUE(SetWriteParameters(1, false, true).Good());
  EXPECT_TRUE(Write(0, 32).Good());
  EXPECT_TRUE(Write(32, 32).Good());
  EXPECT_EQ(Write(100, 32).Sense, (TKey{5, 0x21, 2})) << "the simulation keeps the rules";
  EXPECT_TRUE(Send(Close(2, 0)).Good());
  EXPECT_EQ(Disc().Status, 0) << "still blank";
  TDisc blank = BlankDisc(CdR, 0);
  blank.Serial = serial_;
  // The stored disc must equal a fresh blank with the same serial, which shows the test write
  // stored nothing.
  EXPECT_EQ(Saved(), blank);

  Insert(BlankDisc(DvdPlusR, 0));
  PowerOn();
  // Asking DVD+R for a test write is refused 5/26/00 at the mode select itself.
  EXPECT_EQ(SetWriteParameters(2, false, true).Sense, (TKey{5, 0x26, 0})) << "DVD+R cannot simulate";
}

TEST_F(DriveTest, BlankAndFormatRunOnTheVirtualClockWithProgress) {
  // With the virtual clock, time moves only through AdvanceClock, so the progress values are
  // exact. A blank takes OperationMs = 1000.
  Configure([](TDriveConfig& d) {
    d.VirtualClock = true;
    d.OperationMs = 1000;
  });
  TDisc written = BlankDisc(CdRw, 0);
  written.Tracks.front().Next = 500;
  Insert(written);
  PowerOn();
  // Blanking starts immediately and returns at once. The drive stays busy until the clock reaches
  // 1000 ms.
  ASSERT_TRUE(Send(Blank(0, true)).Good());
  const struct {
    uint64_t advance;
    uint16_t progress;
  } steps[] = {{0, 0}, {250, 16384}, {500, 49152}};
  for (const auto& s : steps) {
    AdvanceClock(s.advance);
    const TAnswer unit = Send(TestUnitReady());
    EXPECT_EQ(unit.Sense, (TKey{2, 0x04, 7}));
    // Bit 7 of byte 15 marks bytes 16 and 17 as holding progress.
    EXPECT_EQ(unit.SenseBytes[15], 0x80) << "progress is valid";
    EXPECT_EQ(GetBE16(&unit.SenseBytes[16]), s.progress);
    const TAnswer sense = Send({kbp::SCSI_REQUEST_SENSE, 0, 0, 0, 18, 0}, 18);
    ASSERT_TRUE(sense.Good());
    EXPECT_EQ(GetBE16(&sense.Data[16]), s.progress) << "REQUEST SENSE tells it too";
    EXPECT_EQ(Send(DiscInfo(), 34).Sense, (TKey{2, 0x04, 7})) << "every other command waits";
    // INQUIRY still answers while the drive is busy.
    EXPECT_TRUE(Send({kbp::SCSI_INQUIRY, 0, 0, 0, 36, 0}, 36).Good());
  }
  AdvanceClock(250);
  EXPECT_TRUE(Send(TestUnitReady()).Good());
  EXPECT_EQ(Disc().Status, 0) << "blank";

  // A full format of DVD-RAM reports "format in progress".
  Insert(BlankDisc(DvdRam, 8192));
  PowerOn();
  // The descriptor's block count, 0x00222120 (2,236,704), is the size READ FORMAT CAPACITIES
  // reports for DVD-RAM. The drive keeps the inserted disc's own 8192 instead.
  std::vector<uint8_t> list = {0, 0x82, 0, 8, 0, 0x22, 0x21, 0x20, 0, 0, 0x08, 0};
  ASSERT_TRUE(Send(FormatUnit(), 0, list).Good());
  // Formatting answers 2/04/04 until its 1000 ms pass.
  EXPECT_EQ(Send(TestUnitReady()).Sense, (TKey{2, 0x04, 4}));
  AdvanceClock(1000);
  EXPECT_TRUE(Send(TestUnitReady()).Good());
  EXPECT_EQ(Saved().Formatted, 8192u) << "the real disc's size is taken as this disc's";
}

TEST_F(DriveTest, BlankAndFormatTakeOnlyTheMediaThatHaveThem) {
  // Blank refused on write-once and on DVD+RW answers 5/30/06. An invalid blanking type answers
  // 5/24/00. A format type DVD+RW lacks answers 5/26/00. A FORMAT UNIT without the parameter-list
  // bit answers 5/24/00.
  const struct {
    TMediumKind kind;
    std::vector<uint8_t> cdb;
    std::vector<uint8_t> list;
    TKey sense;
  } cases[] = {
      {CdR, Blank(1, true), {}, {5, 0x30, 6}},
      {DvdR, Blank(0, false), {}, {5, 0x30, 6}},
      {DvdPlusRw, Blank(1, false), {}, {5, 0x30, 6}},
      {CdRw, Blank(4, false), {}, {5, 0x24, 0}},
      {CdRw, Blank(1, false), {}, kNoSense},
      {DvdPlusRw, FormatUnit(), {0, 0x82, 0, 8, 0, 0x23, 0x05, 0x40, 0x98, 0, 0, 0}, kNoSense},
      {DvdPlusRw, FormatUnit(), {0, 0x82, 0, 8, 0, 0, 0, 0, 0x00, 0, 0, 0}, {5, 0x26, 0}},
      {CdR, FormatUnit(), {0, 0x82, 0, 8, 0, 0, 0, 0, 0x00, 0, 0, 0}, {5, 0x30, 6}},
      {BdRe, FormatUnit(), {0, 0x82, 0, 8, 0, 0, 2, 0x80, 0xC0, 0, 0x10, 0}, kNoSense},
      {DvdRw, {kbp::SCSI_FORMAT_UNIT, 0x01, 0, 0, 0, 0}, {0, 0x82, 0, 8, 0, 0, 0, 0, 0x54, 0, 0, 0x10}, {5, 0x24, 0}},
      {DvdRw, FormatUnit(), {0, 0xA2, 0, 8, 0, 0, 3, 0xE8, 0x54, 0, 0, 0x10}, kNoSense},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(InfoOf(c.kind).Name) + " " + std::to_string(c.cdb[0]));
    // DVD+RW goes in unformatted so its format case starts from that state. Every disc is 8192
    // blocks.
    Insert(BlankDisc(c.kind, 8192, c.kind == DvdPlusRw));
    PowerOn();
    const TAnswer a = c.list.empty() ? Send(c.cdb) : Send(c.cdb, 0, c.list);
    EXPECT_EQ(a.Sense, c.sense);
  }
  // A quick format turns a sequential DVD-RW into a restricted-overwrite one.
  const TAnswer config = Send(Feature(0, 8), 8);
  EXPECT_EQ(GetBE16(&config.Data[6]), 0x13u);
}

// --- Identity and capabilities ------------------------------------------------------------------

TEST_F(DriveTest, FeaturesAndProfileFollowTheLoadedMedium) {
  PowerOn();
  // With no medium the current profile, bytes 6 and 7 of the header, is 0.
  EXPECT_EQ(GetBE16(&Send(Feature(0), 112).Data[6]), 0u) << "no medium: profile 0";
  const struct {
    TMediumKind kind;
    uint16_t profile;
    uint16_t current;  // the one of the asked features that is current
  } cases[] = {{CdR, 0x09, 0x002D},      {DvdPlusRw, 0x1A, 0x002A}, {DvdRw, 0x14, 0x002F},
               {DvdPlusRDl, 0x2B, 0x003B}, {BdRe, 0x43, 0x0041},      {BdRRrm, 0x42, 0x0041},
               {HdDvdR, 0x51, 0x0051},     {HdDvdRam, 0x52, 0x0051}};
  for (const auto& c : cases) {
    SCOPED_TRACE(InfoOf(c.kind).Name);
    Insert(BlankDisc(c.kind, 0));
    // The medium-changed attention comes once; the next unit-ready is good.
    EXPECT_EQ(Send(TestUnitReady()).Sense, (TKey{6, 0x28, 0})) << "medium changed, once";
    EXPECT_TRUE(Send(TestUnitReady()).Good());
    const TAnswer head = Send(Feature(0, 8), 8);
    EXPECT_EQ(GetBE16(&head.Data[6]), c.profile);
    // Only 8 bytes are asked for, yet the data length must count the whole reply.
    EXPECT_GT(GetBE32(&head.Data[0]), 4u) << "asking for 8 bytes tells the whole length";
    for (const uint16_t feature : {uint16_t{0x002A}, uint16_t{0x002F}, uint16_t{0x003B}, uint16_t{0x0040}, uint16_t{0x0041},
                                   uint16_t{0x0050}, uint16_t{0x0051}}) {
      const TAnswer a = Send(Feature(feature), 112);
      ASSERT_TRUE(a.Good());
      ASSERT_GT(a.Data.size(), 11u);
      // Feature codes are listed whatever the medium. Bit 0 of byte 10, the current flag, is what
      // changes with it.
      EXPECT_EQ(GetBE16(&a.Data[8]), feature) << "the drive has every feature";
      // Reading the family is current beside writing the medium.
      const uint16_t family = IsBd(c.kind) ? 0x0040 : IsHdDvd(c.kind) ? 0x0050 : 0;
      EXPECT_EQ((a.Data[10] & 1) != 0, feature == c.current || feature == family) << feature;
    }
  }
  // With the medium list narrowed to CD-R, DVD+R and BD-RE, the HD DVD read feature is left out,
  // and the reply is the 4-byte-length header alone.
  Configure([](TDriveConfig& d) { d.Media = {CdR, DvdPlusR, BdRe}; });
  const TAnswer none = Send(Feature(0x0050), 112);
  EXPECT_TRUE(none.Good());
  EXPECT_EQ(GetBE32(&none.Data[0]), 4u) << "no HD DVD: the header alone";
}

TEST_F(DriveTest, TheCapabilitiesPageAndTheVendorPage) {
  Configure([](TDriveConfig& d) {
    d.WriteSpeed = 5540;
    d.Media = {CdR, DvdPlusR};
  });
  PowerOn();
  // Bytes 4 and 5 set the write speed to 0x0AD2 (2770). Read speed 0xFFFF leaves the read speed as
  // it is.
  ASSERT_TRUE(Send({kbp::SCSI_SET_CD_SPEED, 1, 0xFF, 0xFF, 0x0A, 0xD2, 0, 0, 0, 0, 0, 0}).Good());  // 2770
  const TAnswer defaults = Send(ModeSense(0x2A, true), 128);
  const TAnswer current = Send(ModeSense(0x2A, false), 128);
  ASSERT_TRUE(defaults.Good() && current.Good());
  // Mode sense (10) has an 8-byte header and no block descriptor, so the page starts at byte 8.
  EXPECT_EQ(defaults.Data[8], 0x2A) << "no block descriptor";
  EXPECT_EQ(defaults.Data[8 + 3], 0x05) << "writes CD-R, simulates";
  EXPECT_EQ(GetBE16(&defaults.Data[8 + 18]), 5540u);
  // Page bytes 20 and 21 give the speed in use: 2770 after SET CD SPEED. The default values keep
  // the configured 5540.
  EXPECT_EQ(GetBE16(&current.Data[8 + 20]), 2770u);
  EXPECT_EQ(GetBE16(&defaults.Data[8 + 20]), 5540u);
  EXPECT_TRUE(Send(ModeSense(0x30, true), 128).Good());
  Configure([](TDriveConfig& d) { d.VendorPage = false; });
  // With the vendor page switched off, asking for page 0x30 answers 5/24/00.
  EXPECT_EQ(Send(ModeSense(0x30, true), 128).Sense, (TKey{5, 0x24, 0}));
  // 0xC5 asks for the saved values of page 05, which the drive does not keep, so it answers
  // 5/39/00.
  EXPECT_EQ(Send({kbp::SCSI_MODE_SENSE10, 0, 0xC5, 0, 0, 0, 0, 0, 128, 0}, 128).Sense, (TKey{5, 0x39, 0}));
}

// Real drives mark their write parameters page savable; the bit is reserved in what a host
// sends back, so firmware that checks it refuses a page echoed with it and takes the same page
// without it.
TEST_F(DriveTest, ThePageOfWriteParametersIsSavableAndTakenBackWithoutThatBit) {
  // With this setting the drive refuses any page 05 sent back with its savable bit (0x80) set.
  Configure([](TDriveConfig& d) { d.RefusesSavableBit = true; });
  Insert(BlankDisc(CdR, 0));
  PowerOn();
  for (const bool defaults : {false, true}) {
    const TAnswer page = Send(ModeSense(0x05, defaults), 128);
    ASSERT_TRUE(page.Good());
    // Both current and default values mark the page savable.
    EXPECT_EQ(page.Data[8], 0x85) << (defaults ? "default values" : "current values");
  }
  const struct {
    uint8_t code;
    TKey sense;
  } cases[] = {{0x85, {5, 0x26, 0}}, {0x05, kNoSense}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.code});
    std::vector<uint8_t> list = WriteParameters(2, true, false);
    list[8] = c.code;
    EXPECT_EQ(Send(ModeSelect(static_cast<uint16_t>(list.size())), 0, list).Sense, c.sense);
    // After the refusal the CD default (1) stays. After acceptance, type 2 is in effect.
    EXPECT_EQ(Send(ModeSense(0x05, false), 128).Data[8 + 2] & 0x0F, c.sense == kNoSense ? 2 : 1);
  }
}

TEST_F(DriveTest, WriteParametersAreCheckedAgainstTheMedium) {
  // A refused select leaves the medium's default write type: 1 on CD and 0 on DVD-R and the others
  // listed here.
  const struct {
    TMediumKind kind;
    uint8_t writeType;
    bool testWrite;
    bool accepted;
  } cases[] = {{CdR, 1, false, true},     {CdR, 2, true, true},       {CdR, 3, false, false},
               {DvdR, 0, true, true},     {DvdR, 1, false, false},    {DvdPlusR, 2, false, true},
               {DvdPlusRw, 2, true, false}, {BdR, 0, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(InfoOf(c.kind).Name) + " type " + std::to_string(c.writeType));
    Insert(BlankDisc(c.kind, 0));
    PowerOn();
    EXPECT_EQ(SetWriteParameters(c.writeType, false, c.testWrite).Good(), c.accepted);
    const TAnswer page = Send(ModeSense(0x05, false), 128);
    EXPECT_EQ(page.Data[8 + 2] & 0x0F, c.accepted ? c.writeType : (c.kind == DvdR ? 0 : IsCd(c.kind) ? 1 : 0));
  }
  // A minimally blanked DVD-RW takes disc at once only.
  TDisc minimal = BlankDisc(DvdRw, 0);
  // This flag stands for a minimally blanked DVD-RW, which takes write type 2 only.
  minimal.DaoOnly = true;
  Insert(minimal);
  PowerOn();
  EXPECT_EQ(SetWriteParameters(0, false).Sense, (TKey{5, 0x26, 0}));
  EXPECT_TRUE(SetWriteParameters(2, false).Good());
}

TEST_F(DriveTest, AtipOnlyOnRecordableCds) {
  const struct {
    TMediumKind kind;
    bool answers;
    uint8_t byte6;
  } cases[] = {{CdR, true, 0x80}, {CdRw, true, 0xC0}, {DvdR, false, 0}};
  for (const auto& c : cases) {
    Insert(BlankDisc(c.kind, 0));
    PowerOn();
    // Format 4 in byte 2 asks for the ATIP, with byte 1 = 2 giving addresses in minutes, seconds
    // and frames. Other media refuse it.
    const TAnswer atip = Send({kbp::SCSI_READ_TOC_PMA_ATIP, 2, 4, 0, 0, 0, 0, 0, 30, 0}, 30);
    EXPECT_EQ(atip.Good(), c.answers) << InfoOf(c.kind).Name;
    if (c.answers) {
      // Byte 6 differs between CD-R (0x80) and CD-RW (0xC0).
      EXPECT_EQ(atip.Data[6], c.byte6);
      EXPECT_EQ(atip.Data[12], 79) << "lead-out 79:59:72 of an 80-minute disc";
    }
  }
}

TEST_F(DriveTest, FormatCapacitiesListWhatTheMediumTakes) {
  Insert(BlankDisc(DvdRam, 0));
  PowerOn();
  // A 4-byte header, the current capacity descriptor, then two formattable descriptors, 8 bytes
  // each. The list length in byte 3 is therefore 24.
  const TAnswer a = Send({kbp::SCSI_READ_FORMAT_CAPACITIES, 0, 0, 0, 0, 0, 0, 0, 124, 0}, 124);
  ASSERT_TRUE(a.Good());
  EXPECT_EQ(a.Data[3], 24) << "current capacity and two formats";
  EXPECT_EQ(GetBE32(&a.Data[4]), 2236704u);
  EXPECT_EQ(a.Data[8], 2) << "formatted";
  EXPECT_EQ(GetBE32(&a.Data[12]), 2236704u);
  EXPECT_EQ(a.Data[16], 0x00);
  // Byte 16 is the first formattable descriptor's type. The low three bytes of that word hold the
  // block length.
  EXPECT_EQ(GetBE32(&a.Data[16]) & 0xFFFFFF, 2048u);
}

TEST_F(DriveTest, TheDriveBufferFillsWithWritesAndDrainsAtTheWriteSpeed) {
  // 1024 KiB is 1,048,576 bytes of buffer, and drains at 1000 bytes a millisecond.
  Configure([](TDriveConfig& d) {
    d.VirtualClock = true;
    d.BufferKiB = 1024;
    d.WriteSpeed = 1000;  // kB/s: 1000 bytes a millisecond
  });
  Insert(BlankDisc(DvdPlusR, 0));
  PowerOn();
  const auto blank = [&] {
    const TAnswer a = Send({kbp::SCSI_READ_BUFFER_CAPACITY, 0, 0, 0, 0, 0, 0, 0, 12, 0}, 12);
    EXPECT_TRUE(a.Good());
    EXPECT_EQ(GetBE32(&a.Data[4]), 1048576u) << "the buffer's size";
    return GetBE32(&a.Data[8]);
  };
  EXPECT_EQ(blank(), 1048576u);
  // 16 blocks are 32,768 bytes, and 10 ms then drains 10,000 of them.
  ASSERT_TRUE(Write(0, 16).Good());
  EXPECT_EQ(blank(), 1048576u - 32768);
  AdvanceClock(10);
  EXPECT_EQ(blank(), 1048576u - 32768 + 10000);
  // 1024 blocks (2 MiB) is more than the space left, so the buffer reads as full.
  ASSERT_TRUE(Write(16, 1024).Good());
  EXPECT_EQ(blank(), 0u) << "full";
  ASSERT_TRUE(Send({kbp::SCSI_SYNCHRONIZE_CACHE, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Good());
  EXPECT_EQ(blank(), 1048576u) << "flushed";

  // Writing in real time, a write that overfills the buffer waits for the excess to drain.
  Configure([](TDriveConfig& d) { d.RealtimeWrites = true; });
  TDriveStore store(DriveDir());
  std::string error;
  // The drive's clock is read straight from the store, before and after the write.
  const uint64_t before = store.NowMs(*store.Config(error));
  ASSERT_TRUE(Write(1040, 600).Good());
  // An empty buffer takes 600 blocks, 1,228,800 bytes. The 180,224 bytes over its size drain at
  // 1000 a millisecond, which is 180 ms in integer division.
  EXPECT_EQ(store.NowMs(*store.Config(error)) - before, (600u * kBlock - 1048576u) / 1000);
}

// --- The tray and attentions --------------------------------------------------------------------

TEST_F(DriveTest, TheTrayLocksEjectsAndLoadsAsAChangedMedium) {
  Insert(BlankDisc(DvdPlusR, 0));
  PowerOn();
  // Byte 4 = 1 locks the tray and 0 unlocks it. While locked, an eject answers 5/53/02.
  ASSERT_TRUE(Send({kbp::SCSI_PREVENT_ALLOW_MEDIUM_REMOVAL, 0, 0, 0, 1, 0}).Good());
  EXPECT_EQ(Send(StartStop(0x02)).Sense, (TKey{5, 0x53, 2})) << "locked";
  ASSERT_TRUE(Send({kbp::SCSI_PREVENT_ALLOW_MEDIUM_REMOVAL, 0, 0, 0, 0, 0}).Good());
  ASSERT_TRUE(Send(StartStop(0x02)).Good());
  // Open tray: 2/3A/02. Loading it again reports a medium change once.
  EXPECT_EQ(Send(TestUnitReady()).Sense, (TKey{2, 0x3A, 2})) << "tray open";
  ASSERT_TRUE(Send(StartStop(0x03)).Good());
  EXPECT_EQ(Send(TestUnitReady()).Sense, (TKey{6, 0x28, 0}));
  EXPECT_TRUE(Send(TestUnitReady()).Good());

  // Taken out while the tray was open: a load finds nothing.
  ASSERT_TRUE(Send(StartStop(0x02)).Good());
  {
    TDriveStore store(DriveDir());
    std::string error;
    // The disc leaves the store while the tray is open, so the load finds nothing. The unit then
    // reports no medium with the tray closed, 2/3A/01.
    ASSERT_TRUE(store.RemoveMedium(error)) << error;
  }
  EXPECT_EQ(Send(StartStop(0x03)).Sense, (TKey{2, 0x3A, 0}));
  EXPECT_EQ(Send(TestUnitReady()).Sense, (TKey{2, 0x3A, 1}));
}

// A second program on the drive: the recorder's library loaded a second time, from a copy, so
// that it keeps what a program keeps apart from the first, as another process would.
class TwoPrograms : public DriveTest {
 protected:
  void SetUp() override {
    // Copying the library to another path makes dlopen load a second instance with its own
    // globals, rather than handing back the handle it already has.
    DriveTest::SetUp();
    const std::string copy = state_.Path("libwnaspi32-copy.so");
    std::filesystem::copy_file(MORVIK_VRECORDER_LIBRARY, copy);
    ASSERT_EQ(other_.Open(copy.c_str()), "");
  }
  TAnswer Other(const std::vector<uint8_t>& cdb, uint32_t length = 0) { return SendThrough(other_.send, cdb, length); }
  // The mask keeps the test-write bit (0x10), so track at once with test write reads 0x11.
  uint8_t WriteType(const TAnswer& page) const { return page.Data[8 + 2] & 0x1F; }  // with the test-write bit

  morvik::test::AspiLibrary other_;
};

TEST_F(TwoPrograms, EachAttentionIsReportedOnceToWhicheverProgramAsksFirst) {
  Insert(BlankDisc(CdR, 0));
  // One attention reaches one program only: whichever sends the next command, not each program
  // that holds the drive open.
  EXPECT_EQ(Send(TestUnitReady()).Sense, (TKey{6, 0x29, 0})) << "the power-on, to the first program";
  EXPECT_EQ(Other(TestUnitReady()).Sense, kNoSense) << "and to no other";

  Insert(BlankDisc(CdRw, 0));
  EXPECT_EQ(Other(TestUnitReady()).Sense, (TKey{6, 0x28, 0})) << "a new disc, to the program that asks first";
  EXPECT_EQ(Send(TestUnitReady()).Sense, kNoSense) << "reported once";
  EXPECT_EQ(Other(TestUnitReady()).Sense, kNoSense);

  Configure([](TDriveConfig& d) {
    std::string error;
    d.Faults = {*ParseFaultRule("reset opcode=00", error)};
  });
  EXPECT_EQ(Other(TestUnitReady()).Sense, (TKey{6, 0x29, 0})) << "a reset";
  EXPECT_EQ(Send(TestUnitReady()).Sense, kNoSense) << "reported by the command it hit only";
}

TEST_F(TwoPrograms, WriteParametersEndWithTheDiscAndThePowerCycleWhoeverSawThemEnd) {
  const struct {
    const char* what;
    std::function<void()> end;
  } cases[] = {
      {"another disc, reported to the other program",
       [this] {
         Insert(BlankDisc(CdR, 0));
         EXPECT_EQ(Other(TestUnitReady()).Sense, (TKey{6, 0x28, 0}));
       }},
      {"a reset, hitting the other program's command",
       [this] {
         Configure([](TDriveConfig& d) {
           std::string error;
           d.Faults = {*ParseFaultRule("reset opcode=00", error)};
         });
         EXPECT_EQ(Other(TestUnitReady()).Sense, (TKey{6, 0x29, 0}));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Insert(BlankDisc(CdR, 0));
    // Both programs take the insert's attention first, so the mode select below starts clean.
    Send(TestUnitReady());
    Other(TestUnitReady());
    ASSERT_TRUE(SetWriteParameters(1, true, true).Good());
    ASSERT_EQ(WriteType(Send(ModeSense(0x05, false), 128)), 0x11) << "track at once, test write";
    c.end();
    EXPECT_EQ(WriteType(Send(ModeSense(0x05, false), 128)), 0x01) << "the default: no test write";
  }
}

// --- Faults -------------------------------------------------------------------------------------

TEST_F(DriveTest, FaultsFromTheDriveFileAnswerAsAFailingDriveWould) {
  const struct {
    // Each case writes 32 blocks at a time to a fresh DVD+R. The address moves on only after a
    // good write, so a failed write is retried at the same place.
    const char* rule;
    std::vector<TKey> writes;  // what four writes in a row answer ({9,9,9}: BUSY)
  } cases[] = {
      {"answer=3/0C/00 opcode=2A nth=2", {kNoSense, {3, 0x0C, 0}, kNoSense, kNoSense}},
      {"answer=busy opcode=2A times=2", {{9, 9, 9}, {9, 9, 9}, kNoSense, kNoSense}},
      {"notready=2", {{2, 4, 1}, {2, 4, 1}, kNoSense, kNoSense}},
      {"reset", {{6, 0x29, 0}, kNoSense, kNoSense, kNoSense}},
      {"answer=3/0C/09 lba=64 times=always", {kNoSense, kNoSense, {3, 0x0C, 9}, {3, 0x0C, 9}}},
      {"vanish lba=32", {kNoSense, {2, 0x3A, 0}, {2, 0x3A, 1}, {2, 0x3A, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    Insert(BlankDisc(DvdPlusR, 0));
    PowerOn();
    Configure([&](TDriveConfig& d) {
      std::string error;
      // The rule goes in after PowerOn, so the attention that command takes does not count toward
      // nth.
      d.Faults = {*ParseFaultRule(c.rule, error)};
    });
    uint32_t lba = 0;
    for (const TKey& expected : c.writes) {
      const TAnswer a = Write(lba, 32);
      // {9,9,9} is no sense. It marks a BUSY status, which carries no sense data and is checked by
      // status instead.
      if (expected == TKey{9, 9, 9}) {
        EXPECT_EQ(a.TargetStatus, kbp::STATUS_BUSY);
        EXPECT_EQ(a.Status, kbp::SS_ERR);
      } else {
        EXPECT_EQ(a.Sense, expected);
      }
      if (a.Good()) lba += 32;
    }
    // Clearing the rules keeps one case's faults out of the next case's insert.
    Configure([](TDriveConfig& d) { d.Faults.clear(); });
  }
}

TEST_F(DriveTest, ADeadDriveNeverBecomesReadyButStillAnswersInquiry) {
  Insert(BlankDisc(CdR, 0));
  PowerOn();
  Configure([](TDriveConfig& d) {
    std::string error;
    d.Faults = {*ParseFaultRule("dead", error)};
  });
  // Dead answers 2/04/01 every time and never wears out.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Send(TestUnitReady()).Sense, (TKey{2, 4, 1}));
  EXPECT_TRUE(Send({kbp::SCSI_INQUIRY, 0, 0, 0, 36, 0}, 36).Good());
}

// --- Bad input ------------------------------------------------------------------------------------

TEST_F(DriveTest, MalformedRequestBlocksAreRefusedWithoutHarm) {
  Insert(BlankDisc(DvdPlusR, 0));
  PowerOn();
  // Hand-built request blocks that SendCommand would never produce.
  kbp::SRB_ExecSCSICmd srb{};
  srb.SRB_Cmd = kbp::SC_EXEC_SCSI_CMD;
  srb.SRB_CDBLen = 10;
  srb.CDBByte[0] = kbp::SCSI_READ10;
  srb.CDBByte[8] = 1;
  srb.SRB_BufLen = kBlock;  // and no buffer
  // A buffer length with no buffer is refused as an invalid block before the command runs.
  EXPECT_EQ(send_(&srb), kbp::SS_INVALID_SRB);
  std::vector<uint8_t> buffer(64);
  srb.SRB_BufPointer = buffer.data();
  srb.SRB_BufLen = 64;
  // Command lengths of 0 and 17 fall outside what a block can hold, and are refused.
  for (const uint8_t length : {uint8_t{0}, uint8_t{17}}) {
    srb.SRB_CDBLen = length;
    EXPECT_EQ(send_(&srb), kbp::SS_INVALID_SRB) << int{length};
  }
  // A buffer shorter than the transfer: the host adapter reports it, nothing is written.
  const TAnswer shortWrite = Send(Write10(0, 32), 0, std::vector<uint8_t>(kBlock, 1));
  EXPECT_EQ(shortWrite.Status, kbp::SS_ERR);
  EXPECT_EQ(shortWrite.HostStatus, kbp::HASTAT_DO_DU);
  EXPECT_TRUE(Track(0xFF).Blank);
  // A buffer shorter than the allocation length: the reply is cut to the buffer.
  const TAnswer inquiry = Send({kbp::SCSI_INQUIRY, 0, 0, 0, 96, 0}, 4);
  EXPECT_TRUE(inquiry.Good());
  EXPECT_EQ(inquiry.Data.size(), 4u);
}

TEST_F(DriveTest, SenseDataIsFixedFormatAndASecondRequestSenseFindsNone) {
  // With no disc, the TestUnitReady in PowerOn takes the power-on attention, so the next command
  // reports the missing medium.
  PowerOn();
  const TAnswer a = Send(TestUnitReady());
  EXPECT_EQ(a.SenseBytes[0], 0x70);
  // Byte 7 counts the bytes after it, so 8 + 10 = 18.
  EXPECT_EQ(a.SenseBytes[7], 10) << "18 bytes in all";
  EXPECT_EQ(a.Sense, (TKey{2, 0x3A, 1}));
  const TAnswer first = Send({kbp::SCSI_REQUEST_SENSE, 0, 0, 0, 18, 0}, 18);
  EXPECT_EQ(first.Data[12], 0x3A);
  // Sense is handed out once: the second REQUEST SENSE finds none.
  const TAnswer second = Send({kbp::SCSI_REQUEST_SENSE, 0, 0, 0, 18, 0}, 18);
  EXPECT_EQ(second.Data[2], 0);
  EXPECT_EQ(second.Data[12], 0);
}

TEST_F(DriveTest, ADamagedStateFileIsReportedAndNeverWrittenOver) {
  Insert(BlankDisc(CdR, 0));
  const std::string path = DriveDir() + "/medium";
  const std::string damaged = "medium=cd-r\ncapacity=lots\n";
  std::ofstream(path, std::ios::trunc) << damaged;
  {
    TDriveStore store(DriveDir());
    TDisc* disc = nullptr;
    std::string error;
    EXPECT_EQ(store.Medium(disc, error), TDriveStore::TMediumState::Damaged);
    EXPECT_NE(error.find("line 2"), std::string::npos) << error;
  }
  PowerOn();
  // A damaged medium file answers 3/31/00 to commands, and neither they nor a write may save over
  // it.
  EXPECT_EQ(Send(TestUnitReady()).Sense, (TKey{3, 0x31, 0}));
  EXPECT_EQ(Write(0, 1).Sense, (TKey{3, 0x31, 0}));
  std::ifstream in(path);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), damaged);
}

TEST_F(DriveTest, EveryCommandIsTracedWhenAsked) {
  Configure([](TDriveConfig& d) { d.Trace = true; });
  Insert(BlankDisc(CdR, 0));
  PowerOn();
  Write(0, 1);
  Write(5, 1);
  std::ifstream in(DriveDir() + "/trace");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Each line holds the CDB in hex, the transfer length and the status, with sense on a check. The
  // first line is PowerOn's unit-ready taking the power-on attention. The write at 5 misses the
  // next writable address, which is 1, so it answers 5/21/02.
  EXPECT_EQ(lines, (std::vector<std::string>{"000000000000 len=0 CHECK 6/29/00", "2A000000000000000100 len=2048 GOOD",
                                             "2A000000000500000100 len=2048 CHECK 5/21/02"}));
}

// --- Completion later --------------------------------------------------------------------------

// A completion event a host waits on.
struct TWaitableEvent : kbp::TCompletionEvent {
  // done records a signal that came before Wait, and wait_for's predicate also guards against
  // spurious wakeups.
  std::mutex lock;
  std::condition_variable signalled;
  bool done = false;
  TWaitableEvent() {
    // Signal is a plain function pointer, so the lambda captures nothing. It casts the base
    // pointer back, which is valid because the library is handed &event itself.
    Signal = [](kbp::TCompletionEvent* event) {
      auto* self = static_cast<TWaitableEvent*>(event);
      const std::lock_guard guard(self->lock);
      self->done = true;
      self->signalled.notify_all();
    };
  }
  bool Wait(std::chrono::milliseconds bound) {
    std::unique_lock guard(lock);
    return signalled.wait_for(guard, bound, [&] { return done; });
  }
};

TEST_F(DriveTest, ADriveSetToCompleteLaterAnswersPendingAndSignalsTheEvent) {
  Insert(BlankDisc(CdR, 0));
  PowerOn();
  const struct {
    TCompletion completion;
    bool signalled;
  } cases[] = {{TCompletion::Pending, true}, {TCompletion::Never, false}};
  for (const auto& c : cases) {
    // Pending answers SS_PENDING and then signals. Never answers SS_PENDING and signals nothing,
    // which a short 200 ms wait is enough to show.
    Configure([&](TDriveConfig& d) { d.Completion = c.completion; });
    TWaitableEvent event;
    std::array<uint8_t, 36> reply{};
    kbp::SRB_ExecSCSICmd srb{};
    srb.SRB_Cmd = kbp::SC_EXEC_SCSI_CMD;
    srb.SRB_Flags = kbp::SRB_EVENT_NOTIFY | kbp::SRB_DIR_IN;
    srb.SRB_CDBLen = 6;
    srb.CDBByte[0] = kbp::SCSI_INQUIRY;
    srb.CDBByte[4] = 36;
    srb.SRB_BufPointer = reply.data();
    srb.SRB_BufLen = 36;
    srb.SRB_PostProc = &event;
    EXPECT_EQ(send_(&srb), kbp::SS_PENDING);
    EXPECT_EQ(event.Wait(std::chrono::milliseconds(c.signalled ? 5000 : 200)), c.signalled);
    if (c.signalled) {
      EXPECT_EQ(srb.SRB_Status, kbp::SS_COMP);
      // Byte 0 = 0x05 is the device type of the INQUIRY reply.
      EXPECT_EQ(reply[0], 0x05);
    }
  }
  Configure([](TDriveConfig& d) { d.Completion = TCompletion::AtOnce; });
  // Back to answering at once, so later commands in this fixture are not left pending.
  EXPECT_TRUE(Send(TestUnitReady()).Good()) << "a block without an event completes at once";
}

// --- Processes sharing a drive ------------------------------------------------------------------

// Writes packets at whatever next writable address the drive reports until `packets` of them
// went in; losing a race to the other process is answered by the drive and tried again.
int WriteInTurns(kbp::TSendASPI32Command send, uint8_t tag, int packets) {
  std::vector<uint8_t> data;
  int written = 0;
  // The attempt bound, a hundred per packet, stops a process that keeps failing from spinning
  // forever. It then returns 1 as a failure.
  for (int attempt = 0; written < packets && attempt < packets * 100; ++attempt) {
    std::vector<uint8_t> info(48);
    kbp::SRB_ExecSCSICmd srb{};
    srb.SRB_Cmd = kbp::SC_EXEC_SCSI_CMD;
    srb.SRB_CDBLen = 10;
    const std::vector<uint8_t> ti = TrackInfo(0xFF);
    std::copy(ti.begin(), ti.end(), srb.CDBByte);
    srb.SRB_BufPointer = info.data();
    srb.SRB_BufLen = 48;
    // A track query that fails is retried from the top.
    if (send(&srb) != kbp::SS_COMP) continue;
    const uint32_t next = GetBE32(&info[12]);
    data = Packet(next, 16, tag);
    // The block is cleared before reuse so nothing from the track query leaks into the write.
    srb = kbp::SRB_ExecSCSICmd{};
    srb.SRB_Cmd = kbp::SC_EXEC_SCSI_CMD;
    srb.SRB_CDBLen = 10;
    const std::vector<uint8_t> w = Write10(next, 16);
    std::copy(w.begin(), w.end(), srb.CDBByte);
    srb.SRB_BufPointer = data.data();
    srb.SRB_BufLen = static_cast<uint32_t>(data.size());
    // A write refused because the other process took that address first does not count, and the
    // loop asks again.
    if (send(&srb) == kbp::SS_COMP) ++written;
  }
  // The return value is the child's exit status, checked by the parent.
  return written == packets ? 0 : 1;
}

TEST_F(DriveTest, TwoProcessesWritingOneDiscLeaveItConsistent) {
  Insert(BlankDisc(DvdPlusR, 0));
  PowerOn();
  constexpr int kPackets = 200;
  pid_t children[2];
  for (int i = 0; i < 2; ++i) {
    // Each child writes 200 packets of 16 blocks, tagged 1 or 2, through the library already
    // loaded in the parent.
    children[i] = ::fork();
    ASSERT_GE(children[i], 0);
    // _exit ends the child without running the test framework's teardown twice.
    if (children[i] == 0) ::_exit(WriteInTurns(send_, static_cast<uint8_t>(i + 1), kPackets));
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const uint32_t end = Track(0xFF).Next;
  // 2 × 200 × 16 = 6400 blocks. Every write was 16 blocks at the next writable address from 0, so
  // each 16-block read below covers exactly one packet.
  EXPECT_EQ(end, 2u * kPackets * 16);
  // Every block holds what one of the two wrote there, at its own address.
  int byTag[3] = {0, 0, 0};
  for (uint32_t lba = 0; lba < end; lba += 16) {
    const TAnswer read = Send(Read10(lba, 16), 16 * kBlock);
    ASSERT_TRUE(read.Good());
    for (uint32_t i = 0; i < 16; ++i) ASSERT_EQ(GetBE32(&read.Data[i * kBlock]), lba + i);
    // A block with either tag counts for that writer; anything else goes to slot 0, which must
    // stay empty.
    ++byTag[read.Data[4] == 1 ? 1 : read.Data[4] == 2 ? 2 : 0];
  }
  EXPECT_EQ(byTag[0], 0);
  EXPECT_EQ(byTag[1], kPackets);
  EXPECT_EQ(byTag[2], kPackets);
}

TEST_F(DriveTest, ADriveRemovedWhileAProgramHasItOpenIsGoneForThatProgram) {
  Insert(BlankDisc(CdR, 0));
  PowerOn();
  // The tool's remove command takes drive E away while this program still has the library open.
  ASSERT_EQ(morvik::test::RunCapturing(RunTool, {"remove", "E"}).status, kExitOk);
  EXPECT_EQ(Send(TestUnitReady()).Status, kbp::SS_NO_DEVICE);
}

TEST_F(DriveTest, ADriveHeldByAnotherProcessAnswersThatAnOperationIsInProgress) {
  Insert(BlankDisc(CdR, 0));
  PowerOn();
  // A store of its own with its own open file. Holding its lock blocks the library as another
  // process would.
  TDriveStore other(DriveDir());  // an open file of its own: a lock as another process holds it
  std::string error;
  ASSERT_TRUE(other.Lock(0, error)) << error;
  // While the lock is held, the command answers 2/04/07 instead of waiting. Once it is released,
  // the command is good.
  EXPECT_EQ(Send(TestUnitReady()).Sense, (TKey{2, 0x04, 7}));
  other.Unlock();
  EXPECT_TRUE(Send(TestUnitReady()).Good());
}

TEST_F(DriveTest, AWriterKilledMidBurnLeavesTheLastCompletedCommandsState) {
  Insert(BlankDisc(DvdPlusR, 0));
  PowerOn();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // An endless writer, killed after 300 ms wherever it happens to be.
  if (child == 0) ::_exit(WriteInTurns(send_, 1, 1000000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // The state reads, and what it says was written is there.
  const TDisc disc = Saved();
  ASSERT_EQ(disc.Tracks.size(), 1u);
  const uint32_t end = Track(0xFF).Next;
  EXPECT_EQ(disc.Tracks[0].Next, end);
  EXPECT_GT(end, 0u);
  // The last block the state counts as written holds its own address.
  const TAnswer last = Send(Read10(end - 1, 1), kBlock);
  ASSERT_TRUE(last.Good());
  EXPECT_EQ(GetBE32(last.Data.data()), end - 1);
  EXPECT_TRUE(Write(end, 16).Good()) << "and the burn can go on where it stopped";
}

}  // namespace
}  // namespace vrecorder
