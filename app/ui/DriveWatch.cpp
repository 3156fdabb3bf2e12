// The window follows the drives while it is idle: a disc put in, taken out or swapped, a tray
// opened at the drive's button, a drive plugged in or pulled. A machine's drive is told of by
// the kernel (its uevents: the kernel polls the drive itself, and takes the drive's own news
// with it); every drive, the recorder's among them, is also asked for its news every few
// seconds on the questions' thread. Nothing is asked while an operation runs: its worker has
// the drive. And the end of a long operation is told the desktop when the window is behind.
#include <QApplication>
#include <QComboBox>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <utility>

#include "app/logic/DriveState.h"
#include "app/logic/Messages.h"
#include "app/ui/DriveQuestioner.h"
#include "app/ui/MainWindow.h"
#include "app/ui/NativeText.h"
#include "platform/desktop/BlockDeviceMonitor.h"
#include "platform/desktop/DesktopNotice.h"
#include "platform/drives.h"

namespace morvik::ui {

namespace {

// The kernel tells of a move the window made itself a moment after it: news that close after
// its own move is that move's.
constexpr std::chrono::seconds kOwnMoveEcho{3};

}  // namespace

void TForm1Morvik::BuildDriveWatch() {
  TimerPoll = new QTimer(this);
  TimerPoll->setObjectName("TimerPoll");
  TimerPoll->setInterval(setup_.drivePollMs);
  connect(TimerPoll, &QTimer::timeout, this, [this] { PollDrives(); });
  TimerPoll->start();
  driveEvents_ = std::make_unique<platform::BlockDeviceMonitor>();
  if (driveEvents_->Fd() >= 0) {
    auto* notifier = new QSocketNotifier(driveEvents_->Fd(), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] { TakeDriveNews(); });
  }
}

// A dialog's own event loop may run inside a step that is about to start an operation: a
// question sent then would meet the operation on the drive.
bool TForm1Morvik::MayAskUnbidden() const {
  return shown_ && !closing_ && !job_.Busy() && !AskingDrive() && QApplication::activeModalWidget() == nullptr;
}

std::vector<char> TForm1Morvik::OpticalLetters() const {
  std::vector<char> letters;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (platform::DriveTypeOf(letter, setup_.devRoot) == platform::kDriveCdRom) letters.push_back(letter);
  }
  return letters;
}

void TForm1Morvik::PollDrives() {
  if (!MayAskUnbidden()) return;
  if (std::exchange(rescanPending_, false) || OpticalLetters() != driveLetters_) {
    RescanDrives();
    return;
  }
  if (std::exchange(driveNewsPending_, false)) {
    RefreshDriveState();
    return;
  }
  if (CBoxCD->currentIndex() < 0 || SelectedDriveGone()) return;
  // A tray the window moved itself it has shown already.
  const bool known = std::exchange(trayMovedSincePoll_, false);
  questions_->Ask(
      jobs::QuestionKind::MediaPoll, [](kbp::TKilnBurnerPro& burner) { return burner.MediaEvent(); },
      [this, known](uint8_t event) {
        if (event != 0 && !known && !job_.Busy() && !closing_) RefreshDriveState();
      });
}

void TForm1Morvik::TakeDriveNews() {
  const std::string selectedNode = CBoxCD->currentIndex() >= 0
                                       ? platform::DeviceNodeOf(app::DriveLetterOfEntry(DriveText()), setup_.devRoot)
                                       : std::string();
  const std::string selectedName = std::filesystem::path(selectedNode).filename().string();
  for (const platform::DriveEvent& event : driveEvents_->Take()) {
    if (event.news == platform::DriveNews::Added || event.news == platform::DriveNews::Removed) {
      rescanPending_ = true;
    } else if (!selectedName.empty() && event.name == selectedName && !OwnTrayMoveRecent()) {
      driveNewsPending_ = true;
    }
  }
  // Busy, the news waits for the next poll once idle.
  PollDrives();
}

