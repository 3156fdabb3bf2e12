// The window's flows where they used to go wrong: the wait at close, the drive an action reaches,
// the end of a flow, what the sizing pass needs and what stays in the message list.
#include <QComboBox>
#include <QKeyEvent>

#include "app/logic/Messages.h"
#include "app/ui/Forms.h"
#include "tests/app_ui/WindowFixture.h"
#include "tests/support/Layouts.h"
#include "tools/vrecorder/vrDisc.h"
#include "tools/vrecorder/vrFaults.h"

namespace morvik::ui::test {
namespace {

using vrecorder::TMediumKind;

class FaultsTest : public WindowTest {
 protected:
  // Polls `look` every few milliseconds while the window's own loops turn, the waits inside
  // its flows included.
  class Poll {
   public:
    explicit Poll(std::function<void()> look) : look_(std::move(look)) {
      QObject::connect(&timer_, &QTimer::timeout, [this] { look_(); });
      timer_.start(3);
    }

   private:
    std::function<void()> look_;
    QTimer timer_;
  };

  bool AnyLineStartsWith(const std::string& prefix) const {
    const std::vector<std::string> lines = Lines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return StartsWith(l, prefix); });
  }

  void BurnPhotos() {
    tree.File("photos/a.jpg", morvik::test::PatternText(150000));
    window->DropFromFolderTree(tree.Dir("photos"));
    Click("SpBtnBurn");
  }
};

// Escape, or the window manager's close, on the warning must not end the wait: the settings and
// the temporary image are dealt with, and the program ends, only once the operation has ended.
TEST_F(FaultsTest, TheWarningAtCloseHoldsAgainstEscapeUntilTheOperationHasEnded) {
  OpenWith(drives, vrecorder::RecordedDisc(TMediumKind::CdRw, 0, 400, true),
           [](vrecorder::TDriveConfig& d) { d.OperationMs = 4000; });
  dialogs.answers = {app::Answer::Yes, app::Answer::Yes};
  Click("SpBtnFullErase");
  ASSERT_TRUE(window->Busy());
  TForm4Warning* warning = window->WarningDialog();
  int escapes = 0;
  Poll dismiss([&] {
    if (!warning->isVisible()) return;
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(warning, &escape);
    if (warning->isVisible()) warning->close();  // the window manager's close
    ++escapes;
  });
  window->close();
  EXPECT_GT(escapes, 0) << "the warning was shown";
  EXPECT_FALSE(window->Busy()) << "the close sequence went on while the erase ran";
  EXPECT_EQ(window->Component().ComponentStatus(), kbp::csIdle);
}

// A close during the waits after an erase: the flow's end is not a wait nested under the
// close, so the warning sees it and the close goes on.
TEST_F(FaultsTest, AClosingWindowWaitsForTheEndOfTheFlowsLastStep) {
  OpenWith(drives, vrecorder::RecordedDisc(TMediumKind::CdRw, 0, 400, true));
  dialogs.answers = {app::Answer::Yes};
  Click("SpBtnQuickErase");
  ASSERT_TRUE(WaitFor([&] { return AnyLineStartsWith(app::kErasingDone); }, 30));
  ASSERT_TRUE(window->Busy()) << "the tray is not open yet";
  window->close();
  EXPECT_FALSE(window->Busy());
  EXPECT_TRUE(EndedWithTrayOpen()) << testing::PrintToString(Lines());
}

// An erase asked for while the drive, holding a written disc, is not ready for a moment: the
// list says so in red, no question is asked and nothing starts.
TEST_F(FaultsTest, AnEraseOnADriveNotReadyIsRefusedInRed) {
  OpenWith(drives, vrecorder::RecordedDisc(TMediumKind::CdRw, 0, 400, true));
  drives.Configure('E', [](vrecorder::TDriveConfig& d) {
    std::string error;
    d.Faults.push_back(*vrecorder::ParseFaultRule("notready=1 opcode=00", error));
  });
  dialogs.answers = {app::Answer::Yes};
  Click("SpBtnQuickErase");
  EXPECT_EQ(Lines(), std::vector<std::string>{app::kDriveNotReady});
  EXPECT_EQ(window->MessageColour(), app::ListColour::Red);
  EXPECT_TRUE(dialogs.asked.empty());
  EXPECT_FALSE(window->Busy());
}

// The window's drive list holds the machine's drives and the recorder's; the engine's holds only
// the drives it can speak to. Choosing a drive reaches that drive, never the one at its position
// in the other list.
TEST_F(FaultsTest, ADriveIsSelectedByItsLetterNotByItsPositionInTheList) {
  tree.File("dev/sr0", "");  // a machine drive D the engine does not list
  drives.Add('E');
  drives.Insert('E', vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0));
  WriteSettings(ValidSettings());  // the first optical drive: D
  Open();
  ASSERT_EQ(Find<QComboBox>("CBoxCD")->count(), 2);
  EXPECT_NE(window->Component().Device.DriveLetter, 'E') << "D chosen, E selected";
  EXPECT_TRUE(LinesInclude(app::kVirtualOrUnsupportedDrive)) << testing::PrintToString(Lines());

  window->ApplyProperties(1, 1, u"MorvikDisc");
  ASSERT_TRUE(WaitFor([&] { return !Find<QTimer>("TimerProp")->isActive(); }, 10));
  EXPECT_EQ(window->Component().Device.DriveLetter, 'E');
  EXPECT_EQ(window->MessageColour(), app::ListColour::Maroon) << testing::PrintToString(Lines());
}

