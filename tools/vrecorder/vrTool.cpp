#include "tools/vrecorder/vrTool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "tools/vrecorder/vrAttach.h"
#include "tools/vrecorder/vrDisc.h"
#include "tools/vrecorder/vrDrives.h"
#include "tools/vrecorder/vrFaults.h"
#include "tools/vrecorder/vrMedia.h"
#include "tools/vrecorder/vrStore.h"

namespace vrecorder {

namespace {

namespace fs = std::filesystem;

// The library holds a drive for one command at a time, so a short wait is enough unless a
// program is stuck inside a command.
constexpr int kLockWaitMs = 2000;
constexpr uint64_t kBlockBytes = 2048;

// --- Failures -----------------------------------------------------------------------------------

// A command that cannot go on: its exit status and the one line that says why. Thrown from
// wherever the problem is found, so that every helper can stop the command without each caller
// passing a status up.
struct TFailure {
  int Status;
  std::string Message;
};

[[noreturn]] void Refuse(std::string message) { throw TFailure{kExitFailed, std::move(message)}; }

// Bad usage of `command`, with its synopsis so that the user sees the right form at once.
[[noreturn]] void WrongUsage(const std::string& command, const std::string& why);

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string DriveName(char letter) { return std::string("drive ") + letter; }

std::string DamagedMessage(char letter, const std::string& why) {
  return DriveName(letter) + ": " + why + "; run 'morvik-vrecorder eject " + letter + "' to discard it";
}

// --- Arguments ----------------------------------------------------------------------------------

struct TOption {
  std::string_view Name;
  bool TakesValue;
};

// What follows "COMMAND LETTER": operands in order, options by name ("" for a flag).
struct TArguments {
  char Letter = '?';
  std::vector<std::string> Operands;
  std::map<std::string, std::string, std::less<>> Options;

  bool Has(std::string_view name) const { return Options.find(name) != Options.end(); }
  const std::string* Value(std::string_view name) const {
    const auto found = Options.find(name);
    return found == Options.end() ? nullptr : &found->second;
  }
};

char LetterFrom(const std::string& text) {
  const char c = text.size() == 1 ? text[0] : '\0';
  const char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  if (upper < 'A' || upper > 'Z') Refuse("'" + text + "' is no drive letter (A to Z)");
  return upper;
}

// "COMMAND LETTER OPERAND... OPTION..." with `least` to `most` operands after the letter and
// options in any place. Usage errors come before a bad letter: a letter is only looked at when
// the command line has the right shape.
TArguments ParseArguments(const std::vector<std::string>& args, std::size_t least, std::size_t most,
                          std::initializer_list<TOption> known) {
  const std::string& command = args.front();
  TArguments parsed;
  std::vector<std::string> operands;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') {
      operands.push_back(arg);
      continue;
    }
    const auto option = std::find_if(known.begin(), known.end(), [&](const TOption& o) { return o.Name == arg; });
    if (option == known.end()) WrongUsage(command, "unknown option '" + arg + "'");
    if (parsed.Has(arg)) WrongUsage(command, arg + " given twice");
    if (option->TakesValue && i + 1 >= args.size()) WrongUsage(command, arg + " needs a value");
    parsed.Options[arg] = option->TakesValue ? args[++i] : std::string();
  }
  if (operands.empty()) WrongUsage(command, "give a drive LETTER");
  const std::size_t count = operands.size() - 1;
  if (count < least || count > most) WrongUsage(command, count < least ? "too few operands" : "too many operands");
  parsed.Letter = LetterFrom(operands.front());
  parsed.Operands.assign(operands.begin() + 1, operands.end());
  return parsed;
}

uint64_t NumberFrom(const std::string& command, const std::string& text, uint64_t least, uint64_t most,
                    const std::string& what) {
  uint64_t n = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, n);
  if (text.empty() || ec != std::errc{} || ptr != end || n < least || n > most) {
    WrongUsage(command, what + " takes a number from " + std::to_string(least) + " to " + std::to_string(most) +
                            ", not '" + text + "'");
  }
  return n;
}

// Text that goes into a line of the drive file and into INQUIRY: a line break would start a key
// of its own.
const std::string& Printable(const std::string& text, const std::string& what) {
  if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
    Refuse(what + " takes printable text only");
  }
  return text;
}

TMediumKind MediumFrom(const std::string& name) {
  const std::optional<TMediumKind> kind = MediumNamed(name);
  if (!kind) Refuse("unknown medium '" + name + "' (one of " + MediaText(AllMedia()) + ")");
  return *kind;
}

std::vector<TMediumKind> MediaFrom(const std::string& list) {
  std::string bad;
  const std::optional<std::vector<TMediumKind>> media = ParseMedia(list, bad);
  if (!media) Refuse("unknown medium '" + bad + "' (one of " + MediaText(AllMedia()) + ")");
  if (media->empty()) Refuse("a drive takes at least one medium");
  return *media;
}

// --- Files --------------------------------------------------------------------------------------

