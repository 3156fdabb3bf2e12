// The idle window follows the drives: another program puts a disc in, takes it out, swaps it,
// adds a drive or takes the selected one away, and the drive state follows within the poll
// interval, in the refresh's own lines and colours; nothing is asked of the drive while an
// operation runs. And what the window tells the desktop: a mounted disc is refused with its
// mount point, a long operation's end is announced once.
#include <gtest/gtest.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <QComboBox>
#include <QWidget>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "app/logic/Messages.h"
#include "app/ui/MainWindow.h"
#include "platform/desktop/Mounts.h"
#include "tests/app_ui/WindowFixture.h"
#include "tests/support/PrivateDesktop.h"
#include "tools/vrecorder/vrDisc.h"
#include "tools/vrecorder/vrStore.h"

namespace morvik::ui {
namespace {

using app::Answer;
using test::WaitFor;
using vrecorder::TMediumKind;

constexpr int kPollMs = 100;

class DriveWatchTest : public test::WindowTest {
 protected:
  DriveWatchTest() {
    setupChange = [](WindowSetup& setup) { setup.drivePollMs = kPollMs; };
  }
  // The recorder's tool, run as another program would run it.
  void Tool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{MORVIK_VRECORDER_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = morvik::test::StartProgram(argv);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << args.front();
  }
  // The window shows `line` in `colour`, without anything pressed, within a few poll intervals.
  bool Follows(const std::string& line, app::ListColour colour) {
    return WaitFor([&] { return LinesInclude(line) && window->MessageColour() == colour; }, 5);
  }
  std::vector<std::string> Listed() const {
    std::vector<std::string> entries;
    const auto& box = *Find<QComboBox>("CBoxCD");
    for (int i = 0; i < box.count(); ++i) entries.push_back(box.itemText(i).toStdString());
    return entries;
  }
  std::string Selected() const { return Find<QComboBox>("CBoxCD")->currentText().toStdString(); }
  std::vector<std::string> Trace(char letter) const {
    std::vector<std::string> lines;
    std::istringstream in(test::ReadFile(vrecorder::TDriveStore(vrecorder::DriveFolder(drives.Folder(), letter)).TracePath()));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

TEST_F(DriveWatchTest, TheDriveStateFollowsTheDiscsAnotherProgramPutsInAndTakesOut) {
  OpenWith(drives, vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0));
  ASSERT_EQ(window->MessageColour(), app::ListColour::Maroon);
  const std::vector<std::string> blankLines = Lines();
  ASSERT_FALSE(LinesInclude(app::kDriveEmptyOrTrayEjected));

  Tool({"eject", "E"});
  EXPECT_TRUE(Follows(app::kDriveEmptyOrTrayEjected, app::ListColour::Red));

  // Swapped for a closed CD-R: the state of a written disc that cannot be written.
  Tool({"insert", "E", "cd-r", "--image", tree.File("disc.img", std::string(2048 * 300, 'd')), "--finalized"});
  EXPECT_TRUE(Follows(app::kDiscNotWritable, app::ListColour::Red));
  EXPECT_FALSE(LinesInclude(app::kDriveEmptyOrTrayEjected));

  // And back to a blank one: the lines the window opened with.
  Tool({"eject", "E"});
  EXPECT_TRUE(Follows(app::kDriveEmptyOrTrayEjected, app::ListColour::Red));
  Tool({"insert", "E", "dvd+r"});
  EXPECT_TRUE(WaitFor([&] { return Lines() == blankLines && window->MessageColour() == app::ListColour::Maroon; }, 5));
}

TEST_F(DriveWatchTest, DrivesThatComeAndGoAreListedAndASelectedOneGoneIsSaid) {
  OpenWith(drives, vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0));
  ASSERT_EQ(Listed(), std::vector<std::string>{app::OpticalDriveEntry('E')});
  drives.Add('G');
  EXPECT_TRUE(WaitFor([&] { return Listed().size() == 2; }, 5));
  EXPECT_EQ(Listed(), (std::vector<std::string>{app::OpticalDriveEntry('E'), app::OpticalDriveEntry('G')}));
  EXPECT_EQ(Selected(), app::OpticalDriveEntry('E')) << "the selection keeps its letter";

  drives.Remove('E');
  EXPECT_TRUE(Follows(app::kSelectedDriveGone, app::ListColour::Red));
  EXPECT_EQ(Selected(), app::OpticalDriveEntry('E')) << "the gone drive stays selected";
}

// The drive is asked for its news while the window is idle, never while a burn runs: its worker
// has the drive. Meanwhile the task bar shows the burn's progress, a step for each percent, and
// none once it has ended.
TEST_F(DriveWatchTest, NothingIsAskedOfTheDriveWhileABurnRuns) {
  morvik::test::PrivateDesktop desktop;
  OpenWith(drives, vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0), [](vrecorder::TDriveConfig& drive) {
    drive.Trace = true;
    drive.RealtimeWrites = true;
    drive.WriteSpeed = 1385;  // 1x DVD: the burn takes a few poll intervals
  });
  tree.File("docs/big.bin", std::string(3 << 20, 'b'));
  window->DropFromFolderTree(tree.Path("docs"));
  test::WaitFor([&] { return !window->WeighingList(); });
  dialogs.answers = {Answer::Yes};
  Click("SpBtnBurn");
  ASSERT_TRUE(window->Busy());
  ASSERT_TRUE(WaitFor([&] { return Idle() && EndedWithTrayOpen(); }));
  // The polls after the burn show the drive is asked when idle.
  ASSERT_TRUE(WaitFor([&] { return std::ranges::count_if(Trace('E'), [](const std::string& l) { return l.starts_with("4A"); }) >= 3; }, 5));

