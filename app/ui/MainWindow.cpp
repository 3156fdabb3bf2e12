/*
 * The main window. It builds the burner component, wires its write, erase and verify reports into
 * the flows object, and turns the component's event descriptor into Qt events through a socket
 * notifier. It carries out what the flows ask of the window: message lines and colours, progress
 * timers, busy cursor, pauses and tray moves. Questions to the drive go through a DriveQuestioner,
 * while held_ keeps the controls that use the drive disabled. Startup takes two steps: FormCreate
 * fills the drive lists from the constructor, and FormShow loads the saved settings on first show.
 * Closing waits behind the warning for a running operation, then saves the settings and removes
 * the temporary image.
 */
#include "app/ui/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QEventLoop>
#include <QFileSystemModel>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSocketNotifier>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "app/logic/DriveState.h"
#include "app/logic/Messages.h"
#include "app/logic/ProgressText.h"
#include "app/logic/Report.h"
#include "app/logic/Settings.h"
#include "app/logic/SpaceLines.h"
#include "app/logic/StatusText.h"
#include "app/ui/BurnListWidget.h"
#include "app/ui/DriveManage.h"
#include "app/ui/DriveQuestioner.h"
#include "app/ui/Forms.h"
#include "app/ui/Icon.h"
#include "app/ui/ListSizeWalker.h"
#include "app/ui/NativeText.h"
#include "app/ui/OpenDocument.h"
#include "platform/drives.h"
#include "platform/messagewindow.h"
#include "platform/tempfolder.h"

namespace morvik::ui {

namespace {

namespace fs = std::filesystem;


QColor ColourOf(app::Rgb rgb) { return {rgb.red, rgb.green, rgb.blue}; }

// Override cursors stack in Qt. Popping until none is left undoes every nested setOverrideCursor
// at once.
void RestoreCursor() {
  while (QApplication::overrideCursor() != nullptr) QApplication::restoreOverrideCursor();
}

}  // namespace

// --- Creation --------------------------------------------------------------------------------

TForm1Morvik::TForm1Morvik(app::Dialogs& dialogs, WindowSetup setup, QWidget* parent)
    : QMainWindow(parent),
      dialogs_(dialogs),
      setup_(std::move(setup)),
      Burner(new kbp::TKilnBurnerPro(&owner_)),
      job_(*Burner),
      flows_(job_, *Burner, dialogs_, *this) {
  setObjectName("Form1Morvik");
  setWindowTitle("Morvik");
  setWindowIcon(MorvikIcon());
  // Burner design-time settings.
  Burner->SetBurnProof(false);
  Burner->SetFinalizeDisc(true);
  Burner->SetReplaceFile(true);
  Burner->SetVolumeID("MorvikDisc");
  Burner->SetCacheSize(64);
  Burner->SetUDFBridge(false);
  // The burn list's paths are read when the write report arrives, not when the write starts.
  Burner->SetOnWriteDone([this](kbp::TObject*, uint8_t, bool failed) { flows_.WriteDone(failed, burnList_.Paths()); });
  Burner->SetOnEraseDone([this](kbp::TObject*, uint8_t, bool failed) { flows_.EraseDone(failed); });
  Burner->SetOnVerifyDone(
      [this](kbp::TObject*, uint8_t, int32_t fileId, bool failed) { flows_.VerifyDone(fileId, failed); });
  // The component's events arrive through its hidden window, whose queue this event loop watches.
  burnerEvents_ = new QSocketNotifier(Burner->Window()->EventFd(), QSocketNotifier::Read, this);
  connect(burnerEvents_, &QSocketNotifier::activated, this, [this] { Burner->ProcessMessages(0); });

  // held_.Add below keeps the panel and menu pointers, so it must follow BuildControls and
  // BuildMenus, which create them.
  BuildControls();
  sizeWalker_ = new ListSizeWalker(this, [this] { ShowBusyCursor(); });
  BuildMenus();
  questions_ = new DriveQuestioner(this, *Burner, [this] { QuestionsChanged(); });
  // An image build has no part in the drive; everything else in these groups speaks to it.
  for (QWidget* control : {PanelEjectBtns, PanelEraseBtns, PanelBurnBtns}) held_.Add(control);
  for (QAction* control : {MenuQuickErase, MenuBurnISO, MenuTestWrite, MenuBurnFiles}) held_.Add(control);
  BuildTimers();
  Form2Prop = new TForm2Prop(*this, this);
  Form3About = new TForm3About(this);
  // The warning holds until the operation has ended and its workers with it.
  Form4Warning = new TForm4Warning([this] { return flows_.MayClose(); }, this);
  // Last, so that every control, timer and form FormCreate touches already exists.
  FormCreate();
}

// The question under way ends before the component goes.
TForm1Morvik::~TForm1Morvik() { questions_->Stop(); }

// True while a walk runs or while the size lines have been asked for.
bool TForm1Morvik::WeighingList() const { return sizeWalker_->Walking() || sizeLinesAsked_; }

void TForm1Morvik::FormCreate() {
  const std::string tempFolder = platform::PrivateTempFolder();
  sTempDir = tempFolder;
  // A missing program folder or temporary folder is reported, but startup goes on.
  if (setup_.appDir.empty() || !fs::is_directory(setup_.appDir) || tempFolder.empty()) {
    dialogs_.ShowMessage(app::kErrorLoadingProgram);
  }
  app::CreateSettingsFolders();

  // The optical drives: the machine's and the virtual recorder's, in letter order.
  driveLetters_.clear();
  // Every letter from A to Z is tried, and only those whose type is CD-ROM under devRoot are kept.
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (platform::DriveTypeOf(letter, setup_.devRoot) == platform::kDriveCdRom) driveLetters_.push_back(letter);
  }
  CBoxCD->clear();
  for (const char letter : driveLetters_) CBoxCD->addItem(Q(app::OpticalDriveEntry(letter)));
  // Selects the first drive, or nothing (-1) when no optical drive was found.
  CBoxCD->setCurrentIndex(CBoxCD->count() > 0 ? 0 : -1);

