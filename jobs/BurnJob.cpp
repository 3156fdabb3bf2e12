/*
 * Drives the write, erase and verify flows through one state field that only Enter assigns, so the
 * sleep hold follows every change of state. Each start fills the layout, enters its state and then
 * asks the component; a start that fails goes through Refused back to Idle. WriteDone reads the
 * ended state and the abort flag to choose a second pass, the end, or the flush.
 */
#include "jobs/BurnJob.h"

#include "jobs/DiscChecks.h"
#include "jobs/DriveSession.h"

namespace morvik::jobs {

namespace {

constexpr uint32_t kNoFreeBlocks = 0xFFFFFFFFu;  // the drive could not tell

// A MiB is 512 blocks of 2048 bytes: 359,424 blocks give 702.0.
double MiBOfBlocks(uint64_t blocks) { return static_cast<double>(blocks) / 512.0; }

// What the desktop shows as the reason the machine stays awake; none for the states that
// run no operation.
const char* KeepAwakeReason(BurnState state) {
  switch (state) {
    case BurnState::BuildingImage:
      return "Building a disc image";
    case BurnState::Sizing:
    case BurnState::WritingDisc:
    case BurnState::Finishing:
      return "Writing a disc";
    case BurnState::Erasing:
      return "Erasing a disc";
    case BurnState::Verifying:
      return "Verifying a disc";
    case BurnState::Idle:
    case BurnState::Checking:
      break;
  }
  return nullptr;
}

}  // namespace

// Idle releases the hold; another state with a reason takes it only when none is held. So Sizing,
// WritingDisc and Finishing run under the first reason taken, and Checking leaves any hold as it
// was.
void BurnJob::Enter(BurnState state) {
  state_ = state;
  if (state == BurnState::Idle) {
    inhibitor_.Release();
  } else if (const char* reason = KeepAwakeReason(state); reason != nullptr && !inhibitor_.Held()) {
    inhibitor_.Take(reason);
  }
}

bool BurnJob::SelectDrive(char letter) {
  if (burner_.SelectDeviceByLetter(letter)) return true;
  // An index past the list clears the selection: no command reaches another drive.
  burner_.SelectDevice(static_cast<uint8_t>(burner_.DeviceCount()));
  return false;
}

SizingCheck BurnJob::CheckBeforeSizing(kbp::TMedium& medium) { return CheckDisc(false, medium); }

SizingCheck BurnJob::CheckBeforeImageWrite(kbp::TMedium& medium) { return CheckDisc(true, medium); }

// The disc checks both front ends make, in the window's three verdicts: a disc that holds data,
// or whose last burn stopped part-way, is a written one.
SizingCheck BurnJob::CheckDisc(bool image, kbp::TMedium& medium) {
  medium = kbp::mtUNKNOWN;
  if (TakeDiscPresence(burner_) != DiscPresence::Present) return SizingCheck::NoMedium;
  const DiscCheck check = image ? CheckForImage(burner_) : CheckForBurn(burner_, false);
  medium = check.medium;
  switch (check.refusal) {
    case WriteRefusal::None:
      return SizingCheck::Ready;
    case WriteRefusal::NotWritable:
      // A refusal with no known medium reads as no disc; with a known medium, a closed disc is a
      // written one.
      if (check.medium == kbp::mtUNKNOWN) return SizingCheck::NoMedium;
      return check.closed ? SizingCheck::WrittenDisc : SizingCheck::NotWritable;
    case WriteRefusal::LastSessionOpen:
    case WriteRefusal::HoldsData:
    case WriteRefusal::NotBlank:
      break;
  }
  return SizingCheck::WrittenDisc;
}

NotWritableCause BurnJob::NotWritableCauseOf(bool discInDrive) {
  // Free blocks the drive could tell, with a volume the system sees, mean something is recorded;
  // otherwise the disc is taken as missing or unwritable.
  return burner_.FreeBlocksOnDisc() != kNoFreeBlocks && discInDrive ? NotWritableCause::DiscNotEmpty
                                                                   : NotWritableCause::EmptyOrNotWritable;
}

WriteCheck BurnJob::CheckBeforeWrite() {
  // The disc may have been changed while the pass ran: it is judged by the same rule again.
  const DiscCheck check = CheckForBurn(burner_, false);
  if (check.refusal == WriteRefusal::NotWritable) return WriteCheck::NotWritable;
  if (check.refusal != WriteRefusal::None) return WriteCheck::NotEmpty;
  if (sizeMiB_ <= 0) return WriteCheck::SizeUnknown;
  // Equal counts as too small. Unknown free space, 0xFFFFFFFF blocks, comes to about 8,388,608 MiB
  // and passes.
  if (MiBOfBlocks(burner_.FreeBlocksOnDisc()) <= sizeMiB_) return WriteCheck::NotEnoughSpace;
  return WriteCheck::Write;
}

StartOutcome BurnJob::Refused(StartOutcome outcome) {
  outcome.started = false;
  // The component's error text is taken only when the layout took the whole list; a fill failure
  // is reported by what the layout could not take.
  if (outcome.error.empty() && outcome.fill.Complete()) outcome.error = burner_.ErrorString();
  Enter(BurnState::Idle);
  testWrite_ = false;
  burner_.SetTestWrite(false);
  return outcome;
}

StartOutcome BurnJob::StartBuild(const std::vector<std::string>& paths, const std::string& imageFile,
                                 BurnState state) {
  StartOutcome outcome;
  aborted_ = false;
  outcome.fill = FillLayout(burner_, paths);
  if (!outcome.fill.Complete()) return Refused(std::move(outcome));
  Enter(state);
  burner_.Prepare();
  // The state is entered before the component starts, so the machine stays awake through the
  // build; Sizing counts the image without writing a file.
  const bool started = state == BurnState::Sizing ? burner_.CountISOImage() : burner_.BuildISOImage(imageFile);
  if (!started) return Refused(std::move(outcome));
  outcome.started = true;
  return outcome;
}

StartOutcome BurnJob::StartImageBuild(const std::vector<std::string>& paths, const std::string& imageFile) {
  testWrite_ = false;
  return StartBuild(paths, imageFile, BurnState::BuildingImage);
}

StartOutcome BurnJob::StartSizingPass(const std::vector<std::string>& paths, bool testWrite) {
  testWrite_ = testWrite;
  // A sizing pass that fails leaves 0, and CheckBeforeWrite then answers SizeUnknown.
  sizeMiB_ = 0;
  return StartBuild(paths, {}, BurnState::Sizing);
}

StartOutcome BurnJob::StartWrite(const std::vector<std::string>& paths) {
  StartOutcome outcome;
  aborted_ = false;
  outcome.fill = FillLayout(burner_, paths);
  if (!outcome.fill.Complete()) return Refused(std::move(outcome));
  // The test-write choice made for the sizing pass reaches the component only here, since
  // WriteDone turned it off after that pass.
  burner_.SetTestWrite(testWrite_);
  Enter(BurnState::WritingDisc);
  // Both speeds left to the drive: its fastest for the medium.
  burner_.SetDeviceSpeed(0, 0);
  outcome.writeSpeed = burner_.WriteSpeed();
  burner_.Prepare();
  if (!burner_.Burn()) return Refused(std::move(outcome));
  outcome.started = true;
  return outcome;
}

StartOutcome BurnJob::StartImageWrite(const std::string& imageFile) {
  StartOutcome outcome;
  aborted_ = false;
  testWrite_ = false;
  Enter(BurnState::WritingDisc);
  if (!burner_.BurnISOImage(imageFile)) return Refused(std::move(outcome));
  outcome.started = true;
  return outcome;
}

bool BurnJob::StartErase(bool quick) {
  Enter(BurnState::Erasing);
  burner_.SetDeviceSpeed(0, 0);
  if (burner_.EraseDisc(quick)) return true;
  Enter(BurnState::Idle);
  return false;
}

bool BurnJob::StartVerify() {
  aborted_ = false;
  Enter(BurnState::Verifying);
  if (burner_.VerifyDisc(true, true)) return true;
  Enter(BurnState::Idle);
  return false;
}

AfterWrite BurnJob::WriteDone(bool failed) {
  const BurnState ended = state_;
  const bool aborted = aborted_;
  burner_.SetTestWrite(false);
  aborted_ = false;
  // A sizing pass that ended well and was not aborted keeps testWrite_ for the write. A failed or
  // aborted pass, a disc write and an aborted image build all go to Finishing.
  if (ended == BurnState::Sizing && !failed && !aborted) {
    // For example, 335,872 blocks give 656.0 MiB.
    sizeMiB_ = MiBOfBlocks(burner_.ImageSize());
    return AfterWrite::SecondPass;
  }
  testWrite_ = false;
  if (ended == BurnState::BuildingImage && !aborted) {
    Enter(BurnState::Idle);
    return AfterWrite::Done;
  }
  Enter(BurnState::Finishing);
  return AfterWrite::Finish;
}

void BurnJob::VerifyDone() {
  // The final report comes once the worker has read its last block; it ends right after.
  burner_.JoinWorkers();
  Enter(BurnState::Idle);
}

void BurnJob::Abort() {
  // Read by WriteDone: an aborted sizing pass leads to Finishing, never to a second pass.
  aborted_ = true;
  burner_.AbortOperation();
  burner_.SetTestWrite(false);
}

}  // namespace morvik::jobs
