// The window's controls, menus and timers, each named as the forms have always named it, with
// its hint and its handler.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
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
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <functional>
#include <string>
#include <vector>

#include "app/logic/Messages.h"
#include "app/ui/BurnListWidget.h"
#include "app/ui/FlowLayout.h"
#include "app/ui/Forms.h"
#include "app/ui/MainWindow.h"
#include "app/ui/NativeText.h"

namespace morvik::ui {

namespace {

// The four lists share the width as designed (about 270 pixels each) and give way down to this
// on a narrow screen, where their lines scroll.
constexpr int kColumnMinWidth = 160;

// A click on a control that has no clicked signal of its own (a label): the left button
// released over it.
class ClickFilter : public QObject {
 public:
  // The filter is owned by its QObject parent, and it runs onClick_ on each left-button release it
  // sees.
  ClickFilter(QObject* parent, std::function<void()> onClick) : QObject(parent), onClick_(std::move(onClick)) {}

 protected:
  // A left release runs the handler and is consumed (true), so the watched control never sees that
  // release; every other event goes on to QObject's default handling.
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The static_cast is sound only because the event's type was checked as a mouse release first.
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

// Builds the central widget as one column from top to bottom: the wrapping tool bar of groups, the
// four lists, the three progress bars and the hidden panel of state-carrying controls. Each
// control is stored in the member that the rest of the window reads.
void TForm1Morvik::BuildControls() {
  auto* central = new QWidget(this);
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);

  auto* Panel23 = new QWidget(central);
  Panel23->setObjectName("Panel23");
  // The tool bar keeps at least one row's height even when its groups have not been laid out yet.
  Panel23->setMinimumHeight(42);
  // The groups wrap onto a second row on a narrow screen rather than push Quit off it.
  auto* bar = new FlowLayout(Panel23);
  bar->setContentsMargins(2, 2, 2, 2);
  // Each group is a named panel with its own tight row, so the flow layout wraps a whole group at
  // once, and disabling the panel disables every button in it.
  const auto group = [&](const char* name) {
    auto* panel = new QWidget(Panel23);
    panel->setObjectName(name);
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(1);
    bar->addWidget(panel);
    return panel;
  };
  // Makes a named, auto-raised tool button in the group's row. A null handler leaves the click
  // unconnected, so the caller can connect a lambda that passes an argument.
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
  // Both erase buttons reach EraseClick; only the lambda's argument tells quick from full.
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
  // The test-write button stays hidden, like its menu item, though its click is still wired.
  SpBtnTestWrt->setVisible(false);
  SpBtnBurnISO = button(PanelBurnBtns, "SpBtnBurnISO", "BurnISOImage to Disc.", "Burn image", &TForm1Morvik::SpBtnBurnISOClick);
  SpBtnBurn = button(PanelBurnBtns, "SpBtnBurn", "BurnFiles to Disc", "Burn", &TForm1Morvik::SpBtnBurnClick);
  // Shown, unlike in the window as first designed: a report and a verify nobody can start are
  // of no use.
  SpBtnInfo = button(PanelBurnBtns, "SpBtnInfo", "Disc and DriveInfo", "Info", &TForm1Morvik::SpBtnInfoClick);
  SpBtnVerify = button(PanelBurnBtns, "SpBtnVerify", "Verify", "Verify", &TForm1Morvik::SpBtnVerifyClick);
  // Verify starts disabled, and so does the whole Abort group below, through its panel.
  SpBtnVerify->setEnabled(false);
  PanelAbort = group("PanelAbort");
  SpBtnAbortBurn = button(PanelAbort, "SpBtnAbortBurn", "Abort", "Abort", &TForm1Morvik::SpBtnAbortBurnClick);
  PanelAbort->setEnabled(false);
  auto* helpPanel = group("PanelHelpBtns");
  SpBtnHelp = button(helpPanel, "SpBtnHelp", "Help", "Help", &TForm1Morvik::SpBtnHelpClick);
  SpBtnProp = button(helpPanel, "SpBtnProp", "ViewProgramProperties", "Properties", &TForm1Morvik::SpBtnPropClick);
  PanelProgInfo = group("PanelProgInfo");
  // A widget takes a new layout only once its old one is gone, so the group's row is deleted to
  // stack the two labels in a column. No button is added to this panel, so the button helper's use
  // of panel->layout() is never reached here.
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
  // This group never narrows below 300 pixels, whatever its two labels hold.
  PanelProgInfo->setMinimumWidth(300);
  auto* closePanel = group("PanelCloseBtn");
  SpBtnClose = button(closePanel, "SpBtnClose", "Quit", "Quit", &TForm1Morvik::SpBtnCloseClick);
  column->addWidget(Panel23);

