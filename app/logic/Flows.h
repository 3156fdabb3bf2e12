// The window's flows that write, erase and verify, in the program's words: the checks before
// each step and the message each gives, the starts, the ends and what stays in the message list.
// The burn job (jobs/BurnJob.h) decides; these put its verdicts into the exact texts and the
// list's colour, and ask the user through the Dialogs. What only widgets can do (bars, timers,
// enabled groups, the tray of a machine drive) the window does behind FlowView.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/logic/Dialogs.h"
#include "app/logic/ListColour.h"
#include "jobs/BurnJob.h"
#include "jobs/MountedDisc.h"

namespace morvik::app {

// The window as the flows see it.
class FlowView {
 public:
  virtual ~FlowView() = default;

  // The message list.
  virtual void ClearMessages() = 0;
  virtual void AddMessage(const std::string& line) = 0;
  [[nodiscard]] virtual std::string LastMessage() const = 0;
  virtual void SetColour(ListColour colour) = 0;

  // The selected drive's entry ("Optical drive  (E)"), and whether the system sees a volume
  // in it (read afresh), as a question for AskDrive: reading it may use the drive.
  [[nodiscard]] virtual std::string DriveText() const = 0;
  [[nodiscard]] virtual std::function<bool()> DiscInDriveQuestion() = 0;
  // Asks the drive off the window's thread, since a drive another program holds answers only
  // after seconds: `question` runs there, `then` on the window's thread once it has answered,
  // and has the drive to itself. The questions asked before it are answered first.
  virtual void AskDrive(std::function<void()> question, std::function<void()> then) = 0;
  // When the selected drive has gone the refresh says so, and the caller stops (true).
  virtual bool RefreshIfDriveGone() = 0;
  // The selected drive was listed at start and is not there any more.
  [[nodiscard]] virtual bool SelectedDriveGone() const = 0;
  // The drive state's refresh; `keepLines` appends to the list instead of emptying it first.
  // The drive is asked off the window's thread: `then`, the flow's next step, runs once the
  // refresh is shown, and has the drive to itself.
  virtual void RefreshDriveState(bool keepLines, std::function<void()> then = {}) = 0;
  // Chooses the selected drive again, as its list's change does; `then` as for the refresh.
  virtual void ReselectDrive(std::function<void()> then) = 0;

  // An operation has started: the bar's colour, the progress timer (not for an erase, which
  // animates), the actions disabled; `abortable` enables the abort group.
  virtual void ShowRunning(Rgb barColour, bool abortable) = 0;
  virtual void ShowErasing() = 0;
  // An operation's end: the progress timer and bars stopped, the panels emptied, the drive list
  // enabled, the abort group disabled.
  virtual void ShowEnded() = 0;
  // An abort was asked for: the bars go back to the start.
  virtual void ShowAborting() = 0;
  virtual void SetBusyCursor(bool busy) = 0;
  virtual void SetMaxSpeedLabel(const std::string& text) = 0;
  // The ticks the progress timer and the erase animation have counted since the start.
  [[nodiscard]] virtual uint32_t WriteTicks() const = 0;
  [[nodiscard]] virtual uint32_t EraseTicks() const = 0;

  // After a disc write or an erase: the tray group enabled again, a wait, the tray opened.
  virtual void EnableTrayButtons() = 0;
  // Runs `then` after `ms` milliseconds, the window answering meanwhile. Not a nested wait: a
  // close that waits for the flow's end behind its warning must see the flow end.
  virtual void Later(int ms, std::function<void()> then) = 0;
  // Opens the tray and says so, the actions disabled until it is closed. `keepLines` keeps what
  // the list shows above that line, in its colour; otherwise the list shows only that line.
  virtual void OpenTray(bool keepLines) = 0;
  // The verify button, once a disc was written in this run.
  virtual void EnableVerify() = 0;
};

// A clash of two burn-list entries on the disc, as the list names it.
std::string ClashLine(const jobs::LayoutClash& clash);

// Why an image file of `sizeMiB` is not written to a disc with `freeBlocks` free, by the room
// rule the burn list's write uses: nothing when the disc holds it. An image of 4701 MiB or more
// that the disc cannot hold is too large for the discs most drives take; a smaller one is told
// that the disc lacks room.
std::optional<std::string> ImageFileRefusal(double sizeMiB, uint32_t freeBlocks);

class Flows {
 public:
  Flows(jobs::BurnJob& job, kbp::TKilnBurnerPro& burner, Dialogs& dialogs, FlowView& view)
      : job_(job), burner_(burner), dialogs_(dialogs), view_(view) {}

