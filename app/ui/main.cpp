// Morvik: the desktop burner.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QSocketNotifier>

#include <clocale>

#include "app/ui/DocumentLauncher.h"
#include "app/ui/MainWindow.h"
#include "app/ui/NativeText.h"
#include "app/ui/QtDialogs.h"
#include "app/ui/ScreenFit.h"

namespace {

// A request to end (SIGTERM when the session ends or from `kill`, SIGINT from the terminal,
// SIGHUP when the terminal goes) arrives as a byte on this pair, and the window closes as Quit
// closes it: a running burn is waited for behind the warning dialog, never cut off half-way,
// and the settings are written.
int endRequests[2] = {-1, -1};

void OnEndRequest(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t sent = ::write(endRequests[1], &byte, 1);
}

void CloseOnEndRequests(QWidget& window) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, endRequests) != 0) return;
  auto* notifier = new QSocketNotifier(endRequests[0], QSocketNotifier::Read, &window);
  QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
    char bytes[16];
    while (::read(endRequests[0], bytes, sizeof bytes) > 0) {
    }
    window.close();
  });
  struct sigaction action{};
  action.sa_handler = OnEndRequest;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int number : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(number, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  // Texts in the locale's character set, numbers with its separators, as everywhere in Morvik.
  std::setlocale(LC_ALL, "");
  application.setApplicationName("Morvik");
  morvik::ui::QtDialogs dialogs;
  morvik::ui::DocumentLauncher documents(dialogs);
  morvik::ui::WindowSetup setup;
  setup.appDir = morvik::ui::NativePathOf(QCoreApplication::applicationDirPath());
  morvik::ui::TForm1Morvik window(dialogs, setup);
  dialogs.SetParent(&window);
  CloseOnEndRequests(window);
  morvik::ui::FitToScreen(window);
  window.show();
  return QApplication::exec();
}
