// The main window without a screen (the offscreen platform), over drives of the virtual
// recorder: controls found by their names and clicked, message boxes and file dialogs answered
// by a stand-in, and what the window shows read back: the message list's lines and colour, the
// enabled groups, the files on the disc afterwards.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/logic/Messages.h"
#include "app/logic/Settings.h"
#include "app/ui/Forms.h"
#include "app/ui/MainWindow.h"
#include "tests/app_ui/WindowFixture.h"
#include "tests/support/Layouts.h"
#include "tests/support/TempTree.h"
#include "tests/support/VirtualDrives.h"
#include "tools/vrecorder/vrDisc.h"

// Fontconfig keeps a cache for the life of the process, which the leak checker reports when
// the offscreen platform has loaded fonts: not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace morvik::ui {
namespace {

using test::ScriptedDialogs;
using test::WaitFor;
using test::WindowTest;

using vrecorder::TMediumKind;

TEST_F(WindowTest, WithoutASettingsFileTheFirstStartAsksForTheProperties) {
  drives.Add('E');
  drives.Insert('E', vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0));
  for (const std::string& broken : {std::string(), std::string("0\r\n128\r\nX\r\n3\r\n0\r\n"),
                                    std::string("x\r\n128\r\nX\r\n3\r\n0\r\n0\r\n")}) {
    SCOPED_TRACE(broken);
    if (!broken.empty()) WriteSettings(broken);
    dialogs.shown.clear();
    // The properties dialog opens modally: it is cancelled from inside its own loop.
    bool sawDialog = false;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
      if (auto* prop = window != nullptr ? window->PropertiesDialog() : nullptr; prop != nullptr && prop->isVisible()) {
        sawDialog = true;
        prop->findChild<QPushButton*>("Button2")->click();
      }
    });
    closer.start(50);
    Open();
    ASSERT_TRUE(WaitFor([&] { return sawDialog; }, 10));
    EXPECT_EQ(dialogs.shown, std::vector<std::string>{app::kSelectProperties});
    EXPECT_FALSE(std::filesystem::exists(app::SettingsFile())) << "an invalid file is deleted";
    window.reset();
  }

  // With a valid file nothing is asked.
  WriteSettings(ValidSettings());
  dialogs.shown.clear();
  Open();
  WaitFor([] { return false; }, 2);
  EXPECT_EQ(dialogs.shown, std::vector<std::string>{});
  EXPECT_FALSE(window->PropertiesDialog()->isVisible());
}

