// What the commands of morvik-vrecorder do to a drive's folder: hold it while they change it,
// create it, and put a disc in it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/fileio.h"
#include "tools/vrecorder/vrDisc.h"
#include "tools/vrecorder/vrDrives.h"
#include "tools/vrecorder/vrStore.h"

namespace vrecorder::tool {

inline constexpr uint64_t kBlockBytes = 2048;

// The library holds a drive for one command at a time, so a short wait is enough unless a
// program is stuck inside a command.
inline constexpr int kLockWaitMs = 2000;

bool DriveExists(char letter);

// An existing drive, held for the length of one command so that the library, which takes the
// same lock for each command it runs, never sees half of a change.
class TLockedDrive {
 public:
  explicit TLockedDrive(char letter);
  ~TLockedDrive() { store_.Unlock(); }
  TLockedDrive(const TLockedDrive&) = delete;
  TLockedDrive& operator=(const TLockedDrive&) = delete;

  char Letter() const { return letter_; }
  TDriveStore& Store() { return store_; }
  TDriveConfig& Config() { return *config_; }

  void SaveConfig();

  // The disc in the drive, nullptr when there is none. A damaged state is refused with its repair.
  TDisc* Disc();
  TDisc& LoadedDisc();

  // The disc's sectors, open for reading.
  platform::File ReadSectors();

 private:
  char letter_;
  TDriveStore store_;
  TDriveConfig* config_ = nullptr;
};

// Creates the drive `drive` describes, at the lowest target of the one adapter that no drive has.
void CreateDrive(TDriveConfig drive);

// An image to put on a disc, open for the length of the command.
class TImage {
 public:
  explicit TImage(const std::string& path);
  platform::File& File() { return file_; }
  uint64_t Bytes() const { return bytes_; }
  uint32_t Blocks() const { return static_cast<uint32_t>((bytes_ + kBlockBytes - 1) / kBlockBytes); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  platform::File file_;
  uint64_t bytes_ = 0;
};

// Puts `disc` in the empty drive, its sectors holding `image` when there is one, and closes the tray.
void LoadDisc(TLockedDrive& drive, TDisc disc, TImage* image);

// Writes `length` bytes of `in` from `from` to `path`, through a temporary file renamed over it
// so that a failed copy never leaves half a file under the name asked for.
void WriteFileFrom(const std::string& path, platform::File& in, uint64_t from, uint64_t length);

}  // namespace vrecorder::tool
