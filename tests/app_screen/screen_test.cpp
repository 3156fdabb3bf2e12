// The desktop window on a real X display (Xvfb, the xcb platform), photographed from the screen:
// the program `morvik` started as a user starts it and closed through the X server, and the
// window built as the program builds it, burning a disc over the virtual recorder, with the
// properties dialog over it. The pictures go to $MORVIK_SCREENSHOT_DIR when it is set
// (scripts/screenshots.sh sets docs/screenshots), else to the test's own temporary folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <QApplication>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QImage>
#include <QListWidget>
#include <QPixmap>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QTreeView>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/logic/Messages.h"
#include "app/logic/Settings.h"
#include "app/ui/Forms.h"
#include "app/ui/MainWindow.h"
#include "tests/app_screen/XDisplay.h"
#include "tests/app_ui/WindowFixture.h"
#include "tests/support/Layouts.h"
#include "tests/support/TempTree.h"
#include "tests/support/VirtualDrives.h"
#include "tools/vrecorder/vrDisc.h"

namespace {

// What the libraries under Qt's X platform keep for the life of the process (fontconfig's cache,
// the D-Bus library's connection data) and the leak checker would report, in this process and in
// the program started from it: not ours to free. Qt's D-Bus module, which the platform plugin
// starts, leaves its connection's objects behind when the program ends while it is still setting
// up (or giving up on) the session bus; that shows on a machine without a session bus.
constexpr char kLibraryLeaks[] = "leak:libfontconfig.so\nleak:libdbus-1.so\nleak:libQt6DBus.so\n";

}  // namespace

extern "C" const char* __lsan_default_suppressions() { return kLibraryLeaks; }

namespace morvik::ui {
namespace {

namespace fs = std::filesystem;

using test::WaitFor;
using test::XDisplay;
using test::XWindow;
using vrecorder::TMediumKind;

// More colours than a blank screen, a pattern or a frame of one colour has: a window with its
// text drawn has hundreds.
constexpr size_t kFewColours = 16;
constexpr int kSettleSeconds = 15;

// --- The display and the application of the run ------------------------------------------------

// Made by the first test, ended after the last: the application before the server it speaks to.
struct ScreenSession {
  std::unique_ptr<XDisplay> display;
  std::unique_ptr<QApplication> application;
};

ScreenSession& Session() {
  static ScreenSession session;
  return session;
}

// The application on the X display, set up as the program's main() sets up its own; nullptr
// when there is no display (XDisplay's Problem says why).
QApplication* ScreenApplication() {
  ScreenSession& session = Session();
  if (!session.display) session.display = std::make_unique<XDisplay>();
  if (!session.display->Ready()) return nullptr;
  if (!session.application) {
    static int argc = 1;
    static char name[] = "app_screen_tests";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    session.application = std::make_unique<QApplication>(argc, argv);
    std::setlocale(LC_ALL, "");
    QApplication::setApplicationName("Morvik");
  }
  return session.application.get();
}

class EndScreenSession : public ::testing::Environment {
 public:
  void TearDown() override {
    Session().application.reset();
    Session().display.reset();
  }
};

[[maybe_unused]] ::testing::Environment* const kEndScreenSession =
    ::testing::AddGlobalTestEnvironment(new EndScreenSession);

// --- Pictures of the screen --------------------------------------------------------------------

// What the screen shows in `area` (screen coordinates), this process's windows painted first.
QImage ScreenPicture(const QRect& area) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->isVisible()) top->repaint();
  }
  const QPixmap grabbed =
      QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
  return grabbed.toImage().convertToFormat(QImage::Format_RGB32);
}

size_t DistinctColours(const QImage& picture) {
  std::unordered_set<QRgb> colours;
  for (int y = 0; y < picture.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
    colours.insert(line, line + picture.width());
  }
  return colours.size();
}

// The picture of `area` once painting is over: two looks in a row alike and more than a few
// colours, within the settling time; else the last look.
QImage SettledPicture(const QRect& area) {
  QImage last = ScreenPicture(area);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kSettleSeconds);
  while (std::chrono::steady_clock::now() < end) {
    const auto look = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (std::chrono::steady_clock::now() < look) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    QImage now = ScreenPicture(area);
    const bool settled = now == last && DistinctColours(now) > kFewColours;
    last = std::move(now);
    if (settled) break;
  }
  return last;
}

QRect ScreenRect(const QWidget& widget) { return {widget.mapToGlobal(QPoint(0, 0)), widget.size()}; }

// The part of a picture of `area` that shows `widget`.
QImage PartShowing(const QImage& picture, const QRect& area, const QWidget& widget) {
  return picture.copy(ScreenRect(widget).translated(-area.topLeft()));
}

