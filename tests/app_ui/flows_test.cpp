// The window's flows from the user's side, headless over the virtual recorder: the burn list
// and its size lines, the refusals before a write, burning an image file, erasing, verifying,
// the properties dialog, the information report, quitting and aborting. What is checked is what
// the user would see: message boxes, questions, the message list's lines and colour, and what
// ends up on the disc or in the file system.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QComboBox>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/logic/Documents.h"
#include "app/logic/Messages.h"
#include "app/logic/Settings.h"
#include "app/ui/Forms.h"
#include "app/ui/MainWindow.h"
#include "tests/app_ui/WindowFixture.h"
#include "tests/support/Layouts.h"
#include "tests/support/VirtualDrives.h"
#include "tools/vrecorder/vrDisc.h"
#include "tools/vrecorder/vrDrives.h"

namespace morvik::ui {
namespace {

namespace fs = std::filesystem;

using app::Answer;
using app::ListColour;
using test::Decimal;
using test::MessageWatch;
using test::ReadFile;
using test::StartsWith;
using test::Texts;
using test::WaitFor;
using vrecorder::TMediumKind;

// Bytes in one MiB. The blank discs below are sized in 2048-byte sectors, so 5120 sectors make the
// 10 MiB in the "10.00MB" free-space lines and 1024 sectors make 2 MiB.
constexpr int64_t kMiB = 1024 * 1024;
// The drive entry text for drive E, with two blanks before the letter. The expected refusal
// messages are built from it and compared whole with what the window shows, so the text must match
// the window's entry exactly.
constexpr char kDrive[] = "Optical drive  (E)";

// Adds two helpers to the shared window fixture: one drives a modal dialog from inside its own
// loop, the other asks a MessageWatch whether a line ever showed.
class FlowsTest : public test::WindowTest {
 protected:
  // Clicks a button that opens a modal dialog and runs `act` on the dialog from inside its loop;
  // false when no dialog showed within `seconds`.
  bool ClickIntoModal(const char* button, QDialog* dialog, const std::function<void(QDialog&)>& act,
                      int seconds = 5) {
    // Set on the first visible tick, so `act` runs once even though the poll keeps firing while
    // the dialog closes.
    bool acted = false;
    // Both timers live on this frame. Click blocks inside the dialog's modal loop, and that nested
    // loop still delivers their timeouts, which is how `act` reaches a dialog that is blocking the
    // caller.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      // Waits until the dialog is visible, because it only appears once Click has entered the
      // modal loop.
      if (!acted && dialog->isVisible()) {
        acted = true;
        act(*dialog);
      }
    });
    // Every 20 ms. A dialog that never shows leaves `acted` false, which is what the callers
    // assert on.
    poll.start(20);
    // A guard for when `act` does not close the dialog, or it shows too late: after `seconds` the
    // dialog is rejected so Click can return instead of blocking the test.
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, [&] {
      if (dialog->isVisible()) dialog->reject();
    });
    giveUp.start(seconds * 1000);
    // Returns only when the button's handler returns. That is after the modal loop ends, or at
    // once when no dialog opened.
    Click(button);
    // The timers stop as they leave scope, so nothing fires into a later dialog.
    return acted;
  }

  // Whether the list showed, at some moment, a line beginning with `start`.
  static bool ShowedLine(const MessageWatch& watch, const std::string& start) {
    // A picture matches when any one of its lines begins with `start`.
    const auto starts = [&start](const std::string& line) { return StartsWith(line, start); };
    // Checks every picture the watch recorded. A line that a later refresh replaced, such as a
    // result before the tray's line, still counts.
    return watch.Showed(
        [&starts](const MessageWatch::Picture& p) { return std::any_of(p.lines.begin(), p.lines.end(), starts); });
  }
};

// --- Burn list ---------------------------------------------------------------------------------

TEST_F(FlowsTest, TheDialogsFilterDecidesWhatIsAdded) {
  // Three files with different extensions. tune.FLAC is expected through the audio filter, so that
  // filter accepts an upper-case extension.
  tree.File("in/song.mp3", "x");
  tree.File("in/notes.txt", "x");
  tree.File("in/tune.FLAC", "x");
  // Seven lines: the first three are the paths, the rest is the playlist's own.
  tree.File("in/mix.slist", "/m/a.mp3\r\n/m/b.txt\r\n/m/c.wav\r\n/m/d.ogg\r\ne\r\nf\r\ng\r\n");
  // Each case chooses files in one dialog with one filter index and gives the entries expected in
  // the burn list.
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
  // Each case opens its own window over its own virtual drives, so no entries carry over from the
  // case before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    morvik::test::VirtualDrives own;
    // A blank DVD+R, so nothing about the disc keeps the add from going through.
    OpenWith(own, vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0));
    std::vector<std::string> chosen;
    for (const std::string& name : c.chosen) chosen.push_back(tree.Path("in/" + name));
    // Filter 3 takes every file, filter 1 only audio files, and filter 2 only playlists. In the
    // third case song.mp3 is chosen but not added.
    AddByDialog(chosen, c.filter);

    // The playlist case shows the reading: of the first three lines, b.txt is not audio and is
    // skipped, and d.ogg on line four is never taken.
    std::vector<std::string> paths;
    std::vector<std::string> names;
    for (const std::string& added : c.added) {
      // Expected entries that start with '/' are playlist paths kept as they are. The others are
      // names in "in" made into tree paths.
      paths.push_back(added.front() == '/' ? added : tree.Path("in/" + added));
      // The burn list shows bare file names, while ShortCuts holds the full paths in the same
      // order.
      names.push_back(fs::path(added).filename().string());
    }
    EXPECT_EQ(Texts(BurnList()), names);
    EXPECT_EQ(Texts(ShortCuts()), paths);
    // After an add, the current row of both lists is the first entry.
    EXPECT_EQ(BurnList().currentRow(), 0);
    EXPECT_EQ(ShortCuts().currentRow(), 0);
    // Files the filter turns away are dropped with no message box.
    EXPECT_EQ(dialogs.shown, std::vector<std::string>{}) << "skipped without a word";
    // Reset inside the iteration, before `own` leaves scope, so the window goes before its drives
    // do.
    window.reset();
  }
}

