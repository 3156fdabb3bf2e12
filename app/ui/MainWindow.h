// The main window of Morvik: the folder tree, the file list, the burn list and the message
// list, the tool bar groups that are enabled as the drive allows, the three progress bars, and
// the flows that build images, burn, erase and verify through the burner component. Every
// control carries its name as objectName, so that tests find and click it without a screen;
// message boxes and file dialogs go through the Dialogs interface, which tests replace.
#pragma once

#include <QMainWindow>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/logic/BurnList.h"
#include "app/logic/Dialogs.h"
#include "app/logic/DiscQueries.h"
#include "app/logic/DriveState.h"
#include "app/logic/Flows.h"
#include "app/logic/ListColour.h"
#include "app/ui/HeldControls.h"
#include "engine/component/kbpKilnBPro.h"
#include "jobs/BurnJob.h"

class QAction;
class QCheckBox;
class QComboBox;
class QFileSystemModel;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSocketNotifier;
class QTimer;
class QToolButton;
class QTreeView;

namespace morvik::ui {

class BurnListWidget;
class DriveQuestioner;
class ListSizeWalker;
class TForm2Prop;
class TForm3About;
class TForm4Warning;

// Where the window finds its program folder, the drives' state and its settings; the tests
// point these at folders of their own.
struct WindowSetup {
  std::string appDir;            // the folder of the program: the help document is there
  std::string aspiLibrary;       // "" for the default search
  bool onlyLibraryDrives = false;  // speak to the library's drives only (tests, demos)
  std::string devRoot = "/dev";    // where the machine's optical drives are found
};

// The window wires its controls to the flows (app/logic/Flows.h) and paints what they decide; the
// flows see it as their FlowView.
class TForm1Morvik : public QMainWindow, private app::FlowView {
  Q_OBJECT

 public:
  TForm1Morvik(app::Dialogs& dialogs, WindowSetup setup, QWidget* parent = nullptr);
  ~TForm1Morvik() override;

  // Public for the other forms, as they were.
  void Burn();
  void UpdateControls(bool enabled);
  void WritePropFile();
  void ApplyProperties(int driveIndex, int cacheIndex, const std::u16string& volumeLabel, bool rockRidge = true);

  [[nodiscard]] kbp::TKilnBurnerPro& Component() { return *Burner; }
  // The busy flag: an operation runs or is still ending (a verify and the waits after a write
  // included).
  [[nodiscard]] bool Busy() const { return job_.Busy(); }
  [[nodiscard]] app::ListColour MessageColour() const { return colour_; }
  [[nodiscard]] std::vector<std::string> MessageLines() const;
  [[nodiscard]] TForm2Prop* PropertiesDialog() const { return Form2Prop; }
  [[nodiscard]] TForm4Warning* WarningDialog() const { return Form4Warning; }
  [[nodiscard]] const std::vector<std::string>& BurnListPaths() const { return burnList_.Paths(); }
  // The burn list is being weighed, or the disc's room asked for its size lines; the lines
  // follow when that ends.
  [[nodiscard]] bool WeighingList() const;
  // Questions to the drive are out; what would use the drive itself waits for their answers.
  [[nodiscard]] bool AskingDrive() const;

  // The drop handlers of the burn list, for a drag from the folder tree or the file list.
  void DropFromFolderTree(const std::string& folder);
  void DropFromFileList(const std::string& folder, const std::vector<std::string>& names);
  // Files and folders dropped from elsewhere (a file manager), by their full paths.
  void DropPaths(const std::vector<std::string>& paths);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void BuildControls();
  void BuildMenus();
  void BuildTimers();
  void FormCreate();
  void FormShow();

