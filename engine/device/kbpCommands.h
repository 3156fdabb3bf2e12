// The command builders: one small function per MMC command, each filling a zeroed request block
// with the CDB as the command's table gives it and handing it to ExecuteCommand. Multi-byte CDB
// fields are big-endian. Success is status 1, or also 0 (pending) where a command says so.
#pragma once

#include <array>
#include <cstdint>

#include "engine/device/kbpDeviceTypes.h"

namespace kbp {

// A request block for one command: flags, CDB and data as the builders fill them.
SRB_ExecSCSICmd CommandBlock(uint8_t flags, std::initializer_list<uint8_t> cdb, void* data, uint32_t length);
inline constexpr uint8_t kNoData = SRB_EVENT_NOTIFY;
inline constexpr uint8_t kDataIn = SRB_EVENT_NOTIFY | SRB_DIR_IN;
inline constexpr uint8_t kDataOut = SRB_EVENT_NOTIFY | SRB_DIR_OUT;

// --- Identity, capabilities, transfers ------------------------------------------------------------
bool Inquiry(TSCSIDevice& device, uint8_t* buffer);  // 64 bytes
bool ModeSense10(TSCSIDevice& device, uint8_t* buffer, uint16_t length, uint8_t page, bool defaults);
bool GetConfiguration(TSCSIDevice& device, void* buffer, uint16_t length, uint16_t feature);
bool SetCDSpeed(TSCSIDevice& device, uint16_t readSpeed, uint16_t writeSpeed);  // 0: the drive's fastest
// READ (10) and WRITE (10) bare; the engine's reads and writes go through the measurement that
// wraps them (ReadBlocks, WriteBlocks: kbpBenchmark.h).
uint8_t SendRead10(TSCSIDevice& device, uint32_t lba, uint16_t count, void* buffer);
uint8_t SendWrite10(TSCSIDevice& device, uint32_t lba, uint16_t count, uint32_t size, const void* buffer);
// Whatever the outcome, DeviceBufferSize and DeviceBufferPosition take the reply's figures.
bool ReadBufferCapacity(TSCSIDevice& device);

// --- Disc and medium state ------------------------------------------------------------------------
bool TestUnitReady(TSCSIDevice& device);
// GET EVENT STATUS NOTIFICATION, polled, for the media class: the event the drive reports once
// (a disc put in, taken out, an eject asked for at its button), 0 for none or no answer.
uint8_t MediaEvent(TSCSIDevice& device);
bool ReadDiscInformation(TSCSIDevice& device, void* buffer, uint16_t length);
// Into device.TrackInformation, its 16- and 32-bit fields turned to host order on success.
bool ReadTrackInformation(TSCSIDevice& device, uint8_t track);
bool ReadTocPmaAtip(TSCSIDevice& device, uint8_t format, uint8_t track, uint8_t length, void* buffer, bool msf);
bool ModeSelect10(TSCSIDevice& device, uint8_t* buffer, uint16_t length);

// --- Drive mechanics ------------------------------------------------------------------------------
bool LoadMedium(TSCSIDevice& device, bool immediate);
bool EjectMedium(TSCSIDevice& device, bool immediate);
bool LockMedium(TSCSIDevice& device);
bool UnlockMedium(TSCSIDevice& device);
// TEST UNIT READY, and true whatever the drive answers.
bool UnlockDrive(TSCSIDevice& device);
bool SynchronizeCache(TSCSIDevice& device, bool immediate);
inline bool FlushCache(TSCSIDevice& device) { return SynchronizeCache(device, true); }
bool RezeroUnit(TSCSIDevice& device);

// --- Preparing, closing and blanking ---------------------------------------------------------------
// FORMAT UNIT parameter lists: a 4-byte header (immediate bit set), one descriptor of block
// count, format type and parameter.
using TFormatList = std::array<uint8_t, 12>;
inline constexpr TFormatList kDvdRwQuickFirstTry{0x00, 0xA2, 0x00, 0x08, 0x00, 0x00, 0x03, 0xE8, 0x54, 0x00, 0x00, 0x10};
inline constexpr TFormatList kDvdRwQuickSecondTry{0x00, 0x82, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x54, 0x00, 0x00, 0x10};
inline constexpr TFormatList kDvdRwQuickGrow{0x00, 0x82, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x4C, 0x00, 0x00, 0x10};
inline constexpr TFormatList kDvdPlusRwBasicFormat{0x00, 0x82, 0x00, 0x08, 0x00, 0x23, 0x05, 0x40, 0x98, 0x00, 0x00, 0x00};
inline constexpr TFormatList kDvdRamFullFormat{0x00, 0x82, 0x00, 0x08, 0x00, 0x22, 0x21, 0x20, 0x00, 0x00, 0x08, 0x00};
inline constexpr TFormatList kBdReFormat{0x00, 0x82, 0x00, 0x08, 0x00, 0x00, 0x02, 0x80, 0xC0, 0x00, 0x10, 0x00};
inline constexpr uint8_t kFormatDataFollows = 0x11;  // format data, format code 001b

bool FormatUnit(TSCSIDevice& device, uint8_t options, const uint8_t* list, uint16_t length);
bool ReserveTrack(TSCSIDevice& device, uint32_t blocks);
bool SetStreaming(TSCSIDevice& device, uint8_t* buffer, uint16_t length);
// One performance descriptor (sizes in kB, times in ms) from LBA 0 to `endLba`.
bool SetStreamingPerformance(TSCSIDevice& device, uint32_t endLba, uint32_t readSize, uint32_t readTime,
                             uint32_t writeSize, uint32_t writeTime);
bool SendDVDStructure(TSCSIDevice& device, uint8_t format, uint8_t* buffer, uint16_t length);
// The time stamp structure: its length header and nothing else.
bool SendDVDTimestamp(TSCSIDevice& device);
bool CloseTrackSession(TSCSIDevice& device, bool immediate, uint8_t function, uint8_t byte3, uint8_t trackHigh,
                       uint8_t trackLow);
// Close track (`track`) or close session, with the track number in byte 5.
bool CloseTrackOrSession(TSCSIDevice& device, bool track, bool immediate, uint8_t trackNumber);
// BLANK with the immediate bit: minimally when `quick`, else the whole disc.
bool BlankDisc(TSCSIDevice& device, bool quick);

// Big-endian fields of replies.
inline uint16_t BE16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t BE32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace kbp