// The window's path limit is 128 characters. One path exactly at it and one a character over show
// where the refusal starts.
TEST_F(FlowsTest, APathOf129CharactersIsRefusedAndTheOthersAdded) {
  // The folder with its trailing slash. The file names are padded with 'n' up to the lengths under
  // test.
  const std::string folder = tree.Dir("in") + "/";
  // The folder must stay well under 128, or the padding count below would be negative.
  ASSERT_LT(folder.size(), 100u);
  // Worked example: a 40-character folder gets 128 - 40 - 4 = 84 'n's plus ".wav", 128 characters
  // in all.
  const std::string longest = folder + std::string(128 - folder.size() - 4, 'n') + ".wav";
  // The same with one more 'n': 129 characters.
  const std::string tooLong = folder + std::string(129 - folder.size() - 4, 'n') + ".wav";
  ASSERT_EQ(longest.size(), 128u);
  // tree.File takes a path relative to the tree's root.
  tree.File(fs::path(longest).lexically_relative(tree.Root()).string(), "x");
  tree.File(fs::path(tooLong).lexically_relative(tree.Root()).string(), "x");
  OpenWith(drives, vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0));

  // The too-long path comes first, so the test shows that its refusal does not stop the valid path
  // after it.
  AddByDialog({tooLong, longest}, 3);
  // Only the 128-character path is added. The message names the refused path and its length.
  EXPECT_EQ(Texts(ShortCuts()), std::vector<std::string>{longest});
  EXPECT_EQ(dialogs.shown, std::vector<std::string>{"File name " + tooLong +
                                                    " to long (129 characters)! (128 characters maximum.)"});
}

// Removal acts on the selected rows, or on the focused row when nothing is selected, and ShortCuts
// must lose the same rows as the burn list.
TEST_F(FlowsTest, RemovingEntriesKeepsBothListsInStep) {
  const std::vector<std::string> all = {"a", "b", "c", "d", "e"};
  for (const std::string& name : all) tree.File("in/" + name, "some bytes");
  // selected: rows marked before the click; current: the focused row; left: names remaining;
  // focus: the current row expected afterwards, -1 once the lists are empty.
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
  // In the first case rows 1 and 3 (b, d) go, and focus stays at row 1, now c.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    morvik::test::VirtualDrives own;
    OpenWith(own, vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0));
    std::vector<std::string> chosen;
    for (const std::string& name : all) chosen.push_back(tree.Path("in/" + name));
    // All five files are added with filter 3, in the order a to e.
    AddByDialog(chosen, 3);
    ASSERT_EQ(BurnList().count(), 5);

    // Cleared first, so only the case's rows are selected.
    BurnList().clearSelection();
    for (const int row : c.selected) BurnList().item(row)->setSelected(true);
    // NoUpdate moves the current row without touching the selection. That is how the "none
    // selected" case gets a focus with nothing selected.
    BurnList().selectionModel()->setCurrentIndex(BurnList().model()->index(c.current, 0),
                                                 QItemSelectionModel::NoUpdate);
    Click("SpBtnBurnCloseFile");
    // Removal brings a new weighing; the lines are read only after it has finished.
    WaitForListSize();

    std::vector<std::string> paths;
    for (const std::string& name : c.left) paths.push_back(tree.Path("in/" + name));
    EXPECT_EQ(Texts(BurnList()), c.left);
    EXPECT_EQ(Texts(ShortCuts()), paths);
    EXPECT_EQ(BurnList().currentRow(), c.focus);
    EXPECT_EQ(ShortCuts().currentRow(), c.focus);
    // An emptied list leaves no lines at all. Otherwise the count line comes last and counts the
    // entries left.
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
  // Clearing also puts the list colour back to the idle Maroon.
  EXPECT_EQ(window->MessageColour(), ListColour::Maroon);
  window.reset();
}

// The size lines add up every entry: folder trees in full, and a file listed twice is counted
// twice.
TEST_F(FlowsTest, TheSizeLinesWeighTheWholeList) {
  // An empty folder, which on its own yields no size lines.
  tree.Dir("empty");
  tree.File("one.bin", "1");
  // Sparse files: each weighs 1 MiB by its size while taking almost no room in the tree.
  tree.SparseFile("docs/a.bin", kMiB);
  tree.SparseFile("docs/sub/b.bin", kMiB);
  tree.SparseFile("x.bin", kMiB);
  // folders are dropped as from the folder tree, files are added through the dialog, and lines is
  // the full message list expected after weighing.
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
    // 5120 sectors of 2048 bytes make the 10 MiB free-space line of each case.
    OpenWith(own, vrecorder::BlankDisc(TMediumKind::DvdPlusR, 5120));  // 10 MiB
    for (const std::string& folder : c.folders) window->DropFromFolderTree(tree.Path(folder));
    std::vector<std::string> files;
    for (const std::string& file : c.files) files.push_back(tree.Path(file));
    // The dialog is only used when the case lists files, so the folder-only case never opens it.
    if (!files.empty()) AddByDialog(files, 3);
    // The lines are read only once the weighing has produced them.
    WaitForListSize();
    EXPECT_EQ(Lines(), c.lines);
    // Size lines are informational, so the list stays Maroon.
    EXPECT_EQ(window->MessageColour(), ListColour::Maroon);
    window.reset();
  }
}

// Drags from another program carry the files as addresses; each is sent to the burn list as a
// drag over it ends: entering, moving, dropping.
struct DragOutcome {
  // Whether the target accepted the drag-enter event.
  bool entered = false;
  // Whether it accepted the drag-move event.
  bool moved = false;
  // Whether it accepted the drop.
  bool dropped = false;
};

// Sends enter, move and drop at one point with a copy action, in the order a real drag produces
// them. sendEvent delivers each event before it returns, so its acceptance can be read at once.
DragOutcome DragOnto(QWidget& target, const QMimeData& data) {
  const QPoint at(10, 10);
  DragOutcome outcome;
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&target, &enter);
  outcome.entered = enter.isAccepted();
  QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&target, &move);
  outcome.moved = move.isAccepted();
  // Unlike the other two events, QDropEvent takes its position as a QPointF.
  QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&target, &drop);
  outcome.dropped = drop.isAccepted();
  return outcome;
}