  // --- Drive state: asked off the window's thread, shown when the answer is in ---
  // What a refresh does with the message list: empties it first, appends to it, or leaves it
  // alone (the burn list's size lines take its place).
  enum class StateLines { Replace, Append, None };
  struct DriveAnswer {
    app::DriveState state;
    bool discInDrive = false;
  };
  void RefreshDriveState() { RefreshDriveState(StateLines::Replace); }
  void RefreshDriveState(bool keepLines, std::function<void()> then) override {
    RefreshDriveState(keepLines ? StateLines::Append : StateLines::Replace, std::move(then));
  }
  void RefreshDriveState(StateLines lines, std::function<void()> then = {});
  // The question the refresh puts to the drive, to run on the questions' thread.
  [[nodiscard]] std::function<DriveAnswer(kbp::TKilnBurnerPro&)> DriveStateQuestion();
  void ShowDriveState(const DriveAnswer& answer, StateLines lines);
  void QuestionsChanged();
  void ShowBusyCursor();
  void ReadSelectedLetter();  // the letter alone, without asking the drive
  std::function<bool()> DiscInDriveQuestion() override;
  void AskDrive(std::function<void()> question, std::function<void()> then) override;
  void DisableActions();
  // The selected drive was listed at start and is not there any more.
  [[nodiscard]] bool SelectedDriveGone() const override;
  // For the actions that would speak to the drive: when it has gone, the refresh says so and
  // the action is not taken (true).
  bool RefreshIfDriveGone() override;
  void ReselectOpticalDrive(std::function<void()> then);
  void ReselectDrive(std::function<void()> then) override { CBoxCDChange(std::move(then)); }
  void CBoxCDChange(std::function<void()> then = {});
  void CBoxBurnDriveChange();
  void CBoxCacheChange();
  void TimerMessTimer();

  // --- Message list ---
  void ClearMessages() override;
  void AddMessage(const std::string& line) override;
  void SetColour(app::ListColour colour) override;
  [[nodiscard]] std::string LastMessage() const override;
  [[nodiscard]] std::string DriveText() const override;

  // --- Burn list ---
  void SpBtnAddFilesClick();
  void SpBtnBurnCloseFileClick();
  void SpBtnClearClick();
  void ShowListSize();
  void ShowBurnList(int focus);
  void ShowFilesOf(const QString& folder);

  // --- Writing, erasing, verifying: the flows decide ---
  void SpBtnBuildISOClick() { flows_.BuildImage(burnList_.Paths()); }
  void SpBtnBurnClick() { flows_.BurnFiles(burnList_.Paths(), false); }
  void SpBtnTestWrtClick() { flows_.BurnFiles(burnList_.Paths(), true); }
  void SpBtnBurnISOClick() { flows_.BurnImageFile(); }
  void EraseClick(bool quick) { flows_.Erase(quick); }
  void SpBtnVerifyClick() { flows_.Verify(); }
  void SpBtnAbortBurnClick() { flows_.Abort(); }

  // --- What the flows ask of the window ---
  void ShowRunning(app::Rgb barColour, bool abortable) override;
  void ShowErasing() override;
  void ShowEnded() override;
  void ShowAborting() override;
  void SetBusyCursor(bool busy) override;
  void SetMaxSpeedLabel(const std::string& text) override;
  [[nodiscard]] uint32_t WriteTicks() const override { return timerWriteTag_; }
  [[nodiscard]] uint32_t EraseTicks() const override { return timerEraseTag_; }
  void EnableTrayButtons() override;
  void Pause(int ms);
  void Later(int ms, std::function<void()> then) override;
  void OpenTray(bool keepLines) override;
  void EnableVerify() override { verifyEnabled_ = true; }
  void SetBarColour(app::Rgb colour);

  // --- Progress ---
  void TimerWriteTimer();
  void ShowProgress();
  void TimerEraseTimer();

  // --- Closing, tray ---
  void SpBtnCloseClick();
  void SpBtnOpenDriveClick();
  void SpBtnCloseDriveClick();
  void MoveTray(bool open);

  // --- Properties, report, help ---
  void SpBtnPropClick();
  void TimerPropTimer();
  void SpBtnInfoClick();
  void SpBtnHelpClick();
  void MenuSupportClick();
  void Label5Click();
  void OpenLocalDocument(const char* fileName);

  app::Dialogs& dialogs_;
  WindowSetup setup_;

  kbp::TComponent owner_{nullptr};
  kbp::TKilnBurnerPro* Burner = nullptr;  // owned by owner_
  QSocketNotifier* burnerEvents_ = nullptr;
  ListSizeWalker* sizeWalker_ = nullptr;
  bool sizeLinesAsked_ = false;  // the walk is done, the disc's room not yet answered
  DriveQuestioner* questions_ = nullptr;
  HeldControls held_;
  jobs::BurnJob job_;
  app::Flows flows_;

  TForm2Prop* Form2Prop = nullptr;
  TForm3About* Form3About = nullptr;
  TForm4Warning* Form4Warning = nullptr;

