// Copying a data disc onto a blank one: the source's volume read into a private temporary image,
// which is burned onto the target drive's disc (or, with one drive, onto the blank disc the user
// puts in once the source is read) and then read back against the image. Every flow decision is
// made here; a front end answers the questions, shows the progress and says the outcome in its
// own words.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "engine/component/kbpKilnBPro.h"
#include "jobs/DiscChecks.h"
#include "jobs/DiscCopy.h"
#include "jobs/JobHandler.h"

namespace morvik::jobs {

// An image file no one else can read or plant: a folder of its own under $TMPDIR (else /tmp),
// mode 0700, holding the file, mode 0600. Both are removed when it goes, whatever became of
// the copy. A disc image may be gigabytes: it goes where large temporary files go, not to the
// runtime folder, which is memory.
class PrivateImage {
 public:
  PrivateImage() = default;
  ~PrivateImage() { Remove(); }
  PrivateImage(const PrivateImage&) = delete;
  PrivateImage& operator=(const PrivateImage&) = delete;

  // Makes the folder and the file, when the folder's file system has room for `bytes`; false
  // with the system's reason (ENOSPC when there is no room) in Error().
  bool Create(uint64_t bytes);
  bool Write(const uint8_t* bytes, std::size_t count);
  // The file complete on disk, for a reader that opens it by name.
  bool Close();
  void Remove();
  [[nodiscard]] const std::string& Path() const { return path_; }
  [[nodiscard]] const std::string& Folder() const { return folder_; }
  [[nodiscard]] int Error() const { return error_; }

 private:
  std::string folder_;
  std::string path_;
  int fd_ = -1;
  int error_ = 0;
};

// The base name of the private folders: `morvik-copy-` and six characters.
inline constexpr const char* kCopyFolderPrefix = "morvik-copy-";

// What the copy asks of the person who started it beside the questions of every job.
class CopyHandler : public JobHandler {
 public:
  // Blocks of the source read so far; false stops the copy.
  virtual bool Reading(uint32_t done, uint32_t total) = 0;
  // The write runs: waits until `ended` holds, the component's messages dispatched meanwhile,
  // showing its progress. True when the user asked the write to stop (it still ends).
  virtual bool WaitForWrite(kbp::TKilnBurnerPro& burner, const std::function<bool()>& ended) = 0;
};

enum class CopyResult {
  Copied,
  NoSourceDrive,   // no drive has the source's letter
  NoTargetDrive,   // no drive has the target's letter
  NoSourceDisc,    // the source drive holds no disc
  NoDataTrack,     // the source disc (or the session asked) holds no data track
  Unreadable,      // blocks of the source could not be read: nothing is written
  SourceGone,      // the source disc left its drive while it was read
  NoRoomForImage,  // the temporary folder cannot take the image
  ImageFailed,     // the temporary image could not be made or written
  NotSwapped,      // one drive: the user did not put the blank disc in
  NoTargetDisc,    // the target drive holds no disc
  TargetRefused,   // the target disc cannot take the image (see target)
  TooSmall,        // the target disc has less room than the image needs
  Stopped,         // the user stopped it (reading or writing)
  StartFailed,     // the component would not start the write
  WriteFailed,
  VerifyFailed,    // sectors read back differ from the image
};

struct CopyReport {
  CopyResult result = CopyResult::Copied;
  uint32_t blocks = 0;        // the image's size
  uint32_t sourceStart = 0;   // where the copied region starts on the source
  DiscCheck target;           // TargetRefused: why
  uint32_t room = 0;          // TooSmall: the blocks the target disc can take
  CopyOutcome read;           // Unreadable: how many, the first
  int imageError = 0;         // NoRoomForImage, ImageFailed: the system's reason
  std::string imageFolder;    // where the image was made
  bool writeStarted = false;  // something may have been written to the target
  ImageComparison verify;     // VerifyFailed: what differs
};

struct CopyRequest {
  char source = 'D';
  char target = 'D';  // the same letter: one drive, whose disc the user swaps
  uint8_t session = kLastSession;
};

// Runs the whole copy on the component's drives; the burner is left with the target selected.
// With two drives the target is checked before anything is read; with one, once the user has
// put the blank disc in. Nothing is written to a disc whose room is too small, nor when a block
// of the source cannot be read. The image is removed before it returns.
CopyReport CopyDisc(kbp::TKilnBurnerPro& burner, const CopyRequest& request, CopyHandler& handler);

// The question that asks for the blank disc, with one drive.
std::string SwapQuestion(char letter);

}  // namespace morvik::jobs