// Drops from outside add local files and folders with the same limits as the dialog, and refuse
// anything else whole.
TEST_F(FlowsTest, FilesDraggedFromAnotherProgramJoinTheList) {
  tree.File("photos/a.jpg", "12345");
  tree.File("docs/b.txt", "x");
  tree.File("docs/c.txt", "y");
  const std::string folder = tree.Dir("in") + "/";
  // Built as in the earlier test: a 129-character path, one over the limit.
  const std::string tooLong = folder + std::string(129 - folder.size() - 4, 'n') + ".wav";
  tree.File(fs::path(tooLong).lexically_relative(tree.Root()).string(), "z");
  // Turns a tree-relative path into a file: address, the form another program's drag carries.
  const auto local = [this](const std::string& relative) {
    return QUrl::fromLocalFile(QString::fromStdString(tree.Path(relative)));
  };
  // taken: whether all three events are accepted; names/paths: the burn list and ShortCuts
  // afterwards; shown: message boxes raised.
  const struct {
    const char* name;
    std::vector<QUrl> urls;
    const char* text;  // a drag of text only, when no addresses
    bool taken;
    std::vector<std::string> names;
    std::vector<std::string> paths;  // in the tree
    std::vector<std::string> shown;
  } cases[] = {
      {"a folder", {local("photos")}, nullptr, true, {"photos ( Folder )"}, {"photos"}, {}},
      {"two files", {local("docs/b.txt"), local("docs/c.txt")}, nullptr, true, {"b.txt", "c.txt"},
       {"docs/b.txt", "docs/c.txt"}, {}},
      {"a folder and a file", {local("docs"), local("photos/a.jpg")}, nullptr, true, {"docs ( Folder )", "a.jpg"},
       {"docs", "photos/a.jpg"}, {}},
      {"a path of 129 characters among them",
       {QUrl::fromLocalFile(QString::fromStdString(tooLong)), local("docs/b.txt")}, nullptr, true, {"b.txt"},
       {"docs/b.txt"},
       {"File name " + tooLong + " to long (129 characters)! (128 characters maximum.)"}},
      {"text", {}, "/etc/hostname", false, {}, {}, {}},
      {"a web address", {QUrl("https://example.org/a.iso")}, nullptr, false, {}, {}, {}},
      {"a file and a web address", {local("docs/b.txt"), QUrl("https://example.org/a.iso")}, nullptr, false, {}, {},
       {}},
  };
  // In the last case the local b.txt is not added either: one web address among the drag's
  // addresses refuses it all.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    morvik::test::VirtualDrives own;
    OpenWith(own, vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0));
    dialogs.shown.clear();
    QMimeData data;
    // Addresses are set only when the case has some, so the text case carries text alone.
    if (!c.urls.empty()) data.setUrls(QList<QUrl>(c.urls.begin(), c.urls.end()));
    if (c.text != nullptr) data.setText(c.text);

    // Sent to the viewport, since an item view receives its drag events there.
    const DragOutcome outcome = DragOnto(*BurnList().viewport(), data);
    WaitForListSize();
    // The three events are accepted or refused together. No case accepts the enter and then
    // refuses the drop.
    EXPECT_EQ(outcome.entered, c.taken);
    EXPECT_EQ(outcome.moved, c.taken);
    EXPECT_EQ(outcome.dropped, c.taken);
    std::vector<std::string> paths;
    for (const std::string& path : c.paths) paths.push_back(tree.Path(path));
    EXPECT_EQ(Texts(BurnList()), c.names);
    EXPECT_EQ(Texts(ShortCuts()), paths);
    EXPECT_EQ(dialogs.shown, c.shown);
    // A refused drag leaves the lines as the window opened them, with the one ready line.
    if (c.names.empty()) {
      EXPECT_EQ(Lines(), std::vector<std::string>{"Burner is ready."}) << "the list is as it was";
    } else {
      // As with the dialog, the first entry becomes current and the count line comes last.
      EXPECT_EQ(BurnList().currentRow(), 0);
      EXPECT_EQ(Lines().back(), "Sum of added items: " + std::to_string(c.names.size()));
    }
    window.reset();
  }

  // While an operation runs the list stays as it is.
  morvik::test::VirtualDrives own;
  // A ten-second quick erase, so the drag below arrives while the window is busy.
  OpenWith(own, vrecorder::RecordedDisc(TMediumKind::CdRw, 0, 400, true),
           [](vrecorder::TDriveConfig& drive) { drive.OperationMs = 10000; });
  dialogs.answers = {Answer::Yes};
  Click("SpBtnQuickErase");
  ASSERT_TRUE(window->Busy());
  QMimeData data;
  data.setUrls({local("photos")});
  // The drop's outcome is not checked here; only the unchanged lists count.
  DragOnto(*BurnList().viewport(), data);
  EXPECT_EQ(BurnList().count(), 0);
  EXPECT_EQ(ShortCuts().count(), 0);
  // Waits for the erase to end, so the window is not torn down while its worker still has the
  // drive.
  ASSERT_TRUE(WaitFor([&] { return !window->Busy(); }));
}

// The folder walk must not count what is behind links into /proc or /sys, while a tmpfs behind a
// link holds real files and does count.
TEST_F(FlowsTest, TheSizeCountDoesNotEnterPseudoFileSystems) {
  // True when `path` is on a file system of the named type, compared by the statfs magic: proc's
  // for "proc", sysfs's for anything else.
  const auto on = [](const char* path, const char* type) {
    struct statfs info {};
    return ::statfs(path, &info) == 0 && static_cast<unsigned long>(info.f_type) ==
                                             (std::string(type) == "proc" ? PROC_SUPER_MAGIC : SYSFS_MAGIC);
  };
  // Without both mounts the test has nothing to walk into.
  if (!on("/proc", "proc") || !on("/sys", "sysfs")) GTEST_SKIP() << "no /proc or /sys to walk into";
  // One MiB of data beside links into /proc and /sys, and one MiB on a tmpfs, which holds
  // real files and counts.
  tree.SparseFile("mixed/data.bin", kMiB);
  tree.Link("mixed/proc", "/proc");
  tree.Link("mixed/sys", "/sys");
  // A temporary folder on /dev/shm, removed by its destructor only if mkdtemp made it.
  struct MemoryFolder {
    std::string path = "/dev/shm/morvik-test-XXXXXX";
    bool made = false;
    ~MemoryFolder() {
      std::error_code ec;
      if (made) fs::remove_all(path, ec);
    }
  } memory;
  // Holds the statfs of /dev/shm.
  struct statfs shm {};
  // Short-circuit order matters: `made` is set, and the folder made, only when /dev/shm is a
  // tmpfs.
  const bool tmpfs = ::statfs("/dev/shm", &shm) == 0 && shm.f_type == TMPFS_MAGIC &&
                     (memory.made = ::mkdtemp(memory.path.data()) != nullptr);
  if (tmpfs) {
    // The file is created empty and then truncated to 1 MiB, so it weighs 1 MiB without any data
    // being written.
    const std::string file = memory.path + "/in-memory.bin";
    std::ofstream{file};
    ASSERT_EQ(::truncate(file.c_str(), kMiB), 0);
    tree.Link("mixed/memory", memory.path);
  }
  // 1 MiB of data, plus 1 MiB from the tmpfs file when the link to it exists.
  const std::string required = tmpfs ? "2.00" : "1.00";
  const struct {
    const char* name;
    std::string folder;
    std::vector<std::string> lines;
  } cases[] = {
      // Walked, neither ends in any useful time (links lead round and round): the test's time
      // limit reports it.
      {"/sys itself", "/sys", {}},
      {"/proc itself", "/proc", {}},
      {"a folder with links into them beside its data", tree.Path("mixed"),
       {Decimal("Writable free disc space: 10.00MB"),
        Decimal("Required writable free disc space about: " + required + "MB"), "Sum of added items: 1"}},
  };
  // The /sys and /proc cases expect no size lines at all.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    morvik::test::VirtualDrives own;
    OpenWith(own, vrecorder::BlankDisc(TMediumKind::DvdPlusR, 5120));  // 10 MiB
    // The walk must finish in under 20 seconds, so a walk that follows the links round fails here
    // too, not just at the test's overall limit.
    const auto start = std::chrono::steady_clock::now();
    window->DropFromFolderTree(c.folder);
    WaitForListSize();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    // In the mixed case the folder counts as one entry, whatever it holds.
    ASSERT_EQ(Lines(), c.lines);
    window.reset();
  }
}

