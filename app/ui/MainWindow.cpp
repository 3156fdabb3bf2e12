#include "app/ui/MainWindow.h"

#include <fcntl.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QEventLoop>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>

#include "app/logic/DriveState.h"
#include "app/logic/Messages.h"
#include "app/logic/ProgressText.h"
#include "app/logic/Report.h"
#include "app/logic/Settings.h"
#include "app/logic/SpaceLines.h"
#include "app/logic/StatusText.h"
#include "app/ui/BurnListWidget.h"
#include "app/ui/Forms.h"
#include "app/ui/FlowLayout.h"
#include "app/ui/Icon.h"
#include "app/ui/ListSizeWalker.h"
#include "app/ui/NativeText.h"
#include "app/ui/OpenDocument.h"
#include "platform/codepage.h"
#include "platform/drives.h"
#include "platform/messagewindow.h"
#include "platform/sgio.h"
#include "platform/tempfolder.h"

namespace morvik::ui {

namespace {

namespace fs = std::filesystem;

QColor ColourOf(app::Rgb rgb) { return {rgb.red, rgb.green, rgb.blue}; }

// The image an operation's free-space check and the drive's free space are weighed in: MiB.
double MiBOf(uintmax_t bytes) { return static_cast<double>(bytes) / 1024.0 / 1024.0; }

constexpr double kLargestImageMiB = 4701;

// The four lists share the width as designed (about 270 pixels each) and give way down to this
// on a narrow screen, where their lines scroll.
constexpr int kColumnMinWidth = 160;

// A click on a control that has no clicked signal of its own (a label): the left button
// released over it.
class ClickFilter : public QObject {
 public:
  ClickFilter(QObject* parent, std::function<void()> onClick) : QObject(parent), onClick_(std::move(onClick)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
      onClick_();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> onClick_;
};

}  // namespace

// --- Creation --------------------------------------------------------------------------------

TForm1Morvik::TForm1Morvik(app::Dialogs& dialogs, WindowSetup setup, QWidget* parent)
    : QMainWindow(parent), dialogs_(dialogs), setup_(std::move(setup)) {
  setObjectName("Form1Morvik");
  setWindowTitle("Morvik");
  setWindowIcon(MorvikIcon());
  Burner = new kbp::TKilnBurnerPro(&owner_);
  // Burner design-time settings.
  Burner->SetBurnProof(false);
  Burner->SetFinalizeDisc(true);
  Burner->SetReplaceFile(true);
  Burner->SetVolumeID("MorvikDisc");
  Burner->SetCacheSize(64);
  Burner->SetUDFBridge(false);
  Burner->SetOnWriteDone([this](kbp::TObject*, uint8_t, bool failed) { BurnerWriteDone(failed); });
  Burner->SetOnEraseDone([this](kbp::TObject*, uint8_t, bool failed) { BurnerEraseDone(failed); });
  Burner->SetOnVerifyDone(
      [this](kbp::TObject*, uint8_t, int32_t fileId, bool failed) { BurnerVerifyDone(fileId, failed); });
  // The component's events arrive through its hidden window, whose queue this event loop watches.
  burnerEvents_ = new QSocketNotifier(Burner->Window()->EventFd(), QSocketNotifier::Read, this);
  connect(burnerEvents_, &QSocketNotifier::activated, this, [this] { Burner->ProcessMessages(0); });

  BuildControls();
  sizeWalker_ = new ListSizeWalker(this);
  BuildMenus();
  BuildTimers();
  Form2Prop = new TForm2Prop(*this, this);
  Form3About = new TForm3About(this);
  Form4Warning = new TForm4Warning([this] { return !BurnProgress; }, this);
  FormCreate();
}

TForm1Morvik::~TForm1Morvik() = default;

bool TForm1Morvik::WeighingList() const { return sizeWalker_->Walking(); }

void TForm1Morvik::BuildControls() {
  auto* central = new QWidget(this);
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);

  auto* Panel23 = new QWidget(central);
  Panel23->setObjectName("Panel23");
  Panel23->setMinimumHeight(42);
  // The groups wrap onto a second row on a narrow screen rather than push Quit off it.
  auto* bar = new FlowLayout(Panel23);
  bar->setContentsMargins(2, 2, 2, 2);
  const auto group = [&](const char* name) {
    auto* panel = new QWidget(Panel23);
    panel->setObjectName(name);
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(1);
    bar->addWidget(panel);
    return panel;
  };
  const auto button = [&](QWidget* panel, const char* name, const char* hint, const QString& text,
                          void (TForm1Morvik::*handler)()) {
    auto* b = new QToolButton(panel);
    b->setObjectName(name);
    b->setToolTip(hint);
    b->setText(text);
    b->setCursor(Qt::PointingHandCursor);
    b->setAutoRaise(true);
    panel->layout()->addWidget(b);
    if (handler != nullptr) connect(b, &QToolButton::clicked, this, handler);
    return b;
  };
  PanelEjectBtns = group("PanelEjectBtns");
  SpBtnOpenDrive = button(PanelEjectBtns, "SpBtnOpenDrive", "Open drive", "Open", &TForm1Morvik::SpBtnOpenDriveClick);
  SpBtnCloseDrive = button(PanelEjectBtns, "SpBtnCloseDrive", "Close drive/Update drive status.", "Close",
                           &TForm1Morvik::SpBtnCloseDriveClick);
  PanelEraseBtns = group("PanelEraseBtns");
  SpBtnQuickErase = button(PanelEraseBtns, "SpBtnQuickErase", "QuickEraseDisc", "Quick erase", nullptr);
  connect(SpBtnQuickErase, &QToolButton::clicked, this, [this] { EraseClick(true); });
  SpBtnFullErase = button(PanelEraseBtns, "SpBtnFullErase", "FullEraseDisc", "Full erase", nullptr);
  connect(SpBtnFullErase, &QToolButton::clicked, this, [this] { EraseClick(false); });
  PanelISOBtns = group("PanelISOBtns");
  SpBtnAddFiles = button(PanelISOBtns, "SpBtnAddFiles", "AddFiles to BurnList", "Add", &TForm1Morvik::SpBtnAddFilesClick);
  SpBtnBurnCloseFile = button(PanelISOBtns, "SpBtnBurnCloseFile", "CloseSelectedFile", "Remove",
                              &TForm1Morvik::SpBtnBurnCloseFileClick);
  SpBtnClear = button(PanelISOBtns, "SpBtnClear", "ClearFileList and MessageList", "Clear", &TForm1Morvik::SpBtnClearClick);
  SpBtnBuildISO = button(PanelISOBtns, "SpBtnBuildISO", "BuildISOImageFile", "Image", &TForm1Morvik::SpBtnBuildISOClick);
  PanelBurnBtns = group("PanelBurnBtns");
  SpBtnTestWrt = button(PanelBurnBtns, "SpBtnTestWrt", "TestWriteDisc", "Test", &TForm1Morvik::SpBtnTestWrtClick);
  SpBtnTestWrt->setVisible(false);
  SpBtnBurnISO = button(PanelBurnBtns, "SpBtnBurnISO", "BurnISOImage to Disc.", "Burn image", &TForm1Morvik::SpBtnBurnISOClick);
  SpBtnBurn = button(PanelBurnBtns, "SpBtnBurn", "BurnFiles to Disc", "Burn", &TForm1Morvik::SpBtnBurnClick);
  // Shown, unlike in the window as first designed: a report and a verify nobody can start are
  // of no use.
  SpBtnInfo = button(PanelBurnBtns, "SpBtnInfo", "Disc and DriveInfo", "Info", &TForm1Morvik::SpBtnInfoClick);
  SpBtnVerify = button(PanelBurnBtns, "SpBtnVerify", "Verify", "Verify", &TForm1Morvik::SpBtnVerifyClick);
  SpBtnVerify->setEnabled(false);
  PanelAbort = group("PanelAbort");
  SpBtnAbortBurn = button(PanelAbort, "SpBtnAbortBurn", "Abort", "Abort", &TForm1Morvik::SpBtnAbortBurnClick);
  PanelAbort->setEnabled(false);
  auto* helpPanel = group("PanelHelpBtns");
  SpBtnHelp = button(helpPanel, "SpBtnHelp", "Help", "Help", &TForm1Morvik::SpBtnHelpClick);
  SpBtnProp = button(helpPanel, "SpBtnProp", "ViewProgramProperties", "Properties", &TForm1Morvik::SpBtnPropClick);
  PanelProgInfo = group("PanelProgInfo");
  delete PanelProgInfo->layout();
  auto* info = new QVBoxLayout(PanelProgInfo);
  info->setContentsMargins(0, 0, 0, 0);
  info->setSpacing(0);
  PanelExecuted = new QLabel(PanelProgInfo);
  PanelExecuted->setObjectName("PanelExecuted");
  PanelSpeed = new QLabel(PanelProgInfo);
  PanelSpeed->setObjectName("PanelSpeed");
  info->addWidget(PanelExecuted);
  info->addWidget(PanelSpeed);
  PanelProgInfo->setMinimumWidth(300);
  auto* closePanel = group("PanelCloseBtn");
  SpBtnClose = button(closePanel, "SpBtnClose", "Quit", "Quit", &TForm1Morvik::SpBtnCloseClick);
  column->addWidget(Panel23);

