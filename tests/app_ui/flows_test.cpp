// The window's flows from the user's side, headless over the virtual recorder: the burn list
// and its size lines, the refusals before a write, burning an image file, erasing, verifying,
// the properties dialog, the information report, quitting and aborting. What is checked is what
// the user would see: message boxes, questions, the message list's lines and colour, and what
// ends up on the disc or in the file system.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <clocale>
#include <algorithm>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/logic/Messages.h"
#include "app/logic/Settings.h"
#include "app/ui/Forms.h"
#include "app/ui/MainWindow.h"
#include "tests/app_ui/WindowFixture.h"
#include "tests/support/Layouts.h"
#include "tests/support/VirtualDrives.h"
#include "tools/vrecorder/vrDisc.h"

namespace morvik::ui {
namespace {

namespace fs = std::filesystem;

using app::Answer;
using app::ListColour;
using test::MessageWatch;
using test::WaitFor;
using vrecorder::TMediumKind;

constexpr int64_t kMiB = 1024 * 1024;
constexpr char kDrive[] = "Optical drive  (E)";

// A number as the list writes it, with the locale's decimal point.
std::string Decimal(std::string text) {
  const char* point = std::localeconv()->decimal_point;
  const size_t dot = text.find('.');
  if (dot != std::string::npos && point != nullptr) text.replace(dot, 1, point);
  return text;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> Texts(const QListWidget& list) {
  std::vector<std::string> texts;
  for (int i = 0; i < list.count(); ++i) texts.push_back(list.item(i)->text().toStdString());
  return texts;
}

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

class FlowsTest : public test::WindowTest {
 protected:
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

  QListWidget& BurnList() const { return *Find<QListWidget>("LBoxBurnList"); }
  QListWidget& ShortCuts() const { return *Find<QListWidget>("LBoxShortCuts"); }

  void AddByDialog(const std::vector<std::string>& files, int filter) {
    dialogs.openFiles = files;
    dialogs.openFilter = filter;
    Click("SpBtnAddFiles");
  }

  // Clicks a button that opens a modal dialog and runs `act` on the dialog from inside its loop;
  // false when no dialog showed within `seconds`.
  bool ClickIntoModal(const char* button, QDialog* dialog, const std::function<void(QDialog&)>& act,
                      int seconds = 5) {
    bool acted = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (!acted && dialog->isVisible()) {
        acted = true;
        act(*dialog);
      }
    });
    poll.start(20);
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, [&] {
      if (dialog->isVisible()) dialog->reject();
    });
    giveUp.start(seconds * 1000);
    Click(button);
    return acted;
  }

  bool Idle() const { return !window->Busy() && !Find<QTimer>("TimerWrite")->isActive(); }
};

// --- Burn list ---------------------------------------------------------------------------------

