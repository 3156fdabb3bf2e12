// READ (10) and WRITE (10) as the engine's reads and writes send them, timed, and the transfer
// rates the timing gives: running averages since the drive was selected and the current rate
// over the last transfers.
#pragma once

#include <cstdint>

#include "engine/device/kbpDeviceTypes.h"

namespace kbp {

bool ReadBlocks(TSCSIDevice& device, uint32_t lba, uint16_t count, void* buffer);
bool WriteBlocks(TSCSIDevice& device, uint32_t lba, uint16_t count, uint32_t size, const void* buffer);

void ResetBenchmark(TSCSIDevice& device);
// Each returns the figure stored at its previous call (0 at the first) and stores a fresh one.
uint16_t BMWriteSpeed(TSCSIDevice& device);
uint16_t BMReadSpeed(TSCSIDevice& device);
inline uint16_t BMAvgWriteSpeed(const TSCSIDevice& device) { return device.bmAvgWriteSpeed.load(); }
inline uint16_t BMAvgReadSpeed(const TSCSIDevice& device) { return device.bmAvgReadSpeed.load(); }

}  // namespace kbp