  // Tool bar.
  QWidget* PanelEjectBtns = nullptr;
  QWidget* PanelEraseBtns = nullptr;
  QWidget* PanelISOBtns = nullptr;
  QWidget* PanelBurnBtns = nullptr;
  QWidget* PanelAbort = nullptr;
  QWidget* PanelProgInfo = nullptr;
  QToolButton* SpBtnOpenDrive = nullptr;
  QToolButton* SpBtnCloseDrive = nullptr;
  QToolButton* SpBtnQuickErase = nullptr;
  QToolButton* SpBtnFullErase = nullptr;
  QToolButton* SpBtnAddFiles = nullptr;
  QToolButton* SpBtnBurnCloseFile = nullptr;
  QToolButton* SpBtnClear = nullptr;
  QToolButton* SpBtnBuildISO = nullptr;
  QToolButton* SpBtnTestWrt = nullptr;
  QToolButton* SpBtnBurnISO = nullptr;
  QToolButton* SpBtnBurn = nullptr;
  QToolButton* SpBtnInfo = nullptr;
  QToolButton* SpBtnVerify = nullptr;
  QToolButton* SpBtnAbortBurn = nullptr;
  QToolButton* SpBtnHelp = nullptr;
  QToolButton* SpBtnProp = nullptr;
  QToolButton* SpBtnClose = nullptr;
  QLabel* PanelExecuted = nullptr;
  QLabel* PanelSpeed = nullptr;

  // The four columns.
  QTreeView* LBoxDir = nullptr;
  QFileSystemModel* dirModel_ = nullptr;
  QListWidget* LBoxFiles = nullptr;
  BurnListWidget* LBoxBurnList = nullptr;
  QListWidget* LBoxMessages = nullptr;

  QProgressBar* ProgressBurner = nullptr;
  QProgressBar* ProgressCachePos = nullptr;
  QProgressBar* ProgressDevBuffPos = nullptr;

  // The hidden panel of state-carrying controls.
  QWidget* PanelTest = nullptr;
  QComboBox* CBoxCD = nullptr;
  QComboBox* CBoxBurnDrive = nullptr;
  QComboBox* CBoxCache = nullptr;
  QListWidget* LBoxShortCuts = nullptr;
  QListWidget* LBoxProp = nullptr;
  QListWidget* LBoxLoadList = nullptr;
  QCheckBox* chkSavePath = nullptr;
  QLabel* LblMaxSpeed = nullptr;
  QPlainTextEdit* Memo1 = nullptr;
  QPushButton* Test = nullptr;
  QLabel* Label5 = nullptr;

  // Menu items that the drive state enables.
  QAction* MenuCloseSelectedFile = nullptr;
  QAction* MenuCloseAllFiles = nullptr;
  QAction* MenuAddFiles = nullptr;
  QAction* MenuClose = nullptr;
  QAction* MenuProperties = nullptr;
  QAction* MenuQuickErase = nullptr;
  QAction* MenuBuildISO = nullptr;
  QAction* MenuBurnISO = nullptr;
  QAction* MenuTestWrite = nullptr;
  QAction* MenuBurnFiles = nullptr;
  QAction* MenuAbort = nullptr;

  QTimer* TimerMess = nullptr;
  QTimer* TimerWrite = nullptr;
  QTimer* TimerErase = nullptr;
  QTimer* TimerProp = nullptr;
  int timerMessTag_ = 0;
  uint32_t timerWriteTag_ = 0;
  uint32_t timerEraseTag_ = 0;
  int timerPropTag_ = 0;
  int propDrive_ = -1;
  int propCache_ = 1;
  std::u16string propLabel_;
  bool propRock_ = true;

  app::BurnList burnList_;
  app::ListColour colour_ = app::ListColour::Maroon;
  int filterIndex_ = 1;
  std::vector<char> driveLetters_;  // the optical drives, in CBoxCD's order

  // The window's state. The flows' state is the job's: the busy flag (`BurnProgress`), the
  // sizing pass (`BldISO`, `BldISOTstWrt`) and the image build (`OnlyISO`) are its states.
  char DriveLetter = '\0';
  double TotAddSize = 0;
  bool DiscInDrv = false;
  bool DriveOK = false;
  bool ChooseProp = false;
  bool DlgBox = false;
  bool OnlyISOPos = false;
  bool verifyEnabled_ = false;  // a disc was written from the burn list in this run
  uint32_t CacheSize = 128;
  std::string sTempDir;
  bool closing_ = false;
  bool shown_ = false;
};

}  // namespace morvik::ui
