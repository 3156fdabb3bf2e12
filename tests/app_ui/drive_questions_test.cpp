// A drive held by another program answers each command only after seconds. The window asks it
// off its own thread: its timers go on firing while the drive is asked, the busy cursor shows,
// the actions that would use the drive wait, and the answer, once the drive is let go, is the
// drive's real one.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QListWidget>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/ui/MainWindow.h"
#include "tests/app_ui/WindowFixture.h"
#include "tools/vrecorder/vrDisc.h"
#include "tools/vrecorder/vrStore.h"

namespace morvik::ui {
namespace {

using test::WaitFor;
using test::WindowTest;

// The drive's lock, taken as another program takes it for each of its commands: every command
// the window sends waits for it.
class HeldDrive {
 public:
  HeldDrive(const morvik::test::VirtualDrives& drives, char letter)
      : store_(vrecorder::DriveFolder(drives.Folder(), letter)) {
    std::string error;
    if (!store_.Lock(2000, error)) throw std::runtime_error(error);
    held_ = true;
  }
  ~HeldDrive() { LetGo(); }
  HeldDrive(const HeldDrive&) = delete;
  HeldDrive& operator=(const HeldDrive&) = delete;
  void LetGo() {
    if (held_) store_.Unlock();
    held_ = false;
  }

 private:
  vrecorder::TDriveStore store_;
  bool held_ = false;
};

// How the window stood while a line was shown, caught as the line came and as each colour was
// set after it: a flow that goes on may change both before a test gets to look.
class WhileShown : public QObject {
 public:
  WhileShown(const TForm1Morvik& window, std::string line) : window_(window), line_(std::move(line)) {
    auto* list = window.findChild<QListWidget*>("LBoxMessages");
    list->installEventFilter(this);
    QObject::connect(list->model(), &QAbstractItemModel::rowsInserted, this, [this] {
      if (!busyWhenShown_ && Shown()) {
        busyWhenShown_ = window_.Busy();
        colours_.push_back(window_.MessageColour());
      }
    });
  }
  [[nodiscard]] bool ColourShown(app::ListColour colour) const {
    return std::find(colours_.begin(), colours_.end(), colour) != colours_.end();
  }
  [[nodiscard]] std::optional<bool> BusyWhenShown() const { return busyWhenShown_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::PaletteChange && busyWhenShown_ && Shown()) {
      colours_.push_back(window_.MessageColour());
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  [[nodiscard]] bool Shown() const {
    const std::vector<std::string> lines = window_.MessageLines();
    return std::find(lines.begin(), lines.end(), line_) != lines.end();
  }
  const TForm1Morvik& window_;
  std::string line_;
  std::optional<bool> busyWhenShown_;
  std::vector<app::ListColour> colours_;
};

class HeldDriveTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    tree.File("one.bin", std::string(3 * 1024 * 1024, 'x'));
    OpenWith(drives, vrecorder::BlankDisc(vrecorder::TMediumKind::DvdPlusR, 0));
  }

  // A click that does not wait for the window's answers.
  void Press(const char* name) { Find<QToolButton>(name)->click(); }

  // What the window did while `action` had the drive asked: the ticks of a timer of its own
  // while the drive was held, and whether the busy cursor showed and the drive's actions were
  // held back. The drive is let go on the second tick seen while it is asked: the answer is
  // the drive's real one only when the window went on answering while it waited.
  struct WhileAsked {
    int ticks = 0;
    bool busyCursor = false;
    bool actionsHeld = true;
  };
  WhileAsked Asked(const std::function<void()>& action) {
    WhileAsked seen;
    HeldDrive held(drives, 'E');
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
      if (!window->AskingDrive()) return;
      seen.busyCursor = seen.busyCursor || window->cursor().shape() == Qt::BusyCursor;
      for (const char* name : {"PanelBurnBtns", "PanelEraseBtns", "PanelEjectBtns"}) {
        seen.actionsHeld = seen.actionsHeld && !Enabled(name);
      }
      if (++seen.ticks == 2) held.LetGo();
    });
    timer.start(5);
    action();
    EXPECT_TRUE(WaitFor([&] { return !window->AskingDrive() && !window->WeighingList(); }));
    timer.stop();
    held.LetGo();
    QCoreApplication::processEvents();
    return seen;
  }
};

