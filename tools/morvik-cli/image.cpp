#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/component/kbpKilnBPro.h"
#include "engine/iso9660/kbpElTorito.h"
#include "platform/codepage.h"
#include "tools/morvik-cli/commands.h"
#include "tools/morvik-cli/sources.h"

namespace morvik::cli {

const CommandHelp kImageHelp{
    "image -o OUT.iso [OPTIONS] PATH...",
    "Build an ISO 9660 image of the PATHs: a folder's contents go to the root,\n"
    "a file to the root itself. Two files that land on one path on the disc\n"
    "are an error unless --replace is given. Ctrl-C stops it; a failed image\n"
    "is deleted.\n",
    "  -o, --output OUT.iso  the image file to write\n"
    "  --volume LABEL        the volume label (default: the name of the one\n"
    "                        folder given, else MorvikDisc)\n"
    "  --joliet              add Joliet names (the default)\n"
    "  --no-joliet           leave the Joliet names out\n"
    "  --udf                 add a UDF 1.50 bridge\n"
    "  --iso1999             add ISO 9660:1999 names\n"
    "  --boot FILE           add an El Torito boot image: a 2048-byte loader\n"
    "                        or a 1.2, 1.44 or 2.88 MB floppy image\n"
    "  --dedupe              store identical files once\n"
    "  --replace             of two files that land on one path, keep the one\n"
    "                        given later\n"
    "  --cache MB            the memory cache in MiB, 2 to 4095 (default 32)\n"
    "  -h, --help            show this command's help and exit\n",
};

namespace {

struct ImageOptions {
  bool help = false;
  std::string output;
  std::optional<std::string> volume;
  bool joliet = true;
  bool udf = false;
  bool iso1999 = false;
  std::optional<std::string> boot;
  bool dedupe = false;
  bool replace = false;
  uint32_t cacheMiB = 32;
  std::vector<std::string> paths;
};

// Options that take a value accept it as the next argument. Options are taken in order, so a
// help option answers unless a bad option comes before it.
bool ParseImageArgs(const std::vector<std::string>& args, ImageOptions& o, std::FILE* err) {
  bool endOfOptions = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const auto value = [&](std::string& into) {
      if (i + 1 >= args.size()) {
        std::fprintf(err, "morvik-cli image: option '%s' needs a value\n", arg.c_str());
        return false;
      }
      into = args[++i];
      return true;
    };
    std::string v;
    if (endOfOptions || arg.empty() || arg[0] != '-' || arg == "-") {
      o.paths.push_back(arg);
    } else if (IsHelpOption(arg)) {
      o.help = true;
      return true;
    } else if (arg == "--") {
      endOfOptions = true;
    } else if (arg == "-o" || arg == "--output") {
      if (!value(o.output)) return false;
    } else if (arg == "--volume") {
      if (!value(v)) return false;
      o.volume = v;
    } else if (arg == "--joliet") {
      o.joliet = true;
    } else if (arg == "--no-joliet") {
      o.joliet = false;
    } else if (arg == "--udf") {
      o.udf = true;
    } else if (arg == "--iso1999") {
      o.iso1999 = true;
    } else if (arg == "--boot") {
      if (!value(v)) return false;
      o.boot = v;
    } else if (arg == "--dedupe") {
      o.dedupe = true;
    } else if (arg == "--replace") {
      o.replace = true;
    } else if (arg == "--cache") {
      if (!value(v)) return false;
      char* end = nullptr;
      const unsigned long mib = std::strtoul(v.c_str(), &end, 10);
      if (end == v.c_str() || *end != '\0' || mib < kbp::kMinCacheSizeMiB || mib > kbp::kMaxCacheSizeMiB) {
        std::fprintf(err, "morvik-cli image: --cache takes a size in MiB from %u to %u, not '%s'\n",
                     kbp::kMinCacheSizeMiB, kbp::kMaxCacheSizeMiB, v.c_str());
        return false;
      }
      o.cacheMiB = static_cast<uint32_t>(mib);
    } else {
      std::fprintf(err, "morvik-cli image: unknown option '%s'\n", arg.c_str());
      return false;
    }
  }
  if (o.output.empty()) {
    std::fputs("morvik-cli image: no output file given (-o OUT.iso)\n", err);
    return false;
  }
  if (o.paths.empty()) {
    std::fputs("morvik-cli image: no PATH given (see morvik-cli --help)\n", err);
    return false;
  }
  return true;
}

std::atomic<bool> gInterrupted{false};

extern "C" void OnInterrupt(int) { gInterrupted = true; }

// Ctrl-C asks the engine to stop; the operation then ends with its done event as usual.
class InterruptGuard {
 public:
  InterruptGuard() {
    gInterrupted = false;
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &oldInt_);
    sigaction(SIGTERM, &sa, &oldTerm_);
  }
  ~InterruptGuard() {
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGTERM, &oldTerm_, nullptr);
  }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
};