// --- Refusals before a write -------------------------------------------------------------------

TEST_F(FlowsTest, ABurnListLargerThanTheDiscEndsAfterTheSizingPass) {
  // A 2 MiB disc for a 3 MiB list.
  OpenWith(drives, vrecorder::BlankDisc(TMediumKind::DvdPlusR, 1024));  // 2 MiB
  tree.SparseFile("big/data.bin", 3 * kMiB);
  window->DropFromFolderTree(tree.Path("big"));

  Click("SpBtnBurn");
  // Busy at once: the list is too large for the disc, but that only shows after the sizing pass
  // has run.
  ASSERT_TRUE(window->Busy());
  // Up to 60 seconds for the refusal and the return to idle.
  ASSERT_TRUE(WaitFor([&] { return !dialogs.shown.empty() && Idle(); }, 60));
  EXPECT_EQ(dialogs.shown, std::vector<std::string>{app::kNotEnoughSpace});
  // The sizing pass leaves no image behind.
  EXPECT_FALSE(fs::exists(app::TemporaryImagePath()));
  EXPECT_FALSE(LinesInclude(app::kWritingDiscStart));
  // SessionsOnDisc of 0: the disc is still blank.
  EXPECT_EQ(window->Component().SessionsOnDisc(), 0) << "nothing was written";
}

// Each write button checks the disc before anything else. An empty drive and a disc that cannot
// take this write give their own messages, and the tray is left open.
TEST_F(FlowsTest, TheWriteButtonsReportADiscTheyCannotWrite) {
  // Opens the drive's tray before the window starts, so the drive reports no disc.
  const auto trayOpen = [](vrecorder::TDriveConfig& d) { d.TrayOpen = true; };
  // Both messages name the drive through its list entry.
  const std::string empty = app::NoDiscEmptyDriveMessage(kDrive);
  const std::string written = app::NoDiscWrittenDiscMessage(kDrive);
  const struct {
    const char* name;
    std::function<void(vrecorder::TDriveConfig&)> configure;
    std::optional<vrecorder::TDisc> disc;
    const char* button;
    std::string message;
  } cases[] = {
      {"an open tray, burning files", trayOpen, vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0), "SpBtnBurn", empty},
      {"an open tray, burning an image", trayOpen, vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0), "SpBtnBurnISO",
       empty},
      {"an open tray, a test write", trayOpen, vrecorder::BlankDisc(TMediumKind::DvdR, 0), "SpBtnTestWrt", empty},
      {"a written and closed DVD+R, burning files", {}, vrecorder::RecordedDisc(TMediumKind::DvdPlusR, 0, 400, true),
       "SpBtnBurn", written},
      {"a written and closed DVD+R, burning an image", {},
       vrecorder::RecordedDisc(TMediumKind::DvdPlusR, 0, 400, true), "SpBtnBurnISO", written},
      {"a written CD-R left open, a test write", {}, vrecorder::RecordedDisc(TMediumKind::CdR, 0, 400, false),
       "SpBtnTestWrt", written},
      {"a pressed DVD-ROM, burning files", {}, vrecorder::RecordedDisc(TMediumKind::DvdRom, 0, 400, true),
       "SpBtnBurn", written},
  };
  tree.File("docs/note.txt", "hello");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    morvik::test::VirtualDrives own;
    // c.disc may be empty, and c.configure may be empty for the cases with a closed tray.
    OpenWith(own, c.disc, c.configure);
    // A non-empty burn list, so it is the disc, not an empty list, that is refused.
    window->DropFromFolderTree(tree.Path("docs"));
    dialogs.shown.clear();
    // Set for every case, but only the image button opens a file dialog to use it.
    dialogs.openFile = tree.File("image.iso", std::string(4096, 'i'));
    Click(c.button);
    EXPECT_EQ(dialogs.shown, std::vector<std::string>{c.message});
    ASSERT_FALSE(Lines().empty());
    // The refusal ends with the tray's line, and the colour is Red.
    EXPECT_EQ(Lines().back(), app::kTrayEjected);
    EXPECT_EQ(window->MessageColour(), ListColour::Red);
    EXPECT_FALSE(window->Busy());
    EXPECT_FALSE(fs::exists(app::TemporaryImagePath()));
    // Reads the drive's state from the recorder's folder. The one drive has been told to open its
    // tray.
    const std::vector<vrecorder::TDriveConfig> drive = vrecorder::LoadDrives(own.Folder());
    ASSERT_EQ(drive.size(), 1u);
    EXPECT_TRUE(drive.front().TrayOpen) << "the tray is out for another disc";
    window.reset();
  }
}

