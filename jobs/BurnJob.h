// The flows that write, erase and verify, as one state machine over the component: the burn
// list to an image file; the burn list to a disc in two passes (a sizing pass that builds the
// image to a target keeping no byte, to learn its exact size, then the write); an image file to
// a disc; the erase and the verify of a disc. The state is the one place where the flows'
// decisions are made: the front ends read it (busy, which pass) and paint it. A job asks the
// drive, never the user: the checks come back as verdicts, which the front ends put in words.
#pragma once

#include <string>
#include <vector>

#include "engine/component/kbpKilnBPro.h"
#include "jobs/LayoutFill.h"
#include "platform/desktop/SleepInhibitor.h"

namespace morvik::jobs {

enum class BurnState {
  Idle,
  Checking,       // the drive is asked whether an operation can start; the front end waits for it
  BuildingImage,  // the burn list to an image file the user chose
  Sizing,         // the burn list built to a counting target, to learn its image's size
  WritingDisc,    // the burn list, or an image file, to the disc
  Finishing,      // a disc write or an erase has ended: the drive is flushed and its tray opened
  Erasing,
  Verifying,
};

// The checks before the sizing pass (and before an image file is written), in their order: the
// first that fails is the verdict.
enum class SizingCheck {
  Ready,        // a disc without data the drive can write
  NoMedium,     // the drive is not ready or holds nothing
  WrittenDisc,  // the disc holds data (a session, a volume on an overwritable disc) or is closed
  NotWritable,  // a disc without data the drive cannot write
};

// The checks once the image's size is known.
enum class WriteCheck {
  Write,
  NotWritable,     // the disc cannot be written (any more)
  NotEmpty,        // the disc holds sessions now
  SizeUnknown,     // the sizing pass learnt no size
  NotEnoughSpace,  // the image does not fit the free space
};

// Why a disc cannot be written, as the report names it.
enum class NotWritableCause {
  DiscNotEmpty,        // something is recorded on it
  EmptyOrNotWritable,  // no disc, or one the drive cannot write: the tray is opened
};

// What follows the end of a write.
enum class AfterWrite {
  Done,        // an image file is built: the job is idle
  Finish,      // a disc write (or a failed or aborted pass) ended: flush and open the tray
  SecondPass,  // the sizing pass succeeded: check the disc and write it
};

// A start: whether the operation runs, else the component's error text, and what the layout
// could not take (nothing starts then).
struct StartOutcome {
  bool started = false;
  std::string error;
  FillResult fill;
  // A write from the burn list: the drive's write speed once it was left to the drive, read
  // before the writer starts, since the record is the writer's alone from then on.
  uint32_t writeSpeed = 0;
};

class BurnJob {
 public:
  explicit BurnJob(kbp::TKilnBurnerPro& burner) : burner_(burner) {}

  [[nodiscard]] BurnState State() const { return state_; }
  // Nothing else may start, nor any command go to the drive from the front end, while busy.
  [[nodiscard]] bool Busy() const { return state_ != BurnState::Idle; }
  [[nodiscard]] bool Sizing() const { return state_ == BurnState::Sizing; }
  [[nodiscard]] bool SizingTestWrite() const { return Sizing() && testWrite_; }
  [[nodiscard]] bool BuildingImage() const { return state_ == BurnState::BuildingImage; }
  // A write or an image build runs and its end has not been reported. A start the component
  // refused after a failure may report its end all the same: that report is not this job's.
  [[nodiscard]] bool AwaitsWriteReport() const {
    return state_ == BurnState::BuildingImage || state_ == BurnState::Sizing || state_ == BurnState::WritingDisc;
  }
  // The size of the image the sizing pass built, MiB; 0 before one succeeded.
  [[nodiscard]] double SizeMiB() const { return sizeMiB_; }
  // The machine is kept from sleeping (logind answered the block).
  [[nodiscard]] bool KeepsAwake() const { return inhibitor_.Held(); }

  // Makes the engine's selected drive the one with this letter; false, with no drive selected,
  // when the engine cannot speak to a drive of that letter.
  bool SelectDrive(char letter);

  // Before the burn list's sizing pass, by the rule of jobs/DiscChecks.h (a pending unit
  // attention taken first); `medium` gets the medium, for the test write's question.
  SizingCheck CheckBeforeSizing(kbp::TMedium& medium);
  // The same before an image file is written from the disc's first sector.
  SizingCheck CheckBeforeImageWrite(kbp::TMedium& medium);
  // `discInDrive`: the system sees a volume in the drive.
  NotWritableCause NotWritableCauseOf(bool discInDrive);
  WriteCheck CheckBeforeWrite();

  StartOutcome StartImageBuild(const std::vector<std::string>& paths, const std::string& imageFile);
  StartOutcome StartSizingPass(const std::vector<std::string>& paths, bool testWrite);
  // The write after a good sizing pass, from the burn list afresh.
  StartOutcome StartWrite(const std::vector<std::string>& paths);
  StartOutcome StartImageWrite(const std::string& imageFile);
  bool StartErase(bool quick);
  bool StartVerify();

  // The component's reports.
  AfterWrite WriteDone(bool failed);
  void EraseDone() { Enter(BurnState::Finishing); }
  void VerifyDone();
  // The drive has been flushed and its tray opened after a disc write or an erase.
  void Finished() { Enter(BurnState::Idle); }
  // Asks the running image build or verify to stop; no second pass follows.
  void Abort();
  // A second pass that did not start.
  void Dropped() { Enter(BurnState::Idle); }
  // The checks before an operation are out to the drive: nothing else starts meanwhile. Only
  // an idle job starts checking, and only a checking one goes back to idle: a check made while
  // an operation ends leaves that operation's state alone.
  void Checking() {
    if (state_ == BurnState::Idle) Enter(BurnState::Checking);
  }
  void Checked() {
    if (state_ == BurnState::Checking) Enter(BurnState::Idle);
  }

 private:
  StartOutcome StartBuild(const std::vector<std::string>& paths, const std::string& imageFile, BurnState state);
  StartOutcome Refused(StartOutcome outcome);
  SizingCheck CheckDisc(bool image, kbp::TMedium& medium);
  // Every change of state passes here: the machine is kept awake from an operation's start to
  // the job's return to idle, whatever the end.
  void Enter(BurnState state);

  kbp::TKilnBurnerPro& burner_;
  BurnState state_ = BurnState::Idle;
  bool testWrite_ = false;
  bool aborted_ = false;
  double sizeMiB_ = 0;
  platform::SleepInhibitor inhibitor_;
};

}  // namespace morvik::jobs
