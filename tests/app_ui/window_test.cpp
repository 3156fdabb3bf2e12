// The main window without a screen (the offscreen platform), over drives of the virtual
// recorder: controls found by their names and clicked, message boxes and file dialogs answered
// by a stand-in, and what the window shows read back: the message list's lines and colour, the
// enabled groups, the files on the disc afterwards.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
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
  using Configure = std::function<void(vrecorder::TDriveConfig&)>;
  const Configure trayOpen = [](vrecorder::TDriveConfig& d) { d.TrayOpen = true; };
  const Configure readsOnly = [](vrecorder::TDriveConfig& d) {
    d.Media = {TMediumKind::CdRom, TMediumKind::DvdRom};
  };
  const std::vector<std::string> notWritable = {app::kDiscNotWritable, app::kOnlyImageBuildingIsPossible};
  const std::vector<std::string> notReady = {"Burner is ready.", app::kDriveEmptyOrTrayEjected,
                                             app::kOnlyImageBuildingPossible};
  const struct {
    const char* name;
    bool drive;
    Configure configure;
    std::optional<vrecorder::TDisc> disc;
    app::ListColour colour;
    std::vector<std::string> lines;
    bool burnEnabled;
    bool imageEnabled;
    bool ejectEnabled;
  } cases[] = {
      {"no drive at all", false, {}, std::nullopt, app::ListColour::Red,
       {app::kNoOpticalDrive, app::kBurnerNotReady}, false, false, false},
      {"an empty drive", true, {}, std::nullopt, app::ListColour::Red, notReady, true, true, true},
      // The flows report what is wrong when they are tried.
      {"an open tray with a blank disc in it", true, trayOpen, vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0),
       app::ListColour::Red, notReady, true, true, true},
      {"a drive that only reads", true, readsOnly, vrecorder::RecordedDisc(TMediumKind::DvdRom, 0, 400, true),
       app::ListColour::Red,
       {"Burner is ready.", app::kVirtualOrUnsupportedDrive, app::kOnlyImageBuildingPossible}, false, true, true},
      {"a blank DVD+R", true, {}, vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0), app::ListColour::Maroon,
       {"Burner is ready."}, true, true, true},
      {"a closed DVD-ROM", true, {}, vrecorder::RecordedDisc(TMediumKind::DvdRom, 0, 400, true),
       app::ListColour::Red, notWritable, true, true, true},
      {"a written and closed DVD+R", true, {}, vrecorder::RecordedDisc(TMediumKind::DvdPlusR, 0, 400, true),
       app::ListColour::Red, notWritable, true, true, true},
      {"a written CD-R left open", true, {}, vrecorder::RecordedDisc(TMediumKind::CdR, 0, 400, false),
       app::ListColour::Red, notWritable, true, true, true},
      {"a written CD-RW, which can be erased", true, {}, vrecorder::RecordedDisc(TMediumKind::CdRw, 0, 400, true),
       app::ListColour::Maroon, {"Burner is ready."}, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    morvik::test::VirtualDrives own;
    if (c.drive) own.Add('E', c.configure);
    if (c.disc) own.Insert('E', *c.disc);
    WriteSettings(ValidSettings());
    dialogs.shown.clear();
    Open();
    EXPECT_EQ(Lines(), c.lines);
    EXPECT_EQ(window->MessageColour(), c.colour);
    EXPECT_EQ(Enabled("PanelBurnBtns"), c.burnEnabled);
    EXPECT_EQ(Enabled("PanelEraseBtns"), c.burnEnabled);
    EXPECT_EQ(Find<QAction>("MenuBurnFiles")->isEnabled(), c.burnEnabled);
    EXPECT_EQ(Find<QAction>("MenuQuickErase")->isEnabled(), c.burnEnabled);
    EXPECT_EQ(Find<QAction>("MenuBurnISO")->isEnabled(), c.burnEnabled);
    EXPECT_EQ(Enabled("PanelISOBtns"), c.imageEnabled);
    EXPECT_EQ(Find<QAction>("MenuBuildISO")->isEnabled(), c.imageEnabled);
    EXPECT_EQ(Find<QAction>("MenuAddFiles")->isEnabled(), c.imageEnabled);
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
  WaitForListSize();
  ASSERT_EQ(Find<QListWidget>("LBoxBurnList")->count(), 1);
  EXPECT_EQ(Find<QListWidget>("LBoxBurnList")->item(0)->text().toStdString(), "photos ( Folder )");
  EXPECT_EQ(Find<QListWidget>("LBoxShortCuts")->item(0)->text().toStdString(), source);
  EXPECT_EQ(Lines().back(), "Sum of added items: 1");

  // The second pass can start, write and end inside one turn of the test's loop: what the list
  // showed meanwhile is watched from within the window's own loops.
  test::MessageWatch watch(*window);
  Click("SpBtnBurn");
  EXPECT_TRUE(window->Busy());
  ASSERT_TRUE(WaitFor([&] { return !window->Busy() && EndedWithTrayOpen(); }, 60));
  EXPECT_TRUE(watch.Showed([](const test::MessageWatch::Picture& p) {
    return std::find(p.lines.begin(), p.lines.end(), app::kWritingDiscStart) != p.lines.end();
  })) << "the second pass started; shown: " << testing::PrintToString(dialogs.shown);
  EXPECT_EQ(window->MessageColour(), app::ListColour::Maroon);
  EXPECT_TRUE(test::StartsWith(Lines().end()[-2], app::kWritingDone)) << "the result stays above the tray's line";
  EXPECT_FALSE(Enabled("PanelBurnBtns")) << "until the tray is closed";
  EXPECT_EQ(dialogs.shown, std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(app::TemporaryImagePath())) << "the sizing pass kept no image";

  // The disc holds a volume with the two files.
  std::ifstream sectors(drives.Folder() + "/E/sectors", std::ios::binary);
  std::string disc((std::istreambuf_iterator<char>(sectors)), std::istreambuf_iterator<char>());
  ASSERT_GT(disc.size(), 17u * 2048);
  EXPECT_EQ(disc.substr(16 * 2048 + 1, 5), "CD001");
  EXPECT_NE(disc.find(morvik::test::PatternText(1000, 7)), std::string::npos);
}