TEST_F(FlowsTest, TheDialogsFilterDecidesWhatIsAdded) {
  tree.File("in/song.mp3", "x");
  tree.File("in/notes.txt", "x");
  tree.File("in/tune.FLAC", "x");
  // Seven lines: the first three are the paths, the rest is the playlist's own.
  tree.File("in/mix.slist", "/m/a.mp3\r\n/m/b.txt\r\n/m/c.wav\r\n/m/d.ogg\r\ne\r\nf\r\ng\r\n");
  const struct {
    const char* name;
    int filter;
    std::vector<std::string> chosen;  // in the folder "in"
    std::vector<std::string> added;   // paths, those in "in" by name alone
  } cases[] = {
      {"audio files only", 1, {"song.mp3", "notes.txt", "tune.FLAC"}, {"song.mp3", "tune.FLAC"}},
      {"all files", 3, {"song.mp3", "notes.txt"}, {"song.mp3", "notes.txt"}},
      {"a playlist's first half, its audio lines", 2, {"mix.slist", "song.mp3"}, {"/m/a.mp3", "/m/c.wav"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    morvik::test::VirtualDrives own;
    OpenWith(own, vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0));
    std::vector<std::string> chosen;
    for (const std::string& name : c.chosen) chosen.push_back(tree.Path("in/" + name));
    AddByDialog(chosen, c.filter);

    std::vector<std::string> paths;
    std::vector<std::string> names;
    for (const std::string& added : c.added) {
      paths.push_back(added.front() == '/' ? added : tree.Path("in/" + added));
      names.push_back(fs::path(added).filename().string());
    }
    EXPECT_EQ(Texts(BurnList()), names);
    EXPECT_EQ(Texts(ShortCuts()), paths);
    EXPECT_EQ(BurnList().currentRow(), 0);
    EXPECT_EQ(ShortCuts().currentRow(), 0);
    EXPECT_EQ(dialogs.shown, std::vector<std::string>{}) << "skipped without a word";
    window.reset();
  }
}

TEST_F(FlowsTest, APathOf129CharactersIsRefusedAndTheOthersAdded) {
  const std::string folder = tree.Dir("in") + "/";
  ASSERT_LT(folder.size(), 100u);
  const std::string longest = folder + std::string(128 - folder.size() - 4, 'n') + ".wav";
  const std::string tooLong = folder + std::string(129 - folder.size() - 4, 'n') + ".wav";
  ASSERT_EQ(longest.size(), 128u);
  tree.File(fs::path(longest).lexically_relative(tree.Root()).string(), "x");
  tree.File(fs::path(tooLong).lexically_relative(tree.Root()).string(), "x");
  OpenWith(drives, vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0));

  AddByDialog({tooLong, longest}, 3);
  EXPECT_EQ(Texts(ShortCuts()), std::vector<std::string>{longest});
  EXPECT_EQ(dialogs.shown, std::vector<std::string>{"File name " + tooLong +
                                                    " to long (129 characters)! (128 characters maximum.)"});
}

TEST_F(FlowsTest, RemovingEntriesKeepsBothListsInStep) {
  const std::vector<std::string> all = {"a", "b", "c", "d", "e"};
  for (const std::string& name : all) tree.File("in/" + name, "some bytes");
  const struct {
    const char* name;
    std::vector<int> selected;
    int current;
    std::vector<std::string> left;
    int focus;
  } cases[] = {
      {"two selected", {1, 3}, 1, {"a", "c", "e"}, 1},
      {"one selected: the focused one goes", {2}, 2, {"a", "b", "d", "e"}, 2},
      {"none selected, focus on the first", {}, 0, {"b", "c", "d", "e"}, 0},
      {"all selected", {0, 1, 2, 3, 4}, 4, {}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    morvik::test::VirtualDrives own;
    OpenWith(own, vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0));
    std::vector<std::string> chosen;
    for (const std::string& name : all) chosen.push_back(tree.Path("in/" + name));
    AddByDialog(chosen, 3);
    ASSERT_EQ(BurnList().count(), 5);

    BurnList().clearSelection();
    for (const int row : c.selected) BurnList().item(row)->setSelected(true);
    BurnList().selectionModel()->setCurrentIndex(BurnList().model()->index(c.current, 0),
                                                 QItemSelectionModel::NoUpdate);
    Click("SpBtnBurnCloseFile");

    std::vector<std::string> paths;
    for (const std::string& name : c.left) paths.push_back(tree.Path("in/" + name));
    EXPECT_EQ(Texts(BurnList()), c.left);
    EXPECT_EQ(Texts(ShortCuts()), paths);
    EXPECT_EQ(BurnList().currentRow(), c.focus);
    EXPECT_EQ(ShortCuts().currentRow(), c.focus);
    if (c.left.empty()) {
      EXPECT_EQ(Lines(), std::vector<std::string>{});
    } else {
      EXPECT_EQ(Lines().back(), "Sum of added items: " + std::to_string(c.left.size()));
    }
    window.reset();
  }

  // Clear empties both lists and the messages.
  morvik::test::VirtualDrives own;
  OpenWith(own, vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0));
  AddByDialog({tree.Path("in/a"), tree.Path("in/b")}, 3);
  ASSERT_FALSE(Lines().empty());
  Click("SpBtnClear");
  EXPECT_EQ(BurnList().count(), 0);
  EXPECT_EQ(ShortCuts().count(), 0);
  EXPECT_EQ(Lines(), std::vector<std::string>{});
  EXPECT_EQ(window->MessageColour(), ListColour::Maroon);
  window.reset();
}

