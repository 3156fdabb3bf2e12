// The write parameters page (05h) the drive is told before it writes, erases or is asked for
// its free space: one template rebuilt for the medium about to be written.
#pragma once

#include "engine/device/kbpDeviceTypes.h"

namespace kbp {

// Rewrites the drive's write parameters page for a medium; true when the drive took it.
bool SetWriteParameters(TSCSIDevice& device, bool testWrite, bool burnProof, bool nextSession, TMedium medium);

}  // namespace kbp
