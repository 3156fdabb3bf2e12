// A main window without a screen (the offscreen platform), over drives of the virtual
// recorder, for tests that click its controls by name: message boxes and file dialogs are
// answered by a script, and the window's settings, temporary folder and drives are the test's.
#pragma once

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QApplication>
#include <QAction>
#include <QListWidget>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/logic/Dialogs.h"
#include "app/logic/Messages.h"
#include "app/logic/Settings.h"
#include "app/ui/MainWindow.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/TempTree.h"
#include "tests/support/VirtualDrives.h"

namespace morvik::ui::test {

using morvik::test::ScriptedDialogs;

// One application for the whole run, on the offscreen platform.
inline QApplication& Application() {
  static int argc = 1;
  static char name[] = "window_test";
  static char* argv[] = {name, nullptr};
  static QApplication* application = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return new QApplication(argc, argv);
  }();
  return *application;
}

// Runs the event loop until `done` holds; false when it did not within `seconds`.
inline bool WaitFor(const std::function<bool()>& done, int seconds = 60) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

// As WaitFor, one pass over the pending events at a time: events posted while one pass runs (a
// worker's report of an operation the pass started) wait for the next, after `done` is checked.
inline bool WaitForEachPass(const std::function<bool()>& done, int seconds = 60) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QThread::msleep(1);
  }
  return true;
}

// A number as the list writes it, with the locale's decimal point.
inline std::string Decimal(std::string text) {
  const char* point = std::localeconv()->decimal_point;
  const size_t dot = text.find('.');
  if (dot != std::string::npos && point != nullptr) text.replace(dot, 1, point);
  return text;
}

inline std::vector<std::string> Texts(const QListWidget& list) {
  std::vector<std::string> texts;
  for (int i = 0; i < list.count(); ++i) texts.push_back(list.item(i)->text().toStdString());
  return texts;
}

using morvik::test::ReadFile;

inline bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Root reads and writes every file whatever its mode, through two capabilities of its threads.
// While this lives the calling thread, and the threads it starts meanwhile (the engine's
// workers), do without them, so that a mode denies root as it denies anyone else. Nothing
// changes for a user who has no such capabilities; Active() tells whether they were laid down.
class WithoutPermissionOverride {
 public:
  WithoutPermissionOverride() {
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    active_ = ::syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~WithoutPermissionOverride() {
    if (active_) ::syscall(SYS_capset, &header_, saved_);
  }
  WithoutPermissionOverride(const WithoutPermissionOverride&) = delete;
  WithoutPermissionOverride& operator=(const WithoutPermissionOverride&) = delete;
  bool Active() const { return active_; }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2] = {};
  bool active_ = false;
};

// What the message list showed while the event loop turned, the waits inside the window's own
// flows included: a picture of its lines and colour each time either changed. The flows that end
// in a wait and a cleared list show their result only for that while.
class MessageWatch {
 public:
  struct Picture {
    std::vector<std::string> lines;
    app::ListColour colour;
  };
  explicit MessageWatch(const TForm1Morvik& window) : window_(window) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
    timer_.start(5);
    Look();
  }
  bool Showed(const std::function<bool(const Picture&)>& seen) const {
    return std::any_of(pictures_.begin(), pictures_.end(), seen);
  }
  const std::vector<Picture>& Pictures() const { return pictures_; }

 private:
  void Look() {
    Picture now{window_.MessageLines(), window_.MessageColour()};
    if (pictures_.empty() || pictures_.back().lines != now.lines || pictures_.back().colour != now.colour) {
      pictures_.push_back(std::move(now));
    }
  }
  const TForm1Morvik& window_;
  QTimer timer_;
  std::vector<Picture> pictures_;
};