// A program running from a file: while it runs, the file cannot be opened for writing.
class RunningProgram {
 public:
  // Copies /bin/sleep to `path` and runs it for 60 seconds. If the copy or the spawn fails, pid_
  // stays -1 and Holds reports false.
  explicit RunningProgram(const std::string& path) : path_(path) {
    std::error_code ec;
    fs::copy_file("/bin/sleep", path, fs::copy_options::overwrite_existing, ec);
    if (ec) return;
    fs::permissions(path, fs::perms(0755), ec);
    char seconds[] = "60";
    // argv wants non-const char*, hence path_.data() and a local array for the seconds.
    char* argv[] = {path_.data(), seconds, nullptr};
    if (::posix_spawn(&pid_, path_.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  // Kills and reaps only a child that was started, so no zombie outlives the test.
  ~RunningProgram() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // Copies are deleted: two copies would kill and wait for one pid twice.
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;
  // Whether the system now refuses to open the file for writing.
  bool Holds() const {
    // Retried for up to 5 seconds, since the child may not yet be running the copy when
    // posix_spawn returns.
    return pid_ > 0 && WaitFor(
                           [&] {
                             const int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
                             // An open that succeeded is closed at once, and the file is
                             // untouched.
                             if (fd >= 0) ::close(fd);
                             return fd < 0 && errno == ETXTBSY;
                           },
                           5);
  }

 private:
  std::string path_;
  pid_t pid_ = -1;
};

// Building an image into a file that cannot be replaced changes nothing. Only a file that can be
// replaced ends as a new image.
TEST_F(FlowsTest, AnImageFileThatCannotBeReplacedIsLeftAsItWas) {
  tree.File("docs/note.txt", morvik::test::PatternText(70000));
  // This file sits in "docs", so it is also one of the burn list's sources.
  const std::string ownSource = tree.File("docs/old.iso", "an image of before");
  const struct {
    const char* name;
    std::string target;
    // readOnly: mode 0444, under a scope without the permission override. runs: a running program
    // holds the file.
    bool readOnly;    // mode 0444, which root obeys too once it does without its override
    bool runs;        // a program runs from the file
    std::vector<std::string> shown;
    std::vector<std::string> lines;
    ListColour colour;
    bool replaced;
  } cases[] = {
      {"a file another program runs", tree.Path("out/running.iso"), false, true, {app::kFileInUse}, {},
       ListColour::Teal, false},
      {"a read-only file", tree.Path("out/kept.iso"), true, false, {app::kFileInUse}, {}, ListColour::Teal, false},
      // The component refuses to write over what it reads.
      {"a file of the burn list", ownSource, false, false, {},
       {app::kBuildingImageFailedError + std::string("Error creating file \\") + ownSource + "\\"},
       ListColour::Red, false},
      {"a file that can be replaced", tree.Path("out/plain.iso"), false, false, {}, {}, ListColour::Maroon, true},
  };
  // The cases this system cannot set up, collected and reported as one skip at the end.
  std::string skipped;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    morvik::test::VirtualDrives own;
    OpenWith(own, vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0));
    window->DropFromFolderTree(tree.Path("docs"));
    // Every target but ownSource is written fresh with the same content, to compare against
    // afterwards.
    if (c.target != ownSource) {
      tree.File(fs::path(c.target).lexically_relative(tree.Root()).string(), "an image of before");
    }
    std::optional<RunningProgram> program;
    if (c.runs) {
      program.emplace(c.target);
      // The case is skipped when the system lets a running program's file be opened for writing.
      if (!program->Holds()) {
        skipped += std::string(" ") + c.name + ": the system lets a running program's file be written;";
        window.reset();
        continue;
      }
    }
    // The override is dropped only for the read-only case, and only around the click.
    std::optional<test::WithoutPermissionOverride> asUser;
    if (c.readOnly) {
      fs::permissions(c.target, fs::perms(0444));
      asUser.emplace();
      // A successful read/write open means this user ignores the mode, so the case cannot be made
      // here.
      const int fd = ::open(c.target.c_str(), O_RDWR | O_CLOEXEC);
      if (fd >= 0) {
        ::close(fd);
        skipped += std::string(" ") + c.name + ": this user writes read-only files;";
        asUser.reset();
        window.reset();
        continue;
      }
    }
    // The content before the build, to compare once the build has been refused.
    const std::string before = ReadFile(c.target);
    dialogs.shown.clear();
    dialogs.asked.clear();
    // The one Yes answers the overwrite question.
    dialogs.answers = {Answer::Yes};
    dialogs.saveFile = c.target;
    Click("SpBtnBuildISO");
    // Restored right after the click, so the checks below run as before.
    asUser.reset();
    // Every case is asked the overwrite question for the target's name first; the refusals come
    // after a Yes.
    EXPECT_EQ(dialogs.asked, std::vector<std::string>{app::OverwriteQuestion(fs::path(c.target).filename().string())});
    EXPECT_EQ(dialogs.shown, c.shown);
    if (c.replaced) {
      ASSERT_TRUE(WaitFor([&] { return Idle() && LinesInclude("Burner is ready."); }));
      const std::string image = ReadFile(c.target);
      // More than 17 sectors, so that sector 16 can be read.
      ASSERT_GT(image.size(), 17u * 2048);
      // An ISO 9660 image has its volume descriptor at sector 16, with "CD001" starting at the
      // descriptor's second byte.
      EXPECT_EQ(image.substr(16 * 2048 + 1, 5), "CD001");
    } else {
      EXPECT_FALSE(window->Busy());
      EXPECT_EQ(Lines(), c.lines);
      EXPECT_EQ(ReadFile(c.target), before) << "the file is as it was";
      // After a refusal the image buttons are enabled again for another try.
      EXPECT_TRUE(Enabled("PanelISOBtns"));
    }
    EXPECT_EQ(window->MessageColour(), c.colour);
    window.reset();
  }
  // Skipped only after every case that could be made has run.
  if (!skipped.empty()) GTEST_SKIP() << "cases not made here:" << skipped;
}

// A build refused because its target is one of its own sources must leave nothing behind that
// spoils the next burn.
TEST_F(FlowsTest, ARefusedImageBuildLeavesTheNextBurnWhole) {
  OpenWith(drives, vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0));
  tree.File("docs/note.txt", morvik::test::PatternText(70000));
  const std::string ownSource = tree.File("docs/old.iso", "an image of before");
  window->DropFromFolderTree(tree.Path("docs"));
  dialogs.answers = {Answer::Yes};
  // The target is a file of the burn list, which the build refuses to write over.
  dialogs.saveFile = ownSource;
  Click("SpBtnBuildISO");
  // The refusal is one line and starts with the image-build failure text.
  ASSERT_EQ(Lines().size(), 1u);
  ASSERT_TRUE(StartsWith(Lines().front(), app::kBuildingImageFailedError));

  // A burn afterwards ends as a burn ends: the disc written, the tray out.
  MessageWatch watch(*window);
  Click("SpBtnBurn");
  ASSERT_TRUE(window->Busy());
  // ShowedLine searches the history, because the write's result may have been followed by the
  // tray's line.
  ASSERT_TRUE(WaitFor([&] { return Idle() && ShowedLine(watch, app::kWritingDone); }));
  EXPECT_TRUE(WaitFor([&] { return EndedWithTrayOpen(); }, 10));
  // The recorder's own state confirms the tray is out.
  EXPECT_TRUE(vrecorder::LoadDrives(drives.Folder()).front().TrayOpen);
}

// An image file is checked for size before the disc's free space, so a file too large for any disc
// is reported as such even on a 2 MiB disc.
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
    // A 2 MiB disc, so the last case passes the size check and then fails on free space.
    OpenWith(own, vrecorder::BlankDisc(TMediumKind::DvdPlusR, 1024));
    dialogs.shown.clear();
    // Sparse, so a file of nearly 4.7 GB takes no real room in the tree.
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
  // The build is done when the window is idle and shows the ready line.
  ASSERT_TRUE(WaitFor([&] { return Idle() && LinesInclude("Burner is ready."); }));
  const std::string image = ReadFile(tree.Path("backup.iso"));
  ASSERT_GT(image.size(), 17u * 2048);

  dialogs.openFile = tree.Path("backup.iso");
  // Burning an image runs without a question, and the first lines come right after the click.
  Click("SpBtnBurnISO");
  // The image's size against the disc's free space, then the start.
  const std::vector<std::string> started = Lines();
  // Free space, required space, then the start line, with the colour Teal while writing.
  ASSERT_EQ(started.size(), 3u);
  EXPECT_EQ(started[0], Decimal("Writable free disc space: 4482.63MB"));
  EXPECT_TRUE(StartsWith(started[1], "Requied writable free disc space: ")) << started[1];
  EXPECT_EQ(started[2], app::kWritingImageStart);
  EXPECT_EQ(window->MessageColour(), ListColour::Teal);
  ASSERT_TRUE(WaitFor([&] { return Idle() && EndedWithTrayOpen(); }));
  EXPECT_EQ(dialogs.shown, std::vector<std::string>{});
  // The recorder keeps the disc's contents in this file, sector after sector.
  const std::string disc = ReadFile(drives.Folder() + "/E/sectors");
  ASSERT_GE(disc.size(), image.size());
  // Compared byte for byte over the image's length; the disc file may be longer.
  EXPECT_TRUE(disc.compare(0, image.size(), image) == 0) << "the disc begins with the image";
}