  Burner->InitializeASPI(setup_.onlyLibraryDrives, setup_.aspiLibrary, app::CommandLogPath());
  CBoxBurnDrive->clear();
  for (uint8_t i = 0; i < Burner->DeviceCount(); ++i) CBoxBurnDrive->addItem(Q(Burner->GetDeviceName(i)));
  // The entry appended last has index DeviceCount(). For example, with two devices, 0 and 1, it is
  // entry 2, and that is the index selected next.
  CBoxBurnDrive->addItem(QString::fromUtf8(app::kSaveImageEntry.data(), static_cast<qsizetype>(app::kSaveImageEntry.size())));
  // No drive is selected until one is chosen by its letter.
  Burner->SelectDevice(static_cast<uint8_t>(CBoxBurnDrive->count() - 1));
  CBoxBurnDrive->setCurrentIndex(CBoxBurnDrive->count() - 1);
  Burner->UnlockDrive();

  // These runtime settings replace some made in the constructor. For example, the UDF bridge, off
  // there, is turned on here.
  Burner->SetTestWrite(false);
  Burner->SetUDFBridge(true);
  Burner->SetFinalizeDisc(true);
  Burner->SetJolietFileSystem(true);
  // Links are recorded as links with Rock Ridge and named as left out without: the window
  // offers no following.
  Burner->SetRockRidge(true);
  Burner->SetFollowLinks(false);
}

void TForm1Morvik::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // shown_ makes FormShow run only on the first show, not on every later show of the window.
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
}

void TForm1Morvik::FormShow() {
  if (const std::optional<app::SavedSettings> saved = app::LoadSettingsOrDelete()) {
    // When no index is given back, the selection from FormCreate stays and CBoxCDChange is not
    // called.
    if (const std::optional<int> drive = app::DriveIndexToSelect(saved->driveIndex, CBoxCD->count())) {
      CBoxCD->setCurrentIndex(*drive);
      CBoxCDChange();
    }
    CBoxCache->setCurrentIndex(app::CacheIndexOfLine(saved->cacheLine));
    CBoxCacheChange();
    Burner->SetVolumeID("");
    Burner->SetVolumeIDW(app::EffectiveVolumeLabel(saved->volumeLabel));
    filterIndex_ = app::ClampedFilterIndex(saved->filterIndex);
    Burner->SetRockRidge(saved->rockRidge);
  } else {
    CBoxCD->setCurrentIndex(CBoxCD->count() > 0 ? 0 : -1);
    CBoxCDChange();
    CBoxCache->setCurrentIndex(app::kDefaultCacheIndex);
    CBoxCacheChange();
    Burner->SetVolumeIDW(app::kDefaultVolumeLabel);
    filterIndex_ = app::kDefaultFilterIndex;
    // Without saved settings, TimerMess later asks the user to choose properties.
    ChooseProp = true;
  }
  RefreshDriveState();
  LBoxDir->setCurrentIndex(dirModel_->index(QDir::homePath()));
  LBoxFiles->clear();
  LBoxBurnList->setFocus();
}

