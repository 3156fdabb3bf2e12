// Morvik: the desktop burner.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QSocketNotifier>

#include <cstdio>
#include <cstring>

#include "app/ui/DocumentLauncher.h"
#include "app/ui/MainWindow.h"
#include "app/ui/NativeText.h"
#include "app/ui/QtDialogs.h"
#include "app/ui/ScreenFit.h"
#include "platform/codepage.h"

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

constexpr const char* kUsage =
    "Usage: morvik [QT OPTIONS]\n"
    "\n"
    "Morvik writes files and images to CD, DVD and BD discs from a window.\n"
    "The same work from a terminal: morvik-cli --help.\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the program's version and exit\n"
    "Qt's own options (such as -platform and -style) are taken as well.\n";

// The answers that need no window (and no display): the help and the version. Nothing else of
// the command line is ours.
bool AnsweredWithoutAWindow(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return true;
    }
    if (std::strcmp(argv[i], "-V") == 0 || std::strcmp(argv[i], "--version") == 0) {
      std::printf("morvik %s\n", MORVIK_VERSION);
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (AnsweredWithoutAWindow(argc, argv)) return 0;
  QApplication application(argc, argv);
  // Texts in the locale's character set, numbers with its separators, as everywhere in Morvik;
  // file names in UTF-8 under the C locale, as Qt takes them.
  if (!platform::SetLocaleFromEnvironment()) {
    std::fputs("morvik: warning: no UTF-8 locale is installed; names that are not ASCII go to the disc as Latin-1 "
               "characters\n",
               stderr);
  }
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