// --- Test write ----------------------------------------------------------------------------------

TEST_F(FlowsTest, ATestWriteRunsBothPassesAndLeavesTheDiscBlank) {
  // byMenu: start from the hidden menu item or the hidden button. simulates: whether the medium
  // allows a test write.
  const struct {
    const char* name;
    TMediumKind kind;
    bool byMenu;  // the hidden menu item, else the hidden button
    bool simulates;
  } cases[] = {
      {"a blank CD-R", TMediumKind::CdR, false, true},
      {"a blank DVD-R, from the menu", TMediumKind::DvdR, true, true},
      // The drive simulates on CD-R and DVD-R, but these media have no simulation.
      {"a blank DVD+R", TMediumKind::DvdPlusR, false, false},
      {"a blank DVD+R DL, from the menu", TMediumKind::DvdPlusRDl, true, false},
      {"a blank BD-R", TMediumKind::BdR, false, false},
  };
  // Pattern 5 is unique to this test, so searching the disc's file for it shows whether anything
  // was recorded.
  tree.File("docs/note.txt", morvik::test::PatternText(70000, 5));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    morvik::test::VirtualDrives own;
    OpenWith(own, vrecorder::BlankDisc(c.kind, 0));
    window->DropFromFolderTree(tree.Path("docs"));
    dialogs.shown.clear();
    MessageWatch watch(*window);
    if (c.byMenu) {
      // The same test write, started from the menu.
      Trigger("MenuTestWrite");
    } else {
      Click("SpBtnTestWrt");
    }
    const auto showed = [&watch](const char* start) { return ShowedLine(watch, start); };
    if (c.simulates) {
      // A simulating medium runs a simulated pass and then the writing pass. The writing-start
      // line seen later shows the second pass ran.
      ASSERT_TRUE(window->Busy());
      ASSERT_TRUE(WaitFor([&] { return Idle() && EndedWithTrayOpen(); }));
      EXPECT_EQ(dialogs.shown, std::vector<std::string>{});
      EXPECT_TRUE(showed(app::kWritingDiscStart)) << "the second pass ran";
      EXPECT_TRUE(showed(app::kWritingDone));
      EXPECT_FALSE(showed(app::kWritingDoneWithError));
      // The test-write flag is cleared once the flow ends.
      EXPECT_FALSE(window->Component().TestWrite()) << "the next write is a real one";
      // Closes the tray the flow opened, before the disc is asked for its sessions below.
      Click("SpBtnCloseDrive");
    } else {
      // Other media are refused at once with a message, and no sizing pass runs.
      EXPECT_EQ(dialogs.shown, std::vector<std::string>{app::kNoTestWrite});
      EXPECT_FALSE(window->Busy());
      EXPECT_FALSE(showed(app::kGettingFreeSpace)) << "no sizing pass";
    }
    EXPECT_FALSE(fs::exists(app::TemporaryImagePath()));
    EXPECT_EQ(window->Component().SessionsOnDisc(), 0) << "the disc is blank";
    EXPECT_EQ(ReadFile(own.Folder() + "/E/sectors").find(morvik::test::PatternText(70000, 5)), std::string::npos)
        << "nothing was recorded";
    window.reset();
  }
}

// --- Erase ---------------------------------------------------------------------------------------

TEST_F(FlowsTest, EraseStartsOnlyAfterEveryYes) {
  // The three lines of a refused erase: the refusal, the selected drive, and that its disc cannot
  // be erased.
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
    // Answers are consumed in order, one per question. A No ends the flow before any later
    // question is asked.
    dialogs.answers = c.answers;
    Click(c.button);
    // The questions asked, in order: the full erase asks its own question before the common one.
    EXPECT_EQ(dialogs.asked, c.asked);
    EXPECT_EQ(Lines(), c.lines);
    EXPECT_EQ(window->MessageColour(), c.colour);
    EXPECT_FALSE(window->Busy());
    // After a No or a refusal the erase buttons stay usable.
    EXPECT_TRUE(Enabled("PanelEraseBtns"));
    // Still written: nothing was erased.
    EXPECT_GT(window->Component().SessionsOnDisc(), 0) << "the disc is as it was";
    window.reset();
  }
}

// Each erase runs to its end, shows its result, and opens the tray.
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
    // While the erase runs, the list holds only its start line, in Teal.
    EXPECT_EQ(Lines(), std::vector<std::string>{app::kErasingStart});
    EXPECT_EQ(window->MessageColour(), ListColour::Teal);
    // An erase cannot be aborted from the window.
    Click("SpBtnAbortBurn");
    Find<QAction>("MenuAbort")->trigger();
    EXPECT_TRUE(window->Busy());
    EXPECT_EQ(window->MessageColour(), ListColour::Teal);

    // Waits until the window is idle and the tray is open.
    ASSERT_TRUE(WaitFor([&] { return !window->Busy() && EndedWithTrayOpen(); }));
    EXPECT_EQ(window->MessageColour(), ListColour::Maroon);
    // Writing stays disabled while the tray is out.
    EXPECT_FALSE(Enabled("PanelBurnBtns")) << "until the tray is closed";
    // Some picture before the tray opened must show the start line first, the result ending in
    // '.', then the ready line, all in Maroon.
    EXPECT_TRUE(watch.Showed([](const MessageWatch::Picture& p) {
      const auto& l = p.lines;
      return l.size() >= 3 && l.front() == app::kErasingStart && StartsWith(l[l.size() - 2], app::kErasingDone) &&
             l[l.size() - 2].back() == '.' && l.back() == "Burner is ready." && p.colour == ListColour::Maroon;
    })) << "the result, before the tray opened";

    // Closing the tray lets the disc be read: no sessions, and writing allowed again.
    Click("SpBtnCloseDrive");
    EXPECT_EQ(window->Component().SessionsOnDisc(), 0) << "the disc is blank";
    EXPECT_TRUE(Enabled("PanelBurnBtns"));
    window.reset();
  }
}

// --- Verify --------------------------------------------------------------------------------------