TEST_F(FlowsTest, TheSizeLinesWeighTheWholeList) {
  tree.Dir("empty");
  tree.File("one.bin", "1");
  tree.SparseFile("docs/a.bin", kMiB);
  tree.SparseFile("docs/sub/b.bin", kMiB);
  tree.SparseFile("x.bin", kMiB);
  const struct {
    const char* name;
    std::vector<std::string> folders;  // dropped from the folder tree
    std::vector<std::string> files;    // added by the dialog
    std::vector<std::string> lines;
  } cases[] = {
      {"an empty folder alone", {"empty"}, {}, {}},
      {"one byte",
       {},
       {"one.bin"},
       {Decimal("Writable free disc space: 10.00MB"), Decimal("Required writable free disc space about: 0.00MB"),
        "Sum of added items: 1"}},
      // 2 MiB in the folder's tree and a file of 1 MiB listed twice: 4 MiB and the allowance.
      {"a folder and a file twice",
       {"docs"},
       {"x.bin", "x.bin"},
       {Decimal("Writable free disc space: 10.00MB"), Decimal("Required writable free disc space about: 4.01MB"),
        "Sum of added items: 3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    morvik::test::VirtualDrives own;
    OpenWith(own, vrecorder::BlankDisc(TMediumKind::DvdPlusR, 5120));  // 10 MiB
    for (const std::string& folder : c.folders) window->DropFromFolderTree(tree.Path(folder));
    std::vector<std::string> files;
    for (const std::string& file : c.files) files.push_back(tree.Path(file));
    if (!files.empty()) AddByDialog(files, 3);
    EXPECT_EQ(Lines(), c.lines);
    EXPECT_EQ(window->MessageColour(), ListColour::Maroon);
    window.reset();
  }
}

// --- Refusals before a write -------------------------------------------------------------------

TEST_F(FlowsTest, ABurnListLargerThanTheDiscEndsAfterTheSizingPass) {
  OpenWith(drives, vrecorder::BlankDisc(TMediumKind::DvdPlusR, 1024));  // 2 MiB
  tree.SparseFile("big/data.bin", 3 * kMiB);
  window->DropFromFolderTree(tree.Path("big"));

  Click("SpBtnBurn");
  ASSERT_TRUE(window->Busy());
  ASSERT_TRUE(WaitFor([&] { return !dialogs.shown.empty() && Idle(); }, 60));
  EXPECT_EQ(dialogs.shown, std::vector<std::string>{app::kNotEnoughSpace});
  EXPECT_FALSE(fs::exists(app::TemporaryImagePath()));
  EXPECT_FALSE(LinesInclude(app::kWritingDiscStart));
  EXPECT_EQ(window->Component().SessionsOnDisc(), 0) << "nothing was written";
}

TEST_F(FlowsTest, AnImageFileIsWeighedBeforeTheFreeSpace) {
  const struct {
    const char* name;
    int64_t bytes;
    const char* message;
  } cases[] = {
      {"empty", 0, app::kInvalidImage},
      {"4701 MiB", 4701 * kMiB, app::kImageTooLarge},
      {"just under 4701 MiB", 4700 * kMiB + 1000000, app::kNotEnoughSpace},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    morvik::test::VirtualDrives own;
    OpenWith(own, vrecorder::BlankDisc(TMediumKind::DvdPlusR, 1024));
    dialogs.shown.clear();
    dialogs.openFile = tree.SparseFile(std::string("images/") + c.name + ".iso", c.bytes);
    Click("SpBtnBurnISO");
    EXPECT_EQ(dialogs.shown, std::vector<std::string>{c.message});
    EXPECT_FALSE(window->Busy());
    window.reset();
  }
}

TEST_F(FlowsTest, AnImageBuiltByTheWindowBurnsToTheDisc) {
  OpenWith(drives, vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0));
  tree.File("docs/note.txt", morvik::test::PatternText(70000));
  window->DropFromFolderTree(tree.Path("docs"));
  dialogs.saveFile = tree.Path("backup.iso");
  Click("SpBtnBuildISO");
  ASSERT_TRUE(WaitFor([&] { return Idle() && LinesInclude("Burner is ready."); }));
  const std::string image = ReadFile(tree.Path("backup.iso"));
  ASSERT_GT(image.size(), 17u * 2048);

  dialogs.openFile = tree.Path("backup.iso");
  Click("SpBtnBurnISO");
  // The image's size against the disc's free space, then the start.
  const std::vector<std::string> started = Lines();
  ASSERT_EQ(started.size(), 3u);
  EXPECT_EQ(started[0], Decimal("Writable free disc space: 4482.63MB"));
  EXPECT_TRUE(StartsWith(started[1], "Requied writable free disc space: ")) << started[1];
  EXPECT_EQ(started[2], app::kWritingImageStart);
  EXPECT_EQ(window->MessageColour(), ListColour::Teal);
  ASSERT_TRUE(WaitFor([&] { return Idle() && Lines() == std::vector<std::string>{app::kTrayEjected}; }));
  EXPECT_EQ(dialogs.shown, std::vector<std::string>{});
  const std::string disc = ReadFile(drives.Folder() + "/E/sectors");
  ASSERT_GE(disc.size(), image.size());
  EXPECT_TRUE(disc.compare(0, image.size(), image) == 0) << "the disc begins with the image";
}

// --- Erase ---------------------------------------------------------------------------------------

TEST_F(FlowsTest, EraseStartsOnlyAfterEveryYes) {
  const std::vector<std::string> unableLines = {app::kUnableToErase, std::string(kDrive) + " selected!",
                                                std::string("Disc in ") + kDrive + " is not erasable!"};
  const struct {
    const char* name;
    TMediumKind kind;
    const char* button;
    std::deque<Answer> answers;
    std::vector<std::string> asked;
    std::vector<std::string> lines;
    ListColour colour;
  } cases[] = {
      {"quick, No", TMediumKind::CdRw, "SpBtnQuickErase", {Answer::No}, {app::kEraseQuestion}, {}, ListColour::Teal},
      {"full, No at the first question",
       TMediumKind::CdRw,
       "SpBtnFullErase",
       {Answer::No},
       {app::kFullEraseQuestion},
       {},
       ListColour::Teal},
      {"full, No at the second question",
       TMediumKind::CdRw,
       "SpBtnFullErase",
       {Answer::Yes, Answer::No},
       {app::kFullEraseQuestion, app::kEraseQuestion},
       {},
       ListColour::Teal},
      {"a disc that cannot be erased", TMediumKind::DvdPlusR, "SpBtnQuickErase", {}, {}, unableLines, ListColour::Red},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    morvik::test::VirtualDrives own;
    OpenWith(own, vrecorder::RecordedDisc(c.kind, 0, 400, true));
    dialogs.asked.clear();
    dialogs.answers = c.answers;
    Click(c.button);
    EXPECT_EQ(dialogs.asked, c.asked);
    EXPECT_EQ(Lines(), c.lines);
    EXPECT_EQ(window->MessageColour(), c.colour);
    EXPECT_FALSE(window->Busy());
    EXPECT_TRUE(Enabled("PanelEraseBtns"));
    EXPECT_GT(window->Component().SessionsOnDisc(), 0) << "the disc is as it was";
    window.reset();
  }
}

TEST_F(FlowsTest, AnEraseRunsToItsEndAndOpensTheTray) {
  const struct {
    const char* name;
    const char* button;
    std::deque<Answer> answers;
  } cases[] = {
      {"quick", "SpBtnQuickErase", {Answer::Yes}},
      {"full", "SpBtnFullErase", {Answer::Yes, Answer::Yes}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    morvik::test::VirtualDrives own;
    OpenWith(own, vrecorder::RecordedDisc(TMediumKind::CdRw, 0, 400, true));
    MessageWatch watch(*window);
    dialogs.answers = c.answers;
    Click(c.button);
    ASSERT_TRUE(window->Busy());
    EXPECT_EQ(Lines(), std::vector<std::string>{app::kErasingStart});
    EXPECT_EQ(window->MessageColour(), ListColour::Teal);
    // An erase cannot be aborted from the window.
    Click("SpBtnAbortBurn");
    Find<QAction>("MenuAbort")->trigger();
    EXPECT_TRUE(window->Busy());
    EXPECT_EQ(window->MessageColour(), ListColour::Teal);

    ASSERT_TRUE(WaitFor([&] { return !window->Busy() && Lines() == std::vector<std::string>{app::kTrayEjected}; }));
    EXPECT_EQ(window->MessageColour(), ListColour::Maroon);
    EXPECT_FALSE(Enabled("PanelBurnBtns")) << "until the tray is closed";
    EXPECT_TRUE(watch.Showed([](const MessageWatch::Picture& p) {
      const auto& l = p.lines;
      return l.size() >= 3 && l.front() == app::kErasingStart && StartsWith(l[l.size() - 2], app::kErasingDone) &&
             l[l.size() - 2].back() == '.' && l.back() == "Burner is ready." && p.colour == ListColour::Maroon;
    })) << "the result, before the tray opened";

    Click("SpBtnCloseDrive");
    EXPECT_EQ(window->Component().SessionsOnDisc(), 0) << "the disc is blank";
    EXPECT_TRUE(Enabled("PanelBurnBtns"));
    window.reset();
  }
}

// --- Verify --------------------------------------------------------------------------------------

TEST_F(FlowsTest, VerifyReportsEveryFileAndTheResultStays) {
  OpenWith(drives, vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0));
  EXPECT_FALSE(Find<QToolButton>("SpBtnVerify")->isEnabled()) << "nothing written in this run yet";
  const std::string bBytes(3000, 'b');
  tree.File("photos/a.jpg", morvik::test::PatternText(150000));
  tree.File("photos/b.txt", bBytes);
  window->DropFromFolderTree(tree.Path("photos"));
  Click("SpBtnBurn");
  ASSERT_TRUE(WaitFor([&] { return Idle() && Lines() == std::vector<std::string>{app::kTrayEjected}; }));
  Click("SpBtnCloseDrive");

  const struct {
    const char* name;
    bool corrupt;
    std::string bLine;
    const char* result;
  } cases[] = {
      {"as written", false, std::string(app::kVerifyingDoneFor) + "b.txt", app::kVerifyingDoneAllOkay},
      {"one sector of b.txt spoilt", true, std::string(app::kVerifyingFailedFor) + "b.txt", app::kVerifyingDoneFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.corrupt) {
      const std::string disc = ReadFile(drives.Folder() + "/E/sectors");
      const size_t at = disc.find(bBytes);
      ASSERT_NE(at, std::string::npos);
      ASSERT_EQ(at % 2048, 0u);
      drives.WriteSectors('E', static_cast<uint32_t>(at / 2048), std::string(2048, 'X'));
    }
    Click("SpBtnVerify");
    ASSERT_TRUE(WaitFor([&] { return LinesInclude(c.result); }));
    WaitFor([] { return false; }, 1);  // the refreshes after the last report
    EXPECT_TRUE(LinesInclude(c.bLine));
    EXPECT_TRUE(LinesInclude(std::string(app::kVerifyingDoneFor) + "a.jpg"));
    EXPECT_TRUE(LinesInclude(c.result));
    EXPECT_FALSE(Enabled("PanelAbort"));
  }
}

// --- Properties ----------------------------------------------------------------------------------

TEST_F(FlowsTest, ThePropertiesDialogAppliesAndSavesOnOkOnly) {
  const auto choose = [](const char* cache, const char* label, const char* button) {
    return [=](QDialog& dialog) {
      if (cache != nullptr) dialog.findChild<QComboBox*>("CBoxCache")->setCurrentText(cache);
      if (label != nullptr) dialog.findChild<QLineEdit*>("EditVolumeID")->setText(label);
      dialog.findChild<QPushButton*>(button)->click();
    };
  };
  const struct {
    const char* name;
    std::function<void(QDialog&)> act;
    bool savedAtOnce;
    bool delayed;  // applied and saved once the dialog has gone
    uint32_t cache;
    std::u16string label;
    std::optional<std::string> file;  // nullopt: none written
  } cases[] = {
      {"OK without a change", choose(nullptr, nullptr, "Button1"), true, false, 128, u"MorvikDisc",
       "0\r\n128\r\nMorvikDisc\r\n3\r\n0\r\n0\r\n"},
      {"512 and OK", choose("512", nullptr, "Button1"), false, true, 512, u"MorvikDisc",
       "0\r\n512\r\nMorvikDisc\r\n3\r\n0\r\n0\r\n"},
      {"a label with trailing blanks and OK", choose(nullptr, "My Disc  ", "Button1"), false, true, 128, u"My Disc  ",
       "0\r\n128\r\nMy Disc  \r\n3\r\n0\r\n0\r\n"},
      {"changes and Cancel", choose("512", "Other", "Button2"), false, false, 128, u"MorvikDisc", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    morvik::test::VirtualDrives own;
    OpenWith(own, vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0));
    fs::remove(app::SettingsFile());
    ASSERT_TRUE(ClickIntoModal("SpBtnProp", window->PropertiesDialog(), c.act));
    EXPECT_EQ(fs::exists(app::SettingsFile()), c.savedAtOnce);
    EXPECT_EQ(Find<QTimer>("TimerProp")->isActive(), c.delayed);
    EXPECT_EQ(window->Component().CacheSize(), 128u) << "nothing applied while the dialog closes";

    WaitFor([] { return false; }, 1);  // the delayed apply is over by then
    EXPECT_EQ(window->Component().CacheSize(), c.cache);
    EXPECT_TRUE(window->Component().VolumeIDW() == c.label);
    EXPECT_FALSE(Find<QTimer>("TimerProp")->isActive());
    if (c.file) {
      EXPECT_EQ(ReadFile(app::SettingsFile()), *c.file);
    } else {
      EXPECT_FALSE(fs::exists(app::SettingsFile()));
    }
    window.reset();
  }
}

// --- Information report --------------------------------------------------------------------------

TEST_F(FlowsTest, TheInformationReportAsksTheDrive) {
  const struct {
    const char* name;
    std::optional<vrecorder::TDisc> disc;
    const char* ready;
    const char* kind;
  } cases[] = {
      {"a blank DVD+R", vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0), "Is TestUnitReady? True",
       "DISC IN DRIVE IS mtDVDPLUSR"},
      {"no disc", std::nullopt, "Is TestUnitReady? False", "DISC IN DRIVE IS mtUNKNOWN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    morvik::test::VirtualDrives own;
    OpenWith(own, c.disc);
    Click("SpBtnInfo");
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 42u);
    EXPECT_EQ(lines[0], c.ready);
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], c.kind);
    EXPECT_EQ(lines[11], "");
    for (size_t i = 14; i < lines.size(); ++i) EXPECT_TRUE(StartsWith(lines[i], "DEVICE CAPABLE OF ")) << lines[i];
    EXPECT_TRUE(StartsWith(lines[14], "DEVICE CAPABLE OF DC_TEST_WRITE? "));
    EXPECT_EQ(lines[35], "DEVICE CAPABLE OF WRITE_DVDPLUSR? True");
    EXPECT_TRUE(StartsWith(lines[41], "DEVICE CAPABLE OF WRITE_BDRE? "));
    EXPECT_EQ(window->MessageColour(), ListColour::Maroon);
    window.reset();
  }
}

