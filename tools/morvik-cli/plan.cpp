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

const CommandHelp kPlanHelp{
    "plan [OPTIONS] PATH...",
    "Add each PATH (a file or a folder with everything in it) to the root of a\n"
    "fresh disc layout, and each --map source at its place, and print the tree\n"
    "as the disc will name it: kind, size, ISO 9660 path and Joliet path of\n"
    "every entry, in the order the disc lists them. Names that would clash in\n"
    "a folder carry a numbered tail (~2) there.\n",
    "  --joliet              show the Joliet names (the default)\n"
    "  --no-joliet           leave the Joliet names out\n"
    "  --iso1999             show the long names of an ISO 9660:1999 hierarchy\n"
    MORVIK_PLACEMENT_OPTIONS
    "  -h, --help            show this command's help and exit\n",
};

namespace {

struct PlanOptions {
  bool help = false;
  bool joliet = true;
  bool iso1999 = false;
  std::vector<jobs::LayoutSource> sources;
  jobs::ExcludePatterns exclude;
};

// Options are taken in order, so a help option answers unless a bad option comes before it.
bool ParsePlanArgs(const std::vector<std::string>& args, PlanOptions& options, std::FILE* err) {
  bool endOfOptions = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string error;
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
  if (options.sources.empty()) {
    std::fputs("morvik-cli plan: no PATH given (see morvik-cli --help)\n", err);
    return false;
  }
  return true;
}

std::string Printable(std::string bytes) {
  while (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
  return bytes;
}

void PrintFolder(const kbp::TKilnBurnerPro& burner, const kbp::TDirEntry& dir, const std::string& isoPath,
                 const std::string& jolietPath, const PlanOptions& options, std::FILE* out) {
  for (const kbp::TFileEntry* e = dir.Files; e != nullptr; e = e->NextFile) {
    // Paths as a mounted disc shows them: the engine's backslashes are its own business.
    const std::string iso = isoPath + "/" + Printable(burner.IsoNameOf(*e, options.iso1999));
    const std::string joliet = jolietPath + "/" + platform::WideToSystem(burner.JolietNameOf(*e));
    std::fprintf(out, "%s\t%lld\t%s\t%s\n", e->IsFolder() ? "folder" : "file",
                 static_cast<long long>(e->FileSize), iso.c_str(), options.joliet ? joliet.c_str() : "-");
    if (e->IsFolder()) PrintFolder(burner, *e->DirRecord, iso, joliet, options, out);
  }
}

}  // namespace

int RunPlan(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  PlanOptions options;
  if (!ParsePlanArgs(args, options, err)) return kExitUsage;
  if (options.help) return PrintUsage(kPlanHelp, out);

  kbp::TKilnBurnerPro burner(nullptr);
  burner.ClearAll();
  burner.SetJolietFileSystem(options.joliet);
  burner.SetISO9660v1999FS(options.iso1999);

  // Of two files on one path the layout keeps one, as the tree then shows.
  if (!AddSourcePaths(burner, options.sources, options.exclude, err).refused.empty()) return kExitFailed;
  if (!CheckFolderCount(burner, err)) return kExitFailed;
  // Preparation makes the names of each folder distinct: the disc carries those.
  burner.Prepare();

  std::fputs("KIND\tSIZE\tISO 9660\tJOLIET\n", out);
  PrintFolder(burner, *burner.RootDir(), "", "", options, out);
  return kExitOk;
}

}  // namespace morvik::cli
