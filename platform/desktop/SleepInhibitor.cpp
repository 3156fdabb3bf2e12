/*
 * Holds logind's sleep and idle block as a duplicated descriptor in fd_, which Held tests and
 * which Release and the destructor close. Take gives up any block first, so a Take that fails
 * leaves none held.
 */
#include "platform/desktop/SleepInhibitor.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>

#include <fcntl.h>
#include <unistd.h>

#include "platform/desktop/DesktopBus.h"

namespace platform {

bool SleepInhibitor::Take(const std::string& reason) {
  Release();
  const QDBusConnection bus = SystemBus();
  if (!bus.isConnected()) return false;
  QDBusInterface logind("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", bus);
  logind.setTimeout(kDesktopCallTimeoutMs);
  const QDBusReply<QDBusUnixFileDescriptor> reply =
      logind.call("Inhibit", QStringLiteral("sleep:idle"), QStringLiteral("Morvik"), QString::fromStdString(reason),
                  QStringLiteral("block"));
  // Both the call and the descriptor it carries must be valid; a reply without a usable descriptor
  // counts as no block.
  if (!reply.isValid() || !reply.value().isValid()) return false;
  // The reply's descriptor closes with the reply: the block is ours to hold in a copy of it.
  fd_ = fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0);
  // A failed duplicate leaves fd_ at -1, so Held stays false.
  return fd_ >= 0;
}

void SleepInhibitor::Release() {
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
}

}  // namespace platform