using morvik::test::ReadFile;

// Runs `act` once, the first time `seen` holds, looking from whichever event loop turns: the
// test's own or one of the window's waits.
class OnceSeen {
 public:
  OnceSeen(std::function<bool()> seen, std::function<void()> act) : seen_(std::move(seen)), act_(std::move(act)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
    timer_.start(10);
  }
  [[nodiscard]] bool Happened() const { return happened_; }

 private:
  void Look() {
    if (happened_ || acting_ || !seen_()) return;
    acting_ = true;
    act_();
    happened_ = true;
    acting_ = false;
    timer_.stop();
  }
  std::function<bool()> seen_;
  std::function<void()> act_;
  QTimer timer_;
  bool happened_ = false;
  bool acting_ = false;
};

// --- The fixture -------------------------------------------------------------------------------

// The window test's folders, drives and dialogs, on the X display instead of the offscreen
// platform, with a home folder of its own so that the folder tree shows the same in every run.
class ScreenTest : public test::WindowTest {
 protected:
  void SetUp() override {
    UseOwnFolders();
    if (const char* home = std::getenv("HOME")) oldHome_ = home;
    for (const char* folder : {"Documents", "Music", "Pictures", "Videos"}) tree.Dir(std::string("home/") + folder);
    ::setenv("HOME", tree.Path("home").c_str(), 1);
    ASSERT_NE(ScreenApplication(), nullptr) << Session().display->Problem();
  }
  void TearDown() override {
    WindowTest::TearDown();
    if (oldHome_) {
      ::setenv("HOME", oldHome_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

  // Writes a picture where the pictures go; the path written.
  std::string Save(const QImage& picture, const std::string& name) {
    const char* chosen = std::getenv("MORVIK_SCREENSHOT_DIR");
    const fs::path folder = chosen != nullptr && *chosen != '\0' ? fs::path(chosen) : fs::path(tree.Dir("screenshots"));
    fs::create_directories(folder);
    const std::string path = (folder / name).string();
    EXPECT_TRUE(picture.save(QString::fromStdString(path), "PNG")) << path;
    return path;
  }

  // The window's place on the screen, its frame included where a window manager draws one.
  QRect WindowArea() const { return window->frameGeometry(); }

  std::optional<std::string> oldHome_;
};

// --- The program -------------------------------------------------------------------------------

// Starts the program as a user does, with the environment of the test (its settings, temporary
// folder, home and drives), and waits for its windows to come on the screen.
class ProgramRun {
 public:
  explicit ProgramRun(morvik::test::TempTree& tree) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "xcb");
    // The leak checker of a sanitized build is told of the libraries' caches. It unwinds the
    // stacks of allocations through the libraries' unwind tables, which Debian's Qt is built
    // for, not through frame pointers: only then does a leak's stack reach the library that
    // made it.
    const std::string leaks = tree.File("lsan-suppressions", kLibraryLeaks);
    const QString lsan = environment.value("LSAN_OPTIONS");
    environment.insert("LSAN_OPTIONS",
                       (lsan.isEmpty() ? QString() : lsan + ":") + "suppressions=" + QString::fromStdString(leaks));
    const QString asan = environment.value("ASAN_OPTIONS");
    environment.insert("ASAN_OPTIONS", (asan.isEmpty() ? QString() : asan + ":") + "fast_unwind_on_malloc=0");
    program.setProcessEnvironment(environment);
    program.start(MORVIK_PROGRAM, {});
  }
  // The program's windows once at least one is on the screen; empty when none came.
  std::vector<XWindow> WaitForWindows() {
    std::vector<XWindow> windows;
    if (!program.waitForStarted(10000)) return windows;
    WaitFor(
        [&] {
          windows = test::ViewableWindowsOf(static_cast<pid_t>(program.processId()));
          return !windows.empty() || program.state() == QProcess::NotRunning;
        },
        30);
    return windows;
  }
  std::string Output() {
    return "the program wrote: " + program.readAllStandardOutput().toStdString() +
           program.readAllStandardError().toStdString() + program.errorString().toStdString();
  }

  QProcess program;
};

TEST_F(ScreenTest, TheProgramShowsItsWindowAndWritesItsSettingsWhenClosed) {
  drives.Add('E');
  drives.Insert('E', vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0));
  WriteSettings(ValidSettings());  // a first start would ask for the properties

