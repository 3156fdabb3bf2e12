#include "platform/desktop/DesktopBus.h"

#include <QString>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace platform {

namespace {

QString AddressOf(const char* variable, const QString& fallback) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0' ? QString::fromLocal8Bit(value) : fallback;
}

// Whether a bus may answer at the address: a Unix socket path that is not there cannot. The
// question is asked before Qt is, because Qt starts its bus thread at the first connection it
// is asked for, even one that fails, and a program that then ends while that thread is still
// setting up leaves its objects behind (what LeakSanitizer reports on machines without a bus).
bool MayAnswer(const QString& address) {
  if (address.isEmpty()) return false;
  const QString unixPath = QStringLiteral("unix:path=");
  if (!address.startsWith(unixPath) || address.contains(QLatin1Char(',')) || address.contains(QLatin1Char(';'))) {
    return true;
  }
  std::error_code error;
  return std::filesystem::exists(address.mid(unixPath.size()).toStdString(), error);
}

// A connection that failed is dropped, so that the next operation tries again. Where no bus
// can answer, the connection is one that never connected, and Qt's bus thread is not started.
QDBusConnection Opened(const QString& address, const char* kind) {
  if (!MayAnswer(address)) return QDBusConnection(QString());
  const QString name = QStringLiteral("morvik-%1 %2").arg(QLatin1String(kind), address);
  const QDBusConnection known(name);
  if (known.isConnected()) return known;
  QDBusConnection::disconnectFromBus(name);
  return QDBusConnection::connectToBus(address, name);
}

}  // namespace

QDBusConnection SystemBus() {
  return Opened(AddressOf("DBUS_SYSTEM_BUS_ADDRESS", QStringLiteral("unix:path=/run/dbus/system_bus_socket")), "system");
}

QDBusConnection SessionBus() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const QString fallback = runtime != nullptr && *runtime != '\0'
                               ? QStringLiteral("unix:path=") + QString::fromLocal8Bit(runtime) + QStringLiteral("/bus")
                               : QString();
  return Opened(AddressOf("DBUS_SESSION_BUS_ADDRESS", fallback), "session");
}

}  // namespace platform
