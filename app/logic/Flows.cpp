/*
 * Runs the window's flows for building an image, burning files or an image, erasing and verifying,
 * from the user's action to the job's end. Each drive question goes through AskDrive, which marks
 * the job as checking and has the view run the question before a second step continues. Answers
 * pass between the two steps in a shared object, and the starting steps check closing_ first.
 * Starts report refused list entries and start errors in red. The Done methods refresh the drive
 * state, run the write's second pass, or flush the drive and open the tray.
 */
#include "app/logic/Flows.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "app/logic/BurnList.h"
#include "app/logic/DiscQueries.h"
#include "app/logic/Messages.h"
#include "app/logic/ProgressText.h"
#include "app/logic/SpaceLines.h"
#include "app/logic/StatusText.h"
#include "jobs/DiscChecks.h"

namespace morvik::app {

namespace fs = std::filesystem;

namespace {

// The drive is given this long after its cache is flushed before the tray opens.
constexpr int kFinishingWaitMs = 1500;

// An image file of this size or more that the disc cannot hold is told as too large.
constexpr double kLargestImageMiB = 4701;

// Bytes to MiB: 1048576 bytes give 1.0.
double MiBOf(uintmax_t bytes) { return static_cast<double>(bytes) / 1024.0 / 1024.0; }

// The image file's size, MiB; 0 when it cannot be read.
double ImageFileMiB(const std::string& file) {
  std::error_code ec;
  const uintmax_t bytes = fs::file_size(file, ec);
  // An unreadable file gives 0, which ChooseImageFile refuses as an invalid image.
  return ec ? 0 : MiBOf(bytes);
}

}  // namespace

std::string ClashLine(const jobs::LayoutClash& clash) {
  return "'" + clash.first + "' and '" + clash.later + "' both land on '" + clash.onDisc + "' on the disc.";
}

std::optional<std::string> ImageFileRefusal(double sizeMiB, uint32_t freeBlocks) {
  // The room must be strictly larger, so an image of exactly the free MiB is refused. An image of
  // 5000 MiB is told as too large, one of 700 MiB as not enough space.
  if (FreeMiB(freeBlocks) > sizeMiB) return std::nullopt;
  return sizeMiB >= kLargestImageMiB ? kImageTooLarge : kNotEnoughSpace;
}

void Flows::AddStatusLine() {
  if (const auto line = StatusLineToAdd(view_.LastMessage(), burner_.ComponentStatus())) view_.AddMessage(*line);
}

void Flows::AskDrive(std::function<void()> question, std::function<void()> then) {
  job_.Checking();
  // then runs only after Checked, so the job has left the checking state before the flow goes on.
  view_.AskDrive(std::move(question), [this, then = std::move(then)] {
    job_.Checked();
    then();
  });
}

// --- Reports before a write ----------------------------------------------------------------

void Flows::EjectStep() {
  // The cache is flushed before the tray opens. The lines below are added without waiting for the
  // drive's answer.
  AskDrive(
      [this] {
        burner_.FlushCache();
        burner_.EjectMedium(true);
      },
      [] {});
  view_.AddMessage(kTrayEjected);
  view_.SetColour(ListColour::Red);
}

void Flows::NotWritableReport(jobs::NotWritableCause cause) {
  view_.AddMessage(kUnableToWrite);
  view_.AddMessage(DriveSelectedLine(view_.DriveText()));
  // A disc that is not empty only gets a line; any other cause also ejects the tray.
  if (cause == jobs::NotWritableCause::DiscNotEmpty) {
    view_.AddMessage(kDiscIsNotEmpty);
  } else {
    view_.AddMessage(DriveEmptyOrNotWritableLine(view_.DriveText()));
    EjectStep();
  }
  view_.SetColour(ListColour::Red);
}

void Flows::NoDiscReport(jobs::SizingCheck check) {
  const std::string drive = view_.DriveText();
  if (check == jobs::SizingCheck::NoMedium) {
    dialogs_.ShowMessage(NoDiscEmptyDriveMessage(drive));
  } else if (check == jobs::SizingCheck::WrittenDisc) {
    dialogs_.ShowMessage(NoDiscWrittenDiscMessage(drive));
  } else {
    dialogs_.ShowMessage(NoDiscInsertWritableMessage(drive));
  }
  EjectStep();
}

void Flows::NotEmptyReport() {
  view_.AddMessage(DiscInDriveNotEmptyLine(view_.DriveText()));
  // The eject waits until the view has selected the drive again.
  view_.ReselectDrive([this] { EjectStep(); });
}

// An entry that cannot go in (deleted since it was added, a folder that cannot be read) and
// two entries landing on one path are named in red, and nothing starts: a disc or an image
// without some of the list is not what the user asked for, and a write-once disc cannot be done
// again.
bool Flows::FillRefused(const jobs::FillResult& fill) {
  // What a folder held that the disc cannot (a broken link, a pipe without Rock Ridge) is named
  // whatever else happens; it stops nothing.
  for (const jobs::LayoutLeftOut& left : fill.leftOut) view_.AddMessage(LeftOutLine(left.path, left.reason));
  // Left-out items are already named at this point; a complete fill lets the caller go on to its
  // start.
  if (fill.Complete()) return false;
  for (const jobs::LayoutRefusal& refusal : fill.refused) {
    view_.AddMessage(kFailedToAdd);
    view_.AddMessage(refusal.Reason());
  }
  for (const jobs::LayoutClash& clash : fill.clashes) view_.AddMessage(ClashLine(clash));
  view_.SetColour(ListColour::Red);
  // Nothing runs, so the busy cursor set before the start is taken back.
  view_.SetBusyCursor(false);
  return true;
}

void Flows::StartFailed(const std::string& line) {
  view_.SetBusyCursor(false);
  view_.AddMessage(line);
  view_.SetColour(ListColour::Red);
}

bool Flows::FileInUse(const std::string& fileName) {
  std::error_code ec;
  if (!fs::exists(fileName, ec)) return false;
  // Opened for reading and writing: a file another program writes, or that may not be written,
  // is not replaced.
  const int fd = ::open(fileName.c_str(), O_RDWR | O_CLOEXEC);
  // A file that cannot be opened this way is reported and counts as in use, and the caller stops.
  if (fd < 0) {
    dialogs_.ShowMessage(kFileInUse);
    return true;
  }
  ::close(fd);
  return false;
}

// --- Starts ----------------------------------------------------------------------------------

void Flows::BuildImage(const std::vector<std::string>& paths) {
  if (paths.empty()) {
    dialogs_.ShowMessage(kNothingToBuild);
    return;
  }
  view_.ClearMessages();
  view_.SetColour(ListColour::Teal);
  const std::optional<std::string> chosen = dialogs_.SaveFile(kImageFilters);
  if (!chosen) return;
  // The extension is added unless it is already there in any case: "disc.ISO" stays, and "disc"
  // becomes "disc.iso".
  const std::string file = LowerExtension(*chosen) == ".iso" ? *chosen : *chosen + ".iso";
  std::error_code ec;
  if (fs::exists(file, ec)) {
    const std::string name = fs::path(file).filename().string();
    // Only Yes overwrites; No and Cancel both end the flow.
    if (dialogs_.Confirm(OverwriteQuestion(name), ConfirmButtons::YesNoCancel) != Answer::Yes) return;
    if (FileInUse(file)) return;
  }
  view_.SetBusyCursor(true);
  const jobs::StartOutcome start = job_.StartImageBuild(paths, file);
  if (FillRefused(start.fill)) return;
  if (!start.started) {
    StartFailed(kBuildingImageFailedError + start.error);
    return;
  }
  view_.ShowRunning(kBarColourImage, true);
  view_.AddMessage(kBuildingImageStart);
  view_.SetColour(ListColour::Teal);
}

void Flows::BurnFiles(const std::vector<std::string>& paths, bool testWrite) {
  if (job_.Busy()) {
    // A busy job refuses a test write silently and any other write with a message.
    if (!testWrite) dialogs_.ShowMessage(kBusy);
    return;
  }
  if (paths.empty()) {
    dialogs_.ShowMessage(kNothingToBurn);
    return;
  }
  if (view_.RefreshIfDriveGone()) return;
  const auto answer = std::make_shared<DiscAnswer>();
  AskDrive(
      [this, answer, testWrite] {
        kbp::TMedium medium = kbp::mtUNKNOWN;
        answer->check = job_.CheckBeforeSizing(medium);
        // The test-write capability is asked only when the disc is ready for a test write.
        answer->testWritePossible =
            testWrite && answer->check == jobs::SizingCheck::Ready && jobs::TestWritePossible(burner_, medium);
      },
      [this, answer, paths, testWrite] { StartSizingPass(paths, testWrite, *answer); });
}

void Flows::StartSizingPass(const std::vector<std::string>& paths, bool testWrite, const DiscAnswer& answer) {
  // If the window closed while the drive was being asked, the flow ends without a word.
  if (closing_) return;
  if (answer.check != jobs::SizingCheck::Ready) {
    NoDiscReport(answer.check);
    return;
  }
  if (testWrite && !answer.testWritePossible) {
    dialogs_.ShowMessage(kNoTestWrite);
    return;
  }
  view_.SetBusyCursor(true);
  const jobs::StartOutcome start = job_.StartSizingPass(paths, testWrite);
  if (FillRefused(start.fill)) return;
  if (!start.started) {
    StartFailed(kFreeSpaceFailedError + start.error);
    return;
  }
  view_.ShowRunning(kBarColourImage, true);
  // The list is cleared only once the pass has started, so a refusal's lines stay visible.
  view_.ClearMessages();
  view_.AddMessage(kGettingFreeSpace);
  view_.AddMessage(kPrepareForWriting);
  view_.SetColour(ListColour::Teal);
}

// The write after the sizing pass. It follows the pass's end directly: whatever stands in its way
// now is said, never a silent stop.
void Flows::SecondPass(const std::vector<std::string>& paths) {
  const auto answer = std::make_shared<WriteAnswer>();
  // The locale's separators are read on the window's thread, as every other use of the locale.
  AskDrive(
      [this, answer, discInDrive = view_.DiscInDriveQuestion(), separators = LocaleSeparators()] {
        // The size lines use the sizing pass's result and the drive's room. The cause is asked
        // only for a disc that is not writable.
        answer->sizeLines = ImageSizeLines(job_.SizeMiB(), QueriesOf(burner_), separators);
        answer->check = job_.CheckBeforeWrite();
        if (answer->check == jobs::WriteCheck::NotWritable) answer->cause = job_.NotWritableCauseOf(discInDrive());
      },
      [this, answer, paths] { WriteChecked(paths, *answer); });
}

void Flows::WriteChecked(const std::vector<std::string>& paths, const WriteAnswer& answer) {
  for (const std::string& line : answer.sizeLines) view_.AddMessage(line);
  view_.SetColour(ListColour::Teal);
  if (closing_) {
    // The job is let go even when closing, so it does not stay waiting for this write.
    job_.Dropped();
    return;
  }
  if (answer.check != jobs::WriteCheck::Write || view_.SelectedDriveGone()) {
    // The flow ends here: the actions follow the drive again before the reason is given.
    job_.Dropped();
    // The drive state is refreshed first, and the reason is told afterwards; it is not told at all
    // if the drive has gone.
    view_.RefreshDriveState(true, [this, answer] {
      if (!view_.SelectedDriveGone()) SayWhyNotWritten(answer);
    });
    return;
  }
  view_.SetBusyCursor(true);
  const jobs::StartOutcome start = job_.StartWrite(paths);
  // The speed label is set from the outcome before the fill is checked, so it shows even for a
  // refused start.
  view_.SetMaxSpeedLabel(MaxSpeedLabel(start.writeSpeed));
  if (FillRefused(start.fill)) return;
  if (!start.started) {
    StartFailed(kWritingDiscFailedError + start.error);
    return;
  }
  view_.ShowRunning(kBarColourDisc, false);
  view_.AddMessage(kWritingDiscStart);
  view_.SetColour(ListColour::Teal);
  // Verify is offered only after a write that has started.
  view_.EnableVerify();
}

void Flows::SayWhyNotWritten(const WriteAnswer& answer) {
  switch (answer.check) {
    case jobs::WriteCheck::NotWritable:
      NotWritableReport(answer.cause);
      return;
    case jobs::WriteCheck::NotEmpty:
      NotEmptyReport();
      return;
    case jobs::WriteCheck::SizeUnknown:
      dialogs_.ShowMessage(kFreeSpaceFailed);
      return;
    case jobs::WriteCheck::NotEnoughSpace:
      dialogs_.ShowMessage(kNotEnoughSpace);
      return;
    case jobs::WriteCheck::Write:
      return;
  }
}

void Flows::BurnImageFile() {
  if (job_.Busy() || view_.RefreshIfDriveGone()) return;
  view_.ClearMessages();
  view_.SetColour(ListColour::Teal);
  const auto answer = std::make_shared<DiscAnswer>();
  AskDrive(
      [this, answer, discInDrive = view_.DiscInDriveQuestion()] {
        kbp::TMedium medium = kbp::mtUNKNOWN;
        answer->check = job_.CheckBeforeImageWrite(medium);
        if (answer->check == jobs::SizingCheck::NotWritable) answer->cause = job_.NotWritableCauseOf(discInDrive());
      },
      [this, answer] { ChooseImageFile(*answer); });
}

// The image file is chosen once the disc can take one; its size lines and the disc's room are
// the drive's answers again.
void Flows::ChooseImageFile(const DiscAnswer& answer) {
  if (closing_) return;
  if (answer.check == jobs::SizingCheck::NotWritable) {
    NotWritableReport(answer.cause);
    return;
  }
  if (answer.check != jobs::SizingCheck::Ready) {
    NoDiscReport(answer.check);
    return;
  }
  const std::optional<std::string> chosen = dialogs_.OpenFile(kImageFilters);
  std::error_code ec;
  // A cancelled dialog or a vanished file ends the flow silently.
  if (!chosen || !fs::exists(*chosen, ec)) return;
  const double size = ImageFileMiB(*chosen);
  if (size <= 0) {
    dialogs_.ShowMessage(kInvalidImage);
    return;
  }
  const auto image = std::make_shared<ImageAnswer>();
  AskDrive(
      [this, image, size, separators = LocaleSeparators()] {
        image->sizeLines = ImageSizeLines(size, QueriesOf(burner_), separators);
        // The free blocks are asked in the same step as the size lines, so both describe the same
        // disc.
        image->freeBlocks = burner_.FreeBlocksOnDisc();
      },
      [this, image, file = *chosen, size] { WriteImageFile(file, size, *image); });
}

void Flows::WriteImageFile(const std::string& file, double sizeMiB, const ImageAnswer& answer) {
  if (closing_) return;
  for (const std::string& line : answer.sizeLines) view_.AddMessage(line);
  view_.SetColour(ListColour::Teal);
  if (const std::optional<std::string> refusal = ImageFileRefusal(sizeMiB, answer.freeBlocks)) {
    dialogs_.ShowMessage(*refusal);
    return;
  }
  const jobs::StartOutcome start = job_.StartImageWrite(file);
  // A failed start is only listed; the cursor was not set busy yet, so it needs no reset.
  if (!start.started) {
    view_.AddMessage(kWritingImageFailedError + start.error);
    view_.SetColour(ListColour::Red);
    return;
  }
  view_.SetBusyCursor(true);
  view_.ShowRunning(kBarColourDisc, false);
  view_.AddMessage(kWritingImageStart);
  view_.SetColour(ListColour::Teal);
}

void Flows::Erase(bool quick) {
  if (job_.Busy() || view_.RefreshIfDriveGone()) return;
  const auto answer = std::make_shared<EraseAnswer>();
  AskDrive(
      [this, answer, discInDrive = view_.DiscInDriveQuestion()] {
        answer->ready = burner_.TestUnitReady();
        if (answer->ready) {
          answer->erasable = burner_.Erasable();
        } else {
          answer->discInDrive = discInDrive();
        }
      },
      [this, answer, quick] { StartErase(quick, *answer); });
}

void Flows::StartErase(bool quick, const EraseAnswer& answer) {
  if (closing_) return;
  if (!answer.ready) {
    view_.ClearMessages();
    if (answer.discInDrive) {
      view_.AddMessage(kDriveNotReady);
    } else {
      dialogs_.ShowMessage(kDriveEmpty);
      // An empty drive opens its tray for a disc.
      view_.OpenTray(false);
    }
    view_.SetColour(ListColour::Red);
    return;
  }
  view_.ClearMessages();
  view_.SetColour(ListColour::Teal);
  if (!answer.erasable) {
    view_.AddMessage(kUnableToErase);
    view_.AddMessage(DriveSelectedLine(view_.DriveText()));
    view_.AddMessage(DiscNotErasableLine(view_.DriveText()));
    view_.SetColour(ListColour::Red);
    return;
  }
  // A full erase needs two Yes answers, a quick one only the second.
  if (!quick && dialogs_.Confirm(kFullEraseQuestion, ConfirmButtons::YesNo) != Answer::Yes) return;
  if (dialogs_.Confirm(kEraseQuestion, ConfirmButtons::YesNo) != Answer::Yes) return;
  view_.SetBusyCursor(true);
  view_.AddMessage(kErasingStart);
  view_.SetColour(ListColour::Teal);
  if (!job_.StartErase(quick)) {
    // On failure the component's own error text is the line shown.
    StartFailed(burner_.ErrorString());
    return;
  }
  view_.ShowErasing();
}

void Flows::Verify() {
  if (job_.Busy() || view_.RefreshIfDriveGone()) return;
  view_.ClearMessages();
  view_.SetColour(ListColour::Maroon);
  const auto readSpeed = std::make_shared<uint16_t>(0);
  AskDrive([this, readSpeed] { *readSpeed = burner_.ReadSpeed(); },
           [this, readSpeed] {
             if (closing_) return;
             view_.SetMaxSpeedLabel(MaxSpeedLabel(*readSpeed));
             if (!job_.StartVerify()) return;
             view_.ShowRunning(kBarColourImage, true);
             view_.SetBusyCursor(true);
           });
}

void Flows::Abort() {
  // An erase cannot be stopped part-way.
  if (job_.State() == jobs::BurnState::Erasing) return;
  view_.SetColour(ListColour::Red);
  job_.Abort();
  view_.ShowAborting();
}

// --- Ends ------------------------------------------------------------------------------------

void Flows::WriteDone(bool failed, const std::vector<std::string>& paths) {
  // Without an awaited write report the call does nothing, so a repeated end signal is ignored.
  if (!job_.AwaitsWriteReport()) return;
  view_.ShowEnded();
  // Taken before the job is told of the end; a successful sizing pass adds no done line of its
  // own.
  const bool sizing = job_.Sizing();
  const jobs::AfterWrite after = job_.WriteDone(failed);
  if (failed) {
    view_.AddMessage(WritingDoneLine(true, view_.WriteTicks()));
    view_.AddMessage(burner_.ErrorString());
    view_.SetColour(ListColour::Red);
  } else if (!sizing) {
    view_.AddMessage(WritingDoneLine(false, view_.WriteTicks()));
    view_.SetColour(ListColour::Maroon);
  }
  // Done refreshes the drive, Finish flushes the drive and opens the tray, and SecondPass starts
  // the write after sizing with the same paths.
  switch (after) {
    case jobs::AfterWrite::Done:
      AddStatusLine();
      view_.RefreshDriveState(true);
      return;
    case jobs::AfterWrite::Finish:
      FinishDiscWrite();
      return;
    case jobs::AfterWrite::SecondPass:
      SecondPass(paths);
      return;
  }
}

// The drive is flushed and the tray opened; the job stays busy through the waits, so nothing
// starts before the flow has ended. The result stays in the list above the tray's line.
void Flows::FinishDiscWrite() {
  view_.EnableTrayButtons();
  view_.SetBusyCursor(true);
  AskDrive([this] { burner_.FlushCache(); },
           [this] {
             // Waits kFinishingWaitMs after the flush has answered, then opens the tray before
             // Finished lets new work start.
             view_.Later(kFinishingWaitMs, [this] {
               view_.OpenTray(true);
               job_.Finished();
               view_.SetBusyCursor(false);
             });
           });
}

void Flows::EraseDone(bool failed) {
  view_.SetBusyCursor(false);
  view_.AddMessage(ErasingDoneLine(failed, view_.EraseTicks()));
  view_.AddMessage(std::string(ComponentStatusText(kbp::csIdle)));
  view_.SetColour(failed ? ListColour::Red : ListColour::Maroon);
  view_.ShowEnded();
  job_.EraseDone();
  // Every erase, failed or not, ends with the flush and the tray opening.
  FinishDiscWrite();
}

void Flows::VerifyDone(int32_t fileId, bool failed) {
  // -1 marks the end of the whole verify; any other id reports one file and leaves the verify
  // running.
  if (fileId == -1) {
    view_.AddMessage(failed ? kVerifyingDoneFailed : kVerifyingDoneAllOkay);
    view_.SetColour(ListColour::Maroon);
    job_.VerifyDone();
    view_.ShowEnded();
    view_.RefreshDriveState(true);
  } else {
    const std::string name = kbp::TKilnBurnerPro::SystemText(burner_.FileName(fileId));
    view_.AddMessage((failed ? kVerifyingFailedFor : kVerifyingDoneFor) + name);
    view_.SetColour(ListColour::Maroon);
  }
  view_.SetBusyCursor(false);
}

}  // namespace morvik::app