class ProgressBar {
 public:
  explicit ProgressBar(std::FILE* err) : err_(err), shown_(isatty(fileno(err)) != 0) {}
  void Show(uint64_t done, uint64_t total) {
    if (!shown_ || total == 0) return;
    const auto percent = static_cast<unsigned>(done * 100 / total);
    if (percent == last_) return;
    last_ = percent;
    constexpr unsigned kWidth = 40;
    const unsigned filled = percent * kWidth / 100;
    std::fprintf(err_, "\r[%s%s] %3u%% %llu/%llu MiB", std::string(filled, '#').c_str(),
                 std::string(kWidth - filled, ' ').c_str(), percent,
                 static_cast<unsigned long long>(done * kbp::kSectorSize >> 20),
                 static_cast<unsigned long long>(total * kbp::kSectorSize >> 20));
    std::fflush(err_);
  }
  void Finish() {
    if (shown_ && last_ != kNone) std::fputc('\n', err_);
  }

 private:
  static constexpr unsigned kNone = ~0u;
  std::FILE* err_;
  bool shown_;
  unsigned last_ = kNone;
};

// The engine's error text after `what`; a source that changed since it was added is named
// as such, since the engine's text only says that it could not be read.
void PrintEngineError(kbp::TKilnBurnerPro& burner, const char* what, std::FILE* err) {
  const uint32_t number = burner.ErrorNumber();  // consumed here
  std::u16string name;
  const std::optional<std::u16string> fileName =
      burner.CDFiles.GetFileName(name) ? std::optional(name) : std::nullopt;
  std::fprintf(err, "morvik-cli: %s: %s\n", what, kbp::ErrorText(number, fileName).c_str());
  if (const std::optional<std::string> note = ChangedSourceNote(burner.CDFiles, number, fileName)) {
    std::fprintf(err, "%s\n", note->c_str());
  }
}

// The label of an image given none: the name of the one folder it is made of, else a name of
// our own.
std::string DefaultVolumeLabel(const std::vector<std::string>& paths) {
  constexpr const char* kDefaultLabel = "MorvikDisc";
  if (paths.size() != 1) return kDefaultLabel;
  std::error_code ec;
  if (!std::filesystem::is_directory(paths.front(), ec)) return kDefaultLabel;
  // "photos/", "." and ".." name a folder too: its name is the last one of its absolute path.
  std::filesystem::path folder = std::filesystem::absolute(paths.front(), ec).lexically_normal();
  if (!folder.has_filename()) folder = folder.parent_path();
  const std::string name = folder.filename().string();
  return name.empty() ? kDefaultLabel : name;
}

// One line per collision, naming both sources and the path on the disc.
void PrintCollisions(const std::vector<SourceCollision>& collisions, std::FILE* err) {
  for (const SourceCollision& c : collisions) {
    std::fprintf(err, "morvik-cli: '%s' and '%s' both land on '%s' on the disc (--replace keeps the later)\n",
                 platform::WideToSystem(c.first).c_str(), platform::WideToSystem(c.later).c_str(),
                 platform::WideToSystem(c.onDisc).c_str());
  }
}