// A step machine spread over ticks. Step 1 warns when there is no optical drive, step 2 asks for
// properties when none were saved, and step 3 stops the timer. A step that finds the properties
// dialog open or another box up returns with its tag unchanged, and is tried again on the next
// tick.
void TForm1Morvik::TimerMessTimer() {
  if (timerMessTag_ == 0) timerMessTag_ = 1;
  if (timerMessTag_ == 1) {
    if (driveLetters_.empty()) {
      if (Form2Prop->isVisible() || DlgBox) return;
      // DlgBox is set while a message box runs its own event loop, so a tick arriving meanwhile
      // returns instead of opening a second box.
      DlgBox = true;
      dialogs_.ShowMessage(app::kNoOpticalDrive);
      DlgBox = false;
    }
    timerMessTag_ = 2;
  }
  if (timerMessTag_ == 2) {
    if (ChooseProp) {
      if (Form2Prop->isVisible() || DlgBox) return;
      DlgBox = true;
      ChooseProp = false;
      dialogs_.ShowMessage(app::kSelectProperties);
      SpBtnProp->click();
      DlgBox = false;
    }
    timerMessTag_ = 3;
  }
  if (timerMessTag_ == 3) {
    timerMessTag_ = 0;
    TimerMess->stop();
    DlgBox = false;
  }
}

// --- Message list ----------------------------------------------------------------------------

void TForm1Morvik::ClearMessages() { LBoxMessages->clear(); }

void TForm1Morvik::AddMessage(const std::string& line) { LBoxMessages->addItem(Q(line)); }

void TForm1Morvik::SetColour(app::ListColour colour) {
  colour_ = colour;
  QPalette palette = LBoxMessages->palette();
  palette.setColor(QPalette::Text, ColourOf(app::RgbOf(colour)));
  LBoxMessages->setPalette(palette);
}

std::string TForm1Morvik::LastMessage() const {
  // An empty list gives an empty string.
  return LBoxMessages->count() == 0 ? std::string() : S(LBoxMessages->item(LBoxMessages->count() - 1)->text());
}

std::vector<std::string> TForm1Morvik::MessageLines() const {
  std::vector<std::string> lines;
  for (int i = 0; i < LBoxMessages->count(); ++i) lines.push_back(S(LBoxMessages->item(i)->text()));
  return lines;
}

std::string TForm1Morvik::DriveText() const { return S(CBoxCD->currentText()); }

// --- Drive state -----------------------------------------------------------------------------

void TForm1Morvik::DisableActions() {
  held_.SetEnabled(PanelAbort, false);
  held_.SetEnabled(MenuAbort, false);
  held_.SetEnabled(PanelEraseBtns, false);
  held_.SetEnabled(PanelISOBtns, false);
  held_.SetEnabled(MenuAddFiles, false);
  held_.SetEnabled(PanelBurnBtns, false);
  for (QAction* a : {MenuQuickErase, MenuBuildISO, MenuBurnISO, MenuTestWrite, MenuBurnFiles}) held_.SetEnabled(a, false);
}

bool TForm1Morvik::SelectedDriveGone() const {
  // No selection counts as not gone. Otherwise the drive counts as gone when its letter is no
  // longer a CD-ROM under devRoot.
  if (CBoxCD->currentIndex() < 0) return false;
  return platform::DriveTypeOf(app::DriveLetterOfEntry(DriveText()), setup_.devRoot) != platform::kDriveCdRom;
}

bool TForm1Morvik::RefreshIfDriveGone() {
  if (!SelectedDriveGone()) return false;
  RefreshDriveState();
  return true;
}


void TForm1Morvik::ReadSelectedLetter() {
  DriveLetter = app::DriveLetterOfEntry(DriveText());
  // DriveOK is only ever set here, never cleared.
  if (platform::DriveTypeOf(DriveLetter, setup_.devRoot) == platform::kDriveCdRom) DriveOK = true;
}

