/*
 * Parses the options that shape a disc's layout, applies them to the burner component and fills
 * the layout from the sources. A command's parser offers each argument to TakeLayoutOption, which
 * tries TakePlacementOption first and reports a missing or bad value through `error` instead of
 * printing it. BuildLayout sets the switches, the label and any boot image before it adds the
 * paths. It then fails on refused sources, and on clashes unless --replace is given, and runs
 * deduplication last, pumping the component's messages until the done event arrives.
 * PrintEngineError turns the engine's pending error into one line, naming the file the user gave
 * in place of the one actually written.
 */
#include "tools/morvik-cli/layoutargs.h"

#include <cstdlib>
#include <filesystem>

#include "jobs/EngineError.h"
#include "platform/codepage.h"
#include "platform/fileio.h"
#include "tools/morvik-cli/sources.h"

namespace morvik::cli {

namespace {

// One line per clash, naming both sources and the path on the disc.
void PrintClashes(const std::vector<jobs::LayoutClash>& clashes, std::FILE* err) {
  for (const jobs::LayoutClash& c : clashes) {
    std::fprintf(err, "morvik-cli: '%s' and '%s' both land on '%s' on the disc (--replace keeps the later)\n",
                 c.first.c_str(), c.later.c_str(), c.onDisc.c_str());
  }
}

// "2048 bytes (no emulation), ... or 2949120 bytes (2.88 MB floppy)": the sizes the engine
// takes, from its own table.
std::string AcceptedBootImageSizes() {
  std::string text;
  // The last size is joined with " or " and every earlier one with ", ", so three media read "A, B
  // or C"; a single medium gets no joiner at all.
  for (std::size_t i = 0; i < kbp::kBootMedia.size(); ++i) {
    const kbp::TBootMedia& media = kbp::kBootMedia[i];
    if (i > 0) text += i + 1 == kbp::kBootMedia.size() ? " or " : ", ";
    text += std::to_string(media.ImageSize) + " bytes (" + std::string(media.What) + ")";
  }
  return text;
}

bool SetBootImage(kbp::TKilnBurnerPro& burner, const std::string& path, std::FILE* err) {
  // The component keeps the path only when it accepts the file, so a stored value that differs
  // from `path` is how a refusal shows.
  burner.SetBootImage(path);
  if (burner.BootImage() == path) return true;
  // The component refuses a file it cannot read as one of a wrong size: tell which it is.
  if (platform::File boot; !boot.OpenForReading(path)) {
    std::fprintf(err, "morvik-cli: boot image refused: %s\n",
                 FileErrorText(kbp::kErrorOpeningFile, path, boot.Error()).c_str());
  } else {
    std::fprintf(err, "morvik-cli: boot image '%s' refused: it is %lld bytes; it must be %s\n", path.c_str(),
                 static_cast<long long>(boot.OpenedSize()), AcceptedBootImageSizes().c_str());
  }
  return false;
}

// A label longer than a field of the disc that names the volume is cut there: says what each
// such field keeps, of the file systems the layout has.
void WarnOfCutLabel(const kbp::TKilnBurnerPro& burner, const LayoutOptions& o, std::FILE* err) {
  // The Joliet and UDF fields hold wide text, so their lengths are compared with the wide form of
  // the label. The ISO 9660 field is compared in system text, through VolumeID().
  const std::u16string given = platform::SystemToWide(*o.volume);
  const kbp::TVolumeLabelFields kept = burner.VolumeLabelFields();
  std::string cuts;
  // Each field that kept less than was given adds "FIELD keeps 'TEXT'", joined by ", ". Joliet and
  // UDF count only when that file system is switched on.
  const auto cut = [&](bool shorter, const char* field, const std::string& text) {
    if (shorter) cuts += std::string(cuts.empty() ? "" : ", ") + field + " keeps '" + text + "'";
  };
  cut(burner.VolumeID().size() < o.volume->size(), "ISO 9660", kept.Iso9660);
  cut(o.joliet && kept.Joliet.size() < given.size(), "Joliet", platform::WideToSystem(kept.Joliet));
  cut(o.udf && kept.UDFVolume.size() < given.size(), "the UDF volume identifier",
      platform::WideToSystem(kept.UDFVolume));
  cut(o.udf && kept.UDFLogicalVolume.size() < given.size(), "the UDF logical volume identifier",
      platform::WideToSystem(kept.UDFLogicalVolume));
  if (!cuts.empty()) std::fprintf(err, "morvik-cli: warning: the volume label is cut: %s\n", cuts.c_str());
}

// Finds identical files and lets the layout store them once.
bool Deduplicate(kbp::TKilnBurnerPro& burner, const std::function<bool()>& interrupted, std::FILE* err) {
  std::optional<bool> failed;
  // `failed` stays empty until the done event sets it. The loop below pumps messages so that event
  // can arrive.
  burner.SetOnGenerateSmartReferencesDone([&](kbp::TObject*, bool f, int64_t) { failed = f; });
  // A start that fails is reported at once, without waiting for a done event.
  if (!burner.GenerateSmartReferences()) {
    PrintEngineError(burner, "finding identical files failed", err);
    return false;
  }
  while (!failed.has_value()) {
    // An interrupt only asks the engine to abort; the wait still ends through the same done event,
    // which then reports failure.
    if (interrupted()) burner.AbortOperation();
    burner.ProcessMessages(100);
  }
  if (*failed) {
    PrintEngineError(burner, "finding identical files failed", err);
    return false;
  }
  return true;
}

// "SRC=/DISC/PATH": the source ends at the first '=' that a '/' follows, so that either side
// may hold a '=' of its own; without one, at the first '='.
std::optional<jobs::LayoutSource> ParseMapping(const std::string& value, std::string& error) {
  // For "a=b=/x" the split falls at the "=/", giving source "a=b" and disc path "/x". For
  // "photo=1.jpg" it falls at the first '=', and DiscPathProblem then judges "1.jpg".
  std::size_t equals = value.find("=/");
  if (equals == std::string::npos) equals = value.find('=');
  if (equals == std::string::npos) {
    error = "--map takes SRC=/DISC/PATH, not '" + value + "'";
    return std::nullopt;
  }
  jobs::LayoutSource source{value.substr(0, equals), value.substr(equals + 1)};
  // "=/x" gives an empty source, which is refused before the disc path is checked.
  if (source.path.empty()) {
    error = "--map '" + value + "': no source before '='";
    return std::nullopt;
  }
  if (const std::string problem = jobs::DiscPathProblem(source.onDisc); !problem.empty()) {
    error = "--map '" + value + "': " + problem;
    return std::nullopt;
  }
  return source;
}

}  // namespace

bool TakePlacementOption(const std::vector<std::string>& args, std::size_t& i, std::vector<jobs::LayoutSource>& sources,
                         jobs::ExcludePatterns& exclude, std::string& error) {
  const std::string& arg = args[i];
  // True is returned even when the value is missing, so the caller stops on `error` instead of
  // trying other options.
  if (arg != "--map" && arg != "--exclude") return false;
  if (i + 1 >= args.size()) {
    error = "option '" + arg + "' needs a value";
    return true;
  }
  const std::string& value = args[++i];
  if (arg == "--exclude") {
    if (value.empty()) {
      error = "--exclude needs a pattern";
    } else {
      exclude.push_back(value);
    }
  } else if (const std::optional<jobs::LayoutSource> source = ParseMapping(value, error)) {
    sources.push_back(*source);
  }
  return true;
}

bool TakeLayoutOption(const std::vector<std::string>& args, std::size_t& i, LayoutOptions& o, std::string& error) {
  const std::string& arg = args[i];
  // Reading a value advances `i` past it. When the value is missing, the option is left unset and
  // `error` is filled, which the caller checks.
  const auto value = [&]() -> std::optional<std::string> {
    if (i + 1 >= args.size()) {
      error = "option '" + arg + "' needs a value";
      return std::nullopt;
    }
    return args[++i];
  };
  // Placement options answer first; their own errors come back in `error` just the same.
  if (TakePlacementOption(args, i, o.sources, o.exclude, error)) return true;
  if (arg == "--volume") {
    o.volume = value();
  } else if (arg == "--joliet") {
    o.joliet = true;
  } else if (arg == "--no-joliet") {
    o.joliet = false;
  } else if (arg == "--udf") {
    o.udf = true;
  } else if (arg == "--rock") {
    o.rock = true;
  } else if (arg == "--no-rock") {
    o.rock = false;
  } else if (arg == "--follow-links") {
    o.followLinks = true;
  } else if (arg == "--owner-root") {
    o.ownerRoot = true;
  } else if (arg == "--iso1999") {
    o.iso1999 = true;
  } else if (arg == "--boot") {
    o.boot = value();
  } else if (arg == "--dedupe") {
    o.dedupe = true;
  } else if (arg == "--replace") {
    o.replace = true;
  } else if (arg == "--cache") {
    const std::optional<std::string> v = value();
    if (!v) return true;
    char* end = nullptr;
    // Empty input fails on `end == c_str`, and trailing text such as "64MB" stops at 'M' and fails
    // `*end != '\0'`. A number outside the engine's limits is refused too, so "1" gives the full
    // message.
    const unsigned long mib = std::strtoul(v->c_str(), &end, 10);
    if (end == v->c_str() || *end != '\0' || mib < kbp::kMinCacheSizeMiB || mib > kbp::kMaxCacheSizeMiB) {
      error = "--cache takes a size in MiB from " + std::to_string(kbp::kMinCacheSizeMiB) + " to " +
              std::to_string(kbp::kMaxCacheSizeMiB) + ", not '" + *v + "'";
      return true;
    }
    o.cacheMiB = static_cast<uint32_t>(mib);
  } else {
    return false;
  }
  return true;
}

bool BuildLayout(kbp::TKilnBurnerPro& burner, const LayoutOptions& o, const std::string& defaultLabel,
                 const std::function<bool()>& interrupted, std::FILE* err) {
  burner.SetJolietFileSystem(o.joliet);
  burner.SetUDFBridge(o.udf);
  burner.SetISO9660v1999FS(o.iso1999);
  burner.SetRockRidge(o.rock);
  burner.SetFollowLinks(o.followLinks);
  burner.SetOwnerRoot(o.ownerRoot);
  burner.SetCacheSize(o.cacheMiB);
  burner.SetReplaceFile(o.replace);
  burner.SetVolumeID(o.volume ? *o.volume : defaultLabel);
  // Only a label the user typed is warned about; the default label never is.
  if (o.volume) WarnOfCutLabel(burner, o, err);
  if (o.boot && !SetBootImage(burner, *o.boot, err)) return false;

  const jobs::FillResult added = AddSourcePaths(burner, o.sources, o.exclude, err);
  if (!added.refused.empty()) return false;
  // With --replace the clashes are allowed, and the component keeps the later file through
  // SetReplaceFile.
  if (!o.replace && !added.clashes.empty()) {
    PrintClashes(added.clashes, err);
    return false;
  }
  if (!CheckFolderCount(burner, err)) return false;
  // Identical files are looked for only once every source has been added and checked.
  return !o.dedupe || Deduplicate(burner, interrupted, err);
}

std::string DefaultVolumeLabel(const std::vector<jobs::LayoutSource>& sources) {
  constexpr const char* kDefaultLabel = "MorvikDisc";
  // No source or several sources give the fixed label.
  if (sources.size() != 1) return kDefaultLabel;
  const std::string& path = sources.front().path;
  std::error_code ec;
  if (!std::filesystem::is_directory(path, ec)) return kDefaultLabel;
  // "photos/", "." and ".." name a folder too: its name is the last one of its absolute path.
  std::filesystem::path folder = std::filesystem::absolute(path, ec).lexically_normal();
  // A trailing slash survives normalising: "/home/u/photos/" has an empty filename, so its parent
  // "photos" is used. "." becomes "/cwd/", giving "cwd". For "/" the name stays empty and the
  // fixed label is used.
  if (!folder.has_filename()) folder = folder.parent_path();
  const std::string name = folder.filename().string();
  return name.empty() ? kDefaultLabel : name;
}

void PrintEngineError(kbp::TKilnBurnerPro& burner, const char* what, std::FILE* err, const std::string& cause,
                      const FileAlias& alias) {
  // The file name is read before the error is taken. When it matches the file actually written,
  // both it and the error's file become the name the user gave.
  std::optional<std::u16string> fileName = burner.ErrorFileName();
  jobs::EngineError error = jobs::TakeEngineError(burner);  // consumed here
  const uint32_t number = error.number;
  if (fileName && alias.written != alias.shown && *fileName == platform::SystemToWide(alias.written)) {
    fileName = platform::SystemToWide(alias.shown);
    error.file = alias.shown;
  }
  // Only errors numbered none or above kErrorAborted get the caller's `cause` in parentheses.
  const bool fromDrive = number == kbp::kErrorNone || number > kbp::kErrorAborted;
  const std::string detail = fromDrive && !cause.empty() ? " (" + cause + ")" : "";
  // The engine says only that the file could not be opened: a change is the cause to name, else
  // the file as the shell names it, with the system's reason.
  const std::optional<std::string> changed = ChangedSourceText(burner, number, fileName);
  const std::string text = changed        ? *changed
                           : error.file ? FileErrorText(number, *error.file, error.osError)
                                        : kbp::ErrorText(number, std::nullopt);
  std::fprintf(err, "morvik-cli: %s: %s%s\n", what, text.c_str(), detail.c_str());
}

}  // namespace morvik::cli