// A line as the list shows it, every run of digits in it written as one '#'; a line expected
// with a '#' in it is compared so, for the numbers that depend on the run (elapsed time, the
// image's size).
std::string DigitsMasked(const std::string& line) {
  std::string masked;
  for (const char c : line) {
    const bool digit = c >= '0' && c <= '9';
    if (!digit) {
      masked += c;
    } else if (masked.empty() || masked.back() != '#') {
      masked += '#';
    }
  }
  return masked;
}

bool SamePicture(const test::MessageWatch::Picture& expected, const test::MessageWatch::Picture& shown) {
  if (expected.colour != shown.colour || expected.lines.size() != shown.lines.size()) return false;
  for (size_t i = 0; i < expected.lines.size(); ++i) {
    const std::string& line = expected.lines[i];
    if (line != (line.find('#') == std::string::npos ? shown.lines[i] : DigitsMasked(shown.lines[i]))) return false;
  }
  return true;
}

std::string Describe(const std::vector<test::MessageWatch::Picture>& pictures) {
  std::string text;
  for (const auto& p : pictures) {
    text += "\n  colour " + std::to_string(static_cast<int>(p.colour)) + ":";
    for (const std::string& line : p.lines) text += " | " + line;
  }
  return text;
}

TEST_F(WindowTest, BurningFilesShowsEveryStepInTheMessageList) {
  // Writes and the closing of the disc take long enough for the progress to see each.
  drives.Add('E', [](vrecorder::TDriveConfig& d) {
    d.RealtimeWrites = true;
    d.WriteSpeed = 2770;
    d.BufferKiB = 64;
    d.CloseMs = 1000;
  });
  drives.Insert('E', vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0));
  WriteSettings(ValidSettings());
  tree.SparseFile("photos/a.jpg", 2 * 1024 * 1024);
  Open();
  window->DropFromFolderTree(tree.Path("photos"));
  WaitForListSize();
  test::MessageWatch watch(*window);
  Click("SpBtnBurn");
  ASSERT_TRUE(WaitFor([&] { return Idle() && EndedWithTrayOpen(); }, 60));
  ASSERT_TRUE(WaitFor([&] { return watch.Pictures().back().lines == Lines(); }, 5));

  using app::ListColour;
  const std::vector<std::string> sizing = {app::kGettingFreeSpace, app::kPrepareForWriting};
  // The sizing pass is over: the image weighed against the disc, the write. The window stays
  // busy in between, so no drive-state refresh comes between the passes.
  std::vector<std::string> writing = sizing;
  for (const std::string& line :
       {test::Decimal("Writable free disc space: 4482.63MB"),
        test::Decimal("Requied writable free disc space: #.#MB"), std::string(app::kWritingDiscStart)}) {
    writing.push_back(line);
  }
  std::vector<std::string> written = writing;
  written.push_back("Writing.");
  std::vector<std::string> closing = written;
  closing.push_back("Closing disc, please wait.");
  // The end, which stays above the tray's line.
  std::vector<std::string> done = closing;
  done.push_back("Writing done. Elapsed time: #min #s.");
  std::vector<std::string> ejected = done;
  ejected.push_back(app::kTrayEjected);
  const std::vector<test::MessageWatch::Picture> expected = {
      {{test::Decimal("Writable free disc space: 4482.63MB"),
        test::Decimal("Required writable free disc space about: 2.00MB"), "Sum of added items: 1"},
       ListColour::Maroon},
      {writing, ListColour::Teal},
      {written, ListColour::Teal},
      {closing, ListColour::Teal},
      {done, ListColour::Maroon},
      {ejected, ListColour::Maroon},
  };
  // The sizing pass keeps no image and may end before the watch looks: its two lines are
  // checked as the first lines of the write's pictures.
  std::vector<test::MessageWatch::Picture> shown = watch.Pictures();
  std::erase_if(shown, [&](const test::MessageWatch::Picture& p) { return p.lines == sizing; });
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), shown.begin(), shown.end(), SamePicture))
      << "shown:" << Describe(shown) << "\nexpected:" << Describe(expected);
  EXPECT_EQ(dialogs.shown, std::vector<std::string>{});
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
  ASSERT_TRUE(WaitFor([&] { return LinesInclude("Burner is ready.") && Idle(); }));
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
