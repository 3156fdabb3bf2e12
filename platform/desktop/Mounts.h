// Discs the system has mounted. A desktop mounts an inserted data disc (udisks2); erasing it or
// appending to it would write under a mounted file system, so a write first has the desktop
// unmount it, as the desktop mounted it.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

// The device number of the block device node `node` (links followed); 0 when it is none.
dev_t BlockDeviceNumber(const std::string& node);

// Where the device `device` is mounted, by the major:minor of `mountInfo` (the format of
// /proc/self/mountinfo), in its order, the kernel's octal escapes undone; empty when nowhere.
std::vector<std::string> MountPointsOf(dev_t device, const std::string& mountInfo = "/proc/self/mountinfo");

// Asks udisks2 on the system bus to unmount the file system on the block device named `name`
// ("sr0"); false when it is not there or refuses (the user may not, the file system is busy).
bool UnmountThroughUDisks(const std::string& name);

}  // namespace platform