class TFd {
 public:
  explicit TFd(int fd) : fd_(fd) {}
  ~TFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return fd_; }
  // Closes now, so that a failed write-back (a full disc, NFS) is reported.
  bool Close() {
    const int fd = std::exchange(fd_, -1);
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

void Resize(int fd, uint64_t bytes, const std::string& path) {
  if (::ftruncate(fd, static_cast<off_t>(bytes)) != 0) Refuse(SystemError("cannot size " + path));
}

// Copies by hand where the kernel cannot copy between the two files. Zero chunks are not
// written: the target range is new, so they stay holes.
void CopyByReading(int in, uint64_t from, int out, uint64_t to, uint64_t length) {
  constexpr std::size_t kChunk = 1 << 20;
  std::vector<char> buffer(kChunk);
  while (length > 0) {
    const ssize_t got = ::pread(in, buffer.data(), static_cast<std::size_t>(std::min<uint64_t>(length, kChunk)),
                                static_cast<off_t>(from));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) Refuse(SystemError("cannot read"));
    if (got == 0) return;  // the source is shorter than it said: the rest reads as zeros
    const std::size_t size = static_cast<std::size_t>(got);
    const bool zeros = std::all_of(buffer.begin(), buffer.begin() + got, [](char c) { return c == 0; });
    for (std::size_t done = 0; !zeros && done < size;) {
      const ssize_t put = ::pwrite(out, buffer.data() + done, size - done, static_cast<off_t>(to + done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) Refuse(SystemError("cannot write"));
      done += static_cast<std::size_t>(put);
    }
    from += size;
    to += size;
    length -= size;
  }
}

void CopySpan(int in, uint64_t from, int out, uint64_t to, uint64_t length) {
  loff_t inAt = static_cast<loff_t>(from);
  loff_t outAt = static_cast<loff_t>(to);
  while (length > 0) {
    const ssize_t n =
        ::copy_file_range(in, &inAt, out, &outAt, static_cast<std::size_t>(std::min<uint64_t>(length, 1 << 30)), 0);
    if (n > 0) {
      length -= static_cast<uint64_t>(n);
    } else if (n == 0) {
      return;  // the source ended early
    } else if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EPERM) {
      CopyByReading(in, static_cast<uint64_t>(inAt), out, static_cast<uint64_t>(outAt), length);
      return;
    } else if (errno != EINTR) {
      Refuse(SystemError("cannot copy"));
    }
  }
}

// Copies bytes [from, from + length) of `in` to `out` at `to`, visiting only the data of `in`
// so that its holes stay holes; the caller sets the size of `out`, which ends any hole there.
void CopyData(int in, uint64_t from, int out, uint64_t to, uint64_t length) {
  const uint64_t end = from + length;
  for (uint64_t at = from; at < end;) {
    off_t data = ::lseek(in, static_cast<off_t>(at), SEEK_DATA);
    if (data < 0 && errno == ENXIO) return;       // nothing but a hole up to the end
    if (data < 0) data = static_cast<off_t>(at);  // a file system without holes: all of it is data
    off_t hole = ::lseek(in, data, SEEK_HOLE);
    if (hole <= data) hole = static_cast<off_t>(end);
    const uint64_t spanStart = static_cast<uint64_t>(data);
    const uint64_t spanEnd = std::min(static_cast<uint64_t>(hole), end);
    if (spanStart >= end) return;
    CopySpan(in, spanStart, out, to + (spanStart - from), spanEnd - spanStart);
    at = spanEnd;
  }
}

// An image to put on a disc, open for the length of the command.
class TImage {
 public:
  explicit TImage(const std::string& path) : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat st{};
    if (fd_.Get() < 0 || ::fstat(fd_.Get(), &st) != 0) Refuse(SystemError("cannot open the image " + path));
    if (!S_ISREG(st.st_mode)) Refuse("the image " + path + " is not a regular file");
    bytes_ = static_cast<uint64_t>(st.st_size);
    if (bytes_ == 0) Refuse("the image " + path + " is empty");
    if ((bytes_ + kBlockBytes - 1) / kBlockBytes > std::numeric_limits<uint32_t>::max() / 2) {
      Refuse("the image " + path + " is larger than any disc");
    }
  }
  int Fd() const { return fd_.Get(); }
  uint64_t Bytes() const { return bytes_; }
  uint32_t Blocks() const { return static_cast<uint32_t>((bytes_ + kBlockBytes - 1) / kBlockBytes); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  TFd fd_;
  uint64_t bytes_ = 0;
};

