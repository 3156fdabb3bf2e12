/*
 * Turns each drive operation into a command descriptor block and runs it. The public builders pack
 * their arguments big-endian into an initializer list, and Run wraps that in a zeroed request
 * block through CommandBlock and hands it to ExecuteCommand. The status comes back either raw (the
 * READ and WRITE senders) or folded to a bool. Some builders also leave results in the device
 * record: the buffer figures and the track information. ReadBufferCapacity,
 * SetStreamingPerformance and SendDVDTimestamp build their data in tmpBuffer, so anything a caller
 * kept there is overwritten.
 */
#include "engine/device/kbpCommands.h"

#include <algorithm>
#include <cstring>

#include "engine/device/kbpTransport.h"

namespace kbp {

namespace {

// Byte pickers for big-endian CDB fields: 0x00012345 gives Byte3 0x00, Byte2 0x01, Hi 0x23 and Lo
// 0x45.
uint8_t Hi(uint32_t value) { return static_cast<uint8_t>(value >> 8); }
uint8_t Lo(uint32_t value) { return static_cast<uint8_t>(value); }
uint8_t Byte3(uint32_t value) { return static_cast<uint8_t>(value >> 24); }
uint8_t Byte2(uint32_t value) { return static_cast<uint8_t>(value >> 16); }

// Commands sent with an immediate bit, or that may run long, are judged by CompletedOrPending,
// which also accepts SS_PENDING; the rest need SS_COMP.
bool Completed(uint8_t status) { return status == SS_COMP; }
bool CompletedOrPending(uint8_t status) { return status == SS_COMP || status == SS_PENDING; }

// No-data commands leave data null and length 0.
uint8_t Run(TSCSIDevice& device, uint8_t flags, std::initializer_list<uint8_t> cdb, void* data = nullptr,
            uint32_t length = 0) {
  SRB_ExecSCSICmd srb = CommandBlock(flags, cdb, data, length);
  return ExecuteCommand(device, srb);
}

}  // namespace

SRB_ExecSCSICmd CommandBlock(uint8_t flags, std::initializer_list<uint8_t> cdb, void* data, uint32_t length) {
  // Value-initialised, so every field the builders do not set starts at zero; the CDB length is
  // the list's element count, 6, 10 or 12 here.
  SRB_ExecSCSICmd srb{};
  srb.SRB_Flags = flags;
  srb.SRB_BufLen = length;
  srb.SRB_BufPointer = static_cast<uint8_t*>(data);
  srb.SRB_CDBLen = static_cast<uint8_t>(cdb.size());
  std::copy(cdb.begin(), cdb.end(), srb.CDBByte);
  return srb;
}

// --- Identity, capabilities, transfers ------------------------------------------------------------

bool Inquiry(TSCSIDevice& device, uint8_t* buffer) {
  // The allocation length in byte 4 matches the 64-byte buffer, so the drive sends no more than
  // the buffer holds.
  return Completed(Run(device, kDataIn, {SCSI_INQUIRY, 0, 0, 0, 64, 0}, buffer, 64));
}

bool ModeSense10(TSCSIDevice& device, uint8_t* buffer, uint16_t length, uint8_t page, bool defaults) {
  // The flag sets page-control bits 7..6 of byte 2 to 10b, default values, so page 0x2A with
  // defaults becomes 0xAA; a page code of 0x40 or more would run into those bits.
  const uint8_t pageByte = static_cast<uint8_t>(page | (defaults ? 0x80 : 0));
  return CompletedOrPending(
      Run(device, kDataIn, {SCSI_MODE_SENSE10, 0, pageByte, 0, 0, 0, 0, Hi(length), Lo(length), 0}, buffer, length));
}

bool GetConfiguration(TSCSIDevice& device, void* buffer, uint16_t length, uint16_t feature) {
  // RT 0x02 in byte 1 asks for the header and the one named feature only.
  return Completed(Run(device, kDataIn,
                       {SCSI_GET_CONFIGURATION, 0x02, Hi(feature), Lo(feature), 0, 0, 0, Hi(length), Lo(length), 0},
                       buffer, length));
}

bool SetCDSpeed(TSCSIDevice& device, uint16_t readSpeed, uint16_t writeSpeed) {
  // 0 asks for the drive's fastest.
  const uint16_t read = readSpeed == 0 ? 0xFFFF : readSpeed;
  const uint16_t write = writeSpeed == 0 ? 0xFFFF : writeSpeed;
  // 0xFFFF in either speed field is the standard's request for the highest speed the drive has.
  return Completed(
      Run(device, kNoData, {SCSI_SET_CD_SPEED, 0x01, Hi(read), Lo(read), Hi(write), Lo(write), 0, 0, 0, 0, 0, 0}));
}

uint8_t SendRead10(TSCSIDevice& device, uint32_t lba, uint16_t count, void* buffer) {
  // The count is widened to 32 bits before multiplying by kSectorSize, so the transfer length does
  // not wrap at 16 bits. The raw status goes back so the measuring wrapper can tell pending from
  // errors.
  return Run(device, kDataIn,
             {SCSI_READ10, 0, Byte3(lba), Byte2(lba), Hi(lba), Lo(lba), 0, Hi(count), Lo(count), 0}, buffer,
             uint32_t{count} * kSectorSize);
}

// Unlike the read, the byte count comes from the caller as `size`, not from count.
uint8_t SendWrite10(TSCSIDevice& device, uint32_t lba, uint16_t count, uint32_t size, const void* buffer) {
  // The block does not change the data: the const goes only as far as the request block's field.
  return Run(device, kDataOut,
             {SCSI_WRITE10, 0, Byte3(lba), Byte2(lba), Hi(lba), Lo(lba), 0, Hi(count), Lo(count), 0},
             const_cast<void*>(buffer), size);
}

bool ReadBufferCapacity(TSCSIDevice& device) {
  uint8_t* reply = device.tmpBuffer();
  // Zeroing first means a reply the drive never writes gives 0 for both figures; bytes 4..7 hold
  // the buffer's length and bytes 8..11 its blank part.
  std::memset(reply, 0, 32);
  const bool completed =
      Completed(Run(device, kDataIn, {SCSI_READ_BUFFER_CAPACITY, 0, 0, 0, 0, 0, 0, 0, 32, 0}, reply, 32));
  device.DeviceBufferSize = BE32(reply + 4);
  device.DeviceBufferPosition = BE32(reply + 8);
  return completed;
}

// --- Disc and medium state ------------------------------------------------------------------------

bool TestUnitReady(TSCSIDevice& device) {
  return Completed(Run(device, kNoData, {SCSI_TEST_UNIT_READY, 0, 0, 0, 0, 0}));
}

uint8_t MediaEvent(TSCSIDevice& device) {
  constexpr uint8_t kPolled = 0x01;
  constexpr uint8_t kMediaClass = 4;
  constexpr uint8_t kLength = 8;
  uint8_t reply[kLength] = {};
  // Byte 1 bit 0 asks for a polled answer, and byte 4 (1 << 4 = 0x10) requests the media class
  // only.
  if (!Completed(Run(device, kDataIn, {SCSI_GET_EVENT_STATUS_NOTIFICATION, kPolled, 0, 0, 1 << kMediaClass, 0, 0, 0, kLength, 0},
                     reply, kLength))) {
    return 0;
  }
  // The header's class field: a reply about another class, or "no event available", carries no news.
  const bool mediaReply = (reply[2] & 0x80) == 0 && (reply[2] & 0x07) == kMediaClass && BE16(reply) >= 6;
  // The event code is the low nibble of byte 4: a reply of 00 06 04 with 02 in byte 4 returns 2.
  return mediaReply ? static_cast<uint8_t>(reply[4] & 0x0F) : 0;
}

bool ReadDiscInformation(TSCSIDevice& device, void* buffer, uint16_t length) {
  return Completed(Run(device, kDataIn,
                       {SCSI_READ_DISC_INFORMATION, 0, 0, 0, 0, 0, 0, Hi(length), Lo(length), 0}, buffer, length));
}

bool ReadTrackInformation(TSCSIDevice& device, uint8_t track) {
  uint8_t reply[kTrackInformationSize] = {};
  // Byte 1 value 1 makes the address field a track number, of which only byte 5 is set, so tracks
  // 0 to 255 can be asked for.
  if (!Completed(Run(device, kDataIn, {SCSI_READ_TRACK_INFORMATION, 0x01, 0, 0, 0, track, 0, 0, kTrackInformationSize, 0},
                     reply, kTrackInformationSize))) {
    return false;
  }
  // Fields are copied one by one and swapped to host order, so the struct's padding need not match
  // the 38 wire bytes; on failure TrackInformation keeps its earlier contents.
  TTrackInformation& t = device.TrackInformation;
  t.DataLength = BE16(reply);
  t.TrackNumber = reply[2];
  t.SessionNumber = reply[3];
  t.Reserved1 = reply[4];
  t.info1 = reply[5];
  t.info2 = reply[6];
  t.Reserved2 = reply[7];
  t.TrackStartAddress = BE32(reply + 8);
  t.NextWritableAddress = BE32(reply + 12);
  t.FreeBlocks = BE32(reply + 16);
  t.FixedPacketSize = BE32(reply + 20);
  t.TrackSize = BE32(reply + 24);
  t.LastRecordedAddress = BE32(reply + 28);
  t.TrackNumber2 = reply[32];
  t.SessionNumber2 = reply[33];
  t.Res3 = reply[34];
  t.Res4 = reply[35];
  t.Res5 = reply[36];
  t.Res6 = reply[37];
  return true;
}

bool ReadTocPmaAtip(TSCSIDevice& device, uint8_t format, uint8_t track, uint8_t length, void* buffer, bool msf) {
  // The MSF bit is bit 1 of byte 1; the allocation length has only byte 8, so at most 255 bytes
  // come back.
  return Completed(Run(device, kDataIn,
                       {SCSI_READ_TOC_PMA_ATIP, static_cast<uint8_t>(msf ? 0x02 : 0), format, 0, 0, 0, track, 0,
                        length, 0},
                       buffer, length));
}

bool ModeSelect10(TSCSIDevice& device, uint8_t* buffer, uint16_t length) {
  // 0x10 in byte 1 is the PF bit, saying the list holds pages in the standard's format.
  return CompletedOrPending(
      Run(device, kDataOut, {SCSI_MODE_SELECT10, 0x10, 0, 0, 0, 0, 0, Hi(length), Lo(length), 0}, buffer, length));
}

// --- Drive mechanics ------------------------------------------------------------------------------

bool LoadMedium(TSCSIDevice& device, bool immediate) {
  // Byte 4 0x03 sets LoEj and Start, which loads the tray; EjectMedium's 0x02 sets LoEj alone,
  // which ejects. The immediate bit is byte 1 bit 0.
  return Completed(Run(device, kNoData, {SCSI_START_STOP_UNIT, static_cast<uint8_t>(immediate ? 1 : 0), 0, 0, 0x03, 0}));
}

bool EjectMedium(TSCSIDevice& device, bool immediate) {
  return Completed(Run(device, kNoData, {SCSI_START_STOP_UNIT, static_cast<uint8_t>(immediate ? 1 : 0), 0, 0, 0x02, 0}));
}

bool LockMedium(TSCSIDevice& device) {
  // Byte 4 bit 0 is Prevent: 1 here locks, and UnlockMedium's 0 unlocks.
  return Completed(Run(device, kNoData, {SCSI_PREVENT_ALLOW_MEDIUM_REMOVAL, 0, 0, 0, 0x01, 0}));
}

bool UnlockMedium(TSCSIDevice& device) {
  return Completed(Run(device, kNoData, {SCSI_PREVENT_ALLOW_MEDIUM_REMOVAL, 0, 0, 0, 0x00, 0}));
}

bool UnlockDrive(TSCSIDevice& device) {
  // The status is dropped, so the result never shows whether the drive answered.
  TestUnitReady(device);
  return true;
}

bool SynchronizeCache(TSCSIDevice& device, bool immediate) {
  // In this command the immediate bit is byte 1 bit 1 (0x02), not bit 0.
  return CompletedOrPending(
      Run(device, kNoData, {SCSI_SYNCHRONIZE_CACHE, static_cast<uint8_t>(immediate ? 0x02 : 0), 0, 0, 0, 0, 0, 0, 0, 0}));
}

bool RezeroUnit(TSCSIDevice& device) { return Completed(Run(device, kNoData, {SCSI_REZERO_UNIT, 0, 0, 0, 0, 0})); }

// --- Preparing, closing and blanking ---------------------------------------------------------------

bool FormatUnit(TSCSIDevice& device, uint8_t options, const uint8_t* list, uint16_t length) {
  // The block does not change the list: the const goes only as far as the request block's field.
  return CompletedOrPending(
      Run(device, kDataOut, {SCSI_FORMAT_UNIT, options, 0, 0, 0, 0}, const_cast<uint8_t*>(list), length));
}

bool ReserveTrack(TSCSIDevice& device, uint32_t blocks) {
  // The block count fills bytes 5..8, big-endian.
  return Completed(Run(device, kNoData,
                       {SCSI_RESERVE_TRACK, 0, 0, 0, 0, Byte3(blocks), Byte2(blocks), Hi(blocks), Lo(blocks), 0}));
}

bool SetStreaming(TSCSIDevice& device, uint8_t* buffer, uint16_t length) {
  // A 12-byte CDB with the parameter list length in bytes 9 and 10.
  return Completed(Run(device, kDataOut,
                       {SCSI_SET_STREAMING, 0, 0, 0, 0, 0, 0, 0, 0, Hi(length), Lo(length), 0}, buffer, length));
}

bool SetStreamingPerformance(TSCSIDevice& device, uint32_t endLba, uint32_t readSize, uint32_t readTime,
                             uint32_t writeSize, uint32_t writeTime) {
  uint8_t* descriptor = device.tmpBuffer();
  // 28 bytes: the first word and the start LBA stay zero, then end LBA, read size, read time,
  // write size and write time follow at offsets 8 to 24.
  std::memset(descriptor, 0, 28);
  // put(8, 0x00012345) stores 00 01 23 45 in bytes 8..11.
  const auto put = [&](std::size_t at, uint32_t value) {
    descriptor[at] = Byte3(value);
    descriptor[at + 1] = Byte2(value);
    descriptor[at + 2] = Hi(value);
    descriptor[at + 3] = Lo(value);
  };
  put(8, endLba);
  put(12, readSize);
  put(16, readTime);
  put(20, writeSize);
  put(24, writeTime);
  return SetStreaming(device, descriptor, 28);
}

bool SendDVDStructure(TSCSIDevice& device, uint8_t format, uint8_t* buffer, uint16_t length) {
  // The structure format goes in byte 7 and the parameter length in bytes 8 and 9.
  return Completed(Run(device, kDataOut,
                       {SCSI_SEND_DVD_STRUCTURE, 0, 0, 0, 0, 0, 0, format, Hi(length), Lo(length), 0, 0}, buffer,
                       length));
}

bool SendDVDTimestamp(TSCSIDevice& device) {
  uint8_t* data = device.tmpBuffer();
  // 22 bytes are the 2-byte length field plus the 20 bytes it names; every byte but the length
  // stays zero.
  std::memset(data, 0, 22);
  data[1] = 0x14;  // data length 20
  return SendDVDStructure(device, 0x0F, data, 22);
}

bool CloseTrackSession(TSCSIDevice& device, bool immediate, uint8_t function, uint8_t byte3, uint8_t trackHigh,
                       uint8_t trackLow) {
  // Function and track bytes pass through as given, and a pending status counts as success, unlike
  // CloseTrackOrSession, which needs SS_COMP.
  return CompletedOrPending(Run(device, kNoData,
                                {SCSI_CLOSE_TRACK_SESSION, static_cast<uint8_t>(immediate ? 1 : 0), function, byte3,
                                 trackHigh, trackLow, 0, 0, 0, 0}));
}

bool CloseTrackOrSession(TSCSIDevice& device, bool track, bool immediate, uint8_t trackNumber) {
  // Function 1 closes a track and 2 closes a session.
  return Completed(Run(device, kNoData,
                       {SCSI_CLOSE_TRACK_SESSION, static_cast<uint8_t>(immediate ? 1 : 0),
                        static_cast<uint8_t>(track ? 1 : 2), 0, 0, trackNumber, 0, 0, 0, 0}));
}

bool BlankDisc(TSCSIDevice& device, bool quick) {
  // Byte 1 keeps the immediate bit 0x10 and takes blanking type 1 (minimal) or 0 (whole disc); the
  // immediate bit lets the drive answer early, so pending counts as success.
  return CompletedOrPending(
      Run(device, kNoData, {SCSI_BLANK, static_cast<uint8_t>(0x10 | (quick ? 1 : 0)), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

}  // namespace kbp
