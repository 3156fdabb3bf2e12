#include "jobs/MountedDisc.h"

#include <filesystem>
#include <vector>

#include "platform/desktop/Mounts.h"
#include "platform/drives.h"

namespace morvik::jobs {

std::optional<std::string> FreeMountedDisc(char letter, const MountPaths& paths) {
  const std::string node = platform::DeviceNodeOf(letter, paths.devRoot);
  if (node.empty()) return std::nullopt;
  const dev_t device = platform::BlockDeviceNumber(node);
  if (device == 0) return std::nullopt;
  std::vector<std::string> points = platform::MountPointsOf(device, paths.mountInfo);
  if (points.empty()) return std::nullopt;
  platform::UnmountThroughUDisks(std::filesystem::path(node).filename().string());
  // udisks2 may say done and leave a second mount (a bind mount of the same disc): what counts
  // is what the system mounts now.
  points = platform::MountPointsOf(device, paths.mountInfo);
  if (points.empty()) return std::nullopt;
  return "The disc in drive " + std::string(1, letter) + " is mounted at " + points.front() +
         " and could not be unmounted; unmount it first.";
}

}  // namespace morvik::jobs
