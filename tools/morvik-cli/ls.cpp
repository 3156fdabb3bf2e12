#include <cstdio>
#include <string>
#include <vector>

#include "engine/component/kbpKilnBPro.h"
#include "engine/operations/kbpISORead.h"
#include "platform/codepage.h"
#include "tools/morvik-cli/commands.h"

namespace morvik::cli {

const CommandHelp kLsHelp{
    "ls IMAGE",
    "Print the tree of an ISO 9660 image as the engine reads it back: kind\n"
    "(d or f), size and path of every entry. A file that holds no volume, or\n"
    "an image cut short (entries beyond its end), makes it fail.\n",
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

void PrintCutShort(uint32_t entriesOutside, std::FILE* err) {
  std::fprintf(err, "morvik-cli ls: %u %s beyond the end of the image; it is cut short\n", entriesOutside,
               entriesOutside == 1 ? "entry lies" : "entries lie");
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
  kbp::TISOReadReport report;
  if (!kbp::MountISOImage(burner.CDFiles, args[0], &report)) {
    std::fprintf(err, "morvik-cli ls: %s\n", burner.ErrorString().c_str());
    return kExitFailed;
  }
  if (!report.VolumeFound) {
    std::fprintf(err, "morvik-cli ls: '%s' holds no ISO 9660 volume\n", args[0].c_str());
    return kExitFailed;
  }
  PrintFolder(*burner.CDFiles.RootDir, "", out);
  // What lies within the image is worth seeing, but the listing is not the whole volume.
  if (report.EntriesOutside > 0) {
    PrintCutShort(report.EntriesOutside, err);
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace morvik::cli