// A window over its own settings folder, private temporary folder and recorder drives.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Application();
    UseOwnFolders();
  }
  // The settings folder and the private temporary folder in the test's tree.
  void UseOwnFolders() {
    ::setenv("XDG_CONFIG_HOME", tree.Dir("config").c_str(), 1);
    const std::string runtime = tree.Dir("runtime");
    ::chmod(runtime.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  }
  void TearDown() override {
    window.reset();
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_RUNTIME_DIR");
  }

  void WriteSettings(const std::string& text) {
    app::CreateSettingsFolders();
    std::ofstream(app::SettingsFile(), std::ios::binary) << text;
  }
  static std::string ValidSettings() { return "0\r\n128\r\nMorvikDisc\r\n3\r\n0\r\n0\r\n"; }

  void Open() {
    WindowSetup setup;
    setup.appDir = tree.Dir("app");
    setup.aspiLibrary = MORVIK_VRECORDER_LIBRARY;
    setup.onlyLibraryDrives = true;
    setup.devRoot = tree.Dir("dev");  // no machine drives: only the recorder's
    if (setupChange) setupChange(setup);
    window = std::make_unique<TForm1Morvik>(dialogs, setup);
    window->show();
    QCoreApplication::processEvents();
    // The drive is asked off the window's thread at the first show; the window stands as the
    // drive allows once the answers are in.
    EXPECT_TRUE(WaitFor([this] { return !window->AskingDrive(); }));
  }

  // Drive E of `recorder` with `disc` in it (none: empty), valid settings, the window open.
  void OpenWith(morvik::test::VirtualDrives& recorder, std::optional<vrecorder::TDisc> disc,
                const std::function<void(vrecorder::TDriveConfig&)>& change = {}) {
    recorder.Add('E', change);
    if (disc) recorder.Insert('E', *disc);
    WriteSettings(ValidSettings());
    Open();
    // The engine pauses before it asks a drive again after an erase; the recorder needs no pause.
    window->Component().Device.NotReadyPollMs = 1;
  }

  template <typename T>
  T* Find(const char* name) const {
    T* found = window->findChild<T*>(name);
    if (found == nullptr) throw std::runtime_error(std::string("no control ") + name);
    return found;
  }
  // A click or a menu item as the user gives it: once the busy cursor has gone (what would use
  // the drive waits for the answers to the window's questions), and then looked at once the
  // answers the click asked for are in: an operation they started is seen as just started.
  void Click(const char* name) { AsTheUserDoes([&] { Find<QToolButton>(name)->click(); }); }
  void Trigger(const char* name) { AsTheUserDoes([&] { Find<QAction>(name)->trigger(); }); }
  void AsTheUserDoes(const std::function<void()>& action) {
    EXPECT_TRUE(WaitFor([this] { return !window->AskingDrive() && !window->WeighingList(); }));
    action();
    EXPECT_TRUE(WaitForEachPass([this] { return !window->AskingDrive(); }));
  }
  bool Enabled(const char* name) const { return Find<QWidget>(name)->isEnabled(); }
  std::vector<std::string> Lines() const { return window->MessageLines(); }
  bool LinesInclude(const std::string& line) const {
    const std::vector<std::string> lines = Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  QListWidget& BurnList() const { return *Find<QListWidget>("LBoxBurnList"); }
  QListWidget& ShortCuts() const { return *Find<QListWidget>("LBoxShortCuts"); }
  void AddByDialog(const std::vector<std::string>& files, int filter) {
    dialogs.openFiles = files;
    dialogs.openFilter = filter;
    Click("SpBtnAddFiles");
    WaitForListSize();
  }
  // The list is weighed in the background; its size lines follow when that is done.
  void WaitForListSize() const {
    EXPECT_TRUE(WaitFor([this] { return !window->WeighingList(); }));
    QCoreApplication::processEvents();
  }
  // A flow that wrote or erased the disc has ended: the tray is open, its line last, under the
  // flow's own result.
  bool EndedWithTrayOpen() const {
    const std::vector<std::string> lines = Lines();
    return !lines.empty() && lines.back() == app::kTrayEjected;
  }
  // No operation runs and none is still being reported, and the drive state that follows it is
  // shown.
  bool Idle() const {
    return !window->Busy() && !Find<QTimer>("TimerWrite")->isActive() && !window->AskingDrive();
  }

  // Declared first: the window's drives live in it.
  morvik::test::TempTree tree;
  morvik::test::VirtualDrives drives;
  ScriptedDialogs dialogs;
  // What a test changes in the window's setup before Open makes it.
  std::function<void(WindowSetup&)> setupChange;
  std::unique_ptr<TForm1Morvik> window;
};

}  // namespace morvik::ui::test
