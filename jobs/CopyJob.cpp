/*
 * Copies a disc's data track onto another disc through an image file in a private temporary
 * folder. CopyDisc selects the drives by letter and finds the track's region; with two drives it
 * checks the target's disc before any reading. It then reads the region into the image; with one
 * drive it moves the tray and asks for the blank disc before checking it. Last, it burns the image
 * closed and compares the disc with it. The CopyReport gathers what each step learnt, and the
 * first step that fails ends the copy with its result.
 */
#include "jobs/CopyJob.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "jobs/DriveSession.h"

namespace morvik::jobs {

namespace {

constexpr const char* kImageName = "disc.iso";
// A drive whose tray was just closed reports "becoming ready" for a while before it has
// read the new disc.
constexpr int kReadyPolls = 100;
// 100 polls of 100 ms: about ten seconds, plus the time each query takes.
constexpr std::chrono::milliseconds kReadyPoll{100};

std::string TemporaryRoot() {
  const char* tmpdir = std::getenv("TMPDIR");
  // TMPDIR is taken only when it is an absolute path; when it is unset, empty or relative, /tmp is
  // used.
  return tmpdir != nullptr && tmpdir[0] == '/' ? tmpdir : "/tmp";
}

bool HasRoomFor(const std::string& folder, uint64_t bytes) {
  struct statvfs fs {};
  if (::statvfs(folder.c_str(), &fs) != 0) return true;  // the writes will tell
  return uint64_t{fs.f_bavail} * fs.f_frsize >= bytes;
}

DiscPresence WaitForDisc(kbp::TKilnBurnerPro& burner) {
  DiscPresence presence = TakeDiscPresence(burner);
  // Only NotReady is polled; any other answer ends the wait at once.
  for (int poll = 0; poll < kReadyPolls && presence == DiscPresence::NotReady; ++poll) {
    std::this_thread::sleep_for(kReadyPoll);
    presence = TakeDiscPresence(burner);
  }
  return presence;
}

// The selected drive's disc takes an image of `report.blocks` from its first sector: it is
// there, writable, holds no data and has room enough.
bool TargetTakesImage(kbp::TKilnBurnerPro& burner, CopyReport& report) {
  if (WaitForDisc(burner) != DiscPresence::Present) {
    report.result = CopyResult::NoTargetDisc;
    return false;
  }
  report.target = CheckForImage(burner);
  if (report.target.refusal != WriteRefusal::None) {
    report.result = CopyResult::TargetRefused;
    return false;
  }
  report.room = RoomForImage(burner, report.target.medium);
  // An image exactly as large as the room fits.
  if (report.room < report.blocks) {
    report.result = CopyResult::TooSmall;
    return false;
  }
  return true;
}

CopyReport Ended(CopyReport report, CopyResult result) {
  report.result = result;
  return report;
}

// Reads the source's region into the image; Copied when all of it was read.
CopyResult ReadIntoImage(kbp::TKilnBurnerPro& burner, const CopyRegion& region, PrivateImage& image,
                         CopyHandler& handler, CopyReport& report) {
  report.read = CopyDiscRegion(
      burner, region, [&](const uint8_t* bytes, std::size_t count) { return image.Write(bytes, count); },
      [&](uint32_t done, uint32_t total) { return handler.Reading(done, total); });
  // Checked in this order, so a stop or a lost disc wins over a write error; Close is called only
  // when every write succeeded.
  if (report.read.interrupted) return CopyResult::Stopped;
  if (report.read.discGone) return CopyResult::SourceGone;
  if (report.read.writeFailed || !image.Close()) {
    report.imageError = image.Error();
    // ENOSPC from a write or from close reads as no room; any other error reads as a failed image.
    return image.Error() == ENOSPC ? CopyResult::NoRoomForImage : CopyResult::ImageFailed;
  }
  if (report.read.unreadable > 0) return CopyResult::Unreadable;
  return CopyResult::Copied;
}

// Burns the image onto the selected drive's disc, closed, and reads it back.
CopyResult WriteAndVerify(kbp::TKilnBurnerPro& burner, const PrivateImage& image, CopyHandler& handler,
                          CopyReport& report) {
  burner.SetTestWrite(false);
  burner.SetBurnProof(true);
  // A real write, and the disc closed after it.
  burner.SetFinalizeDisc(true);
  std::optional<bool> failed;
  burner.SetOnWriteDone([&](kbp::TObject*, uint8_t, bool f) { failed = f; });
  if (!burner.BurnISOImage(image.Path())) {
    burner.ProcessMessages(0);  // a failure reported while starting
    return CopyResult::StartFailed;
  }
  report.writeStarted = true;
  const bool stopAsked = handler.WaitForWrite(burner, [&] { return failed.has_value(); });
  // Cleared before returning, so the callback, which refers to the local failed, is not called
  // after this frame ends.
  burner.SetOnWriteDone({});
  // Checked before *failed, which is read only when no stop was asked.
  if (stopAsked) return CopyResult::Stopped;
  if (*failed) return CopyResult::WriteFailed;
  report.verify = CompareDiscWithImage(burner, image.Path());
  return report.verify.imageRead && report.verify.differing == 0 ? CopyResult::Copied : CopyResult::VerifyFailed;
}

}  // namespace

bool PrivateImage::Create(uint64_t bytes) {
  Remove();
  std::string pattern = TemporaryRoot() + "/" + kCopyFolderPrefix + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {  // made with mode 0700
    error_ = errno;
    return false;
  }
  folder_ = pattern;
  // The folder stays recorded when room is short, so Remove deletes it; ENOSPC is the error given.
  if (!HasRoomFor(folder_, bytes)) {
    error_ = ENOSPC;
    return false;
  }
  path_ = folder_ + "/" + kImageName;
  // Fails if the name already exists or is a symbolic link; mode 0600 leaves the file to its
  // owner.
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    error_ = errno;
    return false;
  }
  return true;
}

