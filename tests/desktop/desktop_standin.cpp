// Stand-ins for the desktop's services, on a private bus the tests start: logind's Inhibit,
// udisks2's Filesystem.Unmount, the notification server, and an ear for the task bar's
// LauncherEntry signal. Each call is written as one line to the log the tests read; logind's
// block is logged again when its descriptor is closed, by the program or by the kernel.
//
//   desktop_standin LOG [--mountinfo FILE] [--refuse-unmount]
//
// With --mountinfo, an unmount that is not refused takes the device's lines out of FILE, as the
// kernel's table would lose them.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QFile>
#include <QObject>
#include <QSocketNotifier>
#include <QStringList>
#include <QTextStream>
#include <QVariantMap>

#include <unistd.h>

#include <cstdio>

namespace {

QString logPath;

void Log(const QString& line) {
  QFile file(logPath);
  if (!file.open(QIODevice::Append | QIODevice::Text)) return;
  QTextStream(&file) << line << '\n';
}

class Logind : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

 public slots:
  QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode) {
    const QString block = what + "|" + who + "|" + why + "|" + mode;
    Log("inhibit " + block);
    int ends[2];
    if (pipe(ends) != 0) return {};
    QDBusUnixFileDescriptor handed(ends[1]);  // a copy of its own, closed once sent
    ::close(ends[1]);
    auto* watch = new QSocketNotifier(ends[0], QSocketNotifier::Read, this);
    connect(watch, &QSocketNotifier::activated, this, [watch, block, fd = ends[0]] {
      char byte = 0;
      if (::read(fd, &byte, 1) > 0) return;
      Log("released " + block);
      watch->setEnabled(false);
      ::close(fd);
      watch->deleteLater();
    });
    return handed;
  }
};

// Every block device's object: the tests name whichever device they mount.
class UDisks : public QDBusVirtualObject {
 public:
  UDisks(QString mountInfo, bool refuse) : mountInfo_(std::move(mountInfo)), refuse_(refuse) {}
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != "org.freedesktop.UDisks2.Filesystem" || message.member() != "Unmount") return false;
    const QString name = message.path().section('/', -1);
    Log("unmount " + name + (refuse_ ? " refused" : ""));
    if (refuse_) {
      connection.send(message.createErrorReply("org.freedesktop.UDisks2.Error.DeviceBusy", "target is busy"));
      return true;
    }
    if (!mountInfo_.isEmpty()) {
      QFile file(mountInfo_);
      if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
        file.close();
        QStringList kept;
        for (const QString& line : lines) {
          if (!line.contains(" /dev/" + name + " ")) kept << line;
        }
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) file.write((kept.join('\n') + '\n').toUtf8());
      }
    }
    connection.send(message.createReply());
    return true;
  }

 private:
  QString mountInfo_;
  bool refuse_;
};

class Notifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public slots:
  uint Notify(const QString& app, uint, const QString&, const QString& summary, const QString& body,
              const QStringList&, const QVariantMap&, int) {
    Log("notify " + app + "|" + summary + "|" + body);
    return ++sent_;
  }

 private:
  uint sent_ = 0;
};

class Launcher : public QObject {
  Q_OBJECT

 public slots:
  void Update(const QString& app, const QVariantMap& properties) {
    Log("launcher " + app + " " + properties.value("progress").toString() + " " +
        (properties.value("progress-visible").toBool() ? "visible" : "hidden"));
  }
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 2) {
    std::fputs("usage: desktop_standin LOG [--mountinfo FILE] [--refuse-unmount]\n", stderr);
    return 2;
  }
  logPath = args[1];
  const int at = static_cast<int>(args.indexOf("--mountinfo"));
  const QString mountInfo = at > 0 && at + 1 < args.size() ? args[at + 1] : QString();
  const bool refuse = args.contains("--refuse-unmount");

  QDBusConnection bus = QDBusConnection::sessionBus();
  Logind logind;
  UDisks udisks(mountInfo, refuse);
  Notifications notifications;
  Launcher launcher;
  const bool ready =
      bus.registerObject("/org/freedesktop/login1", &logind, QDBusConnection::ExportAllSlots) &&
      bus.registerVirtualObject("/org/freedesktop/UDisks2/block_devices", &udisks, QDBusConnection::SubPath) &&
      bus.registerObject("/org/freedesktop/Notifications", &notifications, QDBusConnection::ExportAllSlots) &&
      bus.connect({}, {}, "com.canonical.Unity.LauncherEntry", "Update", &launcher,
                  SLOT(Update(QString, QVariantMap))) &&
      bus.registerService("org.freedesktop.login1") && bus.registerService("org.freedesktop.UDisks2") &&
      bus.registerService("org.freedesktop.Notifications");
  if (!ready) {
    std::fprintf(stderr, "desktop_standin: %s\n", qPrintable(bus.lastError().message()));
    return 1;
  }
  Log("ready");
  return QCoreApplication::exec();
}

#include "desktop_standin.moc"
