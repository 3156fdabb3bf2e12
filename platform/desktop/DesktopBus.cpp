#include "platform/desktop/DesktopBus.h"

#include <QString>

#include <cstdlib>

namespace platform {

namespace {

QString AddressOf(const char* variable, const QString& fallback) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0' ? QString::fromLocal8Bit(value) : fallback;
}

// A connection that failed is dropped, so that the next operation tries again.
QDBusConnection Opened(const QString& address, const char* kind) {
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
