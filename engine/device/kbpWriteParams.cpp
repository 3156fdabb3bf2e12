// The write parameters page (05h): read from the drive, rebuilt from one template and the media
// table's row for the medium about to be written, and sent back in the drive's own mode header.
#include "engine/device/kbpWriteParams.h"

#include <algorithm>
#include <cstring>

#include "engine/device/kbpCapabilities.h"
#include "engine/device/kbpCommands.h"
#include "engine/device/kbpMediumTraits.h"

namespace kbp {

namespace {

constexpr uint16_t kModeSenseLength = 512;
constexpr uint8_t kWriteParametersPage = 0x05;
// Where the page is taken to be when the reply shows it in neither usual place: behind the
// header and one 8-byte block descriptor.
constexpr std::size_t kPageAfterDescriptor = 16;

// What every medium's page starts from; the write type and the modes are set again below.
constexpr uint8_t kTemplate[32] = {0x05, 0x32, 0x42, 0xC4, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                   0x00, 0x00, 0x00, 0x00, 0x96, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// Byte 2.
constexpr uint8_t kBufferUnderrunFree = 0x40;
constexpr uint8_t kLinkSizeValid = 0x20;
constexpr uint8_t kTestWrite = 0x10;
// Byte 3.
constexpr uint8_t kMultiSession = 0xC0;
constexpr uint8_t kFixedPackets = 0x20;

constexpr uint16_t kPauseFrames = 150;

void SetLowNibble(uint8_t& byte, uint8_t value) { byte = static_cast<uint8_t>((byte & 0xF0) | value); }
void SetBits(uint8_t& byte, uint8_t bits, bool on) { byte = static_cast<uint8_t>(on ? byte | bits : byte & ~bits); }
void SetPacketSize(TModePage05& page, uint32_t blocks) { PutBE32(page.PacketSize, blocks); }

// The multi-session bits. A simulation keeps the template's where the medium lets it: nothing is
// closed after it anyway.
bool LeavesDiscOpen(TSessionBits sessions, bool testWrite, bool nextSession) {
  switch (sessions) {
    case TSessionBits::AlwaysOpen: return true;
    case TSessionBits::AsAskedEvenInTest: return nextSession;
    case TSessionBits::AsAsked: break;
  }
  return testWrite || nextSession;
}

}  // namespace

bool SetWriteParameters(TSCSIDevice& device, bool testWrite, bool burnProof, bool nextSession, TMedium medium) {
  TModePage05& page = device.ModePage05;
  std::memset(&page, 0, sizeof page);
  uint8_t* reply = device.tmpBuffer();
  if (!ModeSense10(device, reply, kModeSenseLength, kWriteParametersPage, false)) return false;
  const uint8_t* found = ModePageIn(reply, kWriteParametersPage);
  const std::size_t at = found != nullptr ? static_cast<std::size_t>(found - reply) : kPageAfterDescriptor;

  std::memcpy(&page, kTemplate, sizeof kTemplate);
  page.PageCode = kWriteParametersPage;  // without the parameters-savable bit: MODE SELECT reserves it
  page.PageLen = reply[at + 1];

  // The write type comes without BUFE, LS_V and the test-write bit; each is set below.
  const TWritePage& how = TraitsOf(medium).WritePage;
  page.WriteType = how.WriteType;
  SetLowNibble(page.DBType, 8);
  page.SessionFormat = 0;
  SetLowNibble(page.TrackMode, how.TrackMode);
  SetBits(page.TrackMode, kMultiSession, LeavesDiscOpen(how.Sessions, testWrite, nextSession));

  const bool packets = nextSession || !how.PacketsOnlyWhenOpen;
  SetBits(page.TrackMode, kFixedPackets, packets && how.FixedPackets);
  SetPacketSize(page, packets ? how.PacketBlocks : 0);
  page.LinkSize = packets ? how.LinkBlocks : 0;
  SetBits(page.WriteType, kLinkSizeValid, how.LinkSizeValid);
  // Only where the drive says it can record without underruns.
  if (burnProof && how.UnderrunFree && (device.ModePage2A.OtherInfo & 0x80) != 0) {
    SetBits(page.WriteType, kBufferUnderrunFree, true);
  }

  PutBE16(page.PauseLength, kPauseFrames);
  if (testWrite) SetBits(page.WriteType, kTestWrite, true);

  // The page goes back in the drive's own header (and block descriptor), its last two bytes
  // as the drive gave them. A drive that claims a page longer than the record gets the rest
  // of its page back unchanged rather than bytes from beyond the record.
  const std::size_t copied = std::min<std::size_t>(page.PageLen, sizeof page);
  std::memcpy(reply + at, &page, copied);
  return ModeSelect10(device, reply, static_cast<uint16_t>(page.PageLen + 2 + at));
}

}  // namespace kbp