  ProgramRun run(tree);
  QProcess& program = run.program;
  const auto output = [&] { return run.Output(); };
  const std::vector<XWindow> windows = run.WaitForWindows();
  ASSERT_FALSE(windows.empty()) << "no window of the program came on the screen; " << output();
  ASSERT_EQ(program.state(), QProcess::Running) << output();
  ASSERT_EQ(windows.size(), 1u) << "the main window alone, no message box";
  EXPECT_EQ(windows[0].title, "Morvik");
  EXPECT_GE(windows[0].width, 800);
  EXPECT_GE(windows[0].height, 500);

  const QRect area(windows[0].x, windows[0].y, windows[0].width, windows[0].height);
  const QImage idle = SettledPicture(area);
  EXPECT_EQ(idle.size(), area.size());
  EXPECT_GT(DistinctColours(idle), kFewColours) << "the window is not drawn";
  EXPECT_EQ(test::ViewableWindowsOf(static_cast<pid_t>(program.processId())).size(), 1u) << "still no message box";
  Save(idle, "main-idle.png");

  // Closed as the desktop closes it: the program writes its settings and ends by itself.
  fs::remove(app::SettingsFile());
  ASSERT_TRUE(test::AskToClose(windows[0].id));
  ASSERT_TRUE(program.waitForFinished(20000)) << "the program did not end; " << output();
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << output();
  EXPECT_EQ(program.exitCode(), 0) << output();
  EXPECT_EQ(ReadFile(app::SettingsFile()), ValidSettings());
  EXPECT_FALSE(fs::exists(app::TemporaryImagePath()));
}

TEST_F(ScreenTest, AskedToEndTheProgramClosesItsWindowAsQuitDoes) {
  // What a session's end or `kill` sends, and Ctrl-C in the terminal that started it.
  constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};
  drives.Add('E');
  drives.Insert('E', vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0));
  for (const int number : kEndSignals) {
    SCOPED_TRACE(::strsignal(number));
    WriteSettings(ValidSettings());
    ProgramRun run(tree);
    ASSERT_FALSE(run.WaitForWindows().empty()) << run.Output();
    fs::remove(app::SettingsFile());
    ASSERT_EQ(::kill(static_cast<pid_t>(run.program.processId()), number), 0);
    ASSERT_TRUE(run.program.waitForFinished(20000)) << "the program did not end; " << run.Output();
    EXPECT_EQ(run.program.exitStatus(), QProcess::NormalExit) << run.Output();
    EXPECT_EQ(run.program.exitCode(), 0) << run.Output();
    EXPECT_EQ(ReadFile(app::SettingsFile()), ValidSettings()) << "the settings are written as the window closes";
  }
}

// --- The window burning a disc -----------------------------------------------------------------