  auto* PanelBurnText = new QWidget(central);
  PanelBurnText->setObjectName("PanelBurnText");
  auto* content = new QHBoxLayout(PanelBurnText);
  content->setContentsMargins(0, 0, 0, 0);
  dirModel_ = new QFileSystemModel(this);
  dirModel_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Hidden);
  dirModel_->setRootPath("/");
  LBoxDir = new QTreeView(PanelBurnText);
  LBoxDir->setObjectName("LBoxDir");
  LBoxDir->setToolTip("Drag&DropSelectedFolder to BurnerFileList");
  LBoxDir->setModel(dirModel_);
  for (int c = 1; c < dirModel_->columnCount(); ++c) LBoxDir->hideColumn(c);
  LBoxDir->header()->hide();
  LBoxDir->setDragEnabled(true);
  LBoxDir->setMinimumWidth(kColumnMinWidth);
  LBoxFiles = new QListWidget(PanelBurnText);
  LBoxFiles->setObjectName("LBoxFiles");
  LBoxFiles->setToolTip("Drag&DropSelectedFiles to BurnerFileList");
  LBoxFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
  LBoxFiles->setDragEnabled(true);
  LBoxFiles->setMinimumWidth(kColumnMinWidth);
  LBoxBurnList = new BurnListWidget(PanelBurnText);
  LBoxBurnList->setObjectName("LBoxBurnList");
  LBoxBurnList->setToolTip("BurnerFileList");
  LBoxBurnList->setMinimumWidth(kColumnMinWidth);
  LBoxMessages = new QListWidget(PanelBurnText);
  LBoxMessages->setObjectName("LBoxMessages");
  LBoxMessages->setToolTip("BurnerMessageList");
  LBoxMessages->setMinimumWidth(kColumnMinWidth);
  for (QWidget* w : {static_cast<QWidget*>(LBoxDir), static_cast<QWidget*>(LBoxFiles),
                     static_cast<QWidget*>(LBoxBurnList), static_cast<QWidget*>(LBoxMessages)}) {
    content->addWidget(w);
  }
  connect(LBoxDir->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) { ShowFilesOf(dirModel_->filePath(current)); });
  LBoxBurnList->SetDropHandlers(
      [this] { DropFromFolderTree(NativePathOf(dirModel_->filePath(LBoxDir->currentIndex()))); },
      [this] {
        std::vector<std::string> names;
        for (const QListWidgetItem* item : LBoxFiles->selectedItems()) names.push_back(S(item->text()));
        DropFromFileList(NativePathOf(dirModel_->filePath(LBoxDir->currentIndex())), names);
      },
      [this](const std::vector<std::string>& paths) { DropPaths(paths); }, LBoxDir, LBoxFiles);
  column->addWidget(PanelBurnText, 1);

  auto* PanelProgress = new QWidget(central);
  PanelProgress->setObjectName("PanelProgress");
  auto* bars = new QHBoxLayout(PanelProgress);
  bars->setContentsMargins(0, 0, 0, 0);
  const auto progress = [&](const char* name, int width) {
    auto* p = new QProgressBar(PanelProgress);
    p->setObjectName(name);
    p->setMinimumWidth(width / 4);
    p->setRange(0, 100);
    p->setValue(0);
    p->setTextVisible(false);
    bars->addWidget(p, width);
    return p;
  };
  ProgressBurner = progress("ProgressBurner", 539);
  ProgressCachePos = progress("ProgressCachePos", 270);
  ProgressDevBuffPos = progress("ProgressDevBuffPos", 270);
  column->addWidget(PanelProgress);

  PanelTest = new QWidget(central);
  PanelTest->setObjectName("PanelTest");
  auto* hidden = new QHBoxLayout(PanelTest);
  const auto combo = [&](const char* name) {
    auto* c = new QComboBox(PanelTest);
    c->setObjectName(name);
    hidden->addWidget(c);
    return c;
  };
  const auto list = [&](const char* name) {
    auto* l = new QListWidget(PanelTest);
    l->setObjectName(name);
    hidden->addWidget(l);
    return l;
  };
  CBoxCD = combo("CBoxCD");
  CBoxBurnDrive = combo("CBoxBurnDrive");
  CBoxCache = combo("CBoxCache");
  for (const char* size : {"64", "128", "256", "512"}) CBoxCache->addItem(size);
  CBoxCache->setCurrentIndex(1);
  LBoxShortCuts = list("LBoxShortCuts");
  LBoxShortCuts->setToolTip("MorvikBurnerFileList");
  LBoxShortCuts->setSelectionMode(QAbstractItemView::ExtendedSelection);
  LBoxProp = list("LBoxProp");
  LBoxLoadList = list("LBoxLoadList");
  chkSavePath = new QCheckBox("SavePath", PanelTest);
  chkSavePath->setObjectName("chkSavePath");
  hidden->addWidget(chkSavePath);
  LblMaxSpeed = new QLabel(PanelTest);
  LblMaxSpeed->setObjectName("LblMaxSpeed");
  hidden->addWidget(LblMaxSpeed);
  Memo1 = new QPlainTextEdit(PanelTest);
  Memo1->setObjectName("Memo1");
  hidden->addWidget(Memo1);
  Test = new QPushButton("Test", PanelTest);
  Test->setObjectName("Test");
  hidden->addWidget(Test);
  Label5 = new QLabel(PanelTest);
  Label5->setObjectName("Label5");
  Label5->setText(Q(app::LocalDocumentUrl(setup_.appDir, app::kHomePageFileName)));
  Label5->setCursor(Qt::PointingHandCursor);
  Label5->installEventFilter(new ClickFilter(Label5, [this] { Label5Click(); }));
  hidden->addWidget(Label5);
  PanelTest->setVisible(false);
  column->addWidget(PanelTest);
  connect(CBoxBurnDrive, qOverload<int>(&QComboBox::activated), this, [this] { CBoxBurnDriveChange(); });

  setCentralWidget(central);
  resize(1084, 648);
  SetColour(app::ListColour::Maroon);
}