std::function<bool()> TForm1Morvik::DiscInDriveQuestion() {
  // With no drive selected, the question always answers false.
  if (CBoxCD->currentIndex() < 0) return [] { return false; };
  ReadSelectedLetter();
  // The letter and device root are captured by value, so a later change of selection does not
  // alter a question already asked. The burner is captured by reference.
  return [letter = DriveLetter, devRoot = setup_.devRoot, &burner = *Burner] {
    return ui::DiscInDrive(letter, devRoot, burner);
  };
}

// The flows' checks are never moot: each is the start or the end of an operation the user asked for.
void TForm1Morvik::AskDrive(std::function<void()> question, std::function<void()> then) {
  // The questioner's burner argument is ignored: the question already holds its own.
  questions_->Ask(
      jobs::QuestionKind::Check, [question = std::move(question)](kbp::TKilnBurnerPro&) { question(); },
      std::move(then));
}

// A drive the engine lists that cannot write: the image can still be built.
void TForm1Morvik::CBoxBurnDriveChange() {
  // Only building an image and adding files stay possible, and only when at least one optical
  // drive letter exists.
  held_.SetEnabled(PanelAbort, false);
  held_.SetEnabled(MenuAbort, false);
  held_.SetEnabled(PanelEraseBtns, false);
  held_.SetEnabled(PanelEjectBtns, false);
  const bool anyDrive = !driveLetters_.empty();
  held_.SetEnabled(PanelISOBtns, anyDrive);
  held_.SetEnabled(MenuAddFiles, anyDrive);
  held_.SetEnabled(PanelBurnBtns, false);
  for (QAction* a : {MenuQuickErase, MenuBuildISO, MenuBurnISO, MenuTestWrite, MenuBurnFiles}) held_.SetEnabled(a, false);
}

void TForm1Morvik::CBoxCacheChange() {
  // The current CacheSize is passed as the fallback for an index CacheMBOfIndex cannot map.
  CacheSize = app::CacheMBOfIndex(CBoxCache->currentIndex(), CacheSize);
  Burner->SetCacheSize(CacheSize);
}

void TForm1Morvik::UpdateControls(bool enabled) { CBoxBurnDrive->setEnabled(enabled); }

// The waits the flows make keep their order and length, but the window goes on answering.
void TForm1Morvik::Pause(int ms) {
  // A local event loop quits on a single shot, so timers, clicks and the component's events are
  // handled during the wait.
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// --- What the flows ask of the window -------------------------------------------------------

void TForm1Morvik::SetBarColour(app::Rgb colour) {
  QPalette palette = ProgressBurner->palette();
  palette.setColor(QPalette::Highlight, ColourOf(colour));
  ProgressBurner->setPalette(palette);
}

void TForm1Morvik::ShowRunning(app::Rgb barColour, bool abortable) {
  SetBarColour(barColour);
  // The tick count starts again from 0, since the elapsed time shown is computed from it.
  timerWriteTag_ = 0;
  UpdateControls(false);
  TimerWrite->start();
  // DisableActions also turns abort off, so abort must be set afterwards from abortable.
  DisableActions();
  held_.SetEnabled(PanelAbort, abortable);
  held_.SetEnabled(MenuAbort, abortable);
  held_.SetEnabled(PanelEjectBtns, false);
}

void TForm1Morvik::ShowErasing() {
  UpdateControls(false);
  DisableActions();
  held_.SetEnabled(PanelEjectBtns, false);
  // The erase bar cycles through 0–99; see TimerEraseTimer.
  ProgressBurner->setRange(0, 100);
  SetBarColour(app::kBarColourImage);
  timerEraseTag_ = 0;
  TimerErase->start();
}

void TForm1Morvik::ShowEnded() {
  TimerWrite->stop();
  TimerErase->stop();
  RestoreCursor();
  // The progress values are zeroed but their ranges are kept.
  for (QProgressBar* p : {ProgressBurner, ProgressCachePos, ProgressDevBuffPos}) p->setValue(0);
  PanelExecuted->clear();
  PanelSpeed->clear();
  UpdateControls(true);
  held_.SetEnabled(PanelAbort, false);
  held_.SetEnabled(MenuAbort, false);
}

void TForm1Morvik::ShowAborting() {
  for (QProgressBar* p : {ProgressBurner, ProgressCachePos, ProgressDevBuffPos}) p->setValue(0);
}

void TForm1Morvik::SetBusyCursor(bool busy) {
  if (busy) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    RestoreCursor();
  }
}

void TForm1Morvik::SetMaxSpeedLabel(const std::string& text) { LblMaxSpeed->setText(Q(text)); }

