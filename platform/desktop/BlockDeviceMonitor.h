// The kernel's news of the optical drives, through libudev's monitor on the block subsystem: a
// drive plugged in or pulled (add, remove of an srN), a disc put in or taken out
// (DISK_MEDIA_CHANGE), the eject button pressed (DISK_EJECT_REQUEST). An event loop watches
// Fd() and takes the news when it is readable.
#pragma once

#include <string>
#include <vector>

struct udev;
struct udev_monitor;

namespace platform {

enum class DriveNews { Added, Removed, MediaChanged, EjectRequested };

struct DriveEvent {
  DriveNews news = DriveNews::MediaChanged;
  std::string name;  // "sr0"
  bool operator==(const DriveEvent&) const = default;
};

class BlockDeviceMonitor {
 public:
  // Listens from now on; Fd() is -1 where udev cannot be listened to (no udev in a container).
  BlockDeviceMonitor();
  ~BlockDeviceMonitor();
  BlockDeviceMonitor(const BlockDeviceMonitor&) = delete;
  BlockDeviceMonitor& operator=(const BlockDeviceMonitor&) = delete;

  [[nodiscard]] int Fd() const;
  // The optical drives' news received so far, in order; other block devices' are dropped.
  std::vector<DriveEvent> Take();

 private:
  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
};

// The news of one uevent of the block subsystem: its action, the kernel's name, and whether it
// carries DISK_MEDIA_CHANGE=1 or DISK_EJECT_REQUEST=1. Nothing for a device that is no optical
// drive, or an action that brings none.
std::vector<DriveEvent> DriveNewsOf(const std::string& action, const std::string& name, bool mediaChange,
                                    bool ejectRequest);

}  // namespace platform