  const std::vector<std::string> trace = Trace('E');
  const auto isWrite = [](const std::string& line) { return line.starts_with("2A"); };
  const auto first = std::ranges::find_if(trace, isWrite);
  const auto last = std::ranges::find_if(trace.rbegin(), trace.rend(), isWrite).base();
  ASSERT_NE(first, trace.end());
  ASSERT_GT(last - first, 10) << "the burn wrote in many commands";
  EXPECT_EQ(std::count_if(first, last, [](const std::string& line) { return line.starts_with("4A"); }), 0)
      << "polled during the burn";

  ASSERT_TRUE(morvik::test::WaitUntil([&] { return !desktop.Lines("launcher").empty(); }));
  const std::vector<std::string> progress = desktop.Lines("launcher");
  EXPECT_EQ(progress.back(), "launcher application://morvik.desktop 0 hidden");
  EXPECT_GT(progress.size(), 3U);
  EXPECT_EQ(std::ranges::adjacent_find(progress), progress.end()) << "sent only when its percent changes";
  EXPECT_NE(std::ranges::find(progress, "launcher application://morvik.desktop 1 visible"), progress.end());
}

// Drive D is the recorder's, and the system also has a node for it (/dev/sr0 under the
// window's device folder) whose disc it has mounted; udisks2 will not let go of it.
TEST_F(DriveWatchTest, AMountedDiscThatStaysMountedIsRefusedWithItsMountPoint) {
  const dev_t null = platform::BlockDeviceNumber("/dev/null");
  const std::string mountInfo = tree.File(
      "mountinfo", "40 22 " + std::to_string(major(null)) + ":" + std::to_string(minor(null)) +
                       " / /media/ann/PHOTOS ro shared:9 - iso9660 /dev/sr0 ro\n");
  std::filesystem::create_symlink("/dev/null", tree.Dir("dev") + "/sr0");
  setupChange = [mountInfo](WindowSetup& setup) {
    setup.drivePollMs = kPollMs;
    setup.mountInfo = mountInfo;
  };
  morvik::test::PrivateDesktop desktop({"--refuse-unmount"});
  drives.Add('D');
  drives.Insert('D', vrecorder::RecordedDisc(TMediumKind::CdRw, 0, 400, true));
  WriteSettings(test::WindowTest::ValidSettings());
  Open();
  ASSERT_EQ(Selected(), app::OpticalDriveEntry('D'));
  for (const char* button : {"SpBtnQuickErase", "SpBtnBurnISO"}) {
    ASSERT_TRUE(Enabled(button)) << button;
    dialogs.shown.clear();
    dialogs.answers = {Answer::Yes, Answer::Yes};
    Click(button);
    EXPECT_EQ(dialogs.shown,
              std::vector<std::string>{
                  "The disc in drive D is mounted at /media/ann/PHOTOS and could not be unmounted; unmount it first."})
        << button;
    EXPECT_TRUE(dialogs.asked.empty()) << "nothing is asked before the disc is free";
    EXPECT_FALSE(window->Busy());
  }
  EXPECT_EQ(desktop.Lines("unmount"), (std::vector<std::string>{"unmount sr0 refused", "unmount sr0 refused"}));
}

// An erase at least as long as the setting, with the window behind another: one notification.
// In front, or shorter, none.
TEST_F(DriveWatchTest, ALongEraseIsAnnouncedOnceWhenTheWindowIsBehind) {
  const struct {
    int noticeAfterMs;
    bool behind;
    bool announced;
  } cases[] = {{0, true, true}, {0, false, false}, {60 * 60 * 1000, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.noticeAfterMs << (c.behind ? " behind" : " in front"));
    morvik::test::PrivateDesktop desktop;
    morvik::test::VirtualDrives own;
    setupChange = [&c](WindowSetup& setup) {
      setup.drivePollMs = kPollMs;
      setup.noticeAfterMs = c.noticeAfterMs;
    };
    OpenWith(own, vrecorder::RecordedDisc(TMediumKind::CdRw, 0, 400, true),
             [](vrecorder::TDriveConfig& drive) { drive.OperationMs = 300; });
    QWidget other;
    if (c.behind) {
      other.show();
      other.activateWindow();
    } else {
      window->activateWindow();
    }
    ASSERT_TRUE(WaitFor([&] { return window->isActiveWindow() != c.behind; }, 5));
    dialogs.answers = {Answer::Yes};
    Click("SpBtnQuickErase");
    ASSERT_TRUE(window->Busy());
    ASSERT_TRUE(WaitFor([&] { return Idle() && EndedWithTrayOpen(); }));
    EXPECT_TRUE(desktop.Has("inhibit sleep:idle|Morvik|Erasing a disc|block"));
    EXPECT_TRUE(morvik::test::WaitUntil([&] { return desktop.Has("released sleep:idle|Morvik|Erasing a disc|block"); }, 5));
    const std::vector<std::string> notices = desktop.Lines("notify");
    if (c.announced) {
      ASSERT_EQ(notices.size(), 1U);
      EXPECT_TRUE(notices.front().starts_with("notify Morvik|The disc is erased|Erasing done.")) << notices.front();
    } else {
      EXPECT_TRUE(notices.empty());
    }
    window.reset();
  }
}

}  // namespace
}  // namespace morvik::ui
