// The command builders: one small function per MMC command, each filling a zeroed request block
// with the CDB as the command's table gives it and handing it to ExecuteCommand. Multi-byte CDB
// fields are big-endian. Success is status 1, or also 0 (pending) where a command says so.
#pragma once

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
// READ (10) and WRITE (10) with the transfer measurement (kbpBenchmark.cpp).
bool ReadBlocks(TSCSIDevice& device, uint32_t lba, uint16_t count, void* buffer);
bool WriteBlocks(TSCSIDevice& device, uint32_t lba, uint16_t count, uint32_t size, const void* buffer);
// The bare commands the measurement wraps.
uint8_t SendRead10(TSCSIDevice& device, uint32_t lba, uint16_t count, void* buffer);
uint8_t SendWrite10(TSCSIDevice& device, uint32_t lba, uint16_t count, uint32_t size, const void* buffer);
// Whatever the outcome, DeviceBufferSize and DeviceBufferPosition take the reply's figures.
bool ReadBufferCapacity(TSCSIDevice& device);

// --- Disc and medium state ------------------------------------------------------------------------
bool TestUnitReady(TSCSIDevice& device);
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

// Big-endian fields of replies.
inline uint16_t BE16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t BE32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace kbp
