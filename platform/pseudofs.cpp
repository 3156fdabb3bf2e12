/*
 * Decides whether a path lies on a pseudo file system: statfs gives the path's file system type,
 * which is looked up in a fixed table of type numbers; IsPseudoFileSystemType serves callers that
 * already hold an f_type.
 */
#include "platform/pseudofs.h"

#include <linux/magic.h>
#include <sys/statfs.h>

#include <algorithm>
#include <array>

namespace platform {

namespace {

constexpr unsigned long kConfigFsMagic = 0x62656570;
constexpr unsigned long kFuseControlMagic = 0x65735543;
constexpr unsigned long kMessageQueueMagic = 0x19800202;
// Order is free: the lookup scans every entry.
constexpr std::array<unsigned long, 18> kPseudoFileSystems = {
    PROC_SUPER_MAGIC, SYSFS_MAGIC,    DEVPTS_SUPER_MAGIC, CGROUP_SUPER_MAGIC, CGROUP2_SUPER_MAGIC, DEBUGFS_MAGIC,
    SECURITYFS_MAGIC, TRACEFS_MAGIC,  BPF_FS_MAGIC,       PSTOREFS_MAGIC,     SELINUX_MAGIC,       SMACK_MAGIC,
    BINFMTFS_MAGIC,   EFIVARFS_MAGIC, NSFS_MAGIC,         kConfigFsMagic,     kFuseControlMagic,   kMessageQueueMagic,
};

}  // namespace

bool IsPseudoFileSystemType(unsigned long type) {
  return std::find(kPseudoFileSystems.begin(), kPseudoFileSystems.end(), type) != kPseudoFileSystems.end();
}

bool OnPseudoFileSystem(const std::string& path) {
  struct statfs info {};
  // Any statfs failure answers false, so an unreachable folder counts as ordinary.
  if (::statfs(path.c_str(), &info) != 0) return false;
  // The cast brings f_type to the table's element type before comparing.
  return IsPseudoFileSystemType(static_cast<unsigned long>(info.f_type));
}

}  // namespace platform
