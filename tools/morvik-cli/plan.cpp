/*
 * Implements the plan command: it parses the options into PlanOptions, builds a fresh layout in an
 * engine component with those settings, prepares it, and prints one tab-separated line per entry
 * under a header. Parsing finishes before the engine is touched, and a help option returns before
 * any layout is built. PrintFolder walks the prepared tree depth first and carries the parent's
 * ISO 9660, Joliet and Rock Ridge paths down, so each line shows whole paths and a folder's line
 * comes before its contents.
 */
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "engine/component/kbpKilnBPro.h"
#include "platform/codepage.h"
#include "tools/morvik-cli/commands.h"
#include "tools/morvik-cli/layoutargs.h"
#include "tools/morvik-cli/sources.h"

namespace morvik::cli {

// The synopsis's first word, "plan", is the name main finds the command by, so it must stay first.
const CommandHelp kPlanHelp{
    "plan [OPTIONS] PATH...",
    "Add each PATH (a file or a folder with everything in it) to the root of a\n"
    "fresh disc layout, and each --map source at its place, and print the tree\n"
    "as the disc will name it: kind, size, ISO 9660 path and Joliet path of\n"
    "every entry, in the order the disc lists them, and with Rock Ridge (the\n"
    "default) what Linux readers see: mode, owner, group, whole path and a\n"
    "link's target. Names that would clash in a folder carry a numbered tail\n"
    "(~2) there.\n",
    "  --joliet              show the Joliet names (the default)\n"
    "  --no-joliet           leave the Joliet names out\n"
    "  --no-rock             as image --no-rock: no Rock Ridge view\n"
    "  --follow-links        as image --follow-links\n"
    "  --owner-root          as image --owner-root\n"
    "  --iso1999             show the long names of an ISO 9660:1999 hierarchy\n"
    MORVIK_PLACEMENT_OPTIONS
    "  -h, --help            show this command's help and exit\n",
};

namespace {

// Defaults match the help: Joliet and Rock Ridge on, the rest off. Plain paths enter sources with
// an empty second member, and placement options add their own entries to the same list.
struct PlanOptions {
  bool help = false;
  bool joliet = true;
  bool iso1999 = false;
  bool rock = true;
  bool followLinks = false;
  bool ownerRoot = false;
  std::vector<jobs::LayoutSource> sources;
  jobs::ExcludePatterns exclude;
};

// Options are taken in order, so a help option answers unless a bad option comes before it.
bool ParsePlanArgs(const std::vector<std::string>& args, PlanOptions& options, std::FILE* err) {
  // Once "--" is seen, every later word is a path, even one that starts with '-'.
  bool endOfOptions = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string error;
    // A lone "-" is too short to be an option and is taken as a path, as is any word not starting
    // with '-'.
    if (endOfOptions || arg.size() < 2 || arg[0] != '-') {
      options.sources.push_back({arg, {}});
    } else if (IsHelpOption(arg)) {
      options.help = true;
      return true;
    } else if (arg == "--") {
      endOfOptions = true;
    } else if (arg == "--joliet") {
      options.joliet = true;
    } else if (arg == "--no-joliet") {
      options.joliet = false;
    } else if (arg == "--iso1999") {
      options.iso1999 = true;
    } else if (arg == "--no-rock") {
      options.rock = false;
    } else if (arg == "--follow-links") {
      options.followLinks = true;
    } else if (arg == "--owner-root") {
      options.ownerRoot = true;
    } else if (TakePlacementOption(args, i, options.sources, options.exclude, error)) {
      if (!error.empty()) {
        std::fprintf(err, "morvik-cli plan: %s\n", error.c_str());
        return false;
      }
    } else {
      std::fprintf(err, "morvik-cli plan: unknown option '%s'\n", arg.c_str());
      return false;
    }
  }
  // Valid options still need at least one path or placement source; without one the command
  // returns kExitUsage, which main passes on as exit status 2.
  if (options.sources.empty()) {
    std::fputs("morvik-cli plan: no PATH given (see morvik-cli --help)\n", err);
    return false;
  }
  return true;
}

// Drops only trailing NUL bytes from a name so the printed path does not carry them; NULs
// elsewhere stay.
std::string Printable(std::string bytes) {
  while (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
  return bytes;
}

// The kind of entry as ls -l's first letter tells it.
const char* KindOf(uint32_t mode) {
  // Masks the file-type bits; character (0020000) and block (0060000) devices both print as
  // "device", and any type not listed, regular files included, as "file".
  switch (mode & 0170000u) {
    case 0040000u:
      return "folder";
    case 0120000u:
      return "link";
    case 0010000u:
      return "pipe";
    case 0140000u:
      return "socket";
    case 0020000u:
    case 0060000u:
      return "device";
    default:
      return "file";
  }
}

// "drwxr-xr-x" and its kind, as ls -l shows a mode.
std::string ModeText(uint32_t mode) {
  // Indexed by the type nibble: a folder's 0040000 gives 4 and 'd', a regular file's 0100000 gives
  // 8 and '-', a link's 0120000 gives 10 and 'l'; unlisted nibbles give '?'.
  static constexpr std::string_view kTypes = "?pc?d?b?-?l?s???";
  std::string text(1, kTypes[(mode >> 12) & 0xFu]);
  static constexpr std::string_view kBits = "rwxrwxrwx";
  // Bit i tests 0400 shifted right i times, so positions 1 to 9 run owner, group, other, each
  // read, write, execute.
  for (int i = 0; i < 9; ++i) text += (mode & (0400u >> i)) != 0 ? kBits[static_cast<std::size_t>(i)] : '-';
  // Setuid, setgid and sticky replace the matching execute letter, lower case when that execute
  // bit is set: 04755 gives "-rwsr-xr-x", 04644 gives "-rwSr--r--".
  if ((mode & 04000u) != 0) text[3] = (mode & 0100u) != 0 ? 's' : 'S';
  if ((mode & 02000u) != 0) text[6] = (mode & 0010u) != 0 ? 's' : 'S';
  if ((mode & 01000u) != 0) text[9] = (mode & 0001u) != 0 ? 't' : 'T';
  return text;
}

void PrintFolder(const kbp::TKilnBurnerPro& burner, const kbp::TDirEntry& dir, const std::string& isoPath,
                 const std::string& jolietPath, const std::string& rockPath, const PlanOptions& options,
                 std::FILE* out) {
  // Walks the folder's linked list in the engine's order and recurses into each folder right after
  // its own line, so its contents follow it.
  for (const kbp::TFileEntry* e = dir.Files; e != nullptr; e = e->NextFile) {
    // Paths as a mounted disc shows them: the engine's backslashes are its own business.
    const std::string iso = isoPath + "/" + Printable(burner.IsoNameOf(*e, options.iso1999));
    const std::string joliet = jolietPath + "/" + platform::WideToSystem(burner.JolietNameOf(*e));
    const kbp::TRockRidgeView view = burner.RockRidgeViewOf(*e);
    const std::string rock = rockPath + "/" + view.Name;
    std::string rockText;
    if (options.rock) {
      rockText = "\t" + ModeText(view.Mode) + " " + std::to_string(view.Uid) + " " + std::to_string(view.Gid) + " " + rock;
      if (!view.LinkTarget.empty()) rockText += " -> " + view.LinkTarget;
    }
    // Without Rock Ridge the kind comes from the entry's own folder flag rather than from the
    // view's mode.
    const char* kind = options.rock ? KindOf(view.Mode) : e->IsFolder() ? "folder" : "file";
    std::fprintf(out, "%s\t%lld\t%s\t%s%s\n", kind, static_cast<long long>(e->FileSize), iso.c_str(),
                 options.joliet && view.InJoliet ? joliet.c_str() : "-", rockText.c_str());
    // The paths passed down are this entry's full ones, so from the root's empty prefixes a nested
    // entry prints as "/A/B".
    if (e->IsFolder()) PrintFolder(burner, *e->DirRecord, iso, joliet, rock, options, out);
  }
}

}  // namespace

int RunPlan(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  PlanOptions options;
  if (!ParsePlanArgs(args, options, err)) return kExitUsage;
  if (options.help) return PrintUsage(kPlanHelp, out);

  // A cleared component receives every setting before any source goes in or Prepare runs.
  kbp::TKilnBurnerPro burner(nullptr);
  burner.ClearAll();
  burner.SetJolietFileSystem(options.joliet);
  burner.SetISO9660v1999FS(options.iso1999);
  burner.SetRockRidge(options.rock);
  burner.SetFollowLinks(options.followLinks);
  burner.SetOwnerRoot(options.ownerRoot);

  // Of two files on one path the layout keeps one, as the tree then shows.
  if (!AddSourcePaths(burner, options.sources, options.exclude, err).refused.empty()) return kExitFailed;
  // Both checks get err for their messages; either failing ends the command with kExitFailed
  // before Prepare runs.
  if (!CheckFolderCount(burner, err)) return kExitFailed;
  // Preparation makes the names of each folder distinct: the disc carries those.
  burner.Prepare();

  // The ROCK RIDGE heading appears only when PrintFolder adds the Rock Ridge text to each line, so
  // the columns stay aligned with the header.
  std::fputs(options.rock ? "KIND\tSIZE\tISO 9660\tJOLIET\tROCK RIDGE\n" : "KIND\tSIZE\tISO 9660\tJOLIET\n", out);
  PrintFolder(burner, *burner.RootDir(), "", "", "", options, out);
  return kExitOk;
}

}  // namespace morvik::cli