// Each way the window asks the drive: the report, the refresh after the tray button and the
// burn list's size lines after a drop.
TEST_F(HeldDriveTest, TheWindowAnswersWhileAHeldDriveIsAskedAndShowsTheDrivesAnswer) {
  const struct {
    const char* what;
    std::function<void()> action;
    std::vector<std::string> lines;  // the first lines, as the drive's answers make them
  } cases[] = {
      {"report", [this] { Press("SpBtnInfo"); }, {"Is TestUnitReady? True", "", "DISC IN DRIVE IS mtDVDPLUSR"}},
      {"refresh", [this] { Press("SpBtnCloseDrive"); }, {"Burner is ready.", app::kTrayClosed}},
      {"size lines",
       [this] { window->DropPaths({tree.Path("one.bin")}); },
       {test::Decimal("Writable free disc space: 4482.63MB"),
        test::Decimal("Required writable free disc space about: 3.01MB"), "Sum of added items: 1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const WhileAsked seen = Asked(c.action);
    EXPECT_GE(seen.ticks, 2) << "the window's timers did not fire while the drive was asked";
    EXPECT_TRUE(seen.busyCursor);
    EXPECT_TRUE(seen.actionsHeld) << "an action that uses the drive was usable while it was asked";
    std::vector<std::string> lines = Lines();
    lines.resize(std::min(lines.size(), c.lines.size()));
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(window->MessageColour(), app::ListColour::Maroon);
    EXPECT_NE(window->cursor().shape(), Qt::BusyCursor);
    EXPECT_TRUE(Enabled("PanelBurnBtns") && Enabled("PanelEraseBtns") && Enabled("PanelEjectBtns"));
  }
}

// Never two threads on the drive: a burn clicked while the drive is asked does not start (its
// checks would speak to the drive from the window's thread, its worker from another), and the
// write goes ahead once the answer is in.
TEST_F(HeldDriveTest, NothingStartsWhileTheDriveIsAsked) {
  window->DropPaths({tree.Path("one.bin")});
  WaitForListSize();
  bool clickedWhileAsked = false;
  Asked([&] {
    Press("SpBtnCloseDrive");
    clickedWhileAsked = window->AskingDrive();
    Press("SpBtnBurn");
    Find<QAction>("MenuBurnFiles")->trigger();
  });
  ASSERT_TRUE(clickedWhileAsked);
  EXPECT_FALSE(window->Busy());
  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_EQ(Lines().back(), app::kTrayClosed);

  Click("SpBtnBurn");
  EXPECT_TRUE(window->Busy());
  ASSERT_TRUE(WaitFor([this] { return Idle() && EndedWithTrayOpen(); }));
}

// The checks a flow makes before it starts are the drive's answers too: the window answers while
// a held drive is asked, a second click meanwhile starts nothing, and the flow goes on with the
// drive's real answer once it is let go.
TEST_F(HeldDriveTest, AFlowsChecksAreAskedWhileTheWindowAnswers) {
  const struct {
    const char* what;
    const char* button;
    const char* menuItem;
    std::string line;  // shown once the drive has answered
    app::ListColour colour;
    bool starts;
  } cases[] = {
      {"erase", "SpBtnQuickErase", "MenuQuickErase", app::kUnableToErase, app::ListColour::Red, false},
      {"burn image", "SpBtnBurnISO", "MenuBurnISO", app::kWritingImageStart, app::ListColour::Teal, true},
      {"burn", "SpBtnBurn", "MenuBurnFiles", app::kPrepareForWriting, app::ListColour::Teal, true},
  };
  tree.File("disc.iso", std::string(2 * 1024 * 1024, 'i'));
  dialogs.openFile = tree.Path("disc.iso");
  window->DropPaths({tree.Path("one.bin")});
  WaitForListSize();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    drives.Insert('E', vrecorder::BlankDisc(vrecorder::TMediumKind::DvdPlusR, 0));
    Click("SpBtnCloseDrive");
    dialogs.shown.clear();
    const WhileShown shown(*window, c.line);
    const WhileAsked seen = Asked([&] {
      Press(c.button);
      Press(c.button);
      Find<QAction>(c.menuItem)->trigger();
    });
    EXPECT_GE(seen.ticks, 2) << "the window's timers did not fire while the drive was asked";
    EXPECT_TRUE(seen.busyCursor);
    EXPECT_TRUE(seen.actionsHeld) << "an action that uses the drive was usable while it was asked";
    EXPECT_TRUE(shown.ColourShown(c.colour));
    EXPECT_EQ(shown.BusyWhenShown(), c.starts);
    EXPECT_TRUE(dialogs.shown.empty()) << "a second click started a second flow";
    ASSERT_TRUE(WaitFor([&] { return Idle() && (!c.starts || EndedWithTrayOpen()); }));
  }
}

}  // namespace
}  // namespace morvik::ui