TEST_F(ScreenTest, BurningFilesShowsTheProgressAndTheResultOnScreen) {
  // A 1x DVD+R recorder that writes in real time, so that the progress can be watched.
  drives.Add('E', [](vrecorder::TDriveConfig& drive) {
    drive.RealtimeWrites = true;
    drive.WriteSpeed = 1385;
    drive.BufferKiB = 512;
  });
  drives.Insert('E', vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0));
  WriteSettings(ValidSettings());
  const std::string source = tree.Dir("home/Pictures/Holiday");
  tree.File("home/Pictures/Holiday/beach.jpg", morvik::test::PatternText(2600000));
  tree.File("home/Pictures/Holiday/harbour.jpg", morvik::test::PatternText(2100000, 3));
  tree.File("home/Pictures/Holiday/notes.txt", morvik::test::PatternText(1000, 7));
  Open();
  ASSERT_TRUE(WaitFor([&] { return window->windowHandle() != nullptr && window->windowHandle()->isExposed(); }, 10));

  // The folder chosen in the tree shows its files; then it goes on the burn list.
  auto& folders = *Find<QTreeView>("LBoxDir");
  auto* model = qobject_cast<QFileSystemModel*>(folders.model());
  ASSERT_NE(model, nullptr);
  const QPersistentModelIndex chosen = model->index(QString::fromStdString(source));
  folders.setCurrentIndex(chosen);
  ASSERT_TRUE(WaitFor([&] { return Find<QListWidget>("LBoxFiles")->count() == 3; }, 10));
  // The tree reads the folders in the background: the chosen one is kept in view as they come.
  QObject keepInView;
  QObject::connect(model, &QAbstractItemModel::rowsInserted, &keepInView,
                   [&] { folders.scrollTo(chosen, QAbstractItemView::PositionAtCenter); });
  folders.scrollTo(chosen, QAbstractItemView::PositionAtCenter);
  window->DropFromFolderTree(source);
  ASSERT_EQ(Find<QListWidget>("LBoxBurnList")->count(), 1);

  const QRect area = WindowArea();
  const QImage idle = SettledPicture(area);
  ASSERT_GT(DistinctColours(idle), kFewColours) << "the window is not drawn";

  // The properties dialog over the window, photographed from inside its own loop.
  TForm2Prop& properties = *window->PropertiesDialog();
  QImage withProperties;
  QRect dialogArea;
  OnceSeen photographProperties(
      [&] {
        return properties.isVisible() && properties.windowHandle() != nullptr &&
               properties.windowHandle()->isExposed();
      },
      [&] {
        withProperties = ScreenPicture(area);
        dialogArea = properties.frameGeometry();
        properties.findChild<QPushButton*>("Button2")->click();
      });
  QTimer giveUp;
  giveUp.setSingleShot(true);
  QObject::connect(&giveUp, &QTimer::timeout, [&] { properties.reject(); });
  giveUp.start(10000);
  Click("SpBtnProp");
  giveUp.stop();
  ASSERT_TRUE(photographProperties.Happened()) << "the properties dialog did not come on the screen";
  EXPECT_FALSE(properties.isVisible());
  EXPECT_TRUE(area.contains(dialogArea)) << "the dialog stands over the window";
  EXPECT_TRUE(withProperties.copy(dialogArea.translated(-area.topLeft())) !=
              idle.copy(dialogArea.translated(-area.topLeft())))
      << "the screen shows the dialog";
  Save(withProperties, "properties.png");

  // The burn: photographed while the disc is written, with the bar part way, and once the
  // window reports the write done.
  const auto& bar = *Find<QProgressBar>("ProgressBurner");
  const auto writing = [&] {
    const std::vector<std::string> lines = Lines();
    return std::find(lines.begin(), lines.end(), app::kWritingDiscStart) != lines.end();
  };
  QImage burning;
  int barAtPicture = 0;
  int barEnd = 0;
  OnceSeen photographBurning(
      [&] {
        return window->Busy() && writing() && bar.maximum() > 0 && bar.value() * 10 >= bar.maximum() * 4 &&
               bar.value() * 10 <= bar.maximum() * 8;
      },
      [&] {
        burning = ScreenPicture(area);
        barAtPicture = bar.value();
        barEnd = bar.maximum();
      });
  OnceSeen barMoved(
      [&] { return photographBurning.Happened() && bar.maximum() == barEnd && bar.value() > barAtPicture; }, [] {});
  QImage done;
  OnceSeen photographDone(
      [&] {
        const std::vector<std::string> lines = Lines();
        return std::any_of(lines.begin(), lines.end(),
                           [](const std::string& line) { return line.rfind(app::kWritingDone, 0) == 0; });
      },
      [&] { done = ScreenPicture(area); });

  Click("SpBtnBurn");
  // The flow ends with the tray open, its line under the write's result.
  ASSERT_TRUE(WaitFor([&] { return !window->Busy() && !Lines().empty() && Lines().back() == app::kTrayEjected; }, 60))
      << "shown: " << testing::PrintToString(dialogs.shown);
  EXPECT_EQ(dialogs.shown, std::vector<std::string>{});

  ASSERT_TRUE(photographBurning.Happened()) << "the bar never stood part way while the disc was written";
  EXPECT_TRUE(barMoved.Happened()) << "the bar stood still at " << barAtPicture << " of " << barEnd;
  EXPECT_GT(DistinctColours(burning), kFewColours);
  EXPECT_TRUE(PartShowing(burning, area, bar) != PartShowing(idle, area, bar)) << "the screen shows the bar filled";
  Save(burning, "main-burning.png");

  ASSERT_TRUE(photographDone.Happened()) << "the write was never reported done";
  EXPECT_GT(DistinctColours(done), kFewColours);
  EXPECT_TRUE(PartShowing(done, area, bar) != PartShowing(burning, area, bar)) << "the bar is emptied at the end";
  const auto& messages = *Find<QListWidget>("LBoxMessages");
  EXPECT_TRUE(PartShowing(done, area, messages) != PartShowing(burning, area, messages))
      << "the message list reports the end";
  Save(done, "main-done.png");

  // The disc holds a volume with the files.
  const std::string disc = ReadFile(drives.Folder() + "/E/sectors");
  ASSERT_GT(disc.size(), 17u * 2048);
  EXPECT_EQ(disc.substr(16 * 2048 + 1, 5), "CD001");
  EXPECT_NE(disc.find(morvik::test::PatternText(1000, 7)), std::string::npos);
  EXPECT_NE(disc.find(morvik::test::PatternText(2100000, 3)), std::string::npos);
}

}  // namespace
}  // namespace morvik::ui
