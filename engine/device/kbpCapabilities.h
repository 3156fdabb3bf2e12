// What the selected drive can do and how fast it goes: the capabilities page and a handful of
// features read into flags, the speed figures, the speed setting, and the measured transfer
// rate of the engine's own reads and writes.
#pragma once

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
// The flag of a capability id as the last ReadCapabilities found it; ids 72, 73 and 77 are
// control codes (open the fixed log, close the log, clear the high address bytes of writes).
bool DeviceCan(TSCSIDevice& device, uint8_t id);
bool DeviceIsBurner(const TSCSIDevice& device);

// Each reads the capabilities again first.
uint16_t DeviceMaxReadSpeed(TSCSIDevice& device);
uint16_t DeviceMaxWriteSpeed(TSCSIDevice& device);
uint16_t CurrentReadSpeed(TSCSIDevice& device);
uint16_t CurrentWriteSpeed(TSCSIDevice& device);
uint16_t MaxWriteSpeed(TSCSIDevice& device);
void SetDeviceSpeed(TSCSIDevice& device, uint16_t readSpeed, uint16_t writeSpeed);

void ResetBenchmark(TSCSIDevice& device);
// Each returns the figure stored at its previous call (0 at the first) and stores a fresh one.
uint16_t BMWriteSpeed(TSCSIDevice& device);
uint16_t BMReadSpeed(TSCSIDevice& device);
inline uint16_t BMAvgWriteSpeed(const TSCSIDevice& device) { return device.bmAvgWriteSpeed.load(); }
inline uint16_t BMAvgReadSpeed(const TSCSIDevice& device) { return device.bmAvgReadSpeed.load(); }

// The component's view of the drive buffer: its size, and the bytes in use (0 when none).
inline uint32_t BufferSizeOf(const TSCSIDevice& device) { return device.DeviceBufferSize.load(); }
inline uint32_t BufferInUseOf(const TSCSIDevice& device) {
  const uint32_t size = device.DeviceBufferSize.load();
  const uint32_t blank = device.DeviceBufferPosition.load();
  return size > blank ? size - blank : 0;
}

}  // namespace kbp
