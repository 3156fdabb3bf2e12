// The device side of the start of a burn of files: the write parameters, a DVD-RW formatted so
// that it can be written, and the sector where the new image starts on the disc.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/device/kbpDeviceTypes.h"
#include "engine/layout/kbpTreeTypes.h"

namespace kbp {

// Sets FirstWritableSector and VDImageSize of the layout from the disc in the drive, for the
// medium in device.Medium, and returns the sector where the new session starts, the one the UDF
// bridge addresses from: on a medium written in place the end of the volume already there, on
// others the start of the track being written. A refused format leaves the disc as it was; the
// burn then goes on. Nothing when the drive was still not ready when the wait after formatting
// reached its bound (device.NotReadyLimitMs): nothing may be written then.
[[nodiscard]] std::optional<uint32_t> PrepareDiscForWriting(TLayout& layout, TSCSIDevice& device);

}  // namespace kbp