void TForm1Morvik::BuildMenus() {
  const auto item = [this](QMenu* menu, const char* name, const char* caption, auto handler,
                           const QKeySequence& shortcut = {}) {
    auto* a = menu->addAction(caption);
    a->setObjectName(name);
    if (!shortcut.isEmpty()) a->setShortcut(shortcut);
    connect(a, &QAction::triggered, this, handler);
    return a;
  };
  QMenu* file = menuBar()->addMenu("File");
  MenuCloseSelectedFile = item(file, "MenuCloseSelectedFile", "CloseSelectedFile",
                               [this] { SpBtnBurnCloseFileClick(); }, QKeySequence(Qt::Key_Delete));
  MenuCloseAllFiles = item(file, "MenuCloseAllFiles", "CloseAllFiles", [this] { SpBtnClearClick(); });
  MenuAddFiles = item(file, "MenuAddFiles", "AddFiles to BurnList", [this] { SpBtnAddFilesClick(); });
  MenuClose = item(file, "MenuClose", "Close", [this] { SpBtnCloseClick(); }, QKeySequence(Qt::CTRL | Qt::Key_Q));
  QMenu* view = menuBar()->addMenu("View");
  MenuProperties = item(view, "MenuProperties", "Properties", [this] { SpBtnPropClick(); });
  QMenu* action = menuBar()->addMenu("Action");
  MenuQuickErase = item(action, "MenuQuickErase", "QuickEraseDisc", [this] { EraseClick(true); });
  MenuBuildISO = item(action, "MenuBuildISO", "BuildISOImageFile", [this] { SpBtnBuildISOClick(); });
  MenuBurnISO = item(action, "MenuBurnISO", "BurnISOImage to Disc", [this] { SpBtnBurnISOClick(); });
  MenuTestWrite = item(action, "MenuTestWrite", "TestWrite to Disc", [this] { SpBtnTestWrtClick(); });
  MenuTestWrite->setVisible(false);
  MenuBurnFiles = item(action, "MenuBurnFiles", "BurnFiles to Disc", [this] { SpBtnBurnClick(); });
  MenuAbort = item(action, "MenuAbort", "AbortBurnerProgress", [this] { SpBtnAbortBurnClick(); });
  MenuAbort->setEnabled(false);
  QMenu* help = menuBar()->addMenu("Help");
  item(help, "MenuHelp", "OpenHelpFile", [this] { SpBtnHelpClick(); }, QKeySequence(Qt::Key_F1));
  item(help, "MenuHomePage", "HomePage", [this] { OpenLocalDocument(app::kHomePageFileName); },
       QKeySequence(Qt::CTRL | Qt::Key_W));
  item(help, "MenuSupport", "Support", [this] { MenuSupportClick(); });
  item(help, "MenuDownload", "Download", [this] { OpenLocalDocument(app::kDownloadFileName); },
       QKeySequence(Qt::CTRL | Qt::Key_D));
  item(help, "MenuAbout", "About...", [this] { Form3About->exec(); });
}

void TForm1Morvik::BuildTimers() {
  const auto timer = [this](const char* name, int ms, void (TForm1Morvik::*handler)()) {
    auto* t = new QTimer(this);
    t->setObjectName(name);
    t->setInterval(ms);
    connect(t, &QTimer::timeout, this, handler);
    return t;
  };
  TimerMess = timer("TimerMess", 1000, &TForm1Morvik::TimerMessTimer);
  TimerWrite = timer("TimerWrite", 100, &TForm1Morvik::TimerWriteTimer);
  TimerErase = timer("TimerErase", 50, &TForm1Morvik::TimerEraseTimer);
  TimerProp = timer("TimerProp", 100, &TForm1Morvik::TimerPropTimer);
  TimerMess->start();
}

void TForm1Morvik::FormCreate() {
  const std::string tempFolder = platform::PrivateTempFolder();
  sTempDir = tempFolder;
  if (setup_.appDir.empty() || !fs::is_directory(setup_.appDir) || tempFolder.empty()) {
    dialogs_.ShowMessage(app::kErrorLoadingProgram);
  }
  app::CreateSettingsFolders();

  // The optical drives: the machine's and the virtual recorder's, in letter order.
  driveLetters_.clear();
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (platform::DriveTypeOf(letter, setup_.devRoot) == platform::kDriveCdRom) driveLetters_.push_back(letter);
  }
  CBoxCD->clear();
  for (const char letter : driveLetters_) CBoxCD->addItem(Q(app::OpticalDriveEntry(letter)));
  CBoxCD->setCurrentIndex(CBoxCD->count() > 0 ? 0 : -1);

  Burner->InitializeASPI(setup_.onlyLibraryDrives, setup_.aspiLibrary, app::CommandLogPath());
  CBoxBurnDrive->clear();
  for (uint8_t i = 0; i < Burner->DeviceCount(); ++i) CBoxBurnDrive->addItem(Q(Burner->GetDeviceName(i)));
  CBoxBurnDrive->addItem(QString::fromUtf8(app::kSaveImageEntry.data(), static_cast<qsizetype>(app::kSaveImageEntry.size())));
  CBoxBurnDrive->setCurrentIndex(0);
  Burner->SelectDevice(static_cast<uint8_t>(CBoxBurnDrive->count() - 1));
  CBoxBurnDrive->setCurrentIndex(CBoxBurnDrive->count() - 1);
  Burner->UnlockDrive();

  Burner->SetTestWrite(false);
  Burner->SetUDFBridge(true);
  Burner->SetFinalizeDisc(true);
  Burner->SetJolietFileSystem(true);
}

void TForm1Morvik::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
}

