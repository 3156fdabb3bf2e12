#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/component/kbpKilnBPro.h"
#include "tools/morvik-cli/commands.h"
#include "tools/morvik-cli/layoutargs.h"
#include "tools/morvik-cli/progress.h"
#include "tools/morvik-cli/sources.h"

namespace morvik::cli {

const CommandHelp kImageHelp{
    "image -o OUT.iso [OPTIONS] PATH...",
    "Build an ISO 9660 image of the PATHs: a folder's contents go to the root,\n"
    "a file to the root itself. Two files that land on one path on the disc\n"
    "are an error unless --replace is given. Ctrl-C stops it; a failed image\n"
    "is deleted.\n",
    "  -o, --output OUT.iso  the image file to write\n" MORVIK_LAYOUT_OPTIONS
    "  -h, --help            show this command's help and exit\n",
};

namespace {

struct ImageOptions {
  bool help = false;
  std::string output;
  LayoutOptions layout;
};

// Options that take a value accept it as the next argument. Options are taken in order, so a
// help option answers unless a bad option comes before it.
bool ParseImageArgs(const std::vector<std::string>& args, ImageOptions& o, std::FILE* err) {
  bool endOfOptions = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string error;
    if (endOfOptions || arg.empty() || arg[0] != '-' || arg == "-") {
      o.layout.paths.push_back(arg);
    } else if (IsHelpOption(arg)) {
      o.help = true;
      return true;
    } else if (arg == "--") {
      endOfOptions = true;
    } else if (arg == "-o" || arg == "--output") {
      if (i + 1 >= args.size()) {
        std::fprintf(err, "morvik-cli image: option '%s' needs a value\n", arg.c_str());
        return false;
      }
      o.output = args[++i];
    } else if (TakeLayoutOption(args, i, o.layout, error)) {
      if (!error.empty()) {
        std::fprintf(err, "morvik-cli image: %s\n", error.c_str());
        return false;
      }
    } else {
      std::fprintf(err, "morvik-cli image: unknown option '%s'\n", arg.c_str());
      return false;
    }
  }
  if (o.output.empty()) {
    std::fputs("morvik-cli image: no output file given (-o OUT.iso)\n", err);
    return false;
  }
  if (o.layout.paths.empty()) {
    std::fputs("morvik-cli image: no PATH given (see morvik-cli --help)\n", err);
    return false;
  }
  return true;
}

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

}  // namespace

int RunImage(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  ImageOptions o;
  if (!ParseImageArgs(args, o, err)) return kExitUsage;
  if (o.help) return PrintUsage(kImageHelp, out);

  kbp::TComponent owner(nullptr);
  // Owned: the component gets its window, and its events arrive on this thread.
  auto* burner = new kbp::TKilnBurnerPro(&owner);
  burner->ClearAll();
  // Ctrl-C asks the engine to stop; the operation then ends with its done event as usual.
  InterruptGuard interrupts;
  if (!BuildLayout(*burner, o.layout, DefaultVolumeLabel(o.layout.paths), [&] { return interrupts.Take(); }, err)) {
    return interrupts.ExitStatus(kExitFailed);
  }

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
    if (interrupts.Take()) burner->AbortOperation();
    progress.Show(burner->BlocksWritten(), burner->ImageSize());
    burner->ProcessMessages(100);
  }
  progress.Finish();
  if (*failed) {
    PrintEngineError(*burner, "building the image failed", err);
    return interrupts.ExitStatus(kExitFailed);
  }
  std::fprintf(out, "%s: %u sectors (%.1f MiB)\n", o.output.c_str(), burner->ImageSize(),
               burner->ImageSize() * static_cast<double>(kbp::kSectorSize) / (1 << 20));
  return kExitOk;
}

}  // namespace morvik::cli
