#include <cstdio>
#include <string>
#include <vector>

#include "engine/component/kbpKilnBPro.h"
#include "platform/codepage.h"
#include "tools/morvik-cli/commands.h"

namespace morvik::cli {

const CommandHelp kLsHelp{
    "ls IMAGE",
    "Print the tree of an ISO 9660 image as the engine reads it back: kind\n"
    "(d or f), size and path of every entry.\n",
    "  -h, --help  show this command's help and exit\n",
};

namespace {

// Options are taken in order, as by the other commands; ls has no other, so the first decides.
bool AsksForHelp(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--" || (arg.size() > 1 && arg[0] == '-')) return IsHelpOption(arg);
  }
  return false;
}

void PrintFolder(const kbp::TDirEntry& dir, const std::string& path, std::FILE* out) {
  for (const kbp::TFileEntry* e = dir.Files; e != nullptr; e = e->NextFile) {
    const std::string entryPath = path + "/" + platform::WideToSystem(e->LongName.View());
    if (e->IsFolder()) {
      std::fprintf(out, "d\t-\t%s\n", entryPath.c_str());
      PrintFolder(*e->DirRecord, entryPath, out);
    } else {
      std::fprintf(out, "f\t%lld\t%s\n", static_cast<long long>(e->FileSize), entryPath.c_str());
    }
  }
}

}  // namespace

int RunLs(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  if (AsksForHelp(args)) return PrintUsage(kLsHelp, out);
  if (args.size() != 1 || (args[0].size() > 1 && args[0][0] == '-')) {
    std::fputs("morvik-cli ls: give exactly one IMAGE (see morvik-cli --help)\n", err);
    return kExitUsage;
  }
  kbp::TKilnBurnerPro burner(nullptr);
  burner.ClearAll();
  if (!burner.MountISOImage(args[0])) {
    std::fprintf(err, "morvik-cli ls: %s\n", burner.ErrorString().c_str());
    return kExitFailed;
  }
  PrintFolder(*burner.CDFiles.RootDir, "", out);
  return kExitOk;
}

}  // namespace morvik::cli
