// The device side of the start of a burn of files: the write parameters, a DVD-RW formatted so
// that it can be written, and the sector where the new image starts on the disc.
#pragma once

#include "engine/device/kbpDeviceTypes.h"
#include "engine/layout/kbpTreeTypes.h"

namespace kbp {

// Sets FirstWritableSector and VDImageSize of the layout from the disc in the drive, for the
// medium in device.Medium. device.TrackInformation.TrackStartAddress is left where the session
// starts. A refused format leaves the disc as it was; the burn then goes on. False when the drive
// was still not ready when the wait after formatting reached its bound (device.NotReadyLimitMs):
// nothing may be written then.
[[nodiscard]] bool PrepareDiscForWriting(TLayout& layout, TSCSIDevice& device);

}  // namespace kbp
