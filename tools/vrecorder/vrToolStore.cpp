#include "tools/vrecorder/vrToolStore.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <limits>
#include <vector>

#include "tools/vrecorder/vrToolSupport.h"

namespace vrecorder::tool {

namespace {

namespace fs = std::filesystem;

std::string SectorsPath(const TDriveStore& store) { return store.Folder() + "/sectors"; }

// Copies `length` bytes of `in` from `from` to the start of `out`, which is new: the holes of
// `in` stay holes, and a source shorter than it said leaves zeros for the rest.
void CopyData(platform::File& in, uint64_t from, platform::File& out, uint64_t length) {
  if (in.CopyDataTo(out, static_cast<int64_t>(from), 0, static_cast<int64_t>(length)) >= 0) return;
  Refuse(in.Error() != 0 ? SystemError("cannot read", in.Error()) : SystemError("cannot write", out.Error()));
}

void Resize(platform::File& file, uint64_t bytes, const std::string& path) {
  if (!file.Truncate(static_cast<int64_t>(bytes))) Refuse(SystemError("cannot size " + path, file.Error()));
}

// The lowest target of the one adapter that no drive has.
uint8_t FreeTarget(const std::vector<TDriveConfig>& drives) {
  for (uint8_t target = 0; target < 7; ++target) {
    const bool used =
        std::any_of(drives.begin(), drives.end(), [&](const TDriveConfig& d) { return d.Target == target; });
    if (!used) return target;
  }
  Refuse("every SCSI target of the virtual adapter has a drive");
}

// Programs notice a new disc by its serial changing. The real clock's microseconds differ
// between any two inserts a person or a script makes, whatever the drive's own clock says; all
// ones is kept back because the library's sessions take it for "no disc seen yet".
uint32_t NewSerial() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const uint64_t us = static_cast<uint64_t>(now.tv_sec) * 1000000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
  const uint32_t serial = static_cast<uint32_t>(us);
  return serial == ~uint32_t{0} ? 0 : serial;
}

// Fills the cleared sectors of `store` with `image`, up to its last whole block.
void WriteSectors(TDriveStore& store, TImage& image) {
  const std::string path = SectorsPath(store);
  platform::File sectors;
  if (!sectors.CreateForWriting(path)) Refuse(SystemError("cannot open " + path, sectors.Error()));
  CopyData(image.File(), 0, sectors, image.Bytes());
  Resize(sectors, uint64_t{image.Blocks()} * kBlockBytes, path);
  if (!sectors.Close()) Refuse(SystemError("cannot write " + path, sectors.Error()));
}

}  // namespace

bool DriveExists(char letter) {
  std::error_code ec;
  return fs::exists(fs::path(DriveFolder(StateFolder(), letter)) / "drive", ec);
}

TLockedDrive::TLockedDrive(char letter) : letter_(letter), store_(DriveFolder(StateFolder(), letter)) {
  if (!DriveExists(letter)) Refuse("there is no " + DriveName(letter));
  std::string error;
  if (!store_.Lock(kLockWaitMs, error)) Refuse(DriveName(letter) + ": " + error);
  config_ = store_.Config(error);
  if (config_ == nullptr) {
    store_.Unlock();
    Refuse(DriveName(letter) + ": " + error + "; mend the file or delete the drive with 'morvik-vrecorder remove " +
           letter + "'");
  }
}

void TLockedDrive::SaveConfig() {
  std::string error;
  if (!store_.SaveConfig(error)) Refuse(DriveName(letter_) + ": " + error);
}

TDisc* TLockedDrive::Disc() {
  TDisc* disc = nullptr;
  std::string error;
  if (store_.Medium(disc, error) == TDriveStore::TMediumState::Damaged) Refuse(DamagedMessage(letter_, error));
  return disc;
}

TDisc& TLockedDrive::LoadedDisc() {
  TDisc* disc = Disc();
  if (disc == nullptr) Refuse(DriveName(letter_) + " is empty");
  return *disc;
}

platform::File TLockedDrive::ReadSectors() {
  // The store makes the file when a disc has none yet: an empty one reads as zeros.
  std::string error;
  if (store_.Sectors(error) < 0) Refuse(error);
  const std::string path = SectorsPath(store_);
  platform::File sectors;
  if (!sectors.OpenForReading(path)) Refuse(SystemError("cannot open " + path, sectors.Error()));
  return sectors;
}

void CreateDrive(TDriveConfig drive) {
  if (DriveExists(drive.Letter)) Refuse(DriveName(drive.Letter) + " exists already");
  const std::string folder = StateFolder();
  drive.Target = FreeTarget(LoadDrives(folder));
  std::string error;
  if (!SaveDrive(folder, drive, error)) Refuse(error);
}

TImage::TImage(const std::string& path) : path_(path) {
  if (!file_.OpenForReading(path)) {
    const int error = file_.Error();
    if (error == EISDIR || error == EINVAL) Refuse("the image " + path + " is not a regular file");
    Refuse(SystemError("cannot open the image " + path, error));
  }
  bytes_ = static_cast<uint64_t>(file_.OpenedSize());
  if (bytes_ == 0) Refuse("the image " + path + " is empty");
  if ((bytes_ + kBlockBytes - 1) / kBlockBytes > std::numeric_limits<uint32_t>::max() / 2) {
    Refuse("the image " + path + " is larger than any disc");
  }
}

void LoadDisc(TLockedDrive& drive, TDisc disc, TImage* image) {
  TDriveStore& store = drive.Store();
  std::string error;
  disc.Serial = NewSerial();
  if (!store.ClearSectors(error)) Refuse(error);
  if (image != nullptr) WriteSectors(store, *image);
  if (!store.SaveMedium(disc, error)) Refuse(DriveName(drive.Letter()) + ": " + error);
  drive.Config().TrayOpen = false;
  drive.SaveConfig();
}

void WriteFileFrom(const std::string& path, platform::File& in, uint64_t from, uint64_t length) {
  const std::string temporary = path + ".part." + std::to_string(::getpid());
  platform::File out;
  if (!out.CreateForWriting(temporary)) Refuse(SystemError("cannot create " + temporary, out.Error()));
  try {
    CopyData(in, from, out, length);
    Resize(out, length, temporary);
    if (!out.Close()) Refuse(SystemError("cannot write " + temporary, out.Error()));
    if (::rename(temporary.c_str(), path.c_str()) != 0)
      Refuse(SystemError("cannot rename " + temporary + " to " + path));
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
}

}  // namespace vrecorder::tool
