// A disc the desktop has mounted is never written under its file system: before a write, an
// erase or an append, the disc in the drive is unmounted through udisks2, as the desktop
// mounted it, or the operation is refused with the mount point named. A confirmation given in
// advance (--yes) does not skip it: it is not a question but a condition.
#pragma once

#include <optional>
#include <string>

namespace morvik::jobs {

struct MountPaths {
  std::string devRoot = "/dev";                      // where the drive's node is
  std::string mountInfo = "/proc/self/mountinfo";  // the mounts, by device number
};

// Frees the disc in the drive with `letter`: nothing to do for a drive without a node of the
// machine (a virtual recorder's) or a disc mounted nowhere; otherwise udisks2 is asked to
// unmount it. The refusal, naming the mount point, when it stays mounted.
std::optional<std::string> FreeMountedDisc(char letter, const MountPaths& paths = {});

}  // namespace morvik::jobs
