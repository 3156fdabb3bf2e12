#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/component/kbpKilnBPro.h"
#include "platform/desktop/SleepInhibitor.h"
#include "tools/morvik-cli/commands.h"
#include "tools/morvik-cli/layoutargs.h"
#include "tools/morvik-cli/output.h"
#include "tools/morvik-cli/progress.h"
#include "tools/morvik-cli/sources.h"

namespace morvik::cli {

const CommandHelp kImageHelp{
    "image -o OUT.iso [OPTIONS] PATH...",
    "Build an ISO 9660 image of the PATHs: a folder's contents go to the root,\n"
    "a file to the root itself. Two files that land on one path on the disc\n"
    "are an error unless --replace is given. An existing OUT.iso is replaced\n"
    "only with --force, and only once the new image is complete. Ctrl-C\n"
    "stops it; a failed image is deleted.\n",
    "  -o, --output OUT.iso  the image file to write; - for standard output\n"
    "                        (not a terminal; the summary then goes to\n"
    "                        standard error)\n"
    "  --force               replace an existing OUT.iso\n" MORVIK_LAYOUT_OPTIONS
    "  -h, --help            show this command's help and exit\n",
};

namespace {

struct ImageOptions {
  bool help = false;
  bool force = false;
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
      o.layout.sources.push_back({arg, {}});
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
    } else if (arg == "--force") {
      o.force = true;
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
  if (o.layout.sources.empty()) {
    std::fputs("morvik-cli image: no PATH given (see morvik-cli --help)\n", err);
    return false;
  }
  return true;
}

// What keeps the image from going where -o says: a file there without --force, a terminal.
bool CheckOutput(const ImageOptions& o, std::FILE* out, std::FILE* err) {
  const std::string problem = IsStandardOutput(o.output) ? StandardOutputProblem(out) : ReplaceProblem(o.output, o.force);
  if (problem.empty()) return true;
  std::fprintf(err, "morvik-cli image: %s\n", problem.c_str());
  return false;
}

// Whether the file at `path` is the source of one of the layout's files: the image would
// carry the file it replaces.
bool IsSourceOfLayout(const kbp::TKilnBurnerPro& burner, const std::string& path) {
  struct stat target {};
  if (::stat(path.c_str(), &target) != 0) return false;
  const auto& files = burner.Entries();
  return std::any_of(files.begin(), files.end(), [&](const kbp::pFileEntry e) {
    struct stat source {};
    return !e->IsFolder() && !e->Path.IsNil() &&
           ::stat(kbp::TKilnBurnerPro::SystemText(e->Path.View()).c_str(), &source) == 0 &&
           source.st_dev == target.st_dev && source.st_ino == target.st_ino;
  });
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

// Starts the engine on where the image goes: written in order to standard output, a device or
// a pipe, else to the file `target` chose.
bool StartBuild(kbp::TKilnBurnerPro& burner, const ImageOptions& o, const std::optional<StreamOutput>& stream,
                const ImageTarget& target) {
  if (!stream) return burner.BuildISOImage(target.Path());
  return burner.BuildISOImageToStream(stream->Descriptor(), IsStandardOutput(o.output) ? "standard output" : o.output);
}

}  // namespace

int RunImage(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  ImageOptions o;
  if (!ParseImageArgs(args, o, err)) return kExitUsage;
  if (o.help) return PrintUsage(kImageHelp, out);
  if (!CheckOutput(o, out, err)) return kExitUsage;

  kbp::TComponent owner(nullptr);
  // Owned: the component gets its window, and its events arrive on this thread.
  auto* burner = new kbp::TKilnBurnerPro(&owner);
  burner->ClearAll();
  // Ctrl-C asks the engine to stop; the operation then ends with its done event as usual.
  InterruptGuard interrupts;
  if (!BuildLayout(*burner, o.layout, DefaultVolumeLabel(o.layout.sources), [&] { return interrupts.Take(); }, err)) {
    return interrupts.ExitStatus(kExitFailed);
  }

  burner->Prepare();
  if (!IsStandardOutput(o.output) && IsSourceOfLayout(*burner, o.output)) {
    std::fprintf(err, "morvik-cli image: '%s' is one of the sources; it cannot hold the image\n", o.output.c_str());
    return kExitFailed;
  }
  std::optional<StreamOutput> stream;
  ImageTarget target(o.output);
  std::string error;
  if (WritesInPlace(o.output)) {
    stream.emplace(o.output, out);
    if (!stream->IsOpen()) {
      std::fprintf(err, "morvik-cli image: cannot write to '%s': %s\n", o.output.c_str(), stream->Error());
      return kExitFailed;
    }
  } else if (!target.Choose(o.force, error)) {
    std::fprintf(err, "morvik-cli image: %s\n", error.c_str());
    return kExitFailed;
  }
  // Errors name the file asked for, not the one beside it that becomes it.
  const FileAlias alias{target.Path(), o.output};
  std::optional<bool> failed;
  burner->SetOnWriteDone([&](kbp::TObject*, uint8_t, bool f) { failed = f; });
  ProgressBar progress(err);
  platform::SleepInhibitor awake;
  awake.Take("Building a disc image");
  if (!StartBuild(*burner, o, stream, target)) {
    burner->ProcessMessages(0);  // a failure while the cache filled has been reported
    PrintEngineError(*burner, "cannot build the image", err, {}, alias);
    return kExitFailed;
  }
  while (!failed.has_value()) {
    if (interrupts.Take()) burner->AbortOperation();
    progress.Show(burner->BlocksWritten(), burner->ImageSize());
    burner->ProcessMessages(100);
  }
  progress.Finish();
  if (*failed) {
    PrintEngineError(*burner, "building the image failed", err, {}, alias);
    return interrupts.ExitStatus(kExitFailed);
  }
  if (!target.Commit(error)) {
    std::fprintf(err, "morvik-cli image: %s\n", error.c_str());
    return kExitFailed;
  }
  // On standard output the image stands where the summary would go.
  std::FILE* summary = IsStandardOutput(o.output) ? err : out;
  std::fprintf(summary, "%s: %u sectors (%.1f MiB)\n", o.output.c_str(), burner->ImageSize(),
               burner->ImageSize() * static_cast<double>(kbp::kSectorSize) / (1 << 20));
  return kExitOk;
}

}  // namespace morvik::cli