  // "BuildISOImageFile", "BurnFiles to Disc", "TestWrite to Disc", "BurnISOImage to Disc".
  void BuildImage(const std::vector<std::string>& paths);
  void BurnFiles(const std::vector<std::string>& paths, bool testWrite);
  void BurnImageFile();
  void Erase(bool quick);
  void Verify();
  void Abort();

  // The component's reports.
  void WriteDone(bool failed, const std::vector<std::string>& paths);
  void EraseDone(bool failed);
  void VerifyDone(int32_t fileId, bool failed);

  // The status line for the component's status, unless the list already ends with it.
  void AddStatusLine();

  // Whether a close may go on: no flow is under way (its last step after a disc write or an
  // erase included) and no worker of the component runs. Until then the warning at close holds.
  [[nodiscard]] bool MayClose() const { return !job_.Busy() && !burner_.WorkersRunning(); }
  // A close is under way: a check's answer that comes in meanwhile starts nothing.
  void Closing() { closing_ = true; }
  // Where the drives' nodes and the system's mounts are read (tests give their own).
  void SetMountPaths(jobs::MountPaths paths) { mountPaths_ = std::move(paths); }

 private:
  // What the drive answered to the checks before an operation.
  struct DiscAnswer {
    jobs::SizingCheck check = jobs::SizingCheck::NoMedium;
    bool testWritePossible = false;
    jobs::NotWritableCause cause = jobs::NotWritableCause::EmptyOrNotWritable;
  };
  struct EraseAnswer {
    bool ready = false;
    bool discInDrive = false;
    bool erasable = false;
  };
  // The measured image against the disc, and whether it may be written now.
  struct WriteAnswer {
    std::vector<std::string> sizeLines;
    jobs::WriteCheck check = jobs::WriteCheck::NotWritable;
    jobs::NotWritableCause cause = jobs::NotWritableCause::EmptyOrNotWritable;
  };
  struct ImageAnswer {
    std::vector<std::string> sizeLines;
    uint32_t freeBlocks = 0;
  };

  // Asks the drive for a flow, which waits for the answer as busy: nothing else starts until
  // `then` has run, and during a close `then` is not run.
  void AskDrive(std::function<void()> question, std::function<void()> then);
  void StartSizingPass(const std::vector<std::string>& paths, bool testWrite, const DiscAnswer& answer);
  void ChooseImageFile(const DiscAnswer& answer);
  void WriteImageFile(const std::string& file, double sizeMiB, const ImageAnswer& answer);
  void StartErase(bool quick, const EraseAnswer& answer);
  void EjectStep();
  // A disc the system has mounted is unmounted before it is written or erased; when it stays
  // mounted the user is told where, and the flow stops (true).
  bool MountedDiscRefused();
  void NotWritableReport(jobs::NotWritableCause cause);
  void NoDiscReport(jobs::SizingCheck check);
  void NotEmptyReport();
  bool FillRefused(const jobs::FillResult& fill);
  void SecondPass(const std::vector<std::string>& paths);
  void WriteChecked(const std::vector<std::string>& paths, const WriteAnswer& answer);
  void SayWhyNotWritten(const WriteAnswer& answer);
  void StartFailed(const std::string& line);
  void FinishDiscWrite();
  bool FileInUse(const std::string& fileName);

  jobs::BurnJob& job_;
  kbp::TKilnBurnerPro& burner_;
  Dialogs& dialogs_;
  FlowView& view_;
  bool closing_ = false;
  jobs::MountPaths mountPaths_;
};

}  // namespace morvik::app