  auto* PanelBurnText = new QWidget(central);
  PanelBurnText->setObjectName("PanelBurnText");
  auto* content = new QHBoxLayout(PanelBurnText);
  content->setContentsMargins(0, 0, 0, 0);
  dirModel_ = new QFileSystemModel(this);
  // The tree lists folders only, hidden ones included, without "." and "..".
  dirModel_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Hidden);
  dirModel_->setRootPath("/");
  LBoxDir = new QTreeView(PanelBurnText);
  LBoxDir->setObjectName("LBoxDir");
  LBoxDir->setToolTip("Drag&DropSelectedFolder to BurnerFileList");
  LBoxDir->setModel(dirModel_);
  // Only the name column stays; the model's size, type and date columns are hidden, and so is the
  // header.
  for (int c = 1; c < dirModel_->columnCount(); ++c) LBoxDir->hideColumn(c);
  LBoxDir->header()->hide();
  LBoxDir->setDragEnabled(true);
  LBoxDir->setMinimumWidth(kColumnMinWidth);
  LBoxFiles = new QListWidget(PanelBurnText);
  LBoxFiles->setObjectName("LBoxFiles");
  LBoxFiles->setToolTip("Drag&DropSelectedFiles to BurnerFileList");
  // Several files can be selected and dragged as one.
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
  // Added in this order, the four lists are the columns from left to right.
  for (QWidget* w : {static_cast<QWidget*>(LBoxDir), static_cast<QWidget*>(LBoxFiles),
                     static_cast<QWidget*>(LBoxBurnList), static_cast<QWidget*>(LBoxMessages)}) {
    content->addWidget(w);
  }
  // Each change of the tree's current folder passes that folder's path to ShowFilesOf.
  connect(LBoxDir->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) { ShowFilesOf(dirModel_->filePath(current)); });
  // The burn list gets three drop handlers: one for a drag from the tree, one for a drag from the
  // file list, and one for full paths dropped from elsewhere. The tree's path goes through
  // NativePathOf, so the bytes come back as Qt read them from the disk.
  LBoxBurnList->SetDropHandlers(
      [this] { DropFromFolderTree(NativePathOf(dirModel_->filePath(LBoxDir->currentIndex()))); },
      [this] {
        std::vector<std::string> names;
        // The names come from the file list's selected items, but the folder comes from the tree's
        // current index. A drop from the file list therefore relies on that list showing the
        // tree's current folder.
        for (const QListWidgetItem* item : LBoxFiles->selectedItems()) names.push_back(S(item->text()));
        DropFromFileList(NativePathOf(dirModel_->filePath(LBoxDir->currentIndex())), names);
      },
      [this](const std::vector<std::string>& paths) { DropPaths(paths); }, LBoxDir, LBoxFiles);
  // With stretch 1, the lists take all the height that the other rows leave.
  column->addWidget(PanelBurnText, 1);

