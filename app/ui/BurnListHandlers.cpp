// The burn list's handlers: adding by the dialog and by drops, removing, emptying, and the size
// lines after every change.
#include <QFileSystemModel>
#include <QListWidget>
#include <QTreeView>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/logic/Messages.h"
#include "app/logic/SpaceLines.h"
#include "app/ui/BurnListWidget.h"
#include "app/ui/DriveQuestioner.h"
#include "app/ui/ListSizeWalker.h"
#include "app/ui/MainWindow.h"
#include "app/ui/NativeText.h"

namespace morvik::ui {

namespace fs = std::filesystem;

// --- Burn list -------------------------------------------------------------------------------

void TForm1Morvik::ShowFilesOf(const QString& folder) {
  LBoxFiles->clear();
  std::error_code ec;
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(NativePathOf(folder), ec)) {
    std::error_code fileEc;
    if (e.is_regular_file(fileEc)) names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) LBoxFiles->addItem(Q(name));
}

void TForm1Morvik::ShowBurnList(int focus) {
  LBoxBurnList->clear();
  LBoxShortCuts->clear();
  for (const std::string& name : burnList_.DisplayNames()) LBoxBurnList->addItem(Q(name));
  for (const std::string& path : burnList_.Paths()) LBoxShortCuts->addItem(Q(path));
  const int row = burnList_.Empty() ? -1 : std::clamp(focus, 0, static_cast<int>(burnList_.Size()) - 1);
  LBoxBurnList->setCurrentRow(row);
  LBoxShortCuts->setCurrentRow(row);
}

// The drive state follows the list's change, but its lines give way to the size lines. The list
// is weighed, then the disc's room asked; the lines belong in the list they were started for: a
// list changed since waits for its own, and an operation begun meanwhile has the message list.
void TForm1Morvik::ShowListSize() {
  RefreshDriveState(StateLines::None);
  ClearMessages();
  SetColour(app::ListColour::Maroon);
  sizeLinesAsked_ = false;
  const auto stillShown = [this, paths = burnList_.Paths()] {
    return burnList_.Paths() == paths && !job_.Busy() && LBoxMessages->count() == 0;
  };
  sizeWalker_->Weigh(burnList_.Paths(), [this, stillShown](double sizeMiB) {
    TotAddSize = sizeMiB;
    // A list that weighs nothing has no size lines, and the drive is not asked.
    if (!stillShown() || TotAddSize <= 0) return;
    sizeLinesAsked_ = true;
    // The locale's separators are read here: the questions' thread leaves the locale alone.
    questions_->Ask(
        jobs::QuestionKind::FreeSpace,
        [sizeMiB, count = burnList_.Size(), separators = app::LocaleSeparators()](kbp::TKilnBurnerPro& burner) {
          return app::ListSizeLines(sizeMiB, count, app::QueriesOf(burner), separators);
        },
        [this, stillShown](const std::vector<std::string>& lines) {
          sizeLinesAsked_ = false;
          if (!stillShown()) return;
          for (const std::string& line : lines) AddMessage(line);
        });
  });
}

void TForm1Morvik::SpBtnAddFilesClick() {
  if (job_.Busy()) return;
  const std::vector<std::string> chosen = dialogs_.OpenFiles(app::kAddFilesFilters, filterIndex_);
  if (chosen.empty() || !fs::exists(chosen.front())) return;
  const app::ChosenFiles taken = app::TakeChosenFiles(chosen, filterIndex_);
  for (const std::string& message : burnList_.AddFiles(taken.paths)) dialogs_.ShowMessage(message);
  if (!taken.error.empty()) dialogs_.ShowMessage(taken.error);
  LBoxLoadList->clear();
  ShowBurnList(0);
  ShowListSize();
}

void TForm1Morvik::DropFromFolderTree(const std::string& folder) {
  if (job_.Busy() || folder.empty()) return;
  if (const auto refused = burnList_.AddFolder(folder)) {
    dialogs_.ShowMessage(*refused);
    return;
  }
  ShowBurnList(0);
  ShowListSize();
}

void TForm1Morvik::DropFromFileList(const std::string& folder, const std::vector<std::string>& names) {
  if (job_.Busy()) return;
  for (const std::string& name : names) {
    if (const auto refused = burnList_.AddFile(app::PathInFolder(app::FolderPath(folder), name))) {
      dialogs_.ShowMessage(*refused);
    }
  }
  ShowBurnList(0);
  ShowListSize();
}

void TForm1Morvik::DropPaths(const std::vector<std::string>& paths) {
  if (job_.Busy() || paths.empty()) return;
  for (const std::string& path : paths) {
    std::error_code ec;
    const auto refused = fs::is_directory(path, ec) ? burnList_.AddFolder(path) : burnList_.AddFile(path);
    if (refused) dialogs_.ShowMessage(*refused);
  }
  ShowBurnList(0);
  ShowListSize();
}

void TForm1Morvik::SpBtnBurnCloseFileClick() {
  if (job_.Busy() || burnList_.Empty()) return;
  std::vector<int> selected;
  for (const QListWidgetItem* item : LBoxBurnList->selectedItems()) selected.push_back(LBoxBurnList->row(item));
  const int focus = burnList_.Remove(selected, LBoxBurnList->currentRow());
  ShowBurnList(focus);
  ShowListSize();
}

void TForm1Morvik::SpBtnClearClick() {
  if (!job_.Busy()) {
    burnList_.Clear();
    ShowBurnList(-1);
    TotAddSize = 0;
  }
  ClearMessages();
  SetColour(app::ListColour::Maroon);
}

}  // namespace morvik::ui
