#include "jobs/DiscCopy.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <string_view>
#include <vector>

#include "jobs/DriveSession.h"
#include "platform/fileio.h"

namespace morvik::jobs {

namespace {

constexpr uint16_t kRunBlocks = kbp::kPacketSectors;  // 64 KiB a read, as the engine writes
constexpr int kBlockAttempts = 3;
// Where the volume descriptors begin, and more of them than any volume carries: they all lie
// within a volume's first packet.
constexpr uint32_t kDescriptorsStart = 16;
constexpr uint32_t kMostDescriptors = 16;

// Track mode bit 2 of the track information: a data track.
bool IsDataTrack(const kbp::TTrackInformation& t) { return (t.info1 & 0x04) != 0; }
bool IsBlankTrack(const kbp::TTrackInformation& t) { return (t.info2 & 0x40) != 0; }

// A run the drive refused, block by block: what still cannot be read becomes zeros.
void ReadBlockByBlock(kbp::TKilnBurnerPro& burner, uint32_t lba, uint32_t count, uint8_t* buffer,
                      CopyOutcome& outcome) {
  for (uint32_t i = 0; i < count && !outcome.discGone; ++i) {
    uint8_t* block = buffer + std::size_t{i} * kbp::kSectorSize;
    bool read = false;
    for (int attempt = 0; attempt < kBlockAttempts && !read; ++attempt) read = burner.ReadDiscBlocks(lba + i, 1, block);
    if (read) continue;
    std::memset(block, 0, kbp::kSectorSize);
    if (outcome.unreadable++ == 0) outcome.firstUnreadable = lba + i;
    outcome.discGone = SaysNoDisc(burner.LastSense());
  }
}

}  // namespace

std::optional<kbp::TTrackInformation> FindDataTrack(kbp::TKilnBurnerPro& burner, std::optional<uint8_t> session) {
  burner.SetReadParameters();
  std::optional<int> wanted;
  if (session) wanted = *session != 0 ? *session : burner.SessionsOnDisc();
  const uint8_t last = burner.LastTrackNumber();
  for (unsigned track = 1; track <= last; ++track) {
    kbp::TTrackInformation t{};
    if (!burner.ReadTrackInformation(static_cast<uint8_t>(track), t)) break;
    if (IsBlankTrack(t) || !IsDataTrack(t)) continue;
    if (wanted && t.SessionNumber != *wanted) continue;
    return t;
  }
  return std::nullopt;
}

bool SessionHoldsVolume(kbp::TKilnBurnerPro& burner, uint8_t session) {
  const std::optional<kbp::TTrackInformation> track = FindDataTrack(burner, session);
  return track && burner.HoldsISOVolume(track->TrackStartAddress, track->TrackStartAddress + track->TrackSize);
}

namespace {

// Writers count a later session's volume size either from the session's start or from block 0
// of the disc: the first reading that fits the track is taken.
CopyRegion VolumeOf(kbp::TKilnBurnerPro& burner, const kbp::TTrackInformation& t, bool& found) {
  CopyRegion region{t.TrackStartAddress, t.TrackSize, 0, {}, {}};
  const uint32_t volume = burner.VolumeSizeOnDisc(t.TrackStartAddress);
  found = volume != 0;
  if (volume == 0) {
    // No volume: the track as far as it is recorded (an open track reaches to the disc's end).
    const bool lastRecordedValid = (t.Reserved2 & 0x02) != 0;
    if (lastRecordedValid && t.LastRecordedAddress >= t.TrackStartAddress) {
      region.blocks = std::min(region.blocks, t.LastRecordedAddress - t.TrackStartAddress + 1);
    }
    return region;
  }
  if (volume <= t.TrackSize) {
    region.blocks = volume;
  } else if (volume > t.TrackStartAddress && volume - t.TrackStartAddress <= t.TrackSize) {
    region.blocks = volume - t.TrackStartAddress;
  } else {
    region.claimed = volume;
  }
  return region;
}

// Whether a block is a volume recognition descriptor: ISO 9660's and those a reader of the
// recognition area passes over on its way (UDF's, and the other standards').
bool IsRecognitionDescriptor(const uint8_t* block) {
  static constexpr std::array<std::string_view, 7> kIdentifiers{"CD001", "BEA01", "NSR02", "NSR03",
                                                                "TEA01", "BOOT2", "CDW02"};
  const std::string_view identifier(reinterpret_cast<const char*>(block + 1), 5);
  return std::find(kIdentifiers.begin(), kIdentifiers.end(), identifier) != kIdentifiers.end();
}

bool IsIsoDescriptor(const uint8_t* block) { return std::memcmp(block + 1, "CD001", 5) == 0; }
bool IsSetTerminator(const uint8_t* block) { return IsIsoDescriptor(block) && block[0] == 0xFF; }

// What stands at block 16 of the image of a later session: its ISO 9660 descriptor set, through
// the terminator, then zeros over whatever recognition descriptors of the first volume would
// still follow it, so that no reader finds that volume (its UDF bridge among them) instead.
// The session's own UDF bridge stays out: its anchor lies at its session's start, which an
// image file has no table of contents to name.
std::vector<uint8_t> DescriptorsOfSession(kbp::TKilnBurnerPro& burner, uint32_t sessionStart) {
  std::vector<uint8_t> set;
  std::vector<uint8_t> block(kbp::kSectorSize);
  for (uint32_t k = 0; k < kMostDescriptors; ++k) {
    if (!burner.ReadDiscBlocks(sessionStart + kDescriptorsStart + k, 1, block.data()) || !IsIsoDescriptor(block.data())) {
      break;
    }
    set.insert(set.end(), block.begin(), block.end());
    if (IsSetTerminator(block.data())) break;
  }
  uint32_t stale = 0;
  while (stale < kMostDescriptors && burner.ReadDiscBlocks(kDescriptorsStart + stale, 1, block.data()) &&
         IsRecognitionDescriptor(block.data())) {
    ++stale;
  }
  set.resize(std::max(set.size(), std::size_t{stale} * kbp::kSectorSize), 0);
  return set;
}

// The runs before the volume `own` of `session` that lie outside the volume of every data track
// of the sessions before it: the gaps between sessions, which cannot be read, and the ends of
// tracks no volume reaches into.
std::vector<BlockRun> UnrecordedBefore(kbp::TKilnBurnerPro& burner, uint8_t session, const BlockRun& own) {
  const uint32_t end = own.first;
  std::vector<BlockRun> recorded;
  const uint8_t last = burner.LastTrackNumber();
  for (unsigned track = 1; track <= last; ++track) {
    kbp::TTrackInformation t{};
    if (!burner.ReadTrackInformation(static_cast<uint8_t>(track), t) || t.SessionNumber >= session) break;
    if (IsBlankTrack(t) || !IsDataTrack(t)) continue;
    bool found = false;
    const CopyRegion volume = VolumeOf(burner, t, found);
    recorded.push_back({volume.start, std::min(end, volume.start + volume.blocks)});
  }
  recorded.push_back(own);
  std::vector<BlockRun> gaps;
  uint32_t from = 0;
  for (const BlockRun& run : recorded) {
    if (run.first > from) gaps.push_back({from, run.first});
    from = std::max(from, run.end);
  }
  return gaps;
}

// The blocks of [lba, lba + count) that lie in the gaps, up to the next edge of one: how many
// blocks from `lba` share its kind, and whether they are a gap's.
uint32_t BlocksAlike(const std::vector<BlockRun>& gaps, uint32_t lba, uint32_t count, bool& inGap) {
  inGap = false;
  for (const BlockRun& gap : gaps) {
    if (lba >= gap.end) continue;
    if (lba >= gap.first) {
      inGap = true;
      return std::min(count, gap.end - lba);
    }
    return std::min(count, gap.first - lba);
  }
  return count;
}

// The later session's descriptors over the blocks of a run read from the disc's start.
void PlaceDescriptors(const std::vector<uint8_t>& descriptors, uint32_t lba, uint32_t count, uint8_t* buffer) {
  const std::size_t first = std::size_t{kDescriptorsStart} * kbp::kSectorSize;
  const std::size_t runStart = std::size_t{lba} * kbp::kSectorSize;
  const std::size_t runEnd = runStart + std::size_t{count} * kbp::kSectorSize;
  const std::size_t from = std::max(first, runStart);
  const std::size_t to = std::min(first + descriptors.size(), runEnd);
  if (from < to) std::memcpy(buffer + (from - runStart), descriptors.data() + (from - first), to - from);
}

}  // namespace

CopyRegion RegionOf(kbp::TKilnBurnerPro& burner, const kbp::TTrackInformation& t) {
  bool found = false;
  CopyRegion region = VolumeOf(burner, t, found);
  if (!found || region.claimed != 0 || t.TrackStartAddress == 0) return region;
  const uint32_t end = region.start + region.blocks;
  region.descriptors = DescriptorsOfSession(burner, t.TrackStartAddress);
  region.unrecorded = UnrecordedBefore(burner, static_cast<uint8_t>(t.SessionNumber), {region.start, end});
  region.start = 0;
  region.blocks = end;
  return region;
}

CopyOutcome CopyDiscRegion(kbp::TKilnBurnerPro& burner, const CopyRegion& region, const BlockSink& sink,
                           const CopyProgress& progress) {
  std::vector<uint8_t> buffer(std::size_t{kRunBlocks} * kbp::kSectorSize);
  CopyOutcome outcome;
  const bool keptOpen = burner.DriveKeptOpen();
  burner.KeepDriveOpen(true);  // the drive stays open between the reads
  for (uint32_t done = 0; done < region.blocks;) {
    const uint32_t lba = region.start + done;
    bool inGap = false;
    const uint32_t count =
        BlocksAlike(region.unrecorded, lba, std::min<uint32_t>(kRunBlocks, region.blocks - done), inGap);
    if (inGap) {
      std::memset(buffer.data(), 0, std::size_t{count} * kbp::kSectorSize);
    } else if (!burner.ReadDiscBlocks(lba, static_cast<uint16_t>(count), buffer.data())) {
      ReadBlockByBlock(burner, lba, count, buffer.data(), outcome);
    }
    if (outcome.discGone) break;
    PlaceDescriptors(region.descriptors, lba, count, buffer.data());
    if (!sink(buffer.data(), std::size_t{count} * kbp::kSectorSize)) {
      outcome.writeFailed = true;
      break;
    }
    done += count;
    if (!progress(done, region.blocks) && done < region.blocks) {
      outcome.interrupted = true;
      break;
    }
  }
  burner.KeepDriveOpen(keptOpen);
  return outcome;
}

ImageFileOutput::~ImageFileOutput() {
  if (fd_ >= 0) ::close(fd_);
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

bool ImageFileOutput::Create() {
  const std::filesystem::path target(path_);
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = "." + target.filename().string() + "." + std::to_string(random() % 1000000) + ".part";
    const std::string candidate = (folder / name).string();
    fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      temporary_ = candidate;
      return true;
    }
    if (errno != EEXIST) break;
  }
  error_ = errno;
  return false;
}

