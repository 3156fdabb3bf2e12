// The two buses the desktop's services answer on.
#pragma once

#include <QDBusConnection>

namespace platform {

// A desktop service that does not answer within this is taken to be absent: a burn is not held
// up by a hung bus.
inline constexpr int kDesktopCallTimeoutMs = 3000;

// The system bus (logind, udisks2) and the session bus (notifications, the task bar), at the
// addresses their variables give now (else the usual ones). Connections of our own, not Qt's
// shared ones: those want an application object, and keep the first address they were given
// and a failed connection for good, where a bus may come up, or another be set, later.
QDBusConnection SystemBus();
QDBusConnection SessionBus();

}  // namespace platform
