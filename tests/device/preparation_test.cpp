// The commands that prepare, close and blank discs, against the virtual recorder: each sent as
// its builder fills it, and the disc afterwards as the drive reports it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "engine/device/kbpCommands.h"
#include "engine/device/kbpDiscState.h"
#include "engine/device/kbpTransport.h"
#include "tests/support/VirtualDrives.h"

namespace kbp {
namespace {

using morvik::test::OpenVirtualDevice;
using morvik::test::VirtualDrives;
using vrecorder::BlankDisc;
using vrecorder::TMediumKind;

struct Drive {
  explicit Drive(vrecorder::TDisc disc) {
    drives.Add('E');
    drives.Insert('E', std::move(disc));
    device = OpenVirtualDevice();
    if (device == nullptr) throw std::runtime_error("the virtual recorder's library cannot be used");
  }
  TDiscInformation Info() {
    TDiscInformation info{};
    EXPECT_TRUE(ReadDiscInformation(*device, &info, sizeof info));
    return info;
  }
  bool Write(uint32_t lba, uint16_t blocks) {
    const std::vector<uint8_t> data(std::size_t{blocks} * kSectorSize, 0x5A);
    return SendWrite10(*device, lba, blocks, static_cast<uint32_t>(data.size()), data.data()) == SS_COMP;
  }
  VirtualDrives drives;
  std::unique_ptr<TSCSIDevice> device;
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

}  // namespace
}  // namespace kbp
