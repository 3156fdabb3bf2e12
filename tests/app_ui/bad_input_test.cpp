// The window when what it works with goes wrong under it: burn list entries deleted or unreadable
// by the time a write starts, a disc taken out and a drive removed while the window runs. Each
// must end in a message that says what is wrong, with nothing started and nothing left behind:
// no image file, no written disc, no flag that spoils the next write.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QComboBox>
#include <QListWidget>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/logic/Messages.h"
#include "app/ui/MainWindow.h"
#include "tests/app_ui/WindowFixture.h"
#include "tests/support/Layouts.h"
#include "tests/support/VirtualDrives.h"
#include "tools/vrecorder/vrDisc.h"

namespace morvik::ui {
namespace {

namespace fs = std::filesystem;

using app::ListColour;
using test::ReadFile;
using test::WaitFor;
using vrecorder::TMediumKind;

// What the component says of a file or folder it could not read.
std::string OpeningError(const std::string& path) { return "Error opening file \\" + path + "\\"; }

using BadInputTest = test::WindowTest;

// --- Burn list entries ---------------------------------------------------------------------------

TEST_F(BadInputTest, AnEntryThatCannotBeReadStopsAWriteBeforeItStarts) {
  // Each case spoils one entry of a list of two, after both were added; `mend` puts it right.
  struct Entry {
    const char* name;
    std::function<void()> spoil;
    std::function<void()> mend;
    std::string named;  // what the refusal names
    bool unreadable;    // only a reader without root's override is refused
  };
  const std::string note = morvik::test::PatternText(70000, 9);
  const std::vector<Entry> entries = {
      {"a file deleted", [&] { fs::remove(tree.Path("single.txt")); }, [&] { tree.File("single.txt", "one"); },
       tree.Path("single.txt"), false},
      {"a folder deleted", [&] { fs::remove_all(tree.Path("music")); }, [&] { tree.File("music/a.wav", note); },
       tree.Path("music"), false},
      {"a folder that cannot be read", [&] { fs::permissions(tree.Path("music"), fs::perms::none); },
       [&] { fs::permissions(tree.Path("music"), fs::perms(0755)); }, tree.Path("music"), true},
      {"a folder inside one that cannot be read", [&] { fs::permissions(tree.Path("music/live"), fs::perms::none); },
       [&] { fs::permissions(tree.Path("music/live"), fs::perms(0755)); }, tree.Path("music/live"), true},
  };
  const struct {
    const char* name;
    const char* button;
    bool image;  // builds an image file instead of writing the disc
  } flows[] = {
      {"burning files", "SpBtnBurn", false},
      {"a test write", "SpBtnTestWrt", false},
      {"building an image file", "SpBtnBuildISO", true},
  };
  std::string skipped;
  for (const Entry& entry : entries) {
    for (const auto& flow : flows) {
      SCOPED_TRACE(std::string(entry.name) + ", " + flow.name);
      tree.File("music/a.wav", note);
      tree.File("music/live/b.wav", "b");
      tree.File("single.txt", "one");
      morvik::test::VirtualDrives own;
      OpenWith(own, vrecorder::BlankDisc(TMediumKind::DvdR, 0));
      window->DropFromFolderTree(tree.Path("music"));
      window->DropFromFileList(tree.Root().string(), {"single.txt"});
      ASSERT_EQ(ShortCuts().count(), 2);
      entry.spoil();
      std::optional<test::WithoutPermissionOverride> asUser;
      if (entry.unreadable) {
        asUser.emplace();
        std::error_code ec;
        if (fs::directory_iterator(entry.named, ec); !ec) {
          skipped += std::string(" ") + entry.name + ": this user reads every folder;";
          asUser.reset();
          entry.mend();
          window.reset();
          continue;
        }
      }
      dialogs.shown.clear();
      const std::string target = tree.Path("out.iso");
      dialogs.saveFile = target;
      Click(flow.button);
      asUser.reset();

      EXPECT_FALSE(window->Busy());
      EXPECT_EQ(dialogs.shown, std::vector<std::string>{});
      const std::vector<std::string> lines = Lines();
      ASSERT_GE(lines.size(), 2u);
      EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
                (std::vector<std::string>{app::kFailedToAdd, OpeningError(entry.named)}));
      EXPECT_EQ(window->MessageColour(), ListColour::Red);
      EXPECT_FALSE(LinesInclude(app::kGettingFreeSpace)) << "no sizing pass";
      EXPECT_FALSE(LinesInclude(app::kBuildingImageStart));
      EXPECT_FALSE(fs::exists(app::TemporaryImagePath()));
      EXPECT_FALSE(fs::exists(target));
      EXPECT_EQ(Find<QComboBox>("CBoxBurnDrive")->currentIndex(), 0) << "the next write goes to the drive";
      EXPECT_EQ(window->Component().SessionsOnDisc(), 0) << "the disc is blank";
      EXPECT_TRUE(Enabled("PanelBurnBtns"));

      // Put right, the same list burns as a first click burns: nothing of the refusal is left.
      entry.mend();
      if (!flow.image && std::string(flow.button) == "SpBtnBurn") {
        Click(flow.button);
        EXPECT_EQ(Lines(), (std::vector<std::string>{app::kGettingFreeSpace, app::kPrepareForWriting}));
        ASSERT_TRUE(WaitFor([&] { return Idle() && EndedWithTrayOpen(); }));
        EXPECT_EQ(dialogs.shown, std::vector<std::string>{});
        EXPECT_NE(ReadFile(own.Folder() + "/E/sectors").find(note), std::string::npos) << "the disc was written";
      }
      window.reset();
    }
  }
  if (!skipped.empty()) GTEST_SKIP() << "cases not made here:" << skipped;
}

// --- The drive under the window ------------------------------------------------------------------

TEST_F(BadInputTest, ADriveThatGoesIsReportedOnTheNextRefresh) {
  const std::vector<std::string> gone = {app::kSelectedDriveGone, app::kOnlyImageBuildingPossible};
  const struct {
    const char* name;
    bool removeDrive;  // else only the disc is taken out
    const char* button;
    std::vector<std::string> lines;  // the whole list, or its end when `shown` is not empty
    std::vector<std::string> shown;
    bool burnEnabled;
  } cases[] = {
      {"the disc taken out, then the drive state updated", false, "SpBtnCloseDrive",
       {"Burner is ready.", app::kDriveEmptyOrTrayEjected, app::kOnlyImageBuildingPossible, app::kTrayClosed},
       {}, true},
      {"the disc taken out, then burning files", false, "SpBtnBurn", {app::kTrayEjected},
       {app::NoDiscEmptyDriveMessage("Optical drive  (E)")}, true},
      {"the drive removed, then the drive state updated", true, "SpBtnCloseDrive", gone, {}, false},
      {"the drive removed, then the tray opened", true, "SpBtnOpenDrive", gone, {}, false},
      {"the drive removed, then burning files", true, "SpBtnBurn", gone, {}, false},
      {"the drive removed, then a test write", true, "SpBtnTestWrt", gone, {}, false},
      {"the drive removed, then burning an image", true, "SpBtnBurnISO", gone, {}, false},
      {"the drive removed, then erasing", true, "SpBtnQuickErase", gone, {}, false},
      {"the drive removed, then verifying", true, "SpBtnVerify", gone, {}, false},
  };
  tree.File("docs/note.txt", "hello");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    morvik::test::VirtualDrives own;
    OpenWith(own, vrecorder::BlankDisc(TMediumKind::DvdR, 0));
    window->DropFromFolderTree(tree.Path("docs"));
    WaitForListSize();
    // The verify button is usable once the window has written a disc; here it is made so.
    Find<QToolButton>("SpBtnVerify")->setEnabled(true);
    dialogs.shown.clear();
    dialogs.asked.clear();
    dialogs.answers = {app::Answer::Yes};
    dialogs.openFile = tree.File("image.iso", std::string(4096, 'i'));
    if (c.removeDrive) {
      own.Remove('E');
    } else {
      own.Eject('E');
    }
    Click(c.button);

    EXPECT_EQ(dialogs.shown, c.shown);
    EXPECT_EQ(dialogs.asked, std::vector<std::string>{}) << "nothing is asked of a drive that is not there";
    const std::vector<std::string> lines = Lines();
    if (c.shown.empty()) {
      EXPECT_EQ(lines, c.lines);
    } else {
      ASSERT_GE(lines.size(), c.lines.size());
      EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<long>(c.lines.size()), lines.end()), c.lines);
    }
    EXPECT_EQ(window->MessageColour(), ListColour::Red);
    EXPECT_FALSE(window->Busy());
    EXPECT_EQ(Enabled("PanelBurnBtns"), c.burnEnabled);
    EXPECT_EQ(Enabled("PanelEraseBtns"), c.burnEnabled);
    EXPECT_TRUE(Enabled("PanelISOBtns")) << "an image file can still be built";
    EXPECT_TRUE(Enabled("PanelEjectBtns")) << "and the drive state asked again";
    EXPECT_FALSE(fs::exists(app::TemporaryImagePath()));
    window.reset();
  }
}

}  // namespace
}  // namespace morvik::ui