// --- Quit and abort ------------------------------------------------------------------------------

TEST_F(FlowsTest, QuitWhileIdleClosesAtOnceAndCleansUp) {
  OpenWith(drives, vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0));
  fs::remove(app::SettingsFile());
  std::ofstream(app::TemporaryImagePath()) << "left over";
  ASSERT_TRUE(fs::exists(app::TemporaryImagePath()));

  Click("SpBtnClose");
  EXPECT_EQ(dialogs.asked, std::vector<std::string>{});
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(ReadFile(app::SettingsFile()), ValidSettings());
  EXPECT_FALSE(fs::exists(app::TemporaryImagePath()));
}

TEST_F(FlowsTest, WhileAnEraseRunsThePropertiesWaitAndQuitWaitsForItsEnd) {
  // A quick erase of two seconds.
  OpenWith(drives, vrecorder::RecordedDisc(TMediumKind::CdRw, 0, 400, true),
           [](vrecorder::TDriveConfig& drive) { drive.OperationMs = 20000; });
  MessageWatch watch(*window);
  dialogs.answers = {Answer::Yes};
  Click("SpBtnQuickErase");
  ASSERT_TRUE(window->Busy());

  ASSERT_FALSE(ClickIntoModal("SpBtnProp", window->PropertiesDialog(), [](QDialog& d) { d.reject(); }, 1));
  EXPECT_EQ(dialogs.shown, std::vector<std::string>{app::kBusy});

  dialogs.answers = {Answer::No};
  Click("SpBtnClose");
  EXPECT_EQ(dialogs.asked.back(), app::kAbortQuestion);
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->Busy());

  // Yes: the warning stays up until the erase has ended by itself, then the window closes.
  fs::remove(app::SettingsFile());
  dialogs.answers = {Answer::Yes};
  bool warnedWhileBusy = false;
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, [&] {
    if (window->WarningDialog()->isVisible() && window->Busy()) warnedWhileBusy = true;
  });
  look.start(20);
  Click("SpBtnClose");
  EXPECT_TRUE(warnedWhileBusy);
  EXPECT_FALSE(window->Busy());
  EXPECT_FALSE(window->WarningDialog()->isVisible());
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(fs::exists(app::SettingsFile())) << "written after the erase";
  EXPECT_TRUE(watch.Showed([](const MessageWatch::Picture& p) {
    return std::any_of(p.lines.begin(), p.lines.end(),
                       [](const std::string& l) { return StartsWith(l, app::kErasingDone); });
  })) << "closing did not abort the erase";
}