// Nothing starts while a flow is still ending: the waits after a disc write keep the window busy
// and its groups disabled until the tray has been opened.
TEST_F(FaultsTest, NothingStartsWhileAWriteIsStillEnding) {
  OpenWith(drives, vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0));
  bool sawEnding = false;
  bool idleWhileEnding = false;
  Poll look([&] {
    if (!AnyLineStartsWith(app::kWritingDone) || LinesInclude(app::kTrayEjected)) return;
    sawEnding = true;
    if (!window->Busy() || Enabled("PanelBurnBtns") || Enabled("PanelEraseBtns")) idleWhileEnding = true;
  });
  BurnPhotos();
  ASSERT_TRUE(WaitFor([&] { return Idle() && LinesInclude(app::kTrayEjected); }, 60));
  EXPECT_TRUE(sawEnding);
  EXPECT_FALSE(idleWhileEnding) << "a new operation could start during the waits after the write";
}

// The result of a write stays in the list after the tray has opened; a failure's lines stay red.
TEST_F(FaultsTest, AWritesResultStaysAfterTheTrayOpens) {
  OpenWith(drives, vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0));
  BurnPhotos();
  ASSERT_TRUE(WaitFor([&] { return Idle() && LinesInclude(app::kTrayEjected); }, 60));
  EXPECT_TRUE(AnyLineStartsWith(app::kWritingDone)) << testing::PrintToString(Lines());
  EXPECT_EQ(Lines().back(), app::kTrayEjected);
}

TEST_F(FaultsTest, AFailedWritesLinesStayRedAfterTheTrayOpens) {
  OpenWith(drives, vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0), [](vrecorder::TDriveConfig& d) {
    std::string error;
    d.Faults.push_back(*vrecorder::ParseFaultRule("answer=3/0C/00 opcode=2A nth=2 times=always", error));
  });
  BurnPhotos();
  ASSERT_TRUE(WaitFor([&] { return Idle() && LinesInclude(app::kTrayEjected); }, 60));
  EXPECT_TRUE(AnyLineStartsWith(app::kWritingDoneWithError)) << testing::PrintToString(Lines());
  EXPECT_EQ(window->MessageColour(), app::ListColour::Red);
}

// A verify's worker sends commands to the drive: the window counts as busy, so the properties
// and the burn list's size lines leave the drive alone until the verify has ended.
TEST_F(FaultsTest, AVerifyKeepsTheWindowBusyUntilItsEnd) {
  OpenWith(drives, vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0));
  BurnPhotos();
  ASSERT_TRUE(WaitFor([&] { return Idle() && LinesInclude(app::kTrayEjected); }, 60));
  Click("SpBtnCloseDrive");
  ASSERT_TRUE(Find<QWidget>("SpBtnVerify")->isEnabled());
  dialogs.shown.clear();
  Click("SpBtnVerify");
  EXPECT_TRUE(window->Busy());
  QTimer::singleShot(200, window.get(), [&] { window->PropertiesDialog()->reject(); });
  Click("SpBtnProp");
  EXPECT_EQ(dialogs.shown, std::vector<std::string>{app::kBusy});
  ASSERT_TRUE(WaitFor([&] { return LinesInclude(app::kVerifyingDoneAllOkay); }, 60));
  EXPECT_TRUE(WaitFor([&] { return !window->Busy(); }, 10));
}

// Two entries whose files land on one path on the disc: the layout would keep one of them. The
// clash is named in red and nothing starts.
TEST_F(FaultsTest, TwoEntriesLandingOnOnePathAreNamedAndNothingStarts) {
  OpenWith(drives, vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0));
  tree.File("one/notes.txt", "first");
  tree.File("two/notes.txt", "second");
  window->DropFromFolderTree(tree.Dir("one"));
  window->DropFromFolderTree(tree.Dir("two"));
  Click("SpBtnBurn");
  EXPECT_FALSE(window->Busy());
  EXPECT_EQ(window->MessageColour(), app::ListColour::Red);
  EXPECT_TRUE(AnyLineStartsWith("'" + tree.Path("one/notes.txt") + "' and '")) << testing::PrintToString(Lines());
  EXPECT_FALSE(LinesInclude(app::kGettingFreeSpace));
}

// The sizing pass keeps no image: a list larger than the temporary folder's room must size too.
TEST_F(FaultsTest, TheSizingPassWritesNoImageToTheTemporaryFolder) {
  OpenWith(drives, vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0));
  bool imageSeen = false;
  Poll look([&] {
    if (std::filesystem::exists(app::TemporaryImagePath())) imageSeen = true;
  });
  BurnPhotos();
  ASSERT_TRUE(WaitFor([&] { return Idle() && LinesInclude(app::kTrayEjected); }, 60));
  EXPECT_FALSE(imageSeen);
  EXPECT_TRUE(dialogs.shown.empty()) << testing::PrintToString(dialogs.shown);
}

}  // namespace
}  // namespace morvik::ui::test
