// The commands that prepare, close and blank discs, against the virtual recorder: each sent as
// its builder fills it, and the disc afterwards as the drive reports it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <memory>
#include <vector>

#include "engine/device/kbpCommands.h"
#include "engine/device/kbpDiscState.h"
#include "engine/device/kbpTransport.h"
#include "engine/device/kbpWriteParams.h"
#include "engine/operations/kbpBurnPrep.h"
#include "engine/production/kbpCDFiles.h"
#include "tests/support/VirtualDrives.h"

namespace kbp {
namespace {

using morvik::test::OpenVirtualDevice;
using morvik::test::VirtualDrives;
using vrecorder::BlankDisc;
using vrecorder::TMediumKind;

// What a drive with a disc offers these tests: the disc information and a written packet.
struct Drive : morvik::test::DriveWithDisc {
  using DriveWithDisc::DriveWithDisc;
  TDiscInformation Info() {
    TDiscInformation info{};
    EXPECT_TRUE(ReadDiscInformation(*device, &info, sizeof info));
    return info;
  }
  bool Write(uint32_t lba, uint16_t blocks) {
    const std::vector<uint8_t> data(std::size_t{blocks} * kSectorSize, 0x5A);
    return SendWrite10(*device, lba, blocks, static_cast<uint32_t>(data.size()), data.data()) == SS_COMP;
  }
};

uint8_t StatusOf(const TDiscInformation& info) { return info.info & 0x03; }

TEST(Preparation, EachFormatListFormatsItsMedium) {
  const struct {
    TMediumKind kind;
    const TFormatList* list;
    TMedium after;
  } cases[] = {
      {TMediumKind::DvdRw, &kDvdRwQuickFirstTry, mtDVDRWRO},   // a quick format leaves restricted overwrite
      {TMediumKind::DvdRw, &kDvdRwQuickSecondTry, mtDVDRWRO},
      {TMediumKind::DvdRwRo, &kDvdRwQuickGrow, mtDVDRWRO},
      {TMediumKind::DvdPlusRw, &kDvdPlusRwBasicFormat, mtDVDPLUSRW},
      {TMediumKind::DvdRam, &kDvdRamFullFormat, mtDVDRAM},
      {TMediumKind::BdRe, &kBdReFormat, mtBDRE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(vrecorder::InfoOf(c.kind).Name);
    Drive drive(BlankDisc(c.kind, 0, true));
    EXPECT_TRUE(FormatUnit(*drive.device, kFormatDataFollows, c.list->data(), 12));
    EXPECT_EQ(DiscIs(*drive.device), c.after);
    EXPECT_TRUE(drive.Write(0, 32)) << "formatted: written anywhere";
  }
  Drive cd(BlankDisc(TMediumKind::CdR, 0));
  EXPECT_FALSE(FormatUnit(*cd.device, kFormatDataFollows, kDvdPlusRwBasicFormat.data(), 12));
  EXPECT_EQ(cd.device->DeviceError.load(), 0x3006) << "a CD-R cannot be formatted";
}

TEST(Preparation, ADvdRIsStampedReservedWrittenAndClosedAsTheWriterDoesIt) {
  Drive drive(BlankDisc(TMediumKind::DvdR, 0));
  TSCSIDevice& device = *drive.device;
  ASSERT_TRUE(SetWriteParameters(device, false, false, false, mtDVDR));
  EXPECT_TRUE(SendDVDTimestamp(device));
  EXPECT_TRUE(ReserveTrack(device, 100));
  ASSERT_TRUE(ReadTrackInformation(device, 1));
  EXPECT_EQ(device.TrackInformation.TrackSize, 112u) << "whole ECC blocks";
  EXPECT_TRUE(SetStreamingPerformance(device, 112, 22160, 1000, 11080, 1000));
  ASSERT_TRUE(drive.Write(0, 100));
  // Track 1, the empty track behind it, then the session with the next track's number.
  EXPECT_TRUE(CloseTrackSession(device, false, 1, 0, 0, 1));
  EXPECT_TRUE(CloseTrackSession(device, false, 1, 0, 0, 2));
  EXPECT_TRUE(CloseTrackSession(device, false, 2, 0, 0, 3));
  const TDiscInformation info = drive.Info();
  EXPECT_EQ(StatusOf(info), 1) << "a DVD-R is left open for another session";
  EXPECT_EQ(SessionsOnDisc(device), 1);
}

TEST(Preparation, SessionsCloseAsEachMediumTakesIt) {
  const struct {
    TMediumKind kind;
    TMedium medium;
    bool nextSession;         // the write parameters' multi-session bits
    uint8_t function;         // the session's closing function
    uint8_t discStatusAfter;  // 1 appendable, 2 complete
  } cases[] = {
      {TMediumKind::CdR, mtCDR, true, 2, 1},
      {TMediumKind::CdR, mtCDR, false, 2, 2},
      {TMediumKind::DvdPlusR, mtDVDPLUSR, false, 2, 1},  // DVD+R stays appendable after function 2
      {TMediumKind::DvdPlusRDl, mtDVDPLUSRDL, false, 6, 2},
      {TMediumKind::BdR, mtBDRSR, false, 6, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(vrecorder::InfoOf(c.kind).Name) + " function " + std::to_string(c.function));
    Drive drive(BlankDisc(c.kind, 0));
    TSCSIDevice& device = *drive.device;
    SetWriteParameters(device, false, false, c.nextSession, c.medium);
    ASSERT_TRUE(drive.Write(0, 32));
    EXPECT_TRUE(CloseTrackSession(device, false, 1, 0, 0, 1));
    EXPECT_TRUE(CloseTrackSession(device, false, c.function, 0, 0, 255));
    EXPECT_EQ(StatusOf(drive.Info()), c.discStatusAfter);
  }
  // A CD closed as its writer falls back: close session, and close track when that is refused.
  Drive cd(BlankDisc(TMediumKind::CdRw, 0));
  SetWriteParameters(*cd.device, false, false, true, mtCDRW);
  ASSERT_TRUE(cd.Write(0, 32));
  EXPECT_TRUE(CloseTrackOrSession(*cd.device, false, true, 0));
  EXPECT_EQ(StatusOf(cd.Info()), 1);
  EXPECT_EQ(SessionsOnDisc(*cd.device), 1);
}

TEST(Preparation, BlankingTakesOnlyRewritableMedia) {
  const struct {
    TMediumKind kind;
    bool quick;
    bool accepted;
  } cases[] = {{TMediumKind::CdRw, true, true},
               {TMediumKind::CdRw, false, true},
               {TMediumKind::DvdRw, true, true},
               {TMediumKind::CdR, true, false},
               {TMediumKind::DvdPlusRw, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(vrecorder::InfoOf(c.kind).Name) + (c.quick ? " quick" : " full"));
    Drive drive(vrecorder::RecordedDisc(c.kind, 0, 500, false));
    EXPECT_EQ(BlankDisc(*drive.device, c.quick), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(StatusOf(drive.Info()), 0) << "blank";
    }
  }
}

// A primary volume descriptor at sector 16 claiming `blocks` blocks.
std::string VolumeOf(uint32_t blocks) {
  std::string sector(kSectorSize, '\0');
  sector[0] = 1;
  sector.replace(1, 5, "CD001");
  for (int i = 0; i < 4; ++i) sector[80 + static_cast<std::size_t>(i)] = static_cast<char>(blocks >> (8 * i));
  return sector;
}

TEST(Preparation, ABurnStartsWhereTheDiscLeavesRoom) {
  const vrecorder::TDisc appendableCd = vrecorder::RecordedDisc(TMediumKind::CdR, 0, 1000, false);
  vrecorder::TDisc openCd = BlankDisc(TMediumKind::CdR, 0);
  openCd.Tracks.front().Next = 1000;  // a drive answering 1000 for a disc written from 0
  const vrecorder::TDisc appendableDvd = vrecorder::RecordedDisc(TMediumKind::DvdPlusR, 0, 5000, false);
  const struct {
    const char* name;
    vrecorder::TDisc disc;
    TMedium medium;
    uint32_t volume;  // blocks of a volume put at sector 16 (0: none)
    uint32_t firstWritable;
    uint32_t imageBehind;  // VDImageSize
    uint32_t sessionStart;  // what the UDF bridge addresses from
  } cases[] = {
      {"blank CD-R", BlankDisc(TMediumKind::CdR, 0), mtCDR, 0, 0, 0, 0},
      {"appendable CD-R", appendableCd, mtCDR, 0, appendableCd.Tracks.back().Start, 0,
       appendableCd.Tracks.back().Start},
      {"CD-R answering 1000", openCd, mtCDR, 0, 0, 0, 0},
      {"appendable DVD+R", appendableDvd, mtDVDPLUSR, 0, appendableDvd.Tracks.back().Start, 0,
       appendableDvd.Tracks.back().Start},
      {"DVD+RW with a volume", BlankDisc(TMediumKind::DvdPlusRw, 0), mtDVDPLUSRW, 4321, 4321, 4321, 4321},
      // Behind a volume smaller than the unit of the UDF anchor at 256, past that unit.
      {"DVD+RW with a small volume", BlankDisc(TMediumKind::DvdPlusRw, 0), mtDVDPLUSRW, 100, 288, 288, 288},
      {"BD-RE with a volume", BlankDisc(TMediumKind::BdRe, 0), mtBDRE, 5000, 5000, 5000, 5000},
      {"restricted-overwrite DVD-RW with a volume", BlankDisc(TMediumKind::DvdRwRo, 0), mtDVDRWRO, 4321, 4321, 4321,
       4321},
      {"empty DVD-RAM", BlankDisc(TMediumKind::DvdRam, 0), mtDVDRAM, 0, 0, 0, 0},
      {"sequential DVD-RW", BlankDisc(TMediumKind::DvdRw, 0), mtDVDRWSR, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Drive drive(c.disc);
    if (c.volume != 0) drive.drives.WriteSectors('E', 16, VolumeOf(c.volume));
    TSCSIDevice& device = *drive.device;
    device.Medium = c.medium;
    device.TrackInformation.TrackStartAddress = 99999;  // left by an earlier query
    auto layout = std::make_unique<TCDFiles>();
    layout->FirstWritableSector = 77;
    layout->VDImageSize = 77;
    EXPECT_EQ(PrepareDiscForWriting(*layout, device), c.sessionStart);
    EXPECT_EQ(layout->FirstWritableSector, c.firstWritable);
    EXPECT_EQ(layout->VDImageSize, c.imageBehind);
  }
}

// A blank sequential DVD-RW is quick formatted before it is written; one that holds a session
// is not, since the format would leave it blank under a volume that takes in the session's files.
TEST(Preparation, ASequentialDvdRwIsFormattedBeforeItIsWrittenOnlyWhileBlank) {
  {
    Drive drive(vrecorder::BlankDisc(TMediumKind::DvdRw, 0));
    drive.device->Medium = mtDVDRWSR;
    auto layout = std::make_unique<TCDFiles>();
    EXPECT_TRUE(PrepareDiscForWriting(*layout, *drive.device).has_value());
    EXPECT_EQ(DiscIs(*drive.device), mtDVDRWRO) << "a quick format leaves it restricted overwrite";
    EXPECT_EQ(layout->FirstWritableSector, 0u);
  }
  {
    Drive drive(vrecorder::RecordedDisc(TMediumKind::DvdRw, 0, 3000, false));
    drive.device->Medium = mtDVDRWSR;
    auto layout = std::make_unique<TCDFiles>();
    EXPECT_TRUE(PrepareDiscForWriting(*layout, *drive.device).has_value());
    EXPECT_EQ(DiscIs(*drive.device), mtDVDRWSR) << "still sequential, its session kept";
    EXPECT_GT(layout->FirstWritableSector, 3000u) << "written behind the session";
  }
}

TEST(Preparation, TheWaitForAFormattingDriveEnds) {
  VirtualDrives drives;
  drives.Add('E', [](vrecorder::TDriveConfig& d) {
    d.OperationMs = 1000;
    d.VirtualClock = true;
    d.ClockStepMs = 100;  // every command moves the drive's clock on
  });
  drives.Insert('E', BlankDisc(TMediumKind::DvdRam, 0));
  auto device = OpenVirtualDevice();
  ASSERT_NE(device, nullptr);
  ASSERT_TRUE(FormatUnit(*device, kFormatDataFollows, kDvdRamFullFormat.data(), 12));
  EXPECT_FALSE(TestUnitReady(*device));
  EXPECT_EQ(device->DeviceError.load(), 0x0404) << "format in progress";
  EXPECT_TRUE(WaitWhileNotReady(*device, 1, 60000));
  EXPECT_TRUE(TestUnitReady(*device));

  // A drive that never becomes ready: the wait gives up at its bound.
  drives.Configure('E', [](vrecorder::TDriveConfig& d) {
    std::string error;
    d.Faults = {*vrecorder::ParseFaultRule("dead", error)};
  });
  EXPECT_FALSE(WaitWhileNotReady(*device, 1, 20));
}

}  // namespace
}  // namespace kbp