void TForm1Morvik::FormShow() {
  if (const std::optional<app::SavedSettings> saved = app::LoadSettingsOrDelete()) {
    if (const std::optional<int> drive = app::DriveIndexToSelect(saved->driveIndex, CBoxCD->count())) {
      CBoxCD->setCurrentIndex(*drive);
      CBoxCDChange();
    }
    CBoxCache->setCurrentIndex(app::CacheIndexOfLine(saved->cacheLine));
    CBoxCacheChange();
    Burner->SetVolumeID("");
    Burner->SetVolumeIDW(app::EffectiveVolumeLabel(saved->volumeLabel));
    filterIndex_ = app::ClampedFilterIndex(saved->filterIndex);
  } else {
    CBoxCD->setCurrentIndex(CBoxCD->count() > 0 ? 0 : -1);
    CBoxCDChange();
    CBoxCache->setCurrentIndex(app::kDefaultCacheIndex);
    CBoxCacheChange();
    Burner->SetVolumeIDW(app::kDefaultVolumeLabel);
    filterIndex_ = app::kDefaultFilterIndex;
    ChooseProp = true;
  }
  RefreshDriveState();
  LBoxDir->setCurrentIndex(dirModel_->index(QDir::homePath()));
  LBoxFiles->clear();
  LBoxBurnList->setFocus();
}