void TForm1Morvik::EnableTrayButtons() { held_.SetEnabled(PanelEjectBtns, true); }

// With this as the context, the call is dropped if the window is destroyed first.
void TForm1Morvik::Later(int ms, std::function<void()> then) { QTimer::singleShot(ms, this, std::move(then)); }

// --- Progress --------------------------------------------------------------------------------

void TForm1Morvik::TimerWriteTimer() {
  // Each tick adds one to the count used for the elapsed time.
  ++timerWriteTag_;
  ShowProgress();
}

void TForm1Morvik::ShowProgress() {
  const uint16_t status = Burner->ComponentStatus();
  // The component turns ready a moment before its report of the end arrives: the end is the
  // report's to show.
  if (status == kbp::csIdle) return;
  const auto bar = [](QProgressBar* p, app::BarValues values) {
    // The range is set before the value, so the value is not clamped to an older maximum.
    p->setRange(0, values.maximum);
    p->setValue(values.position);
  };
  if (status == kbp::csVerifying) {
    bar(ProgressBurner, app::BarOf(Burner->VerifySize(), Burner->VerifyProgress()));
    PanelExecuted->setText(Q(app::AmountText(app::kDonePrefix, Burner->VerifyProgress(), Burner->VerifySize())));
    PanelSpeed->setText(Q(app::ElapsedAndSpeedText(timerWriteTag_, Burner->BMReadSpeed())));
  } else if (status == kbp::csWriting || status == kbp::csClosing) {
    bar(ProgressBurner, app::BarOf(Burner->ImageSize(), Burner->BlocksWritten()));
    PanelExecuted->setText(Q(app::AmountText(app::kExecutedPrefix, Burner->BlocksWritten(), Burner->ImageSize())));
    PanelSpeed->setText(Q(app::ElapsedAndSpeedText(timerWriteTag_, Burner->BMWriteSpeed())));
    bar(ProgressCachePos, app::CacheBar(Burner->CacheSize(), Burner->CachePosition()));
    bar(ProgressDevBuffPos, app::BarOf(Burner->DeviceBufferSize(), Burner->DeviceBufferPosition()));
  }
  // A sizing pass keeps its two start lines.
  if (!job_.Sizing()) flows_.AddStatusLine();
}

void TForm1Morvik::TimerEraseTimer() {
  // Steps the bar by one and wraps: 99 becomes 100, which is ≥ 100, so the bar shows 0.
  ProgressBurner->setValue(ProgressBurner->value() + 1 >= 100 ? 0 : ProgressBurner->value() + 1);
  ++timerEraseTag_;
  // Only the fourth tick adds a status line, once per erase.
  if (timerEraseTag_ == 4) flows_.AddStatusLine();
}

// --- Closing, tray ---------------------------------------------------------------------------

void TForm1Morvik::SpBtnCloseClick() {
  // When an operation is running, only Yes goes on; No and Cancel both keep the window open.
  if (job_.Busy() &&
      dialogs_.Confirm(app::kAbortQuestion, app::ConfirmButtons::YesNoCancel) != app::Answer::Yes) {
    return;
  }
  close();
}

void TForm1Morvik::closeEvent(QCloseEvent* event) {
  // closing_ lets a later close, for instance the one QApplication::quit brings, pass at once
  // without running the steps again.
  if (closing_) {
    event->accept();
    return;
  }
  closing_ = true;
  // The flows are told before the wait, so MayClose can turn true once the operation ends.
  flows_.Closing();
  // Closing does not abort: the operation runs to its end behind the warning.
  if (!flows_.MayClose()) Form4Warning->WaitUntilDone();
  WritePropFile();
  Pause(100);
  std::error_code ec;
  // The error_code overload makes a failed or needless removal pass silently instead of throwing.
  fs::remove(app::TemporaryImagePath(), ec);
  Pause(100);
  event->accept();
  // The program ends itself normally; no other process is touched.
  QApplication::quit();
}

// A recorder's tray moves by a command to the drive, which may be held by another program.
void TForm1Morvik::MoveTray(bool open) {
  // The letter is captured as it is now, and nothing follows the move.
  questions_->Ask(
      jobs::QuestionKind::TrayMove,
      [letter = DriveLetter, devRoot = setup_.devRoot, open](kbp::TKilnBurnerPro& burner) {
        ui::MoveTray(letter, devRoot, burner, open);
      },
      [] {});
}

