// What the selected drive can do and how fast it goes: the capabilities page and a handful of
// features read into flags, the speed figures and the speed setting. The measured rate of the
// engine's own reads and writes is kbpBenchmark.h's.
#pragma once

#include <array>
#include <cstdint>

#include "engine/device/kbpDeviceTypes.h"

namespace kbp {

bool ReadCapabilities(TSCSIDevice& device);
// Where a mode page starts in a MODE SENSE (10) reply: right behind the 8-byte header, or behind
// one 8-byte block descriptor; nullptr when it is in neither place. The page is known by its code
// without the parameters-savable bit, which drives set on the pages they can save.
const uint8_t* ModePageIn(const uint8_t* reply, uint8_t pageCode);
inline const uint8_t* CapabilitiesPageIn(const uint8_t* reply) { return ModePageIn(reply, 0x2A); }
// The flags the capabilities page itself answers (read and write bits, underrun protection).
void PageCapabilities(const TModePage2A& page, TDC& dc);
// The ids DeviceCan asks by. Ids between them answer false; the method-2 and DVD-ROM read bits
// have none.
enum TDeviceCapability : uint8_t {
  DC_READ_CDR = 1,
  DC_READ_CDRW = 2,
  DC_READ_DVDRAM = 3,
  DC_READ_DVDR = 4,
  DC_READ_DVDRW = 5,
  DC_READ_DVDPLUSR = 6,
  DC_READ_DVDPLUSRW = 7,
  DC_READ_DVDPLUSRDL = 8,
  DC_READ_HDDVDROM = 9,
  DC_READ_HDDVDR = 10,
  DC_READ_HDDVDRAM = 11,
  DC_READ_BDROM = 12,
  DC_READ_BDR = 13,
  DC_READ_BDRE = 14,
  DC_WRITE_CDR = 21,
  DC_WRITE_CDRW = 22,
  DC_WRITE_DVDRAM = 23,
  DC_WRITE_DVDR = 24,
  DC_WRITE_DVDRW = 25,
  DC_WRITE_DVDPLUSR = 26,
  DC_WRITE_DVDPLUSRW = 27,
  DC_WRITE_DVDPLUSRDL = 28,
  DC_WRITE_HDDVDR = 29,
  DC_WRITE_HDDVDRAM = 30,
  DC_WRITE_BDR = 31,
  DC_WRITE_BDRE = 32,
  DC_TEST_WRITE = 41,
  DC_UNDERRUNPROTECTION = 42,
  // Control codes: they act instead of answering a flag.
  DC_OPEN_FIXED_LOG = 72,           // opens the command log under its fixed name; true
  DC_CLOSE_LOG = 73,                // closes the command log; false when none was open
  DC_CLEAR_WRITE_ADDRESS_HIGH = 77, // later writes go out with CDB bytes 2 and 3 cleared; false
};

// Every capability the drive information report lists, in its order, with its name there.
struct TCapabilityName {
  TDeviceCapability Id;
  const char* Name;
};
inline constexpr std::array<TCapabilityName, 28> kReportedCapabilities = {{
    {DC_TEST_WRITE, "DC_TEST_WRITE"},
    {DC_UNDERRUNPROTECTION, "DC_UNDERRUNPROTECTION"},
    {DC_READ_CDR, "READ_CDR"},
    {DC_READ_CDRW, "READ_CDRW"},
    {DC_READ_DVDRAM, "READ_DVDRAM"},
    {DC_READ_DVDR, "READ_DVDR"},
    {DC_READ_DVDRW, "READ_DVDRW"},
    {DC_READ_DVDPLUSR, "READ_DVDPLUSR"},
    {DC_READ_DVDPLUSRDL, "READ_DVDPLUSRDL"},
    {DC_READ_DVDPLUSRW, "READ_DVDPLUSRW"},
    {DC_READ_HDDVDROM, "READ_HDDVDROM"},
    {DC_READ_HDDVDR, "READ_HDDVDR"},
    {DC_READ_HDDVDRAM, "READ_HDDVDRAM"},
    {DC_READ_BDROM, "READ_BDROM"},
    {DC_READ_BDR, "READ_BDR"},
    {DC_READ_BDRE, "READ_BDRE"},
    {DC_WRITE_CDR, "WRITE_CDR"},
    {DC_WRITE_CDRW, "WRITE_CDRW"},
    {DC_WRITE_DVDRAM, "WRITE_DVDRAM"},
    {DC_WRITE_DVDR, "WRITE_DVDR"},
    {DC_WRITE_DVDRW, "WRITE_DVDRW"},
    {DC_WRITE_DVDPLUSR, "WRITE_DVDPLUSR"},
    {DC_WRITE_DVDPLUSRDL, "WRITE_DVDPLUSRDL"},
    {DC_WRITE_DVDPLUSRW, "WRITE_DVDPLUSRW"},
    {DC_WRITE_HDDVDR, "WRITE_HDDVDR"},
    {DC_WRITE_HDDVDRAM, "WRITE_HDDVDRAM"},
    {DC_WRITE_BDR, "WRITE_BDR"},
    {DC_WRITE_BDRE, "WRITE_BDRE"},
}};

// The flag of a capability id as the last ReadCapabilities found it, or the act of a control
// code. Takes any number: the front ends pass ids through as numbers too.
bool DeviceCan(TSCSIDevice& device, uint8_t id);
bool DeviceIsBurner(const TSCSIDevice& device);

// Each reads the capabilities again first.
uint16_t DeviceMaxReadSpeed(TSCSIDevice& device);
uint16_t DeviceMaxWriteSpeed(TSCSIDevice& device);
uint16_t CurrentReadSpeed(TSCSIDevice& device);
uint16_t CurrentWriteSpeed(TSCSIDevice& device);
uint16_t MaxWriteSpeed(TSCSIDevice& device);
void SetDeviceSpeed(TSCSIDevice& device, uint16_t readSpeed, uint16_t writeSpeed);

// The component's view of the drive buffer: its size, and the bytes in use (0 when none).
inline uint32_t BufferSizeOf(const TSCSIDevice& device) { return device.DeviceBufferSize.load(); }
inline uint32_t BufferInUseOf(const TSCSIDevice& device) {
  const uint32_t size = device.DeviceBufferSize.load();
  const uint32_t blank = device.DeviceBufferPosition.load();
  return size > blank ? size - blank : 0;
}

}  // namespace kbp