bool PrivateImage::Write(const uint8_t* bytes, std::size_t count) { return WriteWhole(fd_, bytes, count, error_); }

bool PrivateImage::Close() {
  // fd_ is given up before close, so a later Remove never closes the descriptor a second time,
  // even when close failed.
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    error_ = errno;
    return false;
  }
  return true;
}

void PrivateImage::Remove() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // File before folder, since rmdir removes only an empty folder.
  if (!path_.empty()) ::unlink(path_.c_str());
  if (!folder_.empty()) ::rmdir(folder_.c_str());
  path_.clear();
  folder_.clear();
}

std::string SwapQuestion(char letter) {
  return std::string("The source disc is read. Take it out of drive ") + letter +
         ", put in the blank disc to copy onto and close the tray. Go on?";
}

CopyReport CopyDisc(kbp::TKilnBurnerPro& burner, const CopyRequest& request, CopyHandler& handler) {
  CopyReport report;
  const bool oneDrive = request.source == request.target;
  // The target is selected first only to learn that it exists; the source then stays the selected
  // drive for the reading.
  if (!oneDrive && !SelectDriveByLetter(burner, request.target)) return Ended(report, CopyResult::NoTargetDrive);
  if (!SelectDriveByLetter(burner, request.source)) return Ended(report, CopyResult::NoSourceDrive);
  if (WaitForDisc(burner) != DiscPresence::Present) return Ended(report, CopyResult::NoSourceDisc);
  const std::optional<kbp::TTrackInformation> track = FindDataTrack(burner, request.session);
  if (!track) return Ended(report, CopyResult::NoDataTrack);
  const CopyRegion region = RegionOf(burner, *track);
  report.blocks = region.blocks;
  report.sourceStart = region.start;

  // With two drives, a target that cannot take the copy is known before the source is read.
  if (!oneDrive) {
    SelectDriveByLetter(burner, request.target);
    if (!TargetTakesImage(burner, report)) return report;
    SelectDriveByLetter(burner, request.source);
  }

  PrivateImage image;
  // Widened to 64 bits before the multiply, so a long region does not wrap at 32 bits.
  const bool created = image.Create(uint64_t{region.blocks} * kbp::kSectorSize);
  // Recorded even when creation fails, since the folder may already exist by then.
  report.imageFolder = image.Folder();
  if (!created) {
    report.imageError = image.Error();
    return Ended(report, image.Error() == ENOSPC ? CopyResult::NoRoomForImage : CopyResult::ImageFailed);
  }
  if (const CopyResult read = ReadIntoImage(burner, region, image, handler, report); read != CopyResult::Copied) {
    return Ended(report, read);
  }

  if (oneDrive) {
    // The tray is moved for the swap and moved back only after a Yes; TargetTakesImage then waits
    // while the drive reads the new disc.
    MoveTray(burner, true);
    if (handler.Confirm(SwapQuestion(request.target), ConfirmButtons::YesNo) != Answer::Yes) {
      return Ended(report, CopyResult::NotSwapped);
    }
    MoveTray(burner, false);
    if (!TargetTakesImage(burner, report)) return report;
  } else {
    SelectDriveByLetter(burner, request.target);
  }
  return Ended(report, WriteAndVerify(burner, image, handler, report));
}

}  // namespace morvik::jobs