TEST_F(FlowsTest, VerifyReportsEveryFileAndTheResultStays) {
  // Verify needs a write made in this run, so it starts disabled.
  OpenWith(drives, vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0));
  EXPECT_FALSE(Find<QToolButton>("SpBtnVerify")->isEnabled()) << "nothing written in this run yet";
  // A run of 'b' bytes, found again on the disc in the second case.
  const std::string bBytes(3000, 'b');
  tree.File("photos/a.jpg", morvik::test::PatternText(150000));
  tree.File("photos/b.txt", bBytes);
  window->DropFromFolderTree(tree.Path("photos"));
  Click("SpBtnBurn");
  // The burn opens the tray; it is closed before the verify.
  ASSERT_TRUE(WaitFor([&] { return Idle() && EndedWithTrayOpen(); }));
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
  // The cases run in order on one disc. The spoilt sector is written only after the first verify
  // passed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.corrupt) {
      const std::string disc = ReadFile(drives.Folder() + "/E/sectors");
      // Located through the recorder's sector file.
      const size_t at = disc.find(bBytes);
      ASSERT_NE(at, std::string::npos);
      // The file starts on a sector boundary, so at / 2048 is its first sector. For example, at =
      // 614400 is sector 300.
      ASSERT_EQ(at % 2048, 0u);
      // Only that one sector becomes 'X'.
      drives.WriteSectors('E', static_cast<uint32_t>(at / 2048), std::string(2048, 'X'));
    }
    Click("SpBtnVerify");
    ASSERT_TRUE(WaitFor([&] { return LinesInclude(c.result); }));
    // Always false, so it simply waits one second while the window's loop turns.
    WaitFor([] { return false; }, 1);  // the refreshes after the last report
    EXPECT_TRUE(LinesInclude(c.bLine));
    EXPECT_TRUE(LinesInclude(std::string(app::kVerifyingDoneFor) + "a.jpg"));
    EXPECT_TRUE(LinesInclude(c.result));
    // Once the verify is over, abort is disabled.
    EXPECT_FALSE(Enabled("PanelAbort"));
  }
}

// --- Properties ----------------------------------------------------------------------------------

TEST_F(FlowsTest, ThePropertiesDialogAppliesAndSavesOnOkOnly) {
  // Builds a dialog action: set the cache and/or label when given, then press the button by object
  // name (Button1 for OK, Button2 for Cancel in these cases).
  const auto choose = [](const char* cache, const char* label, const char* button) {
    return [=](QDialog& dialog) {
      if (cache != nullptr) dialog.findChild<QComboBox*>("CBoxCache")->setCurrentText(cache);
      if (label != nullptr) dialog.findChild<QLineEdit*>("EditVolumeID")->setText(label);
      dialog.findChild<QPushButton*>(button)->click();
    };
  };
  // savedAtOnce: settings file present right after the dialog closes. delayed: TimerProp still
  // pending to apply and save. file: the settings file expected in the end.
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
    // Removed, so its presence afterwards shows a save.
    fs::remove(app::SettingsFile());
    // Fails when the properties dialog never showed.
    ASSERT_TRUE(ClickIntoModal("SpBtnProp", window->PropertiesDialog(), c.act));
    EXPECT_EQ(fs::exists(app::SettingsFile()), c.savedAtOnce);
    EXPECT_EQ(Find<QTimer>("TimerProp")->isActive(), c.delayed);
    // Whatever was chosen, the component still has 128 until the timer fires.
    EXPECT_EQ(window->Component().CacheSize(), 128u) << "nothing applied while the dialog closes";

    // A one-second wait for the delayed apply.
    WaitFor([] { return false; }, 1);  // the delayed apply is over by then
    EXPECT_EQ(window->Component().CacheSize(), c.cache);
    // The label is applied as typed, trailing blanks included.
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
  // The report asks the drive whether it is ready and what disc it holds, then lists its
  // abilities.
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
    // 42 lines: the ready answer, a blank, the disc kind, a blank at 11, and 28 ability lines from
    // 14 to 41.
    ASSERT_EQ(lines.size(), 42u);
    EXPECT_EQ(lines[0], c.ready);
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], c.kind);
    EXPECT_EQ(lines[11], "");
    for (size_t i = 14; i < lines.size(); ++i) EXPECT_TRUE(StartsWith(lines[i], "DEVICE CAPABLE OF ")) << lines[i];
    EXPECT_TRUE(StartsWith(lines[14], "DEVICE CAPABLE OF DC_TEST_WRITE? "));
    // The recorder's drive writes DVD+R.
    EXPECT_EQ(lines[35], "DEVICE CAPABLE OF WRITE_DVDPLUSR? True");
    EXPECT_TRUE(StartsWith(lines[41], "DEVICE CAPABLE OF WRITE_BDRE? "));
    EXPECT_EQ(window->MessageColour(), ListColour::Maroon);
    window.reset();
  }
}

// Stands in for the desktop: the addresses the window asks it to open, none of them opened.
class OpenedAddresses : public QObject {
  Q_OBJECT

 public:
  // Registers this object for the four schemes, so QDesktopServices::openUrl calls Open instead of
  // starting another program.
  OpenedAddresses() {
    for (const char* scheme : kSchemes) QDesktopServices::setUrlHandler(scheme, this, "Open");
  }
  // Unregisters, so later cases and tests reach the desktop's default handling again.
  ~OpenedAddresses() override {
    for (const char* scheme : kSchemes) QDesktopServices::unsetUrlHandler(scheme);
  }
  // Invokable, because the handler is called by method name.
  Q_INVOKABLE void Open(const QUrl& url) { urls.push_back(url.toString().toStdString()); }

  std::vector<std::string> urls;

 private:
  // file covers the local documents, mailto the support mail, http/https web addresses.
  static constexpr const char* kSchemes[] = {"file", "mailto", "http", "https"};
};

// Each link opens one address, and no message box is shown.
TEST_F(FlowsTest, EveryLinkOpensItsAddressThroughTheDesktop) {
  OpenWith(drives, vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0));
  const std::string appDir = tree.Path("app");
  // Both documents exist, so the window goes on to open them instead of reporting them missing.
  tree.File("app/README.md", "# Morvik");
  tree.File("app/MorvikQuickStart.pdf", "%PDF-1.4");
  const std::string home = app::LocalDocumentUrl(appDir, app::kHomePageFileName);
  const std::string help =
      QUrl::fromLocalFile(QString::fromStdString(app::HelpFilePath(appDir))).toString().toStdString();
  // A trigger for the named menu action.
  const auto menu = [this](const char* name) { return [this, name] { Find<QAction>(name)->trigger(); }; };
  // A click on the label: a left-button press and release at (2, 2).
  const auto label = [this] {
    QWidget* label5 = Find<QWidget>("Label5");
    const QPointF at(2, 2);
    QMouseEvent press(QEvent::MouseButtonPress, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(label5, &press);
    QCoreApplication::sendEvent(label5, &release);
  };
  const struct {
    const char* name;
    std::function<void()> click;
    std::string url;
  } cases[] = {
      {"the help button", [this] { Click("SpBtnHelp"); }, help},
      {"OpenHelpFile", menu("MenuHelp"), help},
      {"HomePage", menu("MenuHomePage"), home},
      {"Download", menu("MenuDownload"), home},
      {"Support", menu("MenuSupport"), app::SupportMailUrl({})},
      {"the web-site label", label, home},
  };
  // A fresh handler per case, so `urls` holds only that case's addresses.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpenedAddresses opened;
    c.click();
    // The expected address goes through QUrl as well, so both sides compare in one form.
    EXPECT_EQ(opened.urls, std::vector<std::string>{QUrl(QString::fromStdString(c.url)).toString().toStdString()});
  }
  EXPECT_EQ(dialogs.shown, std::vector<std::string>{});
  // The label's text is the home address itself.
  EXPECT_EQ(Find<QLabel>("Label5")->text().toStdString(), home) << "the label shows the address it opens";
}

