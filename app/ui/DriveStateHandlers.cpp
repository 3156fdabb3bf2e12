// The window's questions to the drive: the drive state after every change, the choice of a
// drive, the report. Each is asked off the window's thread (DriveQuestioner) and shown when its
// answer is in; meanwhile the window goes on answering, with the busy cursor, and the actions
// that would use the drive themselves are held back.
#include <QComboBox>
#include <QListWidget>
#include <QToolButton>

#include "app/logic/Messages.h"
#include "app/logic/Report.h"
#include "app/ui/DriveManage.h"
#include "app/ui/DriveQuestioner.h"
#include "app/ui/ListSizeWalker.h"
#include "app/ui/MainWindow.h"
#include "jobs/DriveReport.h"
#include "jobs/DriveSession.h"

namespace morvik::ui {

namespace {

// The message-list line for a drive of the machine that this user may not open; empty when it
// can be opened (or is not the machine's).
std::string RefusalLine(const kbp::TKilnBurnerPro& burner, char letter) {
  const std::optional<jobs::InaccessibleDrive> refused = jobs::InaccessibleDriveOf(burner, letter);
  return refused ? app::NotAccessibleLine(*refused) : std::string();
}

}  // namespace

bool TForm1Morvik::AskingDrive() const { return questions_ != nullptr && questions_->Out(); }

// A quiet poll neither holds the controls nor shows the busy cursor: it comes every few seconds.
void TForm1Morvik::QuestionsChanged() {
  if (questions_->OutAloud()) {
    held_.Hold();
  } else {
    held_.Release();
  }
  ShowBusyCursor();
}

void TForm1Morvik::ShowBusyCursor() {
  if (WeighingList() || (questions_ != nullptr && questions_->OutAloud())) {
    setCursor(Qt::BusyCursor);
  } else {
    unsetCursor();
  }
}

// While an operation runs, its worker has the drive: a refresh would send commands to the same
// drive at the same time. `then` follows all the same, once the questions before it are answered.
void TForm1Morvik::RefreshDriveState(StateLines lines, std::function<void()> then) {
  if (!job_.Busy()) {
    questions_->Ask(jobs::QuestionKind::DriveState, DriveStateQuestion(),
                    [this, lines](const DriveAnswer& answer) { ShowDriveState(answer, lines); });
  }
  if (then) questions_->Lend(std::move(then));
}

std::function<TForm1Morvik::DriveAnswer(kbp::TKilnBurnerPro&)> TForm1Morvik::DriveStateQuestion() {
  const bool selected = CBoxCD->currentIndex() >= 0;
  if (selected) ReadSelectedLetter();
  return [selected, letter = DriveLetter, devRoot = setup_.devRoot, hasDrive = !driveLetters_.empty(),
          present = !SelectedDriveGone()](kbp::TKilnBurnerPro& burner) {
    DriveAnswer answer;
    // What the drive shows now is what the refresh shows: its news until now is taken, and the
    // polls that follow tell only what changes after.
    burner.MediaEvent();
    // Asked before the state, as the window always has: a recorder's first answer after a new
    // disc is its attention, which this question takes.
    answer.discInDrive = selected && ui::DiscInDrive(letter, devRoot, burner);
    answer.state = app::DecideDriveState(hasDrive, app::QueriesOf(burner), present,
                                         selected ? RefusalLine(burner, letter) : std::string());
    return answer;
  };
}

void TForm1Morvik::ShowDriveState(const DriveAnswer& answer, StateLines lines) {
  if (job_.Busy()) return;
  // No operation runs: a burn whose write never started is not timed on into the next one.
  operationStart_.reset();
  DiscInDrv = answer.discInDrive;
  const app::DriveState& state = answer.state;
  held_.SetEnabled(PanelAbort, false);
  held_.SetEnabled(MenuAbort, false);
  held_.SetEnabled(PanelEjectBtns, state.ejectEnabled);
  held_.SetEnabled(PanelISOBtns, state.imageEnabled);
  held_.SetEnabled(MenuAddFiles, state.imageEnabled);
  held_.SetEnabled(MenuBuildISO, state.imageEnabled);
  held_.SetEnabled(PanelEraseBtns, state.othersEnabled);
  held_.SetEnabled(PanelBurnBtns, state.othersEnabled);
  for (QAction* a : {MenuQuickErase, MenuBurnISO, MenuTestWrite, MenuBurnFiles}) held_.SetEnabled(a, state.othersEnabled);
  SpBtnVerify->setEnabled(verifyEnabled_);
  OnlyISOPos = state.onlyImagePossible;
  if (lines == StateLines::None) return;
  if (lines == StateLines::Replace || state.clearList) ClearMessages();
  SetColour(state.colour);
  for (const std::string& line : app::LinesToAppend(state, LastMessage(), Burner->ComponentStatus())) AddMessage(line);
}

// The engine's drive is chosen by the letter of the drive chosen here: the two lists differ when
// the machine's drives and a recorder's are both listed. The choice and the refresh after it are
// one question.
void TForm1Morvik::CBoxCDChange(std::function<void()> then) {
  if (CBoxCD->currentIndex() >= 0 && !job_.Busy()) {
    struct Chosen {
      bool selected = false;
      int index = -1;
      bool writes = false;
      DriveAnswer state;
    };
    const char letter = app::DriveLetterOfEntry(DriveText());
    // The job's choice speaks to the component alone, never to the job's own state.
    questions_->Ask(
        jobs::QuestionKind::DriveChange,
        [&job = job_, letter, stateQuestion = DriveStateQuestion()](kbp::TKilnBurnerPro& burner) {
          Chosen chosen;
          chosen.selected = job.SelectDrive(letter);
          chosen.index = burner.SelectedDeviceIndex();
          chosen.writes = chosen.selected && burner.DeviceIsBurner();
          if (burner.DeviceCan(kbp::DC_UNDERRUNPROTECTION)) burner.SetBurnProof(true);
          chosen.state = stateQuestion(burner);
          return chosen;
        },
        [this](const Chosen& chosen) {
          if (job_.Busy()) return;
          CBoxBurnDrive->setCurrentIndex(chosen.selected ? chosen.index : CBoxBurnDrive->count() - 1);
          if (chosen.selected && !chosen.writes) CBoxBurnDriveChange();
          ShowDriveState(chosen.state, StateLines::Replace);
        });
  }
  if (then) questions_->Lend(std::move(then));
}

void TForm1Morvik::ReselectOpticalDrive(std::function<void()> then) {
  if (!job_.Busy()) {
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
  }
  RefreshDriveState(StateLines::Replace, std::move(then));
}

void TForm1Morvik::SpBtnInfoClick() {
  if (job_.Busy()) return;
  questions_->Ask(
      jobs::QuestionKind::Report, [](kbp::TKilnBurnerPro& burner) { return jobs::AskDrive(burner); },
      [this](const jobs::DriveReport& report) {
        ClearMessages();
        SetColour(app::ListColour::Maroon);
        for (const std::string& line : app::ReportLines(report)) AddMessage(line);
      });
}

}  // namespace morvik::ui