void TForm1Morvik::TimerMessTimer() {
  if (timerMessTag_ == 0) timerMessTag_ = 1;
  if (timerMessTag_ == 1) {
    if (driveLetters_.empty()) {
      if (Form2Prop->isVisible() || DlgBox) return;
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

void TForm1Morvik::AddStatusLine() {
  if (const auto line = app::StatusLineToAdd(LastMessage(), Burner->ComponentStatus())) AddMessage(*line);
}

void TForm1Morvik::SetColour(app::ListColour colour) {
  colour_ = colour;
  QPalette palette = LBoxMessages->palette();
  palette.setColor(QPalette::Text, ColourOf(app::RgbOf(colour)));
  LBoxMessages->setPalette(palette);
}

std::string TForm1Morvik::LastMessage() const {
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
  PanelAbort->setEnabled(false);
  MenuAbort->setEnabled(false);
  PanelEraseBtns->setEnabled(false);
  PanelISOBtns->setEnabled(false);
  MenuAddFiles->setEnabled(false);
  PanelBurnBtns->setEnabled(false);
  for (QAction* a : {MenuQuickErase, MenuBuildISO, MenuBurnISO, MenuTestWrite, MenuBurnFiles}) a->setEnabled(false);
}

bool TForm1Morvik::SelectedDriveGone() const {
  if (CBoxCD->currentIndex() < 0) return false;
  return platform::DriveTypeOf(app::DriveLetterOfEntry(DriveText()), setup_.devRoot) != platform::kDriveCdRom;
}

bool TForm1Morvik::RefreshIfDriveGone() {
  if (!SelectedDriveGone()) return false;
  RefreshDriveState();
  return true;
}

void TForm1Morvik::ReadSelectedDrive() {
  DiscInDrv = false;
  if (CBoxCD->currentIndex() < 0) return;
  DriveLetter = app::DriveLetterOfEntry(DriveText());
  if (platform::DriveTypeOf(DriveLetter, setup_.devRoot) == platform::kDriveCdRom) DriveOK = true;
  DiscInDrv = DiscInDrive(DriveLetter);
}

bool TForm1Morvik::DiscInDrive(char letter) {
  const std::string node = platform::DeviceNodeOf(letter, setup_.devRoot);
  if (!node.empty()) {
    // A real drive has a volume when it holds a disc with data on it.
    const int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool holds = platform::HoldsDataDisc(fd);
    ::close(fd);
    return holds;
  }
  // A virtual recorder: a loaded disc with something recorded on it. Only the selected drive can
  // be asked.
  if (Burner->SelectedDriveLetter() != letter) return false;
  return Burner->TestUnitReady() && Burner->SessionsOnDisc() > 0;
}

void TForm1Morvik::RefreshDriveState() {
  // While a verify reads the disc, the drive is its worker's: a refresh would send commands to
  // the same drive from this thread at the same time.
  if (BurnProgress || verifying_) return;
  if (!UpdateProg) ClearMessages();
  ReadSelectedDrive();
  const app::DriveState state =
      app::DecideDriveState(!driveLetters_.empty(), app::QueriesOf(*Burner), !SelectedDriveGone());
  PanelAbort->setEnabled(false);
  MenuAbort->setEnabled(false);
  if (state.clearList) ClearMessages();
  PanelEjectBtns->setEnabled(state.ejectEnabled);
  PanelISOBtns->setEnabled(state.imageEnabled);
  MenuAddFiles->setEnabled(state.imageEnabled);
  MenuBuildISO->setEnabled(state.imageEnabled);
  PanelEraseBtns->setEnabled(state.othersEnabled);
  PanelBurnBtns->setEnabled(state.othersEnabled);
  for (QAction* a : {MenuQuickErase, MenuBurnISO, MenuTestWrite, MenuBurnFiles}) a->setEnabled(state.othersEnabled);
  SpBtnVerify->setEnabled(verifyEnabled_);
  OnlyISOPos = state.onlyImagePossible;
  SetColour(state.colour);
  for (const std::string& line : app::LinesToAppend(state, LastMessage(), Burner->ComponentStatus())) AddMessage(line);
}

void TForm1Morvik::CBoxCDChange() {
  if (CBoxCD->currentIndex() < 0 || BurnProgress) return;
  const int index = CBoxCD->currentIndex();
  if (index < CBoxBurnDrive->count()) CBoxBurnDrive->setCurrentIndex(index);
  CBoxBurnDriveChange();
  if (Burner->DeviceCan(app::kDcUnderrunProtection)) Burner->SetBurnProof(true);
  RefreshDriveState();
}

void TForm1Morvik::CBoxBurnDriveChange() {
  const int index = CBoxBurnDrive->currentIndex();
  if (index == CBoxBurnDrive->count() - 1) return;
  Burner->SelectDevice(static_cast<uint8_t>(index));
  if (Burner->DeviceIsBurner()) {
    RefreshDriveState();
    return;
  }
  PanelAbort->setEnabled(false);
  MenuAbort->setEnabled(false);
  PanelEraseBtns->setEnabled(false);
  PanelEjectBtns->setEnabled(false);
  const bool anyDrive = !driveLetters_.empty();
  PanelISOBtns->setEnabled(anyDrive);
  MenuAddFiles->setEnabled(anyDrive);
  PanelBurnBtns->setEnabled(false);
  for (QAction* a : {MenuQuickErase, MenuBuildISO, MenuBurnISO, MenuTestWrite, MenuBurnFiles}) a->setEnabled(false);
}

void TForm1Morvik::CBoxCacheChange() {
  CacheSize = app::CacheMBOfIndex(CBoxCache->currentIndex(), CacheSize);
  Burner->SetCacheSize(CacheSize);
}

void TForm1Morvik::ReselectOpticalDrive() {
  if (BurnProgress) return;
  Pause(100);
  if (CBoxCD->count() < 2) {
    CBoxCDChange();
  } else {
    const int p = CBoxCD->currentIndex();
    CBoxCD->setCurrentIndex(p == 0 ? 1 : p - 1);
    CBoxCDChange();
    Pause(100);
    CBoxCD->setCurrentIndex(p);
    CBoxCDChange();
  }
  RefreshDriveState();
}

void TForm1Morvik::UpdateControls(bool enabled) { CBoxBurnDrive->setEnabled(enabled); }

// The waits the flows make keep their order and length, but the window goes on answering.
void TForm1Morvik::Pause(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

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

void TForm1Morvik::ShowListSize() {
  RefreshDriveState();
  ClearMessages();
  SetColour(app::ListColour::Maroon);
  sizeWalker_->Weigh(burnList_.Paths(), [this, paths = burnList_.Paths()](double sizeMiB) {
    TotAddSize = sizeMiB;
    // The lines belong in the list the walk was started for: a list changed since waits for its
    // own walk, and an operation begun meanwhile has the message list and the drive.
    if (burnList_.Paths() != paths || BurnProgress || verifying_ || LBoxMessages->count() != 0) return;
    for (const std::string& line : app::ListSizeLines(TotAddSize, burnList_.Size(), app::QueriesOf(*Burner))) {
      AddMessage(line);
    }
  });
}

void TForm1Morvik::SpBtnAddFilesClick() {
  if (BurnProgress) return;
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
  if (BurnProgress || folder.empty()) return;
  if (const auto refused = burnList_.AddFolder(folder)) {
    dialogs_.ShowMessage(*refused);
    return;
  }
  ShowBurnList(0);
  ShowListSize();
}

void TForm1Morvik::DropFromFileList(const std::string& folder, const std::vector<std::string>& names) {
  if (BurnProgress) return;
  for (const std::string& name : names) {
    if (const auto refused = burnList_.AddFile(app::PathInFolder(app::FolderPath(folder), name))) {
      dialogs_.ShowMessage(*refused);
    }
  }
  ShowBurnList(0);
  ShowListSize();
}

void TForm1Morvik::DropPaths(const std::vector<std::string>& paths) {
  if (BurnProgress || paths.empty()) return;
  for (const std::string& path : paths) {
    std::error_code ec;
    const auto refused = fs::is_directory(path, ec) ? burnList_.AddFolder(path) : burnList_.AddFile(path);
    if (refused) dialogs_.ShowMessage(*refused);
  }
  ShowBurnList(0);
  ShowListSize();
}

void TForm1Morvik::SpBtnBurnCloseFileClick() {
  if (BurnProgress || burnList_.Empty()) return;
  std::vector<int> selected;
  for (const QListWidgetItem* item : LBoxBurnList->selectedItems()) selected.push_back(LBoxBurnList->row(item));
  const int focus = burnList_.Remove(selected, LBoxBurnList->currentRow());
  ShowBurnList(focus);
  ShowListSize();
}

void TForm1Morvik::SpBtnClearClick() {
  if (!BurnProgress) {
    burnList_.Clear();
    ShowBurnList(-1);
    TotAddSize = 0;
  }
  ClearMessages();
  SetColour(app::ListColour::Maroon);
}

// --- Writing ---------------------------------------------------------------------------------

void TForm1Morvik::EjectStep() {
  Burner->FlushCache();
  Burner->EjectMedium(true);
  AddMessage(app::kTrayEjected);
  SetColour(app::ListColour::Red);
}

void TForm1Morvik::NotWritableReport() {
  AddMessage(app::kUnableToWrite);
  AddMessage(app::DriveSelectedLine(DriveText()));
  if (Burner->FreeBlocksOnDisc() != 0xFFFFFFFFu && DiscInDrv) {
    AddMessage(app::kDiscIsNotEmpty);
  } else {
    AddMessage(app::DriveEmptyOrNotWritableLine(DriveText()));
    EjectStep();
  }
  SetColour(app::ListColour::Red);
}

void TForm1Morvik::NoDiscReport() {
  if (Burner->DiscIs() == kbp::mtUNKNOWN) {
    dialogs_.ShowMessage(app::NoDiscEmptyDriveMessage(DriveText()));
    EjectStep();
    return;
  }
  if (Burner->SessionsOnDisc() != 0) {
    dialogs_.ShowMessage(app::NoDiscWrittenDiscMessage(DriveText()));
    EjectStep();
    return;
  }
  dialogs_.ShowMessage(app::NoDiscInsertWritableMessage(DriveText()));
  EjectStep();
}

bool TForm1Morvik::DiscStillWritable() {
  if (!Burner->Writable()) {
    NotWritableReport();
    return false;
  }
  if (Burner->SessionsOnDisc() != 0) {
    AddMessage(app::DiscInDriveNotEmptyLine(DriveText()));
    CBoxCDChange();
    EjectStep();
    return false;
  }
  return true;
}

// An entry that cannot go in (deleted since it was added, a folder that cannot be read) is
// named in red, and the flows start nothing: a disc or an image without some of the list is not
// what the user asked for, and a write-once disc cannot be done again.
bool TForm1Morvik::FillDiscLayout() {
  bool complete = true;
  for (const std::string& path : burnList_.Paths()) {
    // What the drive answered before is not this entry's refusal.
    Burner->ErrorNumber();
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    bool added = true;
    if (fs::is_directory(status)) {
      added = Burner->InsertDir("\\", path, "*.*", true, chkSavePath->isChecked()) != nullptr;
    } else if (fs::is_regular_file(status) || !fs::exists(status)) {
      // A path that has gone is handed over too: the component's refusal names it.
      added = Burner->InsertFile("\\", path) != nullptr;
    }
    if (!added) {
      AddMessage(app::kFailedToAdd);
      AddMessage(LayoutRefusal(path));
      SetColour(app::ListColour::Red);
      complete = false;
    }
  }
  return complete;
}

// The component's error text names the file or folder it could not read; without one, the
// entry itself is named.
std::string TForm1Morvik::LayoutRefusal(const std::string& path) {
  const uint32_t number = Burner->ErrorNumber();
  if (number == kbp::kErrorNone) return path;
  return kbp::ErrorText(number, Burner->ErrorFileName());
}

void TForm1Morvik::ApplyWriteSpeed() { Burner->SetDeviceSpeed(0, 0); }

void TForm1Morvik::StartedDisplay(app::Rgb barColour) {
  QPalette palette = ProgressBurner->palette();
  palette.setColor(QPalette::Highlight, ColourOf(barColour));
  ProgressBurner->setPalette(palette);
  timerWriteTag_ = 0;
  UpdateControls(false);
  TimerWrite->start();
  DisableActions();
  PanelEjectBtns->setEnabled(false);
}

void TForm1Morvik::Burn() {
  const bool toImage = CBoxBurnDrive->currentIndex() == CBoxBurnDrive->count() - 1;
  if (toImage) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    Burner->Prepare();
    if (Burner->BuildISOImage(sISOFileName)) {
      writeDonePending_ = true;
      StartedDisplay(app::kBarColourImage);
      PanelAbort->setEnabled(true);
      MenuAbort->setEnabled(true);
      if (!BldISO) {
        AddMessage(app::kBuildingImageStart);
        SetColour(app::ListColour::Teal);
      }
    } else {
      QApplication::restoreOverrideCursor();
      AddMessage((BldISO ? app::kFreeSpaceFailedError : app::kBuildingImageFailedError) + Burner->ErrorString());
      BldISO = false;
      BldISOTstWrt = false;
      OnlyISO = false;
      BurnProgress = false;
      SetColour(app::ListColour::Red);
    }
    return;
  }
  ApplyWriteSpeed();
  LblMaxSpeed->setText(Q(app::MaxSpeedLabel(Burner->WriteSpeed())));
  QApplication::setOverrideCursor(Qt::WaitCursor);
  Burner->Prepare();
  if (Burner->Burn()) {
    writeDonePending_ = true;
    StartedDisplay(app::kBarColourDisc);
    AddMessage(app::kWritingDiscStart);
    SetColour(app::ListColour::Teal);
    verifyEnabled_ = true;
  } else {
    QApplication::restoreOverrideCursor();
    AddMessage(app::kWritingDiscFailedError + Burner->ErrorString());
    BldISO = false;
    BldISOTstWrt = false;
    OnlyISO = false;
    BurnProgress = false;
    SetColour(app::ListColour::Red);
  }
}

void TForm1Morvik::StartSizingPass() {
  sISOFileName = app::TemporaryImagePath();
  SizeISOMB = 0;
  Burner->ClearAll();
  if (!FillDiscLayout()) {
    BldISO = false;
    BldISOTstWrt = false;
    return;
  }
  CBoxBurnDrive->setCurrentIndex(CBoxBurnDrive->count() - 1);
  Burn();
}

void TForm1Morvik::MeasureImage() {
  const std::string temporary = app::TemporaryImagePath();
  const std::string measured = BldISO ? temporary : sOpenedImage;
  std::error_code ec;
  const uintmax_t bytes = fs::file_size(measured, ec);
  SizeISOMB = ec ? 0 : MiBOf(bytes);
  if (fs::exists(temporary, ec)) fs::remove(temporary, ec);
  if (SizeISOMB > 0) {
    for (const std::string& line : app::ImageSizeLines(SizeISOMB, app::QueriesOf(*Burner))) AddMessage(line);
    SetColour(app::ListColour::Teal);
  }
}

bool TForm1Morvik::FileInUse(const std::string& fileName) {
  std::error_code ec;
  if (!fs::exists(fileName, ec)) return false;
  // Opened for reading and writing: a file another program writes, or that may not be written,
  // is not replaced.
  const int fd = ::open(fileName.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    InUse = true;
    dialogs_.ShowMessage(app::kFileInUse);
    return true;
  }
  ::close(fd);
  InUse = false;
  return false;
}

void TForm1Morvik::SpBtnBuildISOClick() {
  sISOFileName.clear();
  if (burnList_.Empty()) {
    dialogs_.ShowMessage(app::kNothingToBuild);
    return;
  }
  ClearMessages();
  SetColour(app::ListColour::Teal);
  const std::optional<std::string> chosen = dialogs_.SaveFile(app::kImageFilters);
  if (!chosen) return;
  sISOFileName = app::LowerExtension(*chosen) == ".iso" ? *chosen : *chosen + ".iso";
  std::error_code ec;
  if (fs::exists(sISOFileName, ec)) {
    const std::string name = fs::path(sISOFileName).filename().string();
    if (dialogs_.Confirm(app::OverwriteQuestion(name), app::ConfirmButtons::YesNoCancel) != app::Answer::Yes) return;
    if (FileInUse(sISOFileName)) {
      InUse = false;
      return;
    }
  }
  Burner->ClearAll();
  if (!FillDiscLayout()) return;
  CBoxBurnDrive->setCurrentIndex(CBoxBurnDrive->count() - 1);
  OnlyISO = true;
  BurnProgress = true;
  Burn();
}

void TForm1Morvik::SpBtnBurnClick() { BurnFilesClick(false); }

void TForm1Morvik::SpBtnTestWrtClick() { BurnFilesClick(true); }

void TForm1Morvik::BurnFilesClick(bool testWrite) {
  if (BurnProgress) {
    if (!testWrite) dialogs_.ShowMessage(app::kBusy);
    return;
  }
  ReadSelectedDrive();
  if (burnList_.Empty()) {
    dialogs_.ShowMessage(app::kNothingToBurn);
    return;
  }
  if (RefreshIfDriveGone()) {
    BldISO = false;
    BldISOTstWrt = false;
    return;
  }
  if (!BldISO) {
    // The disc's kind is asked once: the test write needs it too.
    const kbp::TMedium medium = Burner->TestUnitReady() ? Burner->DiscIs() : kbp::mtUNKNOWN;
    if (medium == kbp::mtUNKNOWN || !Burner->Writable() || Burner->SessionsOnDisc() != 0) {
      NoDiscReport();
      return;
    }
    if (testWrite && !(Burner->DeviceCan(app::kDcTestWrite) && app::MediumTakesTestWrite(medium))) {
      dialogs_.ShowMessage(app::kNoTestWrite);
      return;
    }
    const std::string temporary = app::TemporaryImagePath();
    std::error_code ec;
    if (fs::exists(temporary, ec)) fs::remove(temporary, ec);
    BldISO = true;
    BldISOTstWrt = testWrite;
    StartSizingPass();
    if (BldISO) {
      ClearMessages();
      AddMessage(app::kGettingFreeSpace);
      AddMessage(app::kPrepareForWriting);
      SetColour(app::ListColour::Teal);
      BurnProgress = true;
    }
    return;
  }
  BldISO = false;
  if (testWrite) BldISOTstWrt = false;
  if (!DiscStillWritable()) return;
  if (SizeISOMB <= 0) {
    dialogs_.ShowMessage(app::kFreeSpaceFailed);
    return;
  }
  if (app::FreeMiB(Burner->FreeBlocksOnDisc()) > SizeISOMB) {
    Burner->ClearAll();
    if (!FillDiscLayout()) return;
    if (testWrite) Burner->SetTestWrite(true);
    CBoxBurnDrive->setCurrentIndex(CBoxCD->currentIndex());
    BurnProgress = true;
    Burn();
  } else {
    dialogs_.ShowMessage(app::kNotEnoughSpace);
  }
}

void TForm1Morvik::SpBtnBurnISOClick() {
  if (RefreshIfDriveGone()) return;
  ReadSelectedDrive();
  ClearMessages();
  SetColour(app::ListColour::Teal);
  if (!(Burner->TestUnitReady() && Burner->DiscIs() != kbp::mtUNKNOWN && Burner->SessionsOnDisc() == 0)) {
    NoDiscReport();
    return;
  }
  if (!DiscStillWritable()) return;
  const std::optional<std::string> chosen = dialogs_.OpenFile(app::kImageFilters);
  std::error_code ec;
  if (!chosen || !fs::exists(*chosen, ec)) return;
  sOpenedImage = *chosen;
  MeasureImage();
  const double free = app::FreeMiB(Burner->FreeBlocksOnDisc());
  if (SizeISOMB <= 0) {
    dialogs_.ShowMessage(app::kInvalidImage);
    return;
  }
  if (SizeISOMB >= kLargestImageMiB) {
    dialogs_.ShowMessage(app::kImageTooLarge);
    return;
  }
  if (free <= SizeISOMB) {
    dialogs_.ShowMessage(app::kNotEnoughSpace);
    return;
  }
  CBoxBurnDrive->setCurrentIndex(CBoxCD->currentIndex());
  if (Burner->BurnISOImage(sOpenedImage)) {
    writeDonePending_ = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    BurnProgress = true;
    StartedDisplay(app::kBarColourDisc);
    AddMessage(app::kWritingImageStart);
    SetColour(app::ListColour::Teal);
  } else {
    AddMessage(app::kWritingImageFailedError + Burner->ErrorString());
    SetColour(app::ListColour::Red);
  }
}

// --- Progress and completion -----------------------------------------------------------------

void TForm1Morvik::TimerWriteTimer() {
  ++timerWriteTag_;
  ShowProgress();
}

void TForm1Morvik::ShowProgress() {
  const uint16_t status = Burner->ComponentStatus();
  // The component turns ready a moment before its report of a write's end arrives. A tick in
  // between would turn the window idle and refresh it ahead of the report, so that the list
  // showed one of two endings by chance: the end is the report's to show.
  if (status == kbp::csIdle && writeDonePending_) return;
  const auto bar = [](QProgressBar* p, app::BarValues values) {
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
  if (!BldISO) AddStatusLine();
  if (status == kbp::csIdle) {
    BurnProgress = false;
    for (QProgressBar* p : {ProgressBurner, ProgressCachePos, ProgressDevBuffPos}) p->setValue(0);
    while (QApplication::overrideCursor() != nullptr) QApplication::restoreOverrideCursor();
    UpdateProg = true;
    RefreshDriveState();
    UpdateProg = false;
  }
}

void TForm1Morvik::BurnerWriteDone(bool writeFailed) {
  writeDonePending_ = false;
  ProgressBurner->setValue(0);
  TimerWrite->stop();
  while (QApplication::overrideCursor() != nullptr) QApplication::restoreOverrideCursor();
  RefreshDriveState();
  if (writeFailed) {
    AddMessage(app::WritingDoneLine(true, timerWriteTag_));
    AddMessage(Burner->ErrorString());
    BldISO = false;
    BldISOTstWrt = false;
    SetColour(app::ListColour::Red);
  } else if (!BldISO) {
    AddMessage(app::WritingDoneLine(false, timerWriteTag_));
    SetColour(app::ListColour::Maroon);
  }
  PanelExecuted->clear();
  PanelSpeed->clear();
  if (CBoxCD->currentIndex() >= 0) CBoxBurnDrive->setCurrentIndex(CBoxCD->currentIndex());
  UpdateControls(true);
  PanelAbort->setEnabled(false);
  MenuAbort->setEnabled(false);
  Burner->SetTestWrite(false);
  ShowProgress();
  // The progress refresh above sees the component idle and paints the list in the drive's
  // colour; a failure's lines stay red.
  if (writeFailed) SetColour(app::ListColour::Red);
  timerWriteTag_ = 0;
  if (!BldISO) {
    if (OnlyISO) {
      BurnProgress = false;
    } else {
      FinishDiscWrite();
    }
    sISOFileName.clear();
    OnlyISO = false;
  } else if (BldISOTstWrt) {
    MeasureImage();
    SpBtnTestWrt->click();
  } else {
    MeasureImage();
    SpBtnBurn->click();
  }
}

void TForm1Morvik::FinishDiscWrite() {
  PanelEjectBtns->setEnabled(true);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  Burner->FlushCache();
  Pause(1000);
  BurnProgress = false;
  Pause(500);
  SpBtnOpenDrive->click();
  QApplication::restoreOverrideCursor();
}

// --- Closing, abort, tray --------------------------------------------------------------------

void TForm1Morvik::SpBtnCloseClick() {
  if (BurnProgress &&
      dialogs_.Confirm(app::kAbortQuestion, app::ConfirmButtons::YesNoCancel) != app::Answer::Yes) {
    return;
  }
  close();
}

void TForm1Morvik::closeEvent(QCloseEvent* event) {
  if (closing_) {
    event->accept();
    return;
  }
  closing_ = true;
  // Closing does not abort: the operation runs to its end behind the warning.
  if (BurnProgress) Form4Warning->WaitUntilDone();
  WritePropFile();
  Pause(100);
  std::error_code ec;
  fs::remove(app::TemporaryImagePath(), ec);
  Pause(100);
  event->accept();
  // The program ends itself normally; no other process is touched.
  QApplication::quit();
}

void TForm1Morvik::SpBtnAbortBurnClick() {
  if (TimerErase->isActive()) return;
  SetColour(app::ListColour::Red);
  Burner->AbortOperation();
  Burner->SetTestWrite(false);
  for (QProgressBar* p : {ProgressBurner, ProgressCachePos, ProgressDevBuffPos}) p->setValue(0);
  BldISO = false;
  BldISOTstWrt = false;
  OnlyISO = false;
}

void TForm1Morvik::MoveTray(bool open) {
  const std::string node = platform::DeviceNodeOf(DriveLetter, setup_.devRoot);
  if (!node.empty()) {
    const int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      if (open) {
        platform::EjectTray(fd);
      } else {
        platform::CloseTray(fd);
      }
      ::close(fd);
    }
    return;
  }
  // A virtual recorder's tray moves by START STOP UNIT to the selected drive.
  if (Burner->SelectedDriveLetter() != DriveLetter) return;
  if (open) {
    Burner->EjectMedium(true);
  } else {
    Burner->LoadMedium(true);
  }
}

void TForm1Morvik::SpBtnOpenDriveClick() {
  if (CBoxCD->currentIndex() < 0 || BurnProgress) return;
  if (RefreshIfDriveGone()) return;
  MoveTray(true);
  ClearMessages();
  AddMessage(app::kTrayEjected);
  SetColour(app::ListColour::Maroon);
  DisableActions();
}

void TForm1Morvik::SpBtnCloseDriveClick() {
  if (CBoxCD->currentIndex() < 0 || BurnProgress) return;
  if (RefreshIfDriveGone()) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  if (LastMessage() == app::kTrayEjected) DisableActions();
  MoveTray(false);
  ReselectOpticalDrive();
  AddMessage(app::kTrayClosed);
  QApplication::restoreOverrideCursor();
}

// --- Erase and verify ------------------------------------------------------------------------

void TForm1Morvik::EraseClick(bool quick) {
  if (BurnProgress) return;
  if (RefreshIfDriveGone()) return;
  if (!Burner->TestUnitReady()) {
    ReadSelectedDrive();
    ClearMessages();
    if (DiscInDrv) {
      AddMessage(app::kDriveNotReady);
    } else {
      dialogs_.ShowMessage(app::kDriveEmpty);
      SpBtnOpenDrive->click();
    }
    SetColour(app::ListColour::Red);
    return;
  }
  ClearMessages();
  SetColour(app::ListColour::Teal);
  if (!Burner->Erasable()) {
    AddMessage(app::kUnableToErase);
    AddMessage(app::DriveSelectedLine(DriveText()));
    AddMessage(app::DiscNotErasableLine(DriveText()));
    SetColour(app::ListColour::Red);
    return;
  }
  if (!quick && dialogs_.Confirm(app::kFullEraseQuestion, app::ConfirmButtons::YesNo) != app::Answer::Yes) return;
  if (dialogs_.Confirm(app::kEraseQuestion, app::ConfirmButtons::YesNo) != app::Answer::Yes) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  BurnProgress = true;
  UpdateControls(false);
  DisableActions();
  PanelEjectBtns->setEnabled(false);
  ApplyWriteSpeed();
  ProgressBurner->setRange(0, 100);
  QPalette palette = ProgressBurner->palette();
  palette.setColor(QPalette::Highlight, ColourOf(app::kBarColourImage));
  ProgressBurner->setPalette(palette);
  AddMessage(app::kErasingStart);
  SetColour(app::ListColour::Teal);
  Burner->EraseDisc(quick);
  timerEraseTag_ = 0;
  TimerErase->start();
}

void TForm1Morvik::TimerEraseTimer() {
  ProgressBurner->setValue(ProgressBurner->value() + 1 >= 100 ? 0 : ProgressBurner->value() + 1);
  ++timerEraseTag_;
  if (timerEraseTag_ == 4) AddStatusLine();
}

void TForm1Morvik::BurnerEraseDone(bool eraseFailed) {
  while (QApplication::overrideCursor() != nullptr) QApplication::restoreOverrideCursor();
  AddMessage(app::ErasingDoneLine(eraseFailed, timerEraseTag_));
  AddMessage(std::string(app::ComponentStatusText(kbp::csIdle)));
  SetColour(eraseFailed ? app::ListColour::Red : app::ListColour::Maroon);
  PanelExecuted->clear();
  PanelSpeed->clear();
  timerEraseTag_ = 0;
  UpdateControls(true);
  PanelAbort->setEnabled(false);
  MenuAbort->setEnabled(false);
  TimerErase->stop();
  ProgressBurner->setValue(0);
  RefreshDriveState();
  FinishDiscWrite();
}

void TForm1Morvik::SpBtnVerifyClick() {
  if (RefreshIfDriveGone()) return;
  ClearMessages();
  SetColour(app::ListColour::Maroon);
  QPalette palette = ProgressBurner->palette();
  palette.setColor(QPalette::Highlight, ColourOf(app::kBarColourImage));
  ProgressBurner->setPalette(palette);
  LblMaxSpeed->setText(Q(app::MaxSpeedLabel(Burner->ReadSpeed())));
  DisableActions();
  PanelAbort->setEnabled(true);
  MenuAbort->setEnabled(true);
  PanelEjectBtns->setEnabled(false);
  timerWriteTag_ = 0;
  verifying_ = true;
  TimerWrite->start();
  if (!Burner->VerifyDisc(true, true)) verifying_ = false;
  QApplication::setOverrideCursor(Qt::WaitCursor);
}

void TForm1Morvik::BurnerVerifyDone(int32_t fileId, bool failed) {
  // The verify's lines stay: the refresh after each report keeps the list.
  UpdateProg = true;
  if (fileId == -1) {
    AddMessage(failed ? app::kVerifyingDoneFailed : app::kVerifyingDoneAllOkay);
    SetColour(app::ListColour::Maroon);
    PanelAbort->setEnabled(false);
    MenuAbort->setEnabled(false);
    MenuTestWrite->setEnabled(true);
    TimerWrite->stop();
    // The final report comes when the worker has read its last block; the drive is free again.
    Burner->JoinWorkers();
    verifying_ = false;
    RefreshDriveState();
  } else {
    AddMessage((failed ? app::kVerifyingFailedFor : app::kVerifyingDoneFor) + platform::WideToSystem(Burner->FileName(fileId)));
    SetColour(app::ListColour::Maroon);
    RefreshDriveState();
  }
  UpdateProg = false;
  while (QApplication::overrideCursor() != nullptr) QApplication::restoreOverrideCursor();
  PanelExecuted->clear();
  PanelSpeed->clear();
  ProgressBurner->setValue(0);
}

// --- Properties, report, help ----------------------------------------------------------------

void TForm1Morvik::WritePropFile() {
  LBoxProp->clear();
  const app::SavedSettings settings =
      app::SettingsToSave(CBoxCD->currentIndex(), CacheSize, Burner->VolumeIDW(), filterIndex_);
  const std::string text = app::FormatSettings(settings);
  size_t start = 0;
  for (size_t end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", start)) {
    LBoxProp->addItem(Q(text.substr(start, end - start)));
    start = end + 2;
  }
  app::WriteSettings(settings);
}

void TForm1Morvik::SpBtnPropClick() {
  if (BurnProgress) {
    dialogs_.ShowMessage(app::kBusy);
    return;
  }
  Form2Prop->Open(*CBoxCD, *CBoxCache, Burner->VolumeIDW());
}

void TForm1Morvik::ApplyProperties(int driveIndex, int cacheIndex, const std::u16string& volumeLabel) {
  propDrive_ = driveIndex;
  propCache_ = cacheIndex;
  propLabel_ = volumeLabel;
  timerPropTag_ = 0;
  TimerProp->start();
}

void TForm1Morvik::TimerPropTimer() {
  ++timerPropTag_;
  if (timerPropTag_ == 2) {
    CBoxCD->setCurrentIndex(propDrive_);
    CBoxCDChange();
    CBoxCache->setCurrentIndex(propCache_);
    CBoxCacheChange();
    Burner->SetVolumeIDW(propLabel_);
  } else if (timerPropTag_ == 3) {
    WritePropFile();
  } else if (timerPropTag_ > 3) {
    timerPropTag_ = 0;
    TimerProp->stop();
  }
}

void TForm1Morvik::SpBtnInfoClick() {
  ClearMessages();
  SetColour(app::ListColour::Maroon);
  for (const std::string& line : app::ReportLines(*Burner)) AddMessage(line);
}

void TForm1Morvik::SpBtnHelpClick() { OpenShippedDocument(dialogs_, setup_.appDir, app::kHelpFileName); }

void TForm1Morvik::MenuSupportClick() {
  std::vector<std::string> lines;
  const QStringList memo = Memo1->toPlainText().split('\n');
  if (!Memo1->toPlainText().isEmpty()) {
    for (const QString& line : memo) lines.push_back(S(line));
  }
  QDesktopServices::openUrl(QUrl(Q(app::SupportMailUrl(lines))));
}

// The web address the hidden label shows, opened as "HomePage" opens it.
void TForm1Morvik::Label5Click() { OpenLocalDocument(app::kHomePageFileName); }

void TForm1Morvik::OpenLocalDocument(const char* fileName) { OpenShippedDocument(dialogs_, setup_.appDir, fileName); }

}  // namespace morvik::ui