  auto* PanelProgress = new QWidget(central);
  PanelProgress->setObjectName("PanelProgress");
  auto* bars = new QHBoxLayout(PanelProgress);
  bars->setContentsMargins(0, 0, 0, 0);
  // Each bar's stretch is its designed width and its minimum is a quarter of that. The bars keep
  // the 539:270:270 proportions, and ProgressBurner never narrows below 539/4 = 134 pixels.
  const auto progress = [&](const char* name, int width) {
    auto* p = new QProgressBar(PanelProgress);
    p->setObjectName(name);
    p->setMinimumWidth(width / 4);
    // With a 0..100 range and no text, each bar starts empty.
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

  // The panel is hidden, but its controls live on and keep their items and values, which the
  // window reads and writes as its state.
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
  // Index 1 selects "128", which agrees with CacheSize's 128 and propCache_'s 1.
  for (const char* size : {"64", "128", "256", "512"}) CBoxCache->addItem(size);
  CBoxCache->setCurrentIndex(1);
  LBoxShortCuts = list("LBoxShortCuts");
  LBoxShortCuts->setToolTip("MorvikBurnerFileList");
  // Like the file list, this list takes several selected lines at once.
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
  // The label holds the home page's local address, built from the program's folder.
  Label5->setText(Q(app::LocalDocumentUrl(setup_.appDir, app::kHomePageFileName)));
  Label5->setCursor(Qt::PointingHandCursor);
  // The filter is parented to the label, so it is deleted along with it; a left click runs
  // Label5Click.
  Label5->installEventFilter(new ClickFilter(Label5, [this] { Label5Click(); }));
  hidden->addWidget(Label5);
  PanelTest->setVisible(false);
  column->addWidget(PanelTest);
  // activated fires only on a user's choice, so setting the index from code does not run
  // CBoxBurnDriveChange.
  connect(CBoxBurnDrive, qOverload<int>(&QComboBox::activated), this, [this] { CBoxBurnDriveChange(); });

  setCentralWidget(central);
  resize(1084, 648);
  // The message list starts maroon, the same as colour_'s initial value.
  SetColour(app::ListColour::Maroon);
}

// Each menu item is a named action that calls the same handler as its tool button, so a menu
// choice and a click take one path.
void TForm1Morvik::BuildMenus() {
  // The handler type is left to the compiler so that lambdas of any type connect; an empty
  // shortcut leaves the action without a key.
  const auto item = [this](QMenu* menu, const char* name, const char* caption, auto handler,
                           const QKeySequence& shortcut = {}) {
    auto* a = menu->addAction(caption);
    a->setObjectName(name);
    if (!shortcut.isEmpty()) a->setShortcut(shortcut);
    connect(a, &QAction::triggered, this, handler);
    return a;
  };
  QMenu* file = menuBar()->addMenu("File");
  // Delete runs the same handler as the Remove button, for as long as this window has the focus.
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
  // The menu item is hidden, like the test-write button.
  MenuTestWrite->setVisible(false);
  MenuBurnFiles = item(action, "MenuBurnFiles", "BurnFiles to Disc", [this] { SpBtnBurnClick(); });
  MenuAbort = item(action, "MenuAbort", "AbortBurnerProgress", [this] { SpBtnAbortBurnClick(); });
  // The item starts disabled, as the Abort panel does.
  MenuAbort->setEnabled(false);
  QMenu* help = menuBar()->addMenu("Help");
  item(help, "MenuHelp", "OpenHelpFile", [this] { SpBtnHelpClick(); }, QKeySequence(Qt::Key_F1));
  item(help, "MenuHomePage", "HomePage", [this] { OpenLocalDocument(app::kHomePageFileName); },
       QKeySequence(Qt::CTRL | Qt::Key_W));
  item(help, "MenuSupport", "Support", [this] { MenuSupportClick(); });
  item(help, "MenuDownload", "Download", [this] { OpenLocalDocument(app::kDownloadFileName); },
       QKeySequence(Qt::CTRL | Qt::Key_D));
  // Form3About starts null and is dereferenced on each choice, so it must exist before this item
  // is first used.
  item(help, "MenuAbout", "About...", [this] { Form3About->exec(); });
}

// Makes four named timers, each wired to its handler; TimerMess is the only one started here.
void TForm1Morvik::BuildTimers() {
  const auto timer = [this](const char* name, int ms, void (TForm1Morvik::*handler)()) {
    auto* t = new QTimer(this);
    t->setObjectName(name);
    t->setInterval(ms);
    connect(t, &QTimer::timeout, this, handler);
    return t;
  };
  // TimerMess fires each second, TimerWrite and TimerProp every 100 ms, and TimerErase every 50
  // ms, twenty ticks to a second.
  TimerMess = timer("TimerMess", 1000, &TForm1Morvik::TimerMessTimer);
  TimerWrite = timer("TimerWrite", 100, &TForm1Morvik::TimerWriteTimer);
  TimerErase = timer("TimerErase", 50, &TForm1Morvik::TimerEraseTimer);
  TimerProp = timer("TimerProp", 100, &TForm1Morvik::TimerPropTimer);
  TimerMess->start();
}

}  // namespace morvik::ui
