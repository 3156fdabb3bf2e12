/*
 * Reaches the desktop's notification server and any dock through a session bus connection that
 * DesktopBus looks up or opens again at each call. Notify makes a blocking method call, bounded by
 * the shared desktop timeout, and reports whether a reply came back. ShowLauncherProgress only
 * emits a signal, so it neither waits nor learns whether anyone took it. Both return at once,
 * showing nothing, when the session bus is not connected.
 */
#include "platform/desktop/DesktopNotice.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

#include "platform/desktop/DesktopBus.h"

namespace platform {

namespace {

constexpr const char* kDesktopEntry = "application://morvik.desktop";
constexpr int kNotificationTimeoutMs = -1;  // the server's own

}  // namespace

bool Notify(const std::string& summary, const std::string& body) {
  const QDBusConnection bus = SessionBus();
  if (!bus.isConnected()) return false;
  QDBusInterface server("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                        "org.freedesktop.Notifications", bus);
  server.setTimeout(kDesktopCallTimeoutMs);
  const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("morvik")}};
  // The arguments follow the order of the Notify method: application name, a replaces id of 0 so
  // that a new notification is made, icon, summary, body, no actions, the hints and the expiry.
  const QDBusMessage reply = server.call("Notify", QStringLiteral("Morvik"), 0U, QStringLiteral("morvik"),
                                         QString::fromStdString(summary), QString::fromStdString(body), QStringList(),
                                         hints, kNotificationTimeoutMs);
  // An error reply, a timeout included, comes back as an error message and counts as no server.
  return reply.type() == QDBusMessage::ReplyMessage;
}

void ShowLauncherProgress(double fraction, bool visible) {
  const QDBusConnection bus = SessionBus();
  if (!bus.isConnected()) return;
  QDBusMessage update = QDBusMessage::createSignal(QStringLiteral("/com/canonical/unity/launcherentry/morvik"),
                                                   QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                   QStringLiteral("Update"));
  const QVariantMap properties{{QStringLiteral("progress"), fraction},
                               {QStringLiteral("progress-visible"), visible}};
  update << QString::fromLatin1(kDesktopEntry) << properties;
  bus.send(update);
}

}  // namespace platform
