/*
 * Turns libudev's uevents of the block subsystem into news of the optical drives. The constructor
 * opens a netlink monitor filtered to block disks, from udevd when its control socket exists and
 * from the kernel otherwise; if any step fails, monitor_ stays null, so Fd() gives -1 and Take()
 * gives nothing. Take() drains each waiting device through DriveNewsOf, which keeps only srN
 * names.
 */
#include "platform/desktop/BlockDeviceMonitor.h"

#include <libudev.h>
#include <unistd.h>

#include <string_view>

namespace platform {

namespace {

// The name must be "sr" followed by one or more digits only: "sr0" and "sr12" pass, while "sr",
// "sda" and "sr0p1" fail.
bool IsOpticalName(std::string_view name) {
  constexpr std::string_view kPrefix = "sr";
  return name.size() > kPrefix.size() && name.starts_with(kPrefix) &&
         name.find_first_not_of("0123456789", kPrefix.size()) == std::string_view::npos;
}

// Only the exact text "1" counts: a missing property or "0" gives false.
bool PropertySet(udev_device* device, const char* key) {
  const char* value = udev_device_get_property_value(device, key);
  return value != nullptr && std::string_view(value) == "1";
}

// A null text becomes empty, and an empty name fails IsOpticalName, so such a device brings no
// news.
std::string OrEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

std::vector<DriveEvent> DriveNewsOf(const std::string& action, const std::string& name, bool mediaChange,
                                    bool ejectRequest) {
  if (!IsOpticalName(name)) return {};
  if (action == "add") return {{DriveNews::Added, name}};
  if (action == "remove") return {{DriveNews::Removed, name}};
  std::vector<DriveEvent> news;
  // A change carrying both flags gives the eject request before the media change; other actions,
  // such as "bind", give nothing.
  if (action == "change") {
    if (ejectRequest) news.push_back({DriveNews::EjectRequested, name});
    if (mediaChange) news.push_back({DriveNews::MediaChanged, name});
  }
  return news;
}

BlockDeviceMonitor::BlockDeviceMonitor() {
  udev_ = udev_new();
  if (udev_ == nullptr) return;
  // Where udevd runs its events come once its rules have run (the node made, its links in
  // place); a system without it (a container, a small guest) has only the kernel's own.
  const char* source = access("/run/udev/control", F_OK) == 0 ? "udev" : "kernel";
  monitor_ = udev_monitor_new_from_netlink(udev_, source);
  if (monitor_ == nullptr || udev_monitor_filter_add_match_subsystem_devtype(monitor_, "block", "disk") < 0 ||
      udev_monitor_enable_receiving(monitor_) < 0) {
    if (monitor_ != nullptr) udev_monitor_unref(monitor_);
    monitor_ = nullptr;
  }
}

BlockDeviceMonitor::~BlockDeviceMonitor() {
  if (monitor_ != nullptr) udev_monitor_unref(monitor_);
  if (udev_ != nullptr) udev_unref(udev_);
}

int BlockDeviceMonitor::Fd() const { return monitor_ != nullptr ? udev_monitor_get_fd(monitor_) : -1; }

std::vector<DriveEvent> BlockDeviceMonitor::Take() {
  std::vector<DriveEvent> news;
  if (monitor_ == nullptr) return news;
  // The descriptor is non-blocking: the loop ends when nothing more is waiting.
  while (udev_device* device = udev_monitor_receive_device(monitor_)) {
    for (DriveEvent& event :
         DriveNewsOf(OrEmpty(udev_device_get_action(device)), OrEmpty(udev_device_get_sysname(device)),
                     PropertySet(device, "DISK_MEDIA_CHANGE"), PropertySet(device, "DISK_EJECT_REQUEST"))) {
      news.push_back(std::move(event));
    }
    // Each device is released after its news have been moved out.
    udev_device_unref(device);
  }
  return news;
}

}  // namespace platform