bool WriteWhole(int fd, const uint8_t* bytes, std::size_t count, int& error) {
  while (count > 0) {
    const ssize_t n = ::write(fd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : ENOSPC;
      return false;
    }
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ImageFileOutput::Write(const uint8_t* bytes, std::size_t count) { return WriteWhole(fd_, bytes, count, error_); }

bool ImageFileOutput::Commit() {
  if (::fsync(fd_) != 0 || ::close(fd_) != 0) {
    error_ = errno;
    fd_ = -1;
    return false;
  }
  fd_ = -1;
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
    error_ = errno;
    return false;
  }
  temporary_.clear();
  return true;
}

const char* ImageFileOutput::Error() const { return std::strerror(error_); }

ImageComparison CompareDiscWithImage(kbp::TKilnBurnerPro& burner, const std::string& imagePath) {
  ImageComparison result;
  platform::File image;
  if (!image.OpenForReading(imagePath)) {
    result.imageOsError = image.Error();
    return result;
  }
  result.imageRead = true;
  result.sectors = static_cast<uint32_t>((image.OpenedSize() + kbp::kSectorSize - 1) / kbp::kSectorSize);
  std::vector<uint8_t> disc(std::size_t{kRunBlocks} * kbp::kSectorSize);
  std::vector<uint8_t> file(disc.size());
  for (uint32_t lba = 0; lba < result.sectors; lba += kRunBlocks) {
    const auto count = static_cast<uint16_t>(std::min<uint32_t>(kRunBlocks, result.sectors - lba));
    std::fill(file.begin(), file.end(), 0);
    const std::size_t bytes = std::size_t{count} * kbp::kSectorSize;
    const int64_t got = image.ReadAt(int64_t{lba} * kbp::kSectorSize, file.data(), bytes);
    const bool read = burner.ReadDiscBlocks(lba, count, disc.data());
    for (uint16_t k = 0; k < count; ++k) {
      const std::size_t at = std::size_t{k} * kbp::kSectorSize;
      if (got >= 0 && read && std::memcmp(disc.data() + at, file.data() + at, kbp::kSectorSize) == 0) continue;
      ++result.differing;
      if (!result.firstDiffering) result.firstDiffering = lba + k;
    }
  }
  return result;
}

}  // namespace morvik::jobs
