// The commands on the disc in a drive: erase, label and read-image (ls -d lives with ls).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/component/kbpKilnBPro.h"
#include "engine/device/kbpCommands.h"
#include "engine/device/kbpDiscState.h"
#include "engine/operations/kbpDiscRead.h"
#include "engine/operations/kbpISORead.h"
#include "platform/codepage.h"
#include "tools/morvik-cli/commands.h"
#include "tools/morvik-cli/driveargs.h"
#include "tools/morvik-cli/progress.h"

namespace morvik::cli {

const CommandHelp kEraseHelp{
    "erase -d LETTER [--full] [--yes] [--aspi[=LIB]] [--log FILE]",
    "Erase the rewritable disc in a drive: a CD-RW or DVD-RW is blanked\n"
    "(minimally unless --full), a DVD+RW, DVD-RAM or BD-RE is formatted and\n"
    "its start overwritten. On a terminal it asks first; elsewhere --yes\n"
    "must be given. Once started, an erase cannot be interrupted.\n",
    "  -d LETTER        the drive\n"
    "  --full           erase the whole disc, not only enough to make it\n"
    "                   blank (takes much longer)\n"
    "  --yes            erase without asking\n" MORVIK_DRIVE_OPTIONS,
};
const CommandHelp kLabelHelp{
    "label -d LETTER [--session N] [--aspi[=LIB]] [--log FILE]",
    "Print the volume label of the disc in a drive (its Joliet label when\n"
    "it has one). Fails when the session holds no ISO 9660 volume.\n",
    "  -d LETTER        the drive\n"
    "  --session N      the session to look at (default 0: the last one)\n" MORVIK_DRIVE_OPTIONS,
};
const CommandHelp kReadImageHelp{
    "read-image -d LETTER -o FILE.iso [--session N] [--aspi[=LIB]] [--log FILE]",
    "Copy the volume on the disc in a drive into an image file: that of the\n"
    "first data track, or with --session N that of session N (the whole\n"
    "track when it holds no ISO 9660 volume). A block that cannot be read\n"
    "even when tried again is written as zeros and reported, and the copy\n"
    "then fails. FILE is replaced only once the copy is complete.\n",
    "  -d LETTER        the drive\n"
    "  -o, --output FILE.iso\n"
    "                   the image file to write\n"
    "  --session N      copy session N (0: the last one) instead of the\n"
    "                   first data track\n" MORVIK_DRIVE_OPTIONS,
};

namespace {

// --- erase -------------------------------------------------------------------------------------

bool AnswerIsYes(const char* answer) { return answer[0] == 'y' || answer[0] == 'Y'; }

// Whether the user agrees, asked on the terminal; with no terminal there is no one to ask.
// Exit status when not: 0 means go ahead.
int Confirm(char letter, bool yes, std::FILE* err) {
  if (yes) return kExitOk;
  if (isatty(STDIN_FILENO) == 0) {
    std::fprintf(err,
                 "morvik-cli erase: there is no terminal to ask whether to erase the disc in drive %c; "
                 "give --yes to erase it\n",
                 letter);
    return kExitUsage;
  }
  std::fprintf(err, "Erase the disc in drive %c? All data on it will be lost. [y/N] ", letter);
  std::fflush(err);
  char answer[16] = {};
  if (std::fgets(answer, sizeof answer, stdin) == nullptr || !AnswerIsYes(answer)) {
    std::fputs("morvik-cli erase: nothing erased\n", err);
    return kExitFailed;
  }
  return kExitOk;
}

// The drive's reason for a failed operation, when it left one.
std::string FailureReason(kbp::TKilnBurnerPro& burner) {
  const std::string text = burner.ErrorString();  // consumes the pending error
  return text.empty() ? "" : ": " + text;
}

// --- read-image --------------------------------------------------------------------------------

constexpr uint16_t kRunBlocks = kbp::kPacketSectors;  // 64 KiB a read, as the engine writes
constexpr int kBlockAttempts = 3;
constexpr uint8_t kMediumNotPresent = 0x3A;

// Track mode bit 2 of the track information: a data track.
bool IsDataTrack(const kbp::TTrackInformation& t) { return (t.info1 & 0x04) != 0; }
bool IsBlankTrack(const kbp::TTrackInformation& t) { return (t.info2 & 0x40) != 0; }

// The first data track with something recorded: of the disc, or of `session` (0: the last).
std::optional<kbp::TTrackInformation> FindTrack(kbp::TSCSIDevice& device, std::optional<uint8_t> session) {
  // The drive answers track figures for the write type it was last told.
  kbp::SetWriteParameters(device, device.TestWrite, device.BurnProof, false, kbp::DiscIs(device));
  std::optional<int> wanted;
  if (session) wanted = *session != 0 ? *session : kbp::SessionsOnDisc(device);
  const uint8_t last = kbp::LastTrackNumber(device);
  for (unsigned track = 1; track <= last; ++track) {
    if (!kbp::ReadTrackInformation(device, static_cast<uint8_t>(track))) break;
    const kbp::TTrackInformation& t = device.TrackInformation;
    if (IsBlankTrack(t) || !IsDataTrack(t)) continue;
    if (wanted && t.SessionNumber != *wanted) continue;
    return t;
  }
  return std::nullopt;
}

// The volume space size of the primary descriptor of the volume that starts at `start`.
std::optional<uint32_t> VolumeSize(kbp::TSCSIDevice& device, uint32_t start) {
  constexpr uint8_t kPrimary = 1;
  constexpr uint8_t kTerminator = 255;
  std::vector<uint8_t> block(kbp::kSectorSize);
  for (uint32_t lba = start + 16; lba < start + 32; ++lba) {
    if (!kbp::ReadBlocks(device, lba, 1, block.data())) continue;
    if (std::memcmp(&block[1], "CD001", 5) != 0 || block[0] == kTerminator) break;
    if (block[0] == kPrimary) return kbp::GetLE32(&block[80]);
  }
  return std::nullopt;
}

struct TCopyRegion {
  uint32_t Start = 0;
  uint32_t Blocks = 0;
  uint32_t Claimed = 0;  // blocks the volume claims beyond its track; 0 when it fits
};

// What of the track to copy. Writers count a later session's volume size either from the
// session's start or from block 0 of the disc: the first reading that fits the track is taken.
TCopyRegion RegionOf(kbp::TSCSIDevice& device, const kbp::TTrackInformation& t) {
  TCopyRegion region{t.TrackStartAddress, t.TrackSize, 0};
  const std::optional<uint32_t> volume = VolumeSize(device, t.TrackStartAddress);
  if (!volume || *volume == 0) {
    // No volume: the track as far as it is recorded (an open track reaches to the disc's end).
    const bool lastRecordedValid = (t.Reserved2 & 0x02) != 0;
    if (lastRecordedValid && t.LastRecordedAddress >= t.TrackStartAddress) {
      region.Blocks = std::min(region.Blocks, t.LastRecordedAddress - t.TrackStartAddress + 1);
    }
    return region;
  }
  if (*volume <= t.TrackSize) {
    region.Blocks = *volume;
  } else if (*volume > t.TrackStartAddress && *volume - t.TrackStartAddress <= t.TrackSize) {
    region.Blocks = *volume - t.TrackStartAddress;
  } else {
    region.Claimed = *volume;
  }
  return region;
}

// The image file being written: a temporary file beside the final one, renamed to it only when
// the copy is complete, so that a failed copy never stands under the name asked for.
class TImageOutput {
 public:
  explicit TImageOutput(std::string path) : path_(std::move(path)) {}
  ~TImageOutput() {
    if (fd_ >= 0) ::close(fd_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
  }
  TImageOutput(const TImageOutput&) = delete;
  TImageOutput& operator=(const TImageOutput&) = delete;

  bool Create() {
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
  bool Write(const uint8_t* bytes, std::size_t count) {
    while (count > 0) {
      const ssize_t n = ::write(fd_, bytes, count);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error_ = n < 0 ? errno : ENOSPC;
        return false;
      }
      bytes += n;
      count -= static_cast<std::size_t>(n);
    }
    return true;
  }
  // The copy under its final name, replacing a file there.
  bool Commit() {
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
  [[nodiscard]] const char* Error() const { return std::strerror(error_); }

 private:
  std::string path_;
  std::string temporary_;
  int fd_ = -1;
  int error_ = 0;
};

struct TReadOutcome {
  uint32_t Unreadable = 0;
  uint32_t FirstUnreadable = 0;
  bool WriteFailed = false;
  bool Interrupted = false;
  bool DiscGone = false;
};

// A run the drive refused, block by block: what still cannot be read becomes zeros.
void ReadBlockByBlock(kbp::TSCSIDevice& device, uint32_t lba, uint32_t count, uint8_t* buffer, TReadOutcome& outcome) {
  for (uint32_t i = 0; i < count && !outcome.DiscGone; ++i) {
    uint8_t* block = buffer + std::size_t{i} * kbp::kSectorSize;
    bool read = false;
    for (int attempt = 0; attempt < kBlockAttempts && !read; ++attempt) {
      read = kbp::ReadBlocks(device, lba + i, 1, block);
    }
    if (read) continue;
    std::memset(block, 0, kbp::kSectorSize);
    if (outcome.Unreadable++ == 0) outcome.FirstUnreadable = lba + i;
    outcome.DiscGone = device.LastSenseInfo.AddSenseCode == kMediumNotPresent;
  }
}

TReadOutcome CopyRegion(kbp::TKilnBurnerPro& burner, const TCopyRegion& region, TImageOutput& output,
                        std::FILE* err) {
  kbp::TSCSIDevice& device = burner.Device;
  InterruptGuard interrupts;
  std::optional<ProgressDisplay> display;
  if (isatty(fileno(err)) != 0) display.emplace(err, true);
  std::vector<uint8_t> buffer(std::size_t{kRunBlocks} * kbp::kSectorSize);
  TReadOutcome outcome;
  const bool keptOpen = device.CloseFH;
  device.CloseFH = false;  // the drive stays open between the reads
  for (uint32_t done = 0; done < region.Blocks;) {
    if (interrupts.Take()) {
      outcome.Interrupted = true;
      break;
    }
    const uint32_t lba = region.Start + done;
    const uint32_t count = std::min<uint32_t>(kRunBlocks, region.Blocks - done);
    if (!kbp::ReadBlocks(device, lba, static_cast<uint16_t>(count), buffer.data())) {
      ReadBlockByBlock(device, lba, count, buffer.data(), outcome);
    }
    if (outcome.DiscGone) break;
    if (!output.Write(buffer.data(), std::size_t{count} * kbp::kSectorSize)) {
      outcome.WriteFailed = true;
      break;
    }
    done += count;
    if (display) display->Show({kbp::csIdle, done, region.Blocks});
  }
  device.CloseFH = keptOpen;
  return outcome;
}

std::string BlockCount(uint32_t blocks) {
  return std::to_string(blocks) + (blocks == 1 ? " block" : " blocks");
}

}  // namespace

int RunErase(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  bool full = false;
  bool yes = false;
  std::string error;
  const TDriveArgs a = ParseDriveArgs(args, true, error, [&](const std::vector<std::string>& all, std::size_t& i, std::string&) {
    if (all[i] == "--full") return full = true;
    if (all[i] == "--yes") return yes = true;
    return false;
  });
  if (a.Help) return PrintUsage(kEraseHelp, out);
  if (!error.empty()) return UsageError("erase", error, err);

  kbp::TComponent owner(nullptr);
  // Owned: the component gets its window, and the erase's end arrives on this thread.
  auto* burner = new kbp::TKilnBurnerPro(&owner);
  const char letter = *a.Letter;
  if (!OpenDrive(*burner, a, "erase", err) || !CheckDiscPresent(*burner, letter, "erase", err)) return kExitFailed;
  if (!burner->Erasable()) {
    std::fprintf(err, "morvik-cli erase: the disc in drive %c (%s) cannot be erased\n", letter,
                 kbp::MediumName(burner->DiscIs()));
    return kExitFailed;
  }
  if (const int refused = Confirm(letter, yes, err); refused != kExitOk) return refused;

  InterruptGuard interrupts;
  ProgressDisplay display(err, isatty(fileno(err)) != 0);
  std::optional<bool> failed;
  burner->SetOnEraseDone([&](kbp::TObject*, uint8_t, bool f) { failed = f; });
  if (!burner->EraseDisc(!full)) {
    std::fputs("morvik-cli erase: another operation is still running\n", err);
    return kExitFailed;
  }
  WaitForOperation(*burner, [&] { return failed.has_value(); }, display, interrupts,
                   {false, "An erase cannot be interrupted; waiting for it to end."});
  if (*failed) {
    std::fprintf(err, "morvik-cli erase: erasing the disc in drive %c failed%s\n", letter,
                 FailureReason(*burner).c_str());
    return kExitFailed;
  }
  std::fprintf(out, "The disc in drive %c is erased.\n", letter);
  return kExitOk;
}

int RunLabel(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  uint8_t session = 0;
  std::string error;
  const TDriveArgs a = ParseDriveArgs(args, true, error, SessionOption(session));
  if (a.Help) return PrintUsage(kLabelHelp, out);
  if (!error.empty()) return UsageError("label", error, err);

  kbp::TKilnBurnerPro burner(nullptr);
  const char letter = *a.Letter;
  if (!OpenDrive(burner, a, "label", err) || !CheckDiscPresent(burner, letter, "label", err)) return kExitFailed;
  const std::u16string label = burner.ReadVolumeLabelOfDisc(session);
  if (label.empty()) {
    // The label is empty too for a volume that has none: only the volume's absence fails.
    const std::optional<kbp::TTrackInformation> track = FindTrack(burner.Device, session);
    kbp::TISODiscSource source(burner.Device, track ? track->TrackStartAddress + track->TrackSize : 0);
    if (!track || !kbp::FindISOVolume(source, track->TrackStartAddress)) {
      const std::string where = session != 0 ? " in session " + std::to_string(session) : "";
      std::fprintf(err, "morvik-cli label: the disc in drive %c holds no ISO 9660 volume%s\n", letter, where.c_str());
      return kExitFailed;
    }
  }
  std::fprintf(out, "%s\n", platform::WideToUtf8(label).c_str());
  return kExitOk;
}

int RunReadImage(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  std::optional<uint8_t> session;
  std::string output;
  std::string error;
  const TDriveArgs a =
      ParseDriveArgs(args, true, error, [&](const std::vector<std::string>& all, std::size_t& i, std::string& e) {
        const std::string& arg = all[i];
        if (i + 1 >= all.size()) return false;
        if (arg == "-o" || arg == "--output") {
          output = all[++i];
        } else if (arg == "--session") {
          uint8_t number = 0;
          if (ParseSessionNumber(arg, all[++i], number, e)) session = number;
        } else {
          return false;
        }
        return true;
      });
  if (a.Help) return PrintUsage(kReadImageHelp, out);
  if (error.empty() && output.empty()) error = "give the image file with -o FILE.iso";
  if (!error.empty()) return UsageError("read-image", error, err);

  kbp::TKilnBurnerPro burner(nullptr);
  const char letter = *a.Letter;
  if (!OpenDrive(burner, a, "read-image", err) || !CheckDiscPresent(burner, letter, "read-image", err)) {
    return kExitFailed;
  }
  const std::optional<kbp::TTrackInformation> track = FindTrack(burner.Device, session);
  if (!track) {
    const std::string which = !session ? "no data track" : "no data track in session " + std::to_string(*session);
    std::fprintf(err, "morvik-cli read-image: the disc in drive %c holds %s\n", letter, which.c_str());
    return kExitFailed;
  }
  const TCopyRegion region = RegionOf(burner.Device, *track);
  TImageOutput image(output);
  if (!image.Create()) {
    std::fprintf(err, "morvik-cli read-image: cannot create an image file beside '%s': %s\n", output.c_str(),
                 image.Error());
    return kExitFailed;
  }
  const TReadOutcome outcome = CopyRegion(burner, region, image, err);
  if (outcome.Interrupted || outcome.DiscGone || outcome.WriteFailed) {
    const std::string reason = outcome.Interrupted ? std::string("interrupted")
                               : outcome.DiscGone  ? "the disc left drive " + std::string(1, letter)
                                                   : "cannot write the image: " + std::string(image.Error());
    std::fprintf(err, "morvik-cli read-image: %s; '%s' is not written\n", reason.c_str(), output.c_str());
    return kExitFailed;
  }
  if (!image.Commit()) {
    std::fprintf(err, "morvik-cli read-image: cannot write '%s': %s\n", output.c_str(), image.Error());
    return kExitFailed;
  }
  std::fprintf(out, "%s: %s (%.1f MiB) from block %u of drive %c\n", output.c_str(), BlockCount(region.Blocks).c_str(),
               region.Blocks * static_cast<double>(kbp::kSectorSize) / (1 << 20), region.Start, letter);
  int status = kExitOk;
  if (outcome.Unreadable > 0) {
    std::fprintf(err, "morvik-cli read-image: %s unreadable, the first at LBA %u; written as zeros\n",
                 BlockCount(outcome.Unreadable).c_str(), outcome.FirstUnreadable);
    status = kExitFailed;
  }
  if (region.Claimed > 0) {
    std::fprintf(err, "morvik-cli read-image: the volume claims %s but its track holds %s; the image is cut short\n",
                 BlockCount(region.Claimed).c_str(), BlockCount(region.Blocks).c_str());
    status = kExitFailed;
  }
  return status;
}

}  // namespace morvik::cli