// "2048 bytes (no emulation), ... or 2949120 bytes (2.88 MB floppy)": the sizes the engine
// takes, from its own table.
std::string AcceptedBootImageSizes() {
  std::string text;
  for (std::size_t i = 0; i < kbp::kBootMedia.size(); ++i) {
    const kbp::TBootMedia& media = kbp::kBootMedia[i];
    if (i > 0) text += i + 1 == kbp::kBootMedia.size() ? " or " : ", ";
    text += std::to_string(media.ImageSize) + " bytes (" + std::string(media.What) + ")";
  }
  return text;
}

bool SetBootImage(kbp::TKilnBurnerPro& burner, const std::string& path, std::FILE* err) {
  burner.SetBootImage(path);
  if (burner.BootImage() == path) return true;
  std::fprintf(err, "morvik-cli: boot image '%s' refused: it must be a readable file of %s\n", path.c_str(),
               AcceptedBootImageSizes().c_str());
  return false;
}

// Finds identical files and lets the layout store them once.
bool Deduplicate(kbp::TKilnBurnerPro& burner, std::FILE* err) {
  std::optional<bool> failed;
  burner.SetOnGenerateSmartReferencesDone(
      [&](kbp::TObject*, bool f, int64_t) { failed = f; });
  if (!burner.GenerateSmartReferences()) {
    PrintEngineError(burner, "finding identical files failed", err);
    return false;
  }
  while (!failed.has_value()) {
    if (gInterrupted) burner.AbortOperation();
    burner.ProcessMessages(100);
  }
  if (*failed) {
    PrintEngineError(burner, "finding identical files failed", err);
    return false;
  }
  return true;
}

}  // namespace

int RunImage(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  ImageOptions o;
  if (!ParseImageArgs(args, o, err)) return kExitUsage;
  if (o.help) return PrintUsage(kImageHelp, out);

  kbp::TComponent owner(nullptr);
  // Owned: the component gets its window, and its events arrive on this thread.
  auto* burner = new kbp::TKilnBurnerPro(&owner);
  burner->ClearAll();
  burner->SetJolietFileSystem(o.joliet);
  burner->SetUDFBridge(o.udf);
  burner->SetISO9660v1999FS(o.iso1999);
  burner->SetCacheSize(o.cacheMiB);
  burner->SetReplaceFile(o.replace);
  burner->SetVolumeID(o.volume ? *o.volume : DefaultVolumeLabel(o.paths));
  if (o.boot && !SetBootImage(*burner, *o.boot, err)) return kExitFailed;

  SourceSet sources(*burner);
  bool allAdded = true;
  for (const std::string& path : o.paths) allAdded = sources.Add(path, err) && allAdded;
  if (!allAdded) return kExitFailed;
  if (!o.replace && !sources.Collisions().empty()) {
    PrintCollisions(sources.Collisions(), err);
    return kExitFailed;
  }
  if (!CheckFolderCount(*burner, err)) return kExitFailed;

  const InterruptGuard interrupts;
  if (o.dedupe && !Deduplicate(*burner, err)) return kExitFailed;

  burner->Prepare();
  std::optional<bool> failed;
  burner->SetOnWriteDone([&](kbp::TObject*, uint8_t, bool f) { failed = f; });
  ProgressBar progress(err);
  if (!burner->BuildISOImage(o.output)) {
    burner->ProcessMessages(0);  // a failure while the cache filled has been reported
    PrintEngineError(*burner, "cannot build the image", err);
    return kExitFailed;
  }
  while (!failed.has_value()) {
    if (gInterrupted) burner->AbortOperation();
    progress.Show(burner->BlocksWritten(), burner->ImageSize());
    burner->ProcessMessages(100);
  }
  progress.Finish();
  if (*failed) {
    PrintEngineError(*burner, "building the image failed", err);
    return kExitFailed;
  }
  std::fprintf(out, "%s: %u sectors (%.1f MiB)\n", o.output.c_str(), burner->ImageSize(),
               burner->ImageSize() * static_cast<double>(kbp::kSectorSize) / (1 << 20));
  return kExitOk;
}

}  // namespace morvik::cli
