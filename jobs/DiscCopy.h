// Copying a disc and comparing one: the volume of a session read into an image file, with
// runs the drive refuses read again block by block, and a disc read back against the image
// file it was written from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/component/kbpKilnBPro.h"

namespace morvik::jobs {

// Sessions are numbered from 1; 0 names the last one, which is what every command reads when
// not told otherwise: the volume the system mounts, which lists the files of the sessions
// before it too.
inline constexpr uint8_t kLastSession = 0;

// The first data track with something recorded: of the disc, or of `session` (0: the last).
std::optional<kbp::TTrackInformation> FindDataTrack(kbp::TKilnBurnerPro& burner, std::optional<uint8_t> session);

// Whether session `session` (0: the last) holds an ISO 9660 volume.
bool SessionHoldsVolume(kbp::TKilnBurnerPro& burner, uint8_t session);

// A run of blocks, [first, end).
struct BlockRun {
  uint32_t first = 0;
  uint32_t end = 0;
  friend bool operator==(const BlockRun&, const BlockRun&) = default;
};

struct CopyRegion {
  uint32_t start = 0;
  uint32_t blocks = 0;
  uint32_t claimed = 0;  // blocks the volume claims beyond its track; 0 when it fits
  // A later session's volume points at the files of the sessions before it, by their places on
  // the disc: it is copied from the disc's first block, so that the image holds every block its
  // tree points at, and its volume descriptors stand at block 16 of the image, where a reader of
  // an image looks, in place of the first session's. Empty for a volume copied alone.
  std::vector<uint8_t> descriptors;  // whole blocks: the session's set, then zeros over stale ones
  std::vector<BlockRun> unrecorded;  // between the tracks: nothing to read, zeros in the image
};

// What of the track to copy: its volume (for a later session, from the disc's start), or with
// none the track as far as it is recorded.
CopyRegion RegionOf(kbp::TKilnBurnerPro& burner, const kbp::TTrackInformation& track);

struct CopyOutcome {
  uint32_t unreadable = 0;  // blocks written as zeros
  uint32_t firstUnreadable = 0;
  bool writeFailed = false;
  bool interrupted = false;
  bool discGone = false;
};

// Where the blocks go, in order; false when they cannot be taken.
using BlockSink = std::function<bool(const uint8_t* bytes, std::size_t count)>;
// Told the blocks done after each run; false stops the copy.
using CopyProgress = std::function<bool(uint32_t done, uint32_t total)>;

// Reads the region in runs of 64 KiB into `sink`. A run the drive refuses is read block by
// block, each tried again; what still cannot be read becomes zeros and is counted.
CopyOutcome CopyDiscRegion(kbp::TKilnBurnerPro& burner, const CopyRegion& region, const BlockSink& sink,
                           const CopyProgress& progress);

// An image file being written: a temporary file beside the final one, renamed to it only when
// the copy is complete, so that a failed copy never stands under the name asked for.
class ImageFileOutput {
 public:
  explicit ImageFileOutput(std::string path) : path_(std::move(path)) {}
  ~ImageFileOutput();
  ImageFileOutput(const ImageFileOutput&) = delete;
  ImageFileOutput& operator=(const ImageFileOutput&) = delete;

  bool Create();
  // The file written until Commit, for a writer that opens it by name.
  [[nodiscard]] const std::string& TemporaryPath() const { return temporary_; }
  bool Write(const uint8_t* bytes, std::size_t count);
  // The copy under its final name, replacing a file there.
  bool Commit();
  [[nodiscard]] const char* Error() const;

 private:
  std::string path_;
  std::string temporary_;
  int fd_ = -1;
  int error_ = 0;
};

// All `count` bytes written to the open file `fd`, through interrupted and short writes; false
// with the system's reason in `error` (ENOSPC for a write that took nothing).
bool WriteWhole(int fd, const uint8_t* bytes, std::size_t count, int& error);

// The disc read back against the image file written to it from sector 0.
struct ImageComparison {
  bool imageRead = false;  // false: the image file could not be opened again
  int imageOsError = 0;    // then the system's reason (errno)
  uint32_t sectors = 0;
  uint32_t differing = 0;  // differ, or could not be read from either
  std::optional<uint32_t> firstDiffering;
};
ImageComparison CompareDiscWithImage(kbp::TKilnBurnerPro& burner, const std::string& imagePath);

}  // namespace morvik::jobs