TEST_F(WindowTest, TheDriveStateDecidesWhatCanBeDone) {
  const struct {
    const char* name;
    bool drive;
    std::optional<TMediumKind> disc;
    app::ListColour colour;
    std::vector<std::string> lines;
    bool burnEnabled;
    bool imageEnabled;
    bool ejectEnabled;
  } cases[] = {
      {"no drive at all", false, std::nullopt, app::ListColour::Red,
       {app::kNoOpticalDrive, app::kBurnerNotReady}, false, false, false},
      {"an empty drive", true, std::nullopt, app::ListColour::Red,
       {"Burner is ready.", app::kDriveEmptyOrTrayEjected, app::kOnlyImageBuildingPossible}, true, true, true},
      {"a blank DVD+R", true, TMediumKind::DvdPlusR, app::ListColour::Maroon, {"Burner is ready."}, true, true, true},
      {"a closed DVD-ROM", true, TMediumKind::DvdRom, app::ListColour::Red,
       {app::kDiscNotWritable, app::kOnlyImageBuildingIsPossible}, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    morvik::test::VirtualDrives own;
    if (c.drive) own.Add('E');
    if (c.disc) {
      own.Insert('E', *c.disc == TMediumKind::DvdRom ? vrecorder::RecordedDisc(*c.disc, 0, 400, true)
                                                     : vrecorder::BlankDisc(*c.disc, 0));
    }
    WriteSettings(ValidSettings());
    dialogs.shown.clear();
    Open();
    EXPECT_EQ(Lines(), c.lines);
    EXPECT_EQ(window->MessageColour(), c.colour);
    EXPECT_EQ(Enabled("PanelBurnBtns"), c.burnEnabled);
    EXPECT_EQ(Enabled("PanelEraseBtns"), c.burnEnabled);
    EXPECT_EQ(Enabled("PanelISOBtns"), c.imageEnabled);
    EXPECT_EQ(Enabled("PanelEjectBtns"), c.ejectEnabled);
    EXPECT_FALSE(Enabled("PanelAbort"));
    if (!c.drive) {
      ASSERT_TRUE(WaitFor([&] { return !dialogs.shown.empty(); }, 5));
      EXPECT_EQ(dialogs.shown.front(), app::kNoOpticalDrive);
    }
    window.reset();
  }
}

TEST_F(WindowTest, BurningFilesWritesTheDiscAndEjectsIt) {
  drives.Add('E');
  drives.Insert('E', vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0));
  WriteSettings(ValidSettings());
  const std::string source = tree.Dir("photos");
  tree.File("photos/a.jpg", morvik::test::PatternText(150000));
  tree.File("photos/b.txt", morvik::test::PatternText(1000, 7));
  Open();

  window->DropFromFolderTree(source);
  ASSERT_EQ(Find<QListWidget>("LBoxBurnList")->count(), 1);
  EXPECT_EQ(Find<QListWidget>("LBoxBurnList")->item(0)->text().toStdString(), "photos ( Folder )");
  EXPECT_EQ(Find<QListWidget>("LBoxShortCuts")->item(0)->text().toStdString(), source);
  EXPECT_EQ(Lines().back(), "Sum of added items: 1");

  // The second pass can start, write and end inside one turn of the test's loop: what the list
  // showed meanwhile is watched from within the window's own loops.
  test::MessageWatch watch(*window);
  Click("SpBtnBurn");
  EXPECT_TRUE(window->Busy());
  ASSERT_TRUE(WaitFor([&] { return !window->Busy() && Lines() == std::vector<std::string>{app::kTrayEjected}; }, 60));
  EXPECT_TRUE(watch.Showed([](const test::MessageWatch::Picture& p) {
    return std::find(p.lines.begin(), p.lines.end(), app::kWritingDiscStart) != p.lines.end();
  })) << "the second pass started; shown: " << testing::PrintToString(dialogs.shown);
  EXPECT_EQ(window->MessageColour(), app::ListColour::Maroon);
  EXPECT_FALSE(Enabled("PanelBurnBtns")) << "until the tray is closed";
  EXPECT_EQ(dialogs.shown, std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(app::TemporaryImagePath())) << "the sizing pass's image is gone";

  // The disc holds a volume with the two files.
  std::ifstream sectors(drives.Folder() + "/E/sectors", std::ios::binary);
  std::string disc((std::istreambuf_iterator<char>(sectors)), std::istreambuf_iterator<char>());
  ASSERT_GT(disc.size(), 17u * 2048);
  EXPECT_EQ(disc.substr(16 * 2048 + 1, 5), "CD001");
  EXPECT_NE(disc.find(morvik::test::PatternText(1000, 7)), std::string::npos);
}

TEST_F(WindowTest, BuildingAnImageFileAppendsTheExtensionAndAsksBeforeReplacing) {
  drives.Add('E');
  drives.Insert('E', vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0));
  WriteSettings(ValidSettings());
  const std::string source = tree.Dir("docs");
  tree.File("docs/note.txt", "hello");
  Open();

  Click("SpBtnBuildISO");
  EXPECT_EQ(dialogs.shown, std::vector<std::string>{app::kNothingToBuild});
  dialogs.shown.clear();

  window->DropFromFolderTree(source);
  const std::string target = tree.Path("out/backup");
  std::filesystem::create_directories(tree.Path("out"));
  dialogs.saveFile = target;
  Click("SpBtnBuildISO");
  ASSERT_TRUE(WaitFor([&] { return !window->Busy() && !Lines().empty() && Lines().back() != app::kBuildingImageStart; }));
  ASSERT_TRUE(WaitFor([&] { return LinesInclude("Burner is ready."); }));
  EXPECT_TRUE(std::filesystem::exists(target + ".iso"));
  EXPECT_TRUE(Lines().front() == app::kBuildingImageStart) << Lines().front();
  EXPECT_TRUE(Enabled("PanelBurnBtns")) << "the tray stays closed after an image";

  // The same name again: the question, and No leaves the file alone.
  const auto before = std::filesystem::last_write_time(target + ".iso");
  dialogs.answers = {app::Answer::No};
  Click("SpBtnBuildISO");
  ASSERT_EQ(dialogs.asked.size(), 1u);
  EXPECT_EQ(dialogs.asked.front(), app::OverwriteQuestion("backup.iso"));
  EXPECT_FALSE(window->Busy());
  EXPECT_EQ(std::filesystem::last_write_time(target + ".iso"), before);
}

}  // namespace
}  // namespace morvik::ui
