#include <cstdio>
#include <string>
#include <vector>

#include "engine/component/kbpKilnBPro.h"
#include "platform/codepage.h"
#include "tools/morvik-cli/commands.h"

namespace morvik::cli {

namespace {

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
