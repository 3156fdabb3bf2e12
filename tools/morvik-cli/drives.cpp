// The drive commands: drives, info, eject and load. Each finds the drives as the engine does (the
// machine's optical drives through SG_IO, or with --aspi the drives of an ASPI-style library,
// the virtual recorder's by default) and speaks to one by its letter.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/logic/Report.h"
#include "engine/component/kbpKilnBPro.h"
#include "jobs/DriveReport.h"
#include "jobs/DriveSession.h"
#include "tools/morvik-cli/commands.h"
#include "tools/morvik-cli/driveargs.h"

namespace morvik::cli {

// Each entry pairs a usage line with a description and option lines; the shared
// MORVIK_DRIVE_OPTIONS lines are joined at compile time.
const CommandHelp kDrivesHelp{
    "drives [--aspi[=LIB]] [--log FILE]",
    "List the drives found: index, letter, name, and whether the drive\n"
    "writes discs. A drive of the machine that this user may not open is\n"
    "listed with the index - and the reason (not in the cdrom group).\n",
    MORVIK_DRIVE_OPTIONS,
};
const CommandHelp kInfoHelp{
    "info -d LETTER [--aspi[=LIB]] [--log FILE]",
    "Report on a drive and the disc in it: ready or not, the kind of disc,\n"
    "whether it can be erased and written, its sessions, total and free\n"
    "space, the speeds and every capability; then the disc's tracks.\n",
    "  -d LETTER        the drive: a letter, or a node (/dev/sr0, /dev/sg1)\n" MORVIK_DRIVE_OPTIONS,
};
const CommandHelp kEjectHelp{
    "eject -d LETTER [--aspi[=LIB]] [--log FILE]",
    "Open the drive's tray.\n",
    "  -d LETTER        the drive: a letter, or a node (/dev/sr0, /dev/sg1)\n" MORVIK_DRIVE_OPTIONS,
};
const CommandHelp kLoadHelp{
    "load -d LETTER [--aspi[=LIB]] [--log FILE]",
    "Close the drive's tray (load the disc).\n",
    "  -d LETTER        the drive: a letter, or a node (/dev/sr0, /dev/sg1)\n" MORVIK_DRIVE_OPTIONS,
};

namespace {

void PrintReport(kbp::TKilnBurnerPro& burner, std::FILE* out) {
  // The drive is asked once, and the lines are laid out with the locale's separators and the same
  // disc-kind names the other commands print.
  const std::vector<std::string> lines =
      morvik::app::ReportLines(jobs::AskDrive(burner), morvik::app::LocaleSeparators(), jobs::DiscKindName);
  for (const std::string& line : lines) std::fprintf(out, "%s\n", line.c_str());
}

// The tracks the drive reports, one line each.
void PrintTracks(kbp::TKilnBurnerPro& burner, std::FILE* out) {
  const std::vector<jobs::TrackReport> tracks = jobs::AskTracks(burner);
  // The blank line sets the tracks apart from the report and is left out when there are no tracks.
  if (!tracks.empty()) std::fputs("\n", out);
  for (const jobs::TrackReport& t : tracks) {
    // A track with no next writable address prints "-"; the temporary std::string lives until
    // fprintf returns, so its c_str stays valid.
    std::fprintf(out, "Track %u: session %u, start %u, size %u, next writable %s, free %u%s\n", t.number, t.session,
                 t.start, t.size, t.nextWritable ? std::to_string(*t.nextWritable).c_str() : "-", t.freeBlocks,
                 t.blank ? ", blank" : "");
  }
}

}  // namespace

int RunDrives(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  std::string error;
  // needsLetter is false, so a -d here is reported as an unknown option.
  const TDriveArgs a = ParseDriveArgs(args, false, error);
  if (a.Help) return PrintUsage(kDrivesHelp, out);
  if (!error.empty()) return UsageError("drives", error, err);
  kbp::TKilnBurnerPro burner(nullptr);
  const bool found = FindDrives(burner, a, "drives", err);
  const std::vector<jobs::InaccessibleDrive> refused = jobs::InaccessibleDrives(burner);
  // Failure is returned at once only when the search failed and no refused drive is left to list.
  if (!found && refused.empty()) return kExitFailed;
  // The hint goes to err and the listing goes on; with nothing usable the command still ends with
  // kExitFailed below.
  if (found && burner.DeviceCount() == 0 && refused.empty()) {
    std::fprintf(err, "morvik-cli drives: no drives found; %s\n", kVirtualDriveHint);
  }
  for (const jobs::DriveEntry& drive : jobs::ListDrives(burner)) {
    // Tab-separated, so scripts can split the fields: index, letter, name, writes or reads only.
    std::fprintf(out, "%u\t%c\t%s\t%s\n", unsigned{drive.index}, drive.letter, drive.name.c_str(),
                 drive.writes ? "writes" : "reads only");
  }
  // A drive this user may not open has no index: nothing can select it.
  for (const jobs::InaccessibleDrive& drive : refused) {
    std::fprintf(out, "-\t%c\t%s\t%s\n", drive.letter, drive.node.c_str(), jobs::AccessText(drive).c_str());
  }
  // Success needs at least one usable drive, however many refused drives were listed.
  if (burner.DeviceCount() > 0) return kExitOk;
  // No drive to use, only refused ones: the search said why when it failed; otherwise say it here.
  if (found) ReportInaccessibleDrives(burner, "drives", err);
  return kExitFailed;
}

// Unlike the disc commands, no disc check comes first, so an empty or not-ready drive is still
// reported.
int RunInfo(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  std::string error;
  const TDriveArgs a = ParseDriveArgs(args, true, error);
  if (a.Help) return PrintUsage(kInfoHelp, out);
  if (!error.empty()) return UsageError("info", error, err);
  kbp::TKilnBurnerPro burner(nullptr);
  if (!FindDrives(burner, a, "info", err) || !SelectLetter(burner, *a.Letter, "info", err)) return kExitFailed;
  PrintReport(burner, out);
  PrintTracks(burner, out);
  return kExitOk;
}

namespace {

// Shared by eject and load: `eject` picks the command name, the help entry and the direction the
// tray moves.
int MoveTray(const std::vector<std::string>& args, std::FILE* out, std::FILE* err, bool eject) {
  const char* command = eject ? "eject" : "load";
  std::string error;
  const TDriveArgs a = ParseDriveArgs(args, true, error);
  if (a.Help) return PrintUsage(eject ? kEjectHelp : kLoadHelp, out);
  if (!error.empty()) return UsageError(command, error, err);
  kbp::TKilnBurnerPro burner(nullptr);
  if (!FindDrives(burner, a, command, err) || !SelectLetter(burner, *a.Letter, command, err)) return kExitFailed;
  if (jobs::MoveTray(burner, eject)) return kExitOk;
  // The sense is the drive's last refusal, shown as "K/AS/AQ" hex.
  std::fprintf(err, "morvik-cli %s: drive %c refused (sense %s)\n", command, *a.Letter, SenseOf(burner).c_str());
  return kExitFailed;
}

}  // namespace

int RunEject(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  return MoveTray(args, out, err, true);
}

int RunLoad(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  return MoveTray(args, out, err, false);
}

}  // namespace morvik::cli