// The drive lists are made again. A selected drive that has gone stays listed and selected, so
// that the refresh says it has gone; every other keeps its selection by its letter.
void TForm1Morvik::RescanDrives() {
  const char selected = CBoxCD->currentIndex() >= 0 ? app::DriveLetterOfEntry(DriveText()) : '\0';
  driveLetters_ = OpticalLetters();
  std::vector<char> listed = driveLetters_;
  const bool selectedGone = selected != '\0' && std::ranges::find(listed, selected) == listed.end();
  if (selectedGone) {
    listed.push_back(selected);
    std::ranges::sort(listed);
  }
  CBoxCD->clear();
  for (const char letter : listed) CBoxCD->addItem(Q(app::OpticalDriveEntry(letter)));
  const auto at = std::ranges::find(listed, selected);
  CBoxCD->setCurrentIndex(at != listed.end() ? static_cast<int>(at - listed.begin()) : (listed.empty() ? -1 : 0));
  questions_->Ask(
      jobs::QuestionKind::DriveChange,
      [onlyLibrary = setup_.onlyLibraryDrives, library = setup_.aspiLibrary,
       log = app::CommandLogPath()](kbp::TKilnBurnerPro& burner) {
        burner.InitializeASPI(onlyLibrary, library, log);
        std::vector<std::string> names;
        for (uint8_t i = 0; i < burner.DeviceCount(); ++i) names.push_back(burner.GetDeviceName(i));
        // No drive is selected until one is chosen by its letter.
        burner.SelectDevice(static_cast<uint8_t>(burner.DeviceCount()));
        return names;
      },
      [this, selectedGone](const std::vector<std::string>& names) {
        if (job_.Busy()) return;
        CBoxBurnDrive->clear();
        for (const std::string& name : names) CBoxBurnDrive->addItem(Q(name));
        CBoxBurnDrive->addItem(QString::fromUtf8(app::kSaveImageEntry.data(), static_cast<qsizetype>(app::kSaveImageEntry.size())));
        CBoxBurnDrive->setCurrentIndex(CBoxBurnDrive->count() - 1);
        if (selectedGone || CBoxCD->currentIndex() < 0) {
          RefreshDriveState();
        } else {
          CBoxCDChange();
        }
      });
}

void TForm1Morvik::NoteOwnTrayMove() {
  trayMovedSincePoll_ = true;
  ownTrayMove_ = std::chrono::steady_clock::now();
}

bool TForm1Morvik::OwnTrayMoveRecent() const { return std::chrono::steady_clock::now() - ownTrayMove_ < kOwnMoveEcho; }

void TForm1Morvik::NoteOperationStart() {
  if (!operationStart_) operationStart_ = std::chrono::steady_clock::now();
}

void TForm1Morvik::ShowTaskBarProgress(uint64_t done, uint64_t total) {
  if (total == 0) return;
  const int percent = static_cast<int>(std::min<uint64_t>(done, total) * 100 / total);
  if (percent == taskBarPercent_) return;
  taskBarPercent_ = percent;
  platform::ShowLauncherProgress(percent / 100.0, true);
}

void TForm1Morvik::AnnounceEnd(const char* summary, int firstLine) {
  if (taskBarPercent_ >= 0) platform::ShowLauncherProgress(0, false);
  taskBarPercent_ = -1;
  if (!operationStart_) return;
  const auto took = std::chrono::steady_clock::now() - *operationStart_;
  operationStart_.reset();
  if (took < std::chrono::milliseconds(setup_.noticeAfterMs) || isActiveWindow()) return;
  const std::vector<std::string> lines = MessageLines();
  platform::Notify(summary, firstLine >= 0 && firstLine < static_cast<int>(lines.size()) ? lines[static_cast<size_t>(firstLine)] : LastMessage());
}

}  // namespace morvik::ui
