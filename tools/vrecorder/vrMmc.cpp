#include "tools/vrecorder/vrMmc.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/device/kbpSCSIDefs.h"

namespace vrecorder {

namespace {

// Additional sense codes.
constexpr uint8_t kAscInvalidOpcode = 0x20;
constexpr uint8_t kAscInvalidFieldInCdb = 0x24;
constexpr uint8_t kAscPowerOn = 0x29;
constexpr uint8_t kAscMediumNotPresent = 0x3A;
constexpr uint8_t kAscqTrayClosed = 0x01;

constexpr uint8_t kInquiryLength = 36;
constexpr uint8_t kPeripheralCdDvd = 0x05;

TCommandOutcome Good(uint32_t transferred = 0) { return TCommandOutcome{kbp::STATUS_GOOD, transferred, {}}; }

TCommandOutcome Check(TDriveSession& session, uint8_t key, uint8_t asc, uint8_t ascq) {
  const TSenseBytes sense = MakeSense(key, asc, ascq);
  session.LastSense = sense;
  return TCommandOutcome{kbp::STATUS_CHKCOND, 0, sense};
}

// Copies as much of a reply as the allocation length and the buffer take.
uint32_t Reply(const uint8_t* reply, uint32_t size, uint32_t allocation, uint8_t* buffer, uint32_t length) {
  const uint32_t n = std::min({size, allocation, length});
  if (n > 0) std::memcpy(buffer, reply, n);
  return n;
}

void PutPadded(uint8_t* field, std::size_t width, const std::string& text) {
  std::memset(field, ' ', width);
  std::memcpy(field, text.data(), std::min(width, text.size()));
}

TCommandOutcome Inquiry(const TDriveConfig& drive, TDriveSession& session, const uint8_t* cdb, uint8_t* buffer,
                        uint32_t length) {
  if ((cdb[1] & 0x01) != 0 || cdb[2] != 0) return Check(session, kbp::SENSE_ILLEGAL_REQUEST, kAscInvalidFieldInCdb, 0);
  std::array<uint8_t, kInquiryLength> reply{};
  reply[0] = kPeripheralCdDvd;
  reply[1] = 0x80;  // removable medium
  reply[2] = 0x05;  // version
  reply[3] = 0x02;  // response data format
  reply[4] = kInquiryLength - 5;
  PutPadded(&reply[8], 8, drive.Vendor);
  PutPadded(&reply[16], 16, drive.Product);
  PutPadded(&reply[32], 4, drive.Revision);
  const uint32_t allocation = (static_cast<uint32_t>(cdb[3]) << 8) | cdb[4];
  return Good(Reply(reply.data(), reply.size(), allocation, buffer, length));
}

TCommandOutcome RequestSense(TDriveSession& session, const uint8_t* cdb, uint8_t* buffer, uint32_t length) {
  // What the last failed command reported, once; then no sense.
  const TSenseBytes sense = session.LastSense[0] != 0 ? session.LastSense : MakeSense(kbp::SENSE_NO_SENSE, 0, 0);
  session.LastSense = {};
  return Good(Reply(sense.data(), static_cast<uint32_t>(sense.size()), cdb[4], buffer, length));
}

}  // namespace

TSenseBytes MakeSense(uint8_t key, uint8_t asc, uint8_t ascq) {
  TSenseBytes sense{};
  sense[0] = 0x70;
  sense[2] = key;
  sense[7] = 10;  // additional sense length: bytes 8 to 17
  sense[12] = asc;
  sense[13] = ascq;
  return sense;
}

TCommandOutcome Execute(const TDriveConfig& drive, TDriveSession& session, const uint8_t* cdb, uint8_t* buffer,
                        uint32_t length) {
  const uint8_t opcode = cdb[0];
  if (opcode == kbp::SCSI_INQUIRY) return Inquiry(drive, session, cdb, buffer, length);
  if (opcode == kbp::SCSI_REQUEST_SENSE) return RequestSense(session, cdb, buffer, length);
  if (!session.PowerOnReported) {
    session.PowerOnReported = true;
    return Check(session, kbp::SENSE_UNIT_ATTENTION, kAscPowerOn, 0);
  }
  switch (opcode) {
    case kbp::SCSI_TEST_UNIT_READY:
      // No medium has been modelled yet: the tray is closed and empty.
      return Check(session, kbp::SENSE_NOT_READY, kAscMediumNotPresent, kAscqTrayClosed);
    default:
      return Check(session, kbp::SENSE_ILLEGAL_REQUEST, kAscInvalidOpcode, 0);
  }
}

}  // namespace vrecorder
