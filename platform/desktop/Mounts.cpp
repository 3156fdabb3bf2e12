/*
 * Finds where a device is mounted and asks udisks2 to unmount it. BlockDeviceNumber turns a node
 * path into a device number. MountPointsOf renders that number as "major:minor" and matches it
 * against the third field of each mountinfo line. UnmountThroughUDisks addresses the udisks2
 * object by the kernel's device name over the system bus.
 */
#include "platform/desktop/Mounts.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QVariantMap>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <sstream>

#include "platform/desktop/DesktopBus.h"

namespace platform {

namespace {

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

// mountinfo writes a space, a tab, a newline and a backslash in a path as \ooo.
std::string Unescaped(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // A backslash not followed by three octal digits is copied as it stands; the bound i + 3 <
    // size keeps the three digit reads inside the field.
    if (field[i] == '\\' && i + 3 < field.size() && IsOctal(field[i + 1]) && IsOctal(field[i + 2]) &&
        IsOctal(field[i + 3])) {
      // The digits are weighed 64, 8 and 1: "\040" gives 32, a space, and "\134" gives 1*64 + 3*8
      // + 4 = 92, a backslash.
      out += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

}  // namespace

dev_t BlockDeviceNumber(const std::string& node) {
  struct stat st {};
  // A missing node, or a regular file or directory, gives 0; only device nodes carry an st_rdev
  // worth returning.
  if (stat(node.c_str(), &st) != 0 || !(S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode))) return 0;
  return st.st_rdev;
}

std::vector<std::string> MountPointsOf(dev_t device, const std::string& mountInfo) {
  std::vector<std::string> points;
  std::ifstream in(mountInfo);
  const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string id, parent, numbers, root, point;
    // The mount point is the fifth field; a line with fewer than five fields is skipped rather
    // than ending the scan.
    if (!(fields >> id >> parent >> numbers >> root >> point)) continue;
    if (numbers == wanted) points.push_back(Unescaped(point));
  }
  return points;
}

bool UnmountThroughUDisks(const std::string& name) {
  const QDBusConnection bus = SystemBus();
  if (!bus.isConnected()) return false;
  QDBusInterface filesystem("org.freedesktop.UDisks2",
                            QStringLiteral("/org/freedesktop/UDisks2/block_devices/") + QString::fromStdString(name),
                            "org.freedesktop.UDisks2.Filesystem", bus);
  // Ten times the shared timeout, 30 seconds.
  filesystem.setTimeout(kDesktopCallTimeoutMs * 10);  // a busy disc may take its time to let go
  const QDBusMessage reply = filesystem.call("Unmount", QVariantMap());
  return reply.type() == QDBusMessage::ReplyMessage;
}

}  // namespace platform