// Writes `length` bytes of `in` from `from` to `path`, through a temporary file renamed over it
// so that a failed copy never leaves half a file under the name asked for.
void WriteFileFrom(const std::string& path, int in, uint64_t from, uint64_t length) {
  const std::string temporary = path + ".part." + std::to_string(::getpid());
  TFd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (out.Get() < 0) Refuse(SystemError("cannot create " + temporary));
  try {
    CopyData(in, from, out.Get(), 0, length);
    Resize(out.Get(), length, temporary);
    if (!out.Close()) Refuse(SystemError("cannot write " + temporary));
    if (::rename(temporary.c_str(), path.c_str()) != 0)
      Refuse(SystemError("cannot rename " + temporary + " to " + path));
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
}

// --- Drives -------------------------------------------------------------------------------------

bool DriveExists(char letter) {
  std::error_code ec;
  return fs::exists(fs::path(DriveFolder(StateFolder(), letter)) / "drive", ec);
}

// An existing drive, held for the length of one command so that the library, which takes the
// same lock for each command it runs, never sees half of a change.
class TLockedDrive {
 public:
  explicit TLockedDrive(char letter) : letter_(letter), store_(DriveFolder(StateFolder(), letter)) {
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
  ~TLockedDrive() { store_.Unlock(); }
  TLockedDrive(const TLockedDrive&) = delete;
  TLockedDrive& operator=(const TLockedDrive&) = delete;

  char Letter() const { return letter_; }
  TDriveStore& Store() { return store_; }
  TDriveConfig& Config() { return *config_; }

  void SaveConfig() {
    std::string error;
    if (!store_.SaveConfig(error)) Refuse(DriveName(letter_) + ": " + error);
  }

  // The disc in the drive, nullptr when there is none. A damaged state is refused with its repair.
  TDisc* Disc() {
    TDisc* disc = nullptr;
    std::string error;
    if (store_.Medium(disc, error) == TDriveStore::TMediumState::Damaged) Refuse(DamagedMessage(letter_, error));
    return disc;
  }
  TDisc& LoadedDisc() {
    TDisc* disc = Disc();
    if (disc == nullptr) Refuse(DriveName(letter_) + " is empty");
    return *disc;
  }

 private:
  char letter_;
  TDriveStore store_;
  TDriveConfig* config_ = nullptr;
};

// The lowest target of the one adapter that no drive has.
uint8_t FreeTarget(const std::vector<TDriveConfig>& drives) {
  for (uint8_t target = 0; target < 7; ++target) {
    const bool used =
        std::any_of(drives.begin(), drives.end(), [&](const TDriveConfig& d) { return d.Target == target; });
    if (!used) return target;
  }
  Refuse("every SCSI target of the virtual adapter has a drive");
}

void CreateDrive(TDriveConfig drive) {
  if (DriveExists(drive.Letter)) Refuse(DriveName(drive.Letter) + " exists already");
  const std::string folder = StateFolder();
  drive.Target = FreeTarget(LoadDrives(folder));
  std::string error;
  if (!SaveDrive(folder, drive, error)) Refuse(error);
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

// Puts `disc` in the empty drive, its sectors holding `image` when there is one, and closes the tray.
void LoadDisc(TLockedDrive& drive, TDisc disc, const TImage* image) {
  TDriveStore& store = drive.Store();
  std::string error;
  disc.Serial = NewSerial();
  if (!store.ClearSectors(error)) Refuse(error);
  if (image != nullptr) {
    const int sectors = store.Sectors(error);
    if (sectors < 0) Refuse(error);
    CopyData(image->Fd(), 0, sectors, 0, image->Bytes());
    Resize(sectors, uint64_t{image->Blocks()} * kBlockBytes, store.Folder() + "/sectors");
  }
  if (!store.SaveMedium(disc, error)) Refuse(DriveName(drive.Letter()) + ": " + error);
  drive.Config().TrayOpen = false;
  drive.SaveConfig();
}

// --- Commands -----------------------------------------------------------------------------------

struct TStreams {
  std::FILE* Out;
  std::FILE* Err;
};

int Add(const std::vector<std::string>& args, const TStreams&) {
  const TArguments a = ParseArguments(
      args, 0, 0,
      {{"--vendor", true}, {"--product", true}, {"--revision", true}, {"--media", true}, {"--speed", true}});
  TDriveConfig drive;
  drive.Letter = a.Letter;
  if (const std::string* v = a.Value("--vendor")) drive.Vendor = Printable(*v, "--vendor");
  if (const std::string* v = a.Value("--product")) drive.Product = Printable(*v, "--product");
  if (const std::string* v = a.Value("--revision")) drive.Revision = Printable(*v, "--revision");
  if (const std::string* v = a.Value("--media")) drive.Media = MediaFrom(*v);
  if (const std::string* v = a.Value("--speed"))
    drive.WriteSpeed = static_cast<uint16_t>(NumberFrom("add", *v, 1, 65534, "--speed"));
  CreateDrive(drive);
  return kExitOk;
}

int List(const std::vector<std::string>& args, const TStreams& io) {
  if (args.size() != 1) WrongUsage("list", "it takes no operands");
  std::vector<std::string> problems;
  for (const TDriveConfig& d : LoadDrives(StateFolder(), &problems)) {
    std::fprintf(io.Out, "%c\t%u:%u:%u\t%s\t%s\t%s", d.Letter, unsigned{d.HaId}, unsigned{d.Target}, unsigned{d.Lun},
                 d.Vendor.c_str(), d.Product.c_str(), d.Revision.c_str());
    if (const std::optional<TAttachment> a = AttachmentOf(DriveFolder(StateFolder(), d.Letter))) {
      std::fprintf(io.Out, "\tattached %s %s pid %d", a->Sr.empty() ? "-" : a->Sr.c_str(), a->Sg.empty() ? "-" : a->Sg.c_str(),
                   static_cast<int>(a->Pid));
    }
    std::fputc('\n', io.Out);
  }
  for (const std::string& problem : problems) std::fprintf(io.Err, "morvik-vrecorder: %s\n", problem.c_str());
  return kExitOk;
}

// A drive the kernel has as a device keeps its folder while it is attached.
void RefuseIfAttached(char letter) {
  if (const std::optional<TAttachment> a = AttachmentOf(DriveFolder(StateFolder(), letter))) {
    Refuse(DriveName(letter) + " is attached" + (a->Sr.empty() ? "" : " as " + a->Sr) + "; 'morvik-vrecorder detach " +
           letter + "' first");
  }
}

int Remove(const std::vector<std::string>& args, const TStreams&) {
  const TArguments a = ParseArguments(args, 0, 0, {});
  std::string error;
  if (!DriveExists(a.Letter)) Refuse("there is no " + DriveName(a.Letter));
  RefuseIfAttached(a.Letter);
  // Under the drive's lock, and marked for the programs that have it open, so that none of them
  // is in the middle of a command when the folder goes or carries on with it afterwards.
  TDriveStore store(DriveFolder(StateFolder(), a.Letter));
  if (!store.Lock(kLockWaitMs, error)) Refuse(DriveName(a.Letter) + ": " + error);
  store.MarkRemoved();
  const bool removed = RemoveDrive(StateFolder(), a.Letter, error);
  store.Unlock();
  if (!removed) Refuse(error);
  return kExitOk;
}

// The disc `insert` asks for, before any drive is looked at.
TDisc RequestedDisc(TMediumKind kind, const TArguments& a, const TImage* image) {
  const TMediumInfo& info = InfoOf(kind);
  const std::string name = info.Name;
  const uint32_t sectors =
      a.Has("--sectors")
          ? static_cast<uint32_t>(NumberFrom("insert", *a.Value("--sectors"), 1, 0x7FFFFFFF, "--sectors"))
          : 0;
  if (info.Recording != TRecording::Overwritable && (a.Has("--formatted") || a.Has("--unformatted"))) {
    Refuse("a " + name + " is never formatted: --formatted and --unformatted are for overwritable media");
  }
  if (a.Has("--finalized") && (image == nullptr || info.Recording != TRecording::Sequential)) {
    Refuse("--finalized closes the session of an --image on a sequential medium (cd-r, dvd+r, bd-r and the like)");
  }
  if (image == nullptr) {
    if (info.Recording == TRecording::ReadOnly) Refuse("a " + name + " is pressed: give the --image it holds");
    // A DVD+RW is sold unformatted and formats itself at its first write; the others need a format first.
    const bool unformatted = kind == TMediumKind::DvdPlusRw ? !a.Has("--formatted") : a.Has("--unformatted");
    return BlankDisc(kind, sectors, unformatted);
  }
  if (a.Has("--unformatted")) Refuse("an image is recorded on a formatted disc: leave out --unformatted");
  const uint32_t blocks = image->Blocks();
  const uint32_t capacity = info.Recording == TRecording::ReadOnly ? std::max(sectors, blocks) : sectors;
  const TDisc blank = BlankDisc(kind, capacity);
  const uint32_t room = info.Recording == TRecording::Overwritable ? blank.Formatted : blank.Capacity;
  if (blocks > room) {
    Refuse("the image " + image->Path() + " (" + std::to_string(blocks) + " blocks) does not fit on a " + name +
           " of " + std::to_string(room) + " blocks");
  }
  return RecordedDisc(kind, capacity, blocks, a.Has("--finalized"));
}

int Insert(const std::vector<std::string>& args, const TStreams&) {
  const TArguments a = ParseArguments(args, 1, 1,
                                      {{"--sectors", true},
                                       {"--image", true},
                                       {"--finalized", false},
                                       {"--unformatted", false},
                                       {"--formatted", false}});
  if (a.Has("--formatted") && a.Has("--unformatted"))
    WrongUsage("insert", "--formatted and --unformatted exclude each other");
  const TMediumKind kind = MediumFrom(a.Operands[0]);
  std::optional<TImage> image;
  if (const std::string* path = a.Value("--image")) image.emplace(*path);
  const TDisc disc = RequestedDisc(kind, a, image ? &*image : nullptr);

  TLockedDrive drive(a.Letter);
  const std::vector<TMediumKind>& media = drive.Config().Media;
  if (std::find(media.begin(), media.end(), kind) == media.end()) {
    Refuse(DriveName(a.Letter) + " does not take a " + InfoOf(kind).Name + " (it takes " + MediaText(media) + ")");
  }
  if (const TDisc* old = drive.Disc()) {
    Refuse(DriveName(a.Letter) + " holds a " + InfoOf(old->Kind).Name + "; eject it first");
  }
  LoadDisc(drive, disc, image ? &*image : nullptr);
  return kExitOk;
}

int Eject(const std::vector<std::string>& args, const TStreams& io) {
  const TArguments a = ParseArguments(args, 0, 0, {});
  TLockedDrive drive(a.Letter);
  TDisc* disc = nullptr;
  std::string error;
  const TDriveStore::TMediumState state = drive.Store().Medium(disc, error);
  // Also for an empty drive: a sectors file left behind by a crash goes with it.
  if (!drive.Store().RemoveMedium(error)) Refuse(DriveName(a.Letter) + ": " + error);
  if (drive.Config().TrayOpen) {
    drive.Config().TrayOpen = false;
    drive.SaveConfig();
  }
  if (state == TDriveStore::TMediumState::None) std::fprintf(io.Out, "%s was empty\n", DriveName(a.Letter).c_str());
  return kExitOk;
}

// --- show ---

const char* StatusName(TDiscStatus status) {
  switch (status) {
    case TDiscStatus::Empty: return "empty";
    case TDiscStatus::Incomplete: return "incomplete";
    case TDiscStatus::Complete: return "complete";
    case TDiscStatus::Other: break;
  }
  return "other";
}

const char* SessionStateName(uint8_t state) { return state == 0 ? "empty" : state == 1 ? "incomplete" : "complete"; }

const char* TrackStateName(const TTrack& track) {
  if (track.Closed) return "closed";
  if (track.Reserved != 0) return "reserved";
  return IsBlankTrack(track) ? "blank" : "open";
}

const char* OperationName(TLongOperation operation) {
  switch (operation) {
    case TLongOperation::Blank: return "blank";
    case TLongOperation::Format: return "format";
    case TLongOperation::Close: return "close";
    case TLongOperation::None: break;
  }
  return "none";
}

// Blocks a program can still write: what the invisible track has left on sequential media, the
// formatted size on overwritable ones.
uint32_t FreeBlocks(const TDisc& disc) {
  switch (InfoOf(disc.Kind).Recording) {
    case TRecording::ReadOnly: return 0;
    case TRecording::Overwritable:
      if (disc.Formatted == 0 && disc.Kind == TMediumKind::DvdPlusRw)
        return disc.Capacity;  // formats at its first write
      return disc.Formatted;
    case TRecording::Sequential: break;
  }
  const std::optional<std::size_t> invisible = InvisibleTrack(disc);
  if (!invisible) return 0;
  const TTrack& track = disc.Tracks[*invisible];
  return TrackLimit(disc, track) - (track.Next - track.Start);
}

void ShowDrive(std::FILE* out, const TDriveConfig& c, TDriveStore& store) {
  std::fprintf(out, "drive: %c at %u:%u:%u, %s %s %s\n", c.Letter, unsigned{c.HaId}, unsigned{c.Target},
               unsigned{c.Lun}, c.Vendor.c_str(), c.Product.c_str(), c.Revision.c_str());
  std::fprintf(out, "media: %s\n", MediaText(c.Media).c_str());
  std::fprintf(out, "speeds: read %u kB/s, write %u kB/s%s\n", unsigned{c.ReadSpeed}, unsigned{c.WriteSpeed},
               c.RealtimeWrites ? ", writes in real time" : "");
  if (c.VirtualClock) {
    std::fprintf(out, "clock: virtual at %llu ms, step %u ms\n", static_cast<unsigned long long>(store.NowMs(c)),
                 c.ClockStepMs);
  } else {
    std::fputs("clock: real\n", out);
  }
  std::fprintf(out, "trace: %s\n", c.Trace ? "on" : "off");
  std::fprintf(out, "tray: %s\n", c.TrayOpen ? "open" : "closed");
}

void ShowDisc(std::FILE* out, const TDisc& disc, uint64_t nowMs) {
  std::fprintf(out, "medium: %s, %u blocks\n", InfoOf(disc.Kind).Name, disc.Capacity);
  std::fprintf(out, "disc: %s, sessions %u, last session %s\n", StatusName(StatusOf(disc)),
               unsigned{SessionCount(disc)}, SessionStateName(LastSessionStateOf(disc)));
  const std::vector<TTrack> tracks = VisibleTracks(disc);
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const TTrack& t = tracks[i];
    const std::string next = t.Closed ? "-" : std::to_string(t.Next);
    std::fprintf(out, "track %zu: session %u, start %u, size %u, next %s, %s\n", i + 1, unsigned{t.Session}, t.Start,
                 TrackLimit(disc, t), next.c_str(), TrackStateName(t));
  }
  std::fprintf(out, "free: %u blocks\n", FreeBlocks(disc));
  if (disc.Operation != TLongOperation::None && nowMs < disc.OperationStartMs + disc.OperationMs) {
    const uint64_t done = nowMs - std::min(nowMs, disc.OperationStartMs);
    std::fprintf(out, "operation: %s, %llu%% done\n", OperationName(disc.Operation),
                 static_cast<unsigned long long>(done * 100 / disc.OperationMs));
  } else {
    std::fputs("operation: none\n", out);
  }
}

int Show(const std::vector<std::string>& args, const TStreams& io) {
  const TArguments a = ParseArguments(args, 0, 0, {});
  TLockedDrive drive(a.Letter);
  ShowDrive(io.Out, drive.Config(), drive.Store());
  TDisc* disc = nullptr;
  std::string error;
  switch (drive.Store().Medium(disc, error)) {
    case TDriveStore::TMediumState::None: std::fputs("medium: none\n", io.Out); break;
    case TDriveStore::TMediumState::Damaged:
      std::fputs("medium: damaged\n", io.Out);
      Refuse(DamagedMessage(a.Letter, error));
    case TDriveStore::TMediumState::Loaded: ShowDisc(io.Out, *disc, drive.Store().NowMs(drive.Config())); break;
  }
  return kExitOk;
}

// --- extract ---

// Blocks [first, end) that the tracks of `session` hold, or the whole disc from sector 0 when
// `session` is 0; a track not closed holds up to its next writable address. A blank track counts
// for nothing, although it starts past the gap a closed session leaves.
std::pair<uint32_t, uint32_t> RecordedExtent(const TDisc& disc, uint64_t session) {
  uint32_t first = session == 0 ? 0 : std::numeric_limits<uint32_t>::max();
  uint32_t end = 0;
  for (const TTrack& t : VisibleTracks(disc)) {
    const uint32_t trackEnd = t.Closed ? t.Start + t.Size : t.Next;
    if ((session != 0 && t.Session != session) || trackEnd <= t.Start) continue;
    first = std::min(first, t.Start);
    end = std::max(end, trackEnd);
  }
  return {first, end};
}

int Extract(const std::vector<std::string>& args, const TStreams&) {
  const TArguments a = ParseArguments(args, 0, 0, {{"-o", true}, {"--session", true}});
  const std::string* output = a.Value("-o");
  if (output == nullptr) WrongUsage("extract", "give the file to write with -o FILE");
  const std::string* sessionText = a.Value("--session");
  const uint64_t session = sessionText != nullptr ? NumberFrom("extract", *sessionText, 0, 65535, "--session") : 0;

  TLockedDrive drive(a.Letter);
  const TDisc& disc = drive.LoadedDisc();
  const std::string what = "the " + std::string(InfoOf(disc.Kind).Name) + " in " + DriveName(a.Letter);
  if (sessionText != nullptr && (session == 0 || session > SessionCount(disc))) {
    Refuse(what + " has no session " + std::to_string(session) + " (it has " + std::to_string(SessionCount(disc)) +
           ")");
  }
  const std::pair<uint32_t, uint32_t> extent = RecordedExtent(disc, session);
  if (extent.second <= extent.first) {
    Refuse(what + (sessionText != nullptr ? " holds nothing in session " + std::to_string(session) : " is blank"));
  }
  std::string error;
  const int sectors = drive.Store().Sectors(error);
  if (sectors < 0) Refuse(error);
  WriteFileFrom(*output, sectors, extent.first * kBlockBytes, (extent.second - extent.first) * kBlockBytes);
  return kExitOk;
}

// --- attach, detach ---

int Attach(const std::vector<std::string>& args, const TStreams& io) {
  const TArguments a = ParseArguments(args, 0, 0, {{"--daemon", false}});
  if (!DriveExists(a.Letter)) Refuse("there is no " + DriveName(a.Letter));
  std::string error;
  if (!AttachDrive(a.Letter, DriveFolder(StateFolder(), a.Letter), a.Has("--daemon"), io.Out, error)) Refuse(error);
  return kExitOk;
}

int Detach(const std::vector<std::string>& args, const TStreams&) {
  const TArguments a = ParseArguments(args, 0, 0, {});
  if (!DriveExists(a.Letter)) Refuse("there is no " + DriveName(a.Letter));
  std::string error;
  if (!DetachDrive(a.Letter, DriveFolder(StateFolder(), a.Letter), error)) Refuse(error);
  return kExitOk;
}

// --- faults, trace, settings, clock ---

int Fault(const std::vector<std::string>& args, const TStreams&) {
  const TArguments a = ParseArguments(args, 1, std::numeric_limits<std::size_t>::max(), {});
  // The tokens of a rule may come as one quoted argument or as several.
  std::string text;
  for (const std::string& token : a.Operands) text += (text.empty() ? "" : " ") + token;
  std::string error;
  const std::optional<TFaultRule> rule = ParseFaultRule(text, error);
  if (!rule) Refuse("bad fault rule: " + error);
  TLockedDrive drive(a.Letter);
  drive.Config().Faults.push_back(*rule);
  drive.SaveConfig();
  return kExitOk;
}

int Faults(const std::vector<std::string>& args, const TStreams& io) {
  const TArguments a = ParseArguments(args, 0, 0, {{"--clear", false}});
  TLockedDrive drive(a.Letter);
  std::vector<TFaultRule>& rules = drive.Config().Faults;
  if (a.Has("--clear")) {
    rules.clear();
    drive.SaveConfig();
    return kExitOk;
  }
  for (const TFaultRule& rule : rules) {
    std::fprintf(io.Out, "%s%s\n", FaultRuleText(rule).c_str(), IsSpent(rule) ? " (spent)" : "");
  }
  return kExitOk;
}

void PrintFile(const std::string& path, std::FILE* out) {
  std::ifstream in(path, std::ios::binary);
  char buffer[1 << 16];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    std::fwrite(buffer, 1, static_cast<std::size_t>(in.gcount()), out);
  }
}

int Trace(const std::vector<std::string>& args, const TStreams& io) {
  const TArguments a = ParseArguments(args, 1, 1, {});
  const std::string& what = a.Operands[0];
  if (what != "on" && what != "off" && what != "show") WrongUsage("trace", "say on, off or show, not '" + what + "'");
  TLockedDrive drive(a.Letter);
  if (what == "show") {
    PrintFile(drive.Store().TracePath(), io.Out);
    return kExitOk;
  }
  drive.Config().Trace = what == "on";
  drive.SaveConfig();
  return kExitOk;
}

// The keys of the drive file that `set` changes; the others belong to commands of their own
// (letter, address and identity to add, trace, tray and faults).
constexpr std::string_view kSettings[] = {"read-speed",  "write-speed", "buffer-kib", "operation-ms",
                                          "close-ms",    "clock",       "clock-step-ms", "realtime-writes",
                                          "vendor-page", "media",       "completion", "block-descriptor",
                                          "underrun-free", "refuse-savable-bit"};

std::string SettingNames() {
  std::string names;
  for (std::string_view key : kSettings) names += (names.empty() ? "" : ", ") + std::string(key);
  return names;
}

int Set(const std::vector<std::string>& args, const TStreams&) {
  const TArguments a = ParseArguments(args, 1, std::numeric_limits<std::size_t>::max(), {});
  for (const std::string& pair : a.Operands) {
    const std::size_t equals = pair.find('=');
    if (equals == std::string::npos || equals == 0) WrongUsage("set", "'" + pair + "' is no KEY=VALUE");
    const std::string key = pair.substr(0, equals);
    if (std::find(std::begin(kSettings), std::end(kSettings), key) == std::end(kSettings)) {
      Refuse("unknown setting '" + key + "' (one of " + SettingNames() + ")");
    }
    Printable(pair, "'" + key + "'");
  }
  TLockedDrive drive(a.Letter);
  // The drive file's own parser judges every value, so that the tool never writes a file the
  // library would refuse; later lines of a key win over the current ones.
  std::string text = DriveText(drive.Config());
  std::optional<TDriveConfig> changed;
  for (const std::string& pair : a.Operands) {
    text += pair + "\n";
    std::string error;
    changed = ParseDrive(text, &error);
    if (!changed) {
      const std::size_t colon = error.find(": ");
      const std::string why = colon == std::string::npos ? error : error.substr(colon + 2);
      Refuse("cannot set '" + pair + "'" +
             (why.rfind("cannot read", 0) == 0 ? ": the drive takes no such value" : ": " + why));
    }
  }
  drive.Config() = *changed;
  drive.SaveConfig();
  return kExitOk;
}

int Clock(const std::vector<std::string>& args, const TStreams&) {
  const TArguments a = ParseArguments(args, 2, 2, {});
  const std::string& how = a.Operands[0];
  if (how != "advance" && how != "set") WrongUsage("clock", "say advance or set, not '" + how + "'");
  // A bound far beyond any test keeps the clock from wrapping around.
  const uint64_t ms = NumberFrom("clock", a.Operands[1], 0, uint64_t{1} << 50, "MS");
  TLockedDrive drive(a.Letter);
  if (!drive.Config().VirtualClock) {
    Refuse(DriveName(a.Letter) + " runs on the system's clock; 'morvik-vrecorder set " + a.Letter +
           " clock=virtual' first");
  }
  if (how == "advance") {
    drive.Store().AdvanceVirtualClock(ms);
  } else {
    drive.Store().SetVirtualClock(ms);
  }
  return kExitOk;
}

int Demo(const std::vector<std::string>& args, const TStreams& io) {
  if (args.size() != 1) WrongUsage("demo", "it takes no operands");
  TDriveConfig config;
  config.Letter = 'V';
  config.Vendor = "MORVIK";
  config.Product = "DEMO RECORDER";
  config.WriteSpeed = 5540;  // 4x DVD
  config.RealtimeWrites = true;
  CreateDrive(config);
  TLockedDrive drive(config.Letter);
  LoadDisc(drive, BlankDisc(TMediumKind::DvdPlusR, 0), nullptr);
  std::fputs("drive V: a 4x DEMO RECORDER with a blank dvd+r; 'morvik-vrecorder show V' tells its state\n", io.Out);
  return kExitOk;
}

// --- The table of commands ------------------------------------------------------------------------

using THandler = int (*)(const std::vector<std::string>&, const TStreams&);

struct TCommandEntry {
  std::string_view Name;
  const char* Synopsis;  // what follows the name
  const char* Summary;
  THandler Run;
};

constexpr TCommandEntry kCommands[] = {
    {"add", "LETTER [--vendor V] [--product P] [--revision R] [--media LIST] [--speed KBPS]",
     "create a drive with the letter LETTER (A to Z); LIST names the media it takes, separated\n"
     "      by commas (all of them by default); KBPS is its fastest write, 1 to 65534 kB/s",
     Add},
    {"list", "",
     "print every drive: letter, SCSI address, vendor, product, revision, and for a drive\n"
     "      attached to the kernel its device nodes and the process that serves it",
     List},
    {"show", "LETTER", "print a drive's settings, its tray and the disc in it, track by track", Show},
    {"remove", "LETTER", "delete a drive and everything it holds", Remove},
    {"insert", "LETTER MEDIUM [--sectors N] [--image FILE] [--finalized] [--unformatted | --formatted]",
     "put a disc in the drive: blank, or holding FILE from sector 0 (pressed on read-only media,\n"
     "      one closed session on the others, the last one with --finalized); N is its capacity in\n"
     "      blocks of 2048 bytes; a dvd+rw comes unformatted unless --formatted, the other\n"
     "      overwritable media formatted unless --unformatted",
     Insert},
    {"eject", "LETTER", "take the disc out; also discards a damaged disc state", Eject},
    {"extract", "LETTER -o FILE [--session N]", "write the disc's recorded sectors, or those of session N, to FILE",
     Extract},
    {"fault", "LETTER RULE", "arm a fault the drive shows, e.g. 'answer=3/0C/00 opcode=2A nth=3'", Fault},
    {"faults", "LETTER [--clear]", "list the drive's fault rules, or delete them all", Faults},
    {"trace", "LETTER on|off|show", "record the commands the drive receives, or print what was recorded", Trace},
    {"set", "LETTER KEY=VALUE...",
     "change settings: read-speed, write-speed (kB/s), buffer-kib, operation-ms (a full blank or\n"
     "      format), close-ms, clock=real|virtual, clock-step-ms, realtime-writes=0|1,\n"
     "      vendor-page=0|1, media=LIST, completion=at-once|pending|never (how commands that\n"
     "      ask to be told by their event end), block-descriptor=0|1 (MODE SENSE with an 8-byte\n"
     "      block descriptor), underrun-free=0|1, refuse-savable-bit=0|1 (MODE SELECT refuses a page\n"
     "      sent back with its savable bit, as some firmware does)",
     Set},
    {"clock", "LETTER advance MS | LETTER set MS", "move a drive's virtual clock (see set clock=virtual)", Clock},
    {"attach", "LETTER [--daemon]",
     "make the drive a device of the Linux kernel (/dev/srN and /dev/sgN, for every program)\n"
     "      and serve it until Ctrl-C, or in the background with --daemon; needs root",
     Attach},
    {"detach", "LETTER", "end the process that serves an attached drive, which takes the device away", Detach},
    {"demo", "", "create drive V, a 4x DVD+R recorder that writes in real time, with a blank disc in it", Demo},
};

constexpr const char* kUsageHead =
    "Usage: morvik-vrecorder COMMAND [OPTIONS]\n"
    "\n"
    "Drives of the virtual recorder, kept in $MORVIK_VRECORDER_DIR (else\n"
    "$XDG_CONFIG_HOME/morvik/vrecorder, else ~/.config/morvik/vrecorder).\n"
    "\n"
    "Commands:\n";

constexpr const char* kUsageTail =
    "\n"
    "Fault rules: one kind, answer=K/AS/AQ (sense in hex) | answer=busy | notready=N | reset |\n"
    "vanish | dead, then any of opcode=XX (hex) lba=N nth=N times=N|always.\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the program's version and exit\n";

void PrintUsage(std::FILE* out) {
  std::fputs(kUsageHead, out);
  for (const TCommandEntry& c : kCommands) {
    std::fprintf(out, "  %.*s%s%s\n      %s\n", static_cast<int>(c.Name.size()), c.Name.data(),
                 *c.Synopsis != '\0' ? " " : "", c.Synopsis, c.Summary);
  }
  std::fprintf(out, "\nMedia: %s\n", MediaText(AllMedia()).c_str());
  std::fputs(kUsageTail, out);
}

const TCommandEntry* CommandNamed(std::string_view name) {
  const auto found =
      std::find_if(std::begin(kCommands), std::end(kCommands), [&](const TCommandEntry& c) { return c.Name == name; });
  return found == std::end(kCommands) ? nullptr : found;
}

void WrongUsage(const std::string& command, const std::string& why) {
  const TCommandEntry* entry = CommandNamed(command);
  const std::string synopsis = entry != nullptr && *entry->Synopsis != '\0' ? std::string(" ") + entry->Synopsis : "";
  throw TFailure{kExitUsage, command + ": " + why + "; usage: morvik-vrecorder " + command + synopsis};
}

}  // namespace

int RunTool(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  if (args.empty()) {
    std::fputs("morvik-vrecorder: give a command; 'morvik-vrecorder --help' lists them\n", err);
    return kExitUsage;
  }
  const std::string& name = args.front();
  if (name == "-h" || name == "--help" || name == "help") {
    PrintUsage(out);
    return kExitOk;
  }
  if (name == "-V" || name == "--version") {
    std::fprintf(out, "morvik-vrecorder %s\n", MORVIK_VERSION);
    return kExitOk;
  }
  const TCommandEntry* command = CommandNamed(name);
  if (command == nullptr) {
    std::fprintf(err, "morvik-vrecorder: unknown command '%s'; 'morvik-vrecorder --help' lists them\n", name.c_str());
    return kExitUsage;
  }
  try {
    return command->Run(args, TStreams{out, err});
  } catch (const TFailure& failure) {
    std::fprintf(err, "morvik-vrecorder: %s\n", failure.Message.c_str());
    return failure.Status;
  } catch (const std::exception& e) {  // out of memory, or a file system error the helpers did not expect
    std::fprintf(err, "morvik-vrecorder: %s: %s\n", name.c_str(), e.what());
    return kExitFailed;
  }
}

}  // namespace vrecorder