TEST_F(FlowsTest, AbortingAnImageBuildLeavesNoImage) {
  const struct {
    const char* name;
    const char* button;
  } cases[] = {
      {"building an image file", "SpBtnBuildISO"},
      {"the sizing pass of a burn", "SpBtnBurn"},
  };
  bool redWhileShown = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    morvik::test::VirtualDrives own;
    OpenWith(own, vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0));
    tree.SparseFile("large/zeros.bin", 2048 * kMiB);
    window->DropFromFolderTree(tree.Path("large"));
    const std::string target = tree.Path("out.iso");
    dialogs.saveFile = target;
    MessageWatch watch(*window);

    Click(c.button);
    ASSERT_TRUE(window->Busy());
    ASSERT_TRUE(Enabled("PanelAbort"));
    Click("SpBtnAbortBurn");
    EXPECT_EQ(window->MessageColour(), ListColour::Red);

    ASSERT_TRUE(WaitFor([&] { return Idle(); }));
    // The end of the build and the component's error; the colour is weighed last, below.
    bool shown = false;
    for (const MessageWatch::Picture& p : watch.Pictures()) {
      for (size_t i = 0; i + 1 < p.lines.size(); ++i) {
        if (StartsWith(p.lines[i], app::kWritingDoneWithError) && !p.lines[i + 1].empty()) {
          shown = true;
          redWhileShown = redWhileShown && p.colour == ListColour::Red;
        }
      }
    }
    EXPECT_TRUE(shown);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(app::TemporaryImagePath()));
    EXPECT_FALSE(watch.Showed([](const MessageWatch::Picture& p) {
      return std::find(p.lines.begin(), p.lines.end(), app::kWritingDiscStart) != p.lines.end();
    })) << "no second pass";
    // The abort clears the flags of both flows, so each ends as a disc write ends.
    EXPECT_EQ(Lines(), std::vector<std::string>{app::kTrayEjected});
    EXPECT_FALSE(Enabled("PanelAbort"));
    window.reset();
  }
  EXPECT_TRUE(redWhileShown) << "the error lines of an aborted build are shown in red";
}

}  // namespace
}  // namespace morvik::ui
