#include <cstdio>
#include <string>
#include <vector>

#include "engine/component/kbpKilnBPro.h"
#include "jobs/DiscCopy.h"
#include "jobs/EngineError.h"
#include "platform/codepage.h"
#include "tools/morvik-cli/commands.h"
#include "tools/morvik-cli/driveargs.h"
#include "tools/morvik-cli/sources.h"

namespace morvik::cli {

const CommandHelp kLsHelp{
    "ls IMAGE",
    "Print the tree of an ISO 9660 image as the engine reads it back: kind\n"
    "(d or f), size and path of every entry. A file that holds no volume, or\n"
    "an image cut short (entries beyond its end), makes it fail. With -d\n"
    "instead of IMAGE, print the tree of a session on the disc in a drive:\n"
    "ls -d LETTER [--session N] [--aspi[=LIB]] [--log FILE].\n",
    "  -d LETTER        list the disc in the drive instead of an image\n" MORVIK_SESSION_OPTION MORVIK_DRIVE_OPTIONS,
};

namespace {

// Options are taken in order, as by the other commands; ls has no other, so the first decides.
bool AsksForHelp(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--" || (arg.size() > 1 && arg[0] == '-')) return IsHelpOption(arg);
  }
  return false;
}

bool IsOption(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

// The names a volume's Rock Ridge fields give, when it has them, are the ones Linux shows.
void ReadAsLinuxDoes(kbp::TKilnBurnerPro& burner) { burner.SetRockRidge(true); }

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

// The tree a reading put into the layout's root, from an image or a disc alike. `noVolume`
// says what held none; `medium` names what a cut-short tree runs past the end of.
int PrintVolume(kbp::TKilnBurnerPro& burner, const kbp::TISOReadReport& report, const std::string& noVolume,
                const char* medium, std::FILE* out, std::FILE* err) {
  if (!report.VolumeFound) {
    std::fprintf(err, "morvik-cli ls: %s holds no ISO 9660 volume\n", noVolume.c_str());
    return kExitFailed;
  }
  PrintFolder(*burner.RootDir(), "", out);
  // What lies within the medium is worth seeing, but the listing is not the whole volume.
  if (report.EntriesOutside > 0) {
    std::fprintf(err, "morvik-cli ls: %u %s beyond the end of %s; it is cut short\n", report.EntriesOutside,
                 report.EntriesOutside == 1 ? "entry lies" : "entries lie", medium);
    return kExitFailed;
  }
  return kExitOk;
}

int ListImage(const std::string& path, std::FILE* out, std::FILE* err) {
  kbp::TKilnBurnerPro burner(nullptr);
  burner.ClearAll();
  ReadAsLinuxDoes(burner);
  kbp::TISOReadReport report;
  if (!burner.MountISOImageReporting(path, report)) {
    const jobs::EngineError error = jobs::TakeEngineError(burner);
    const std::string text = error.file ? FileErrorText(error.number, *error.file, error.osError) : error.text;
    std::fprintf(err, "morvik-cli ls: %s\n", text.c_str());
    return kExitFailed;
  }
  return PrintVolume(burner, report, "'" + path + "'", "the image", out, err);
}

int ListDisc(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  uint8_t session = jobs::kLastSession;
  std::string error;
  const TDriveArgs a = ParseDriveArgs(args, true, error, SessionOption(session));
  if (a.Help) return PrintUsage(kLsHelp, out);
  if (!error.empty()) return UsageError("ls", error, err);
  kbp::TKilnBurnerPro burner(nullptr);
  const char letter = *a.Letter;
  if (!OpenDrive(burner, a, "ls", err) || !CheckDiscPresent(burner, letter, "ls", err)) return kExitFailed;
  burner.ClearAll();
  ReadAsLinuxDoes(burner);
  kbp::TISOReadReport report;
  const int used = burner.ImportSessionReporting(session, report);
  // A blank disc has no session to name.
  const std::string drive = "the disc in drive " + std::string(1, letter);
  const std::string disc = used > 0 ? "session " + std::to_string(used) + " of " + drive : drive;
  return PrintVolume(burner, report, disc, "its track", out, err);
}

}  // namespace

int RunLs(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  if (AsksForHelp(args)) return PrintUsage(kLsHelp, out);
  // Any option but help makes it a listing of a disc; an image is given alone.
  for (const std::string& arg : args) {
    if (IsOption(arg)) return ListDisc(args, out, err);
  }
  if (args.size() != 1) {
    std::fputs("morvik-cli ls: give exactly one IMAGE (see morvik-cli --help)\n", err);
    return kExitUsage;
  }
  return ListImage(args[0], out, err);
}

}  // namespace morvik::cli