// Help, HomePage, Download and the label used to do nothing visible when the document was
// missing (the README was neither built nor installed) or when no program opened it.
TEST_F(FlowsTest, ADocumentThatCannotBeShownIsNamedInAMessage) {
  // A missing document and one no program opens each give a message that names the file.
  OpenWith(drives, vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0));
  const std::string appDir = tree.Path("app");
  const auto menu = [this](const char* name) { return [this, name] { Find<QAction>(name)->trigger(); }; };
  const struct {
    const char* name;
    std::function<void()> click;
    const char* fileName;
  } cases[] = {
      {"the help button", [this] { Click("SpBtnHelp"); }, app::kHelpFileName},
      {"HomePage", menu("MenuHomePage"), app::kHomePageFileName},
      {"Download", menu("MenuDownload"), app::kDownloadFileName},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = appDir + "/" + c.fileName;
    // First the file is absent.
    fs::remove(path);
    dialogs.shown.clear();
    c.click();
    // The message names the full path.
    EXPECT_EQ(dialogs.shown, std::vector<std::string>{app::DocumentMissingMessage(path)});

    // The offscreen platform has no program for any document.
    tree.File("app/" + std::string(c.fileName), "content");
    dialogs.shown.clear();
    c.click();
    // Once the file exists, the failure to open it gets its own message.
    EXPECT_EQ(dialogs.shown, std::vector<std::string>{app::DocumentNotOpenedMessage(path)});
  }
}

// --- Quit and abort ------------------------------------------------------------------------------

TEST_F(FlowsTest, QuitWhileIdleClosesAtOnceAndCleansUp) {
  // An idle quit asks nothing, saves the settings and deletes a leftover temporary image.
  OpenWith(drives, vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0));
  // Removed so the quit's save can be seen.
  fs::remove(app::SettingsFile());
  std::ofstream(app::TemporaryImagePath()) << "left over";
  ASSERT_TRUE(fs::exists(app::TemporaryImagePath()));

  Click("SpBtnClose");
  EXPECT_EQ(dialogs.asked, std::vector<std::string>{});
  EXPECT_FALSE(window->isVisible());
  // The saved file equals the valid settings the fixture opened with.
  EXPECT_EQ(ReadFile(app::SettingsFile()), ValidSettings());
  EXPECT_FALSE(fs::exists(app::TemporaryImagePath()));
}

TEST_F(FlowsTest, WhileAnEraseRunsThePropertiesWaitAndQuitWaitsForItsEnd) {
  // A quick erase of two seconds.
  OpenWith(drives, vrecorder::RecordedDisc(TMediumKind::CdRw, 0, 400, true),
           [](vrecorder::TDriveConfig& drive) { drive.OperationMs = 20000; });
  // Records the list's pictures, to see the erase's result after the window has closed.
  MessageWatch watch(*window);
  dialogs.answers = {Answer::Yes};
  Click("SpBtnQuickErase");
  ASSERT_TRUE(window->Busy());

  // The properties dialog never opens while busy; the one-second guard expires without seeing it.
  ASSERT_FALSE(ClickIntoModal("SpBtnProp", window->PropertiesDialog(), [](QDialog& d) { d.reject(); }, 1));
  EXPECT_EQ(dialogs.shown, std::vector<std::string>{app::kBusy});

  // No to the abort question: the window stays open and the erase goes on.
  dialogs.answers = {Answer::No};
  Click("SpBtnClose");
  EXPECT_EQ(dialogs.asked.back(), app::kAbortQuestion);
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->Busy());

  // Yes: the warning stays up until the erase has ended by itself, then the window closes.
  fs::remove(app::SettingsFile());
  dialogs.answers = {Answer::Yes};
  // Set when the warning is seen while the erase still runs.
  bool warnedWhileBusy = false;
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, [&] {
    if (window->WarningDialog()->isVisible() && window->Busy()) warnedWhileBusy = true;
  });
  look.start(20);
  // Returns only once the close sequence is over, after the erase has ended by itself.
  Click("SpBtnClose");
  EXPECT_TRUE(warnedWhileBusy);
  EXPECT_FALSE(window->Busy());
  EXPECT_FALSE(window->WarningDialog()->isVisible());
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(fs::exists(app::SettingsFile())) << "written after the erase";
  // The result line showed, so the erase ran to its end.
  EXPECT_TRUE(watch.Showed([](const MessageWatch::Picture& p) {
    return std::any_of(p.lines.begin(), p.lines.end(),
                       [](const std::string& l) { return StartsWith(l, app::kErasingDone); });
  })) << "closing did not abort the erase";
}

// Aborting either pass that builds an image leaves no image file, ends like a failed write, and
// keeps its error lines red.
TEST_F(FlowsTest, AbortingAnImageBuildLeavesNoImage) {
  const struct {
    const char* name;
    const char* button;
  } cases[] = {
      {"building an image file", "SpBtnBuildISO"},
      {"the sizing pass of a burn", "SpBtnBurn"},
  };
  // Collected across both cases and checked once at the end.
  bool redWhileShown = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    morvik::test::VirtualDrives own;
    OpenWith(own, vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0));
    // 2 GiB of zeros, sparse, so the build runs long enough to abort.
    tree.SparseFile("large/zeros.bin", 2048 * kMiB);
    window->DropFromFolderTree(tree.Path("large"));
    const std::string target = tree.Path("out.iso");
    // The target for the image build. Neither case may leave it behind.
    dialogs.saveFile = target;
    MessageWatch watch(*window);

    Click(c.button);
    ASSERT_TRUE(window->Busy());
    ASSERT_TRUE(Enabled("PanelAbort"));
    Click("SpBtnAbortBurn");
    // The colour turns red at once on the abort.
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
    // Neither the target nor the temporary image is left.
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(app::TemporaryImagePath()));
    // The burn's sizing pass is aborted before any writing pass.
    EXPECT_FALSE(watch.Showed([](const MessageWatch::Picture& p) {
      return std::find(p.lines.begin(), p.lines.end(), app::kWritingDiscStart) != p.lines.end();
    })) << "no second pass";
    // The abort ends both flows as a disc write ends, the failure's lines kept above the tray's.
    EXPECT_TRUE(EndedWithTrayOpen());
    const std::vector<std::string> lines = Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& l) { return StartsWith(l, app::kWritingDoneWithError); }));
    EXPECT_EQ(window->MessageColour(), ListColour::Red);
    EXPECT_FALSE(Enabled("PanelAbort"));
    window.reset();
  }
  // Every picture showing the failure and its error was red.
  EXPECT_TRUE(redWhileShown) << "the error lines of an aborted build are shown in red";
}

}  // namespace
}  // namespace morvik::ui

#include "flows_test.moc"