void TForm1Morvik::OpenTray(bool keepLines) {
  MoveTray(true);
  // keepLines keeps the current message list. Otherwise the list is cleared and turned maroon
  // before the tray line is added.
  if (!keepLines) {
    ClearMessages();
    SetColour(app::ListColour::Maroon);
  }
  AddMessage(app::kTrayEjected);
  DisableActions();
}

void TForm1Morvik::SpBtnOpenDriveClick() {
  // Tray buttons do nothing without a drive or while an operation runs.
  if (CBoxCD->currentIndex() < 0 || job_.Busy()) return;
  if (RefreshIfDriveGone()) return;
  OpenTray(false);
}

void TForm1Morvik::SpBtnCloseDriveClick() {
  if (CBoxCD->currentIndex() < 0 || job_.Busy()) return;
  if (RefreshIfDriveGone()) return;
  // This cursor is restored in the callback given to ReselectOpticalDrive, once the drive has been
  // read again.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  if (LastMessage() == app::kTrayEjected) DisableActions();
  MoveTray(false);
  ReselectOpticalDrive([this] {
    AddMessage(app::kTrayClosed);
    QApplication::restoreOverrideCursor();
  });
}

// --- Properties, report, help ----------------------------------------------------------------

void TForm1Morvik::WritePropFile() {
  // The list shows the formatted settings one line per CRLF: "a\r\nb\r\n" gives "a" and "b". Text
  // after the last CRLF is not listed.
  LBoxProp->clear();
  const app::SavedSettings settings =
      app::SettingsToSave(CBoxCD->currentIndex(), CacheSize, Burner->VolumeIDW(), filterIndex_, Burner->RockRidge());
  const std::string text = app::FormatSettings(settings);
  size_t start = 0;
  for (size_t end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", start)) {
    LBoxProp->addItem(Q(text.substr(start, end - start)));
    start = end + 2;
  }
  app::WriteSettings(settings);
}

void TForm1Morvik::SpBtnPropClick() {
  // Properties cannot be opened while an operation runs.
  if (job_.Busy()) {
    dialogs_.ShowMessage(app::kBusy);
    return;
  }
  Form2Prop->Open(*CBoxCD, *CBoxCache, Burner->VolumeIDW(), Burner->RockRidge());
}

void TForm1Morvik::ApplyProperties(int driveIndex, int cacheIndex, const std::u16string& volumeLabel, bool rockRidge) {
  // Only stored here. TimerProp applies the values on later ticks, after the dialog has closed.
  propRock_ = rockRidge;
  propDrive_ = driveIndex;
  propCache_ = cacheIndex;
  propLabel_ = volumeLabel;
  timerPropTag_ = 0;
  TimerProp->start();
}

void TForm1Morvik::TimerPropTimer() {
  ++timerPropTag_;
  // Tick 1 does nothing, tick 2 applies the values, tick 3 writes the settings file, and tick 4
  // stops the timer.
  if (timerPropTag_ == 2) {
    CBoxCD->setCurrentIndex(propDrive_);
    CBoxCDChange();
    CBoxCache->setCurrentIndex(propCache_);
    CBoxCacheChange();
    Burner->SetVolumeIDW(propLabel_);
    Burner->SetRockRidge(propRock_);
  } else if (timerPropTag_ == 3) {
    WritePropFile();
  } else if (timerPropTag_ > 3) {
    timerPropTag_ = 0;
    TimerProp->stop();
  }
}

void TForm1Morvik::SpBtnHelpClick() { OpenShippedDocument(dialogs_, setup_.appDir, app::kHelpFileName); }

void TForm1Morvik::MenuSupportClick() {
  std::vector<std::string> lines;
  const QStringList memo = Memo1->toPlainText().split('\n');
  // An empty memo would split into one empty line; checking first gives no lines at all.
  if (!Memo1->toPlainText().isEmpty()) {
    for (const QString& line : memo) lines.push_back(S(line));
  }
  QDesktopServices::openUrl(QUrl(Q(app::SupportMailUrl(lines))));
}

// The web address the hidden label shows, opened as "HomePage" opens it.
void TForm1Morvik::Label5Click() { OpenLocalDocument(app::kHomePageFileName); }

void TForm1Morvik::OpenLocalDocument(const char* fileName) { OpenShippedDocument(dialogs_, setup_.appDir, fileName); }

}  // namespace morvik::ui
