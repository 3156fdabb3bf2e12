// Burning from the command line: a layout of files (burn) or an image file (burn-image) onto
// the disc in a drive, after the checks a user would make first (a disc there, writable, blank
// unless appending, room enough), with progress, Ctrl-C as abort, and a verify on request.
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "engine/component/kbpKilnBPro.h"
#include "jobs/DiscChecks.h"
#include "jobs/DiscCopy.h"
#include "jobs/DriveReport.h"
#include "jobs/DriveSession.h"
#include "platform/codepage.h"
#include "platform/desktop/SleepInhibitor.h"
#include "platform/fileio.h"
#include "tools/morvik-cli/commands.h"
#include "tools/morvik-cli/driveargs.h"
#include "tools/morvik-cli/layoutargs.h"
#include "tools/morvik-cli/progress.h"
#include "tools/morvik-cli/sources.h"

namespace morvik::cli {

#define MORVIK_BURN_OPTIONS                                                              \
  "  -d LETTER             the drive: a letter, or a node (/dev/sr0)\n"                  \
  "  --test                a test write: the drive goes through the motions and\n"      \
  "                        records nothing (CD-R/RW, DVD-R/RW only)\n"                   \
  "  --speed KBPS          the write speed in kB/s (default: the drive's fastest)\n"

const CommandHelp kBurnHelp{
    "burn -d LETTER [OPTIONS] PATH...",
    "Burn the PATHs to the disc in drive LETTER, laid out as \"image\" lays them\n"
    "out. The disc must be blank, or with --append hold a session to add to.\n"
    "The disc is closed unless --multisession is given. Ctrl-C stops the\n"
    "burn: a write-once disc is then closed with what was written.\n",
    MORVIK_BURN_OPTIONS
    "  --multisession        leave the disc open for another session\n"
    "  --append              add a session behind the disc's last one, listing\n"
    "                        its files beside the new ones\n"
    "  --verify              read every file back and compare it with its source\n"
    MORVIK_LAYOUT_OPTIONS MORVIK_DRIVE_OPTIONS,
};

const CommandHelp kBurnImageHelp{
    "burn-image -d LETTER [OPTIONS] FILE.iso",
    "Burn an image file as it is to the disc in drive LETTER, from its first\n"
    "sector; the disc is closed. The disc must hold no data (erase a rewritable\n"
    "one first). Ctrl-C stops the burn.\n",
    MORVIK_BURN_OPTIONS
    "  --verify              read the written sectors back and compare them with\n"
    "                        the image file\n" MORVIK_DRIVE_OPTIONS,
};

namespace {

// The options both burn commands take beside the drive's.
struct BurnOptions {
  bool test = false;
  bool verify = false;
  std::optional<uint16_t> speed;
};

bool TakeBurnOption(const std::vector<std::string>& args, std::size_t& i, BurnOptions& o, std::string& error) {
  const std::string& arg = args[i];
  if (arg == "--test") return o.test = true;
  if (arg == "--verify") return o.verify = true;
  if (arg != "--speed") return false;
  if (i + 1 >= args.size()) {
    error = "option '--speed' needs a value";
    return true;
  }
  const std::string& value = args[++i];
  char* end = nullptr;
  const unsigned long kbps = std::strtoul(value.c_str(), &end, 10);
  if (value.empty() || value[0] == '-' || *end != '\0' || kbps == 0 || kbps > 0xFFFE) {
    error = "--speed takes a speed in kB/s from 1 to 65534, not '" + value + "'";
    return true;
  }
  o.speed = static_cast<uint16_t>(kbps);
  return true;
}

// Says why the disc cannot be written; true when nothing stands in the way.
bool ReportRefusal(const jobs::DiscCheck& check, char letter, const char* command, std::FILE* err) {
  switch (check.refusal) {
    case jobs::WriteRefusal::None:
      return true;
    case jobs::WriteRefusal::NotWritable:
      std::fprintf(err, "morvik-cli %s: the disc in drive %c (%s) cannot be written%s\n", command, letter,
                   jobs::DiscKindName(check.medium), check.closed ? ": it is closed" : "");
      break;
    case jobs::WriteRefusal::LastSessionOpen:
      std::fprintf(err,
                   "morvik-cli %s: the last session of the disc in drive %c was never closed (a burn stopped "
                   "part-way); its files are incomplete, so nothing is written to this disc\n",
                   command, letter);
      break;
    case jobs::WriteRefusal::HoldsData:
      std::fprintf(err, "morvik-cli %s: the disc in drive %c already holds data; add to it with --append%s\n",
                   command, letter,
                   kbp::TraitsOf(check.medium).IsOverwritable() || check.erasable ? " or erase it first" : "");
      break;
    case jobs::WriteRefusal::NotBlank:
      std::fprintf(err, "morvik-cli %s: the disc in drive %c is not blank%s\n", command, letter,
                   check.erasable ? "; erase it first" : "");
      break;
  }
  return false;
}

bool CheckRoom(uint32_t needed, uint32_t room, char letter, const char* command, std::FILE* err) {
  if (needed <= room) return true;
  const auto mib = [](uint32_t blocks) { return blocks * static_cast<double>(kbp::kSectorSize) / (1 << 20); };
  std::fprintf(err, "morvik-cli %s: the disc in drive %c has room for %u sectors (%.1f MiB); %u (%.1f MiB) are needed\n",
               command, letter, room, mib(room), needed, mib(needed));
  return false;
}

void ApplyBurnOptions(kbp::TKilnBurnerPro& burner, const BurnOptions& o) {
  burner.SetTestWrite(o.test);
  burner.SetBurnProof(true);
  if (o.speed) burner.SetDeviceSpeed(0, *o.speed);
}

// How the component reported the end of a burn: once, failed or not.
struct BurnReports {
  std::optional<bool> failed;
  int count = 0;
  kbp::TWriteDoneEvent Handler() {
    return [this](kbp::TObject*, uint8_t, bool f) {
      ++count;
      failed = f;
    };
  }
};

// Runs a started burn to its end with the progress display; true when it succeeded, with
// `stopAsked` telling whether a signal asked it to stop. A second report of the same end (queued
// behind the first) would mean that two parts of the engine each think they ended the burn: then
// neither outcome is trusted.
bool WaitForBurn(kbp::TKilnBurnerPro& burner, BurnReports& reports, ProgressDisplay& display,
                 InterruptGuard& interrupts, const char* command, std::FILE* err, bool& stopAsked) {
  stopAsked =
      WaitForOperation(burner, [&] { return reports.failed.has_value(); }, display, interrupts, {true, {}});
  burner.ProcessMessages(0);
  if (reports.count != 1) {
    std::fprintf(err, "morvik-cli %s: the burn reported its end %d times; its outcome cannot be trusted\n", command,
                 reports.count);
    return false;
  }
  return !*reports.failed;
}

// Explains a failed burn by what ended it; a test write the drive refused is said as such.
void PrintBurnFailure(kbp::TKilnBurnerPro& burner, bool test, char letter, const char* command, std::FILE* err) {
  if (test && jobs::TestWriteRefused(burner)) {
    burner.ErrorNumber();
    std::fprintf(err, "morvik-cli %s: the drive cannot make a test write on this disc; nothing was written\n",
                 command);
    return;
  }
  PrintEngineError(burner, test ? "the test write failed" : "burning failed", err,
                   jobs::WriteFailureCause(burner, letter));
}

// What a burn that was told to stop leaves on the disc: a sequential disc is closed with what the
// drive took (the engine closes the track and session as after a whole write), a disc written in
// place keeps an earlier volume until the new one is whole.
std::string StoppedDiscText(kbp::TMedium medium, bool test, bool overEarlierVolume) {
  if (test) return "nothing was recorded (a test write)";
  const kbp::TMediumTraits& traits = kbp::TraitsOf(medium);
  if (traits.IsOverwritable()) {
    return overEarlierVolume ? "the disc keeps its earlier volume as it was"
                             : "the disc holds part of the volume; erase it before burning it again";
  }
  if (traits.Blankable) return "the disc is closed with what was written; erase it to use it again";
  return "the disc is closed with what was written";
}

// Says how a burn ended that a signal stopped. The engine's own words ("Aborted by user") would
// not say what became of the disc.
void ReportStop(kbp::TKilnBurnerPro& burner, kbp::TMedium medium, bool test, bool overEarlierVolume,
                const char* command, std::FILE* err) {
  burner.ErrorNumber();  // the abort's, said here in other words
  std::fprintf(err, "morvik-cli %s: stopped; %s\n", command, StoppedDiscText(medium, test, overEarlierVolume).c_str());
}

// Reads every file of the burn back and says which differ from their sources.
bool VerifyFiles(kbp::TKilnBurnerPro& burner, InterruptGuard& interrupts, std::FILE* out, std::FILE* err) {
  std::optional<bool> failed;
  std::vector<int32_t> differing;
  burner.SetOnVerifyDone([&](kbp::TObject*, uint8_t, int32_t fileId, bool f) {
    if (fileId < 0) {
      failed = f;
    } else if (f) {
      differing.push_back(fileId);
    }
  });
  if (!burner.VerifyDisc(false, true)) {
    std::fputs("morvik-cli burn: the verify could not start\n", err);
    return false;
  }
  std::fputs("Verifying...\n", out);
  ProgressDisplay display(err, isatty(fileno(err)) != 0);
  WaitForOperation(burner, [&] { return failed.has_value(); }, display, interrupts, {true, {}});
  for (const int32_t id : differing) {
    const std::string source = platform::WideToSystem(burner.SourcePath(id));
    // A source that cannot be read now is what failed its file, not the disc.
    if (platform::File file; !file.OpenForReading(source)) {
      std::fprintf(err, "morvik-cli burn: verify: %s\n",
                   FileErrorText(kbp::kErrorOpeningFile, source, file.Error()).c_str());
    } else {
      std::fprintf(err, "morvik-cli burn: verify: %s differs from its source\n", source.c_str());
    }
  }
  if (*failed) {
    std::fprintf(err, "morvik-cli burn: verify failed: %zu file(s) differ or could not be read\n", differing.size());
    return false;
  }
  std::fprintf(out, "Verified: every file matches its source.\n");
  return true;
}

// Reads the image's sectors back from the disc and compares them with the file.
bool VerifyImage(kbp::TKilnBurnerPro& burner, const std::string& path, std::FILE* out, std::FILE* err) {
  const jobs::ImageComparison compared = jobs::CompareDiscWithImage(burner, path);
  if (!compared.imageRead) {
    std::fprintf(err, "morvik-cli burn-image: verify: %s\n",
                 FileErrorText(kbp::kErrorOpeningFile, path, compared.imageOsError).c_str());
    return false;
  }
  if (compared.differing != 0) {
    std::fprintf(err, "morvik-cli burn-image: verify failed: %u of %u sectors differ from the image or could not be read, the first at sector %u\n",
                 compared.differing, compared.sectors, *compared.firstDiffering);
    return false;
  }
  std::fprintf(out, "Verified: all %u sectors match the image.\n", compared.sectors);
  return true;
}

}  // namespace

int RunBurn(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  BurnOptions o;
  LayoutOptions layout;
  bool multisession = false;
  bool append = false;
  std::string error;
  const TDriveArgs a =
      ParseDriveArgs(args, true, error, [&](const std::vector<std::string>& all, std::size_t& i, std::string& e) {
        const std::string& arg = all[i];
        if (arg.empty() || arg[0] != '-' || arg == "-") {
          layout.sources.push_back({arg, {}});
          return true;
        }
        if (arg == "--multisession") return multisession = true;
        if (arg == "--append") return append = true;
        return TakeBurnOption(all, i, o, e) || TakeLayoutOption(all, i, layout, e);
      });
  if (a.Help) return PrintUsage(kBurnHelp, out);
  if (error.empty() && layout.sources.empty()) error = "no PATH given";
  if (error.empty() && o.test && o.verify) error = "a test write records nothing to verify";
  if (!error.empty()) return UsageError("burn", error, err);

  kbp::TComponent owner(nullptr);
  // Owned: the component gets its window, and its events arrive on this thread.
  auto* burner = new kbp::TKilnBurnerPro(&owner);
  const char letter = *a.Letter;
  if (!OpenDrive(*burner, a, "burn", err) || !CheckDiscPresent(*burner, letter, "burn", err)) return kExitFailed;
  const jobs::DiscCheck check = jobs::CheckForBurn(*burner, append);
  if (!ReportRefusal(check, letter, "burn", err) || !FreeMountedDisc(letter, "burn", err)) return kExitFailed;

  burner->ClearAll();
  InterruptGuard interrupts;
  // The session read back keeps its Rock Ridge view (whole names, modes, owners, times, links)
  // when the new one records it.
  burner->SetRockRidge(layout.rock);
  if (append && check.holdsData && burner->ImportSession(0, "\\") == 0) {
    std::fprintf(err, "morvik-cli burn: the last session of the disc in drive %c cannot be read as an ISO 9660 volume\n",
                 letter);
    return kExitFailed;
  }
  if (!BuildLayout(*burner, layout, DefaultVolumeLabel(layout.sources), [&] { return interrupts.Take(); }, err)) {
    return interrupts.ExitStatus(kExitFailed);
  }
  burner->Prepare();
  if (!CheckRoom(burner->ImageSize(), burner->FreeBlocksOnDisc(), letter, "burn", err)) return kExitFailed;

  ApplyBurnOptions(*burner, o);
  burner->SetFinalizeDisc(!multisession);
  // Kept through the verify that may follow, released at the end whatever the end.
  platform::SleepInhibitor awake;
  awake.Take("Writing a disc");
  BurnReports reports;
  burner->SetOnWriteDone(reports.Handler());
  ProgressDisplay display(err, isatty(fileno(err)) != 0);
  if (!burner->Burn()) {
    burner->ProcessMessages(0);  // a failure while the cache filled has been reported
    display.Finish();
    PrintEngineError(*burner, "cannot start the burn", err);
    return kExitFailed;
  }
  bool stopAsked = false;
  if (!WaitForBurn(*burner, reports, display, interrupts, "burn", err, stopAsked)) {
    if (stopAsked) {
      ReportStop(*burner, check.medium, o.test, append && check.holdsData, "burn", err);
    } else {
      PrintBurnFailure(*burner, o.test, letter, "burn", err);
    }
    return interrupts.ExitStatus(kExitFailed);
  }
  std::fprintf(out, "%s %u sectors (%.1f MiB) to the disc in drive %c%s.\n", o.test ? "Test-wrote" : "Burned",
               burner->ImageSize(), burner->ImageSize() * static_cast<double>(kbp::kSectorSize) / (1 << 20), letter,
               o.test ? "; nothing was recorded" : multisession ? "; the disc is left open" : "");
  // A signal that came too late to stop the burn still stops the command before the verify.
  if (interrupts.Received()) return interrupts.ExitStatus(kExitFailed);
  if (o.verify && !VerifyFiles(*burner, interrupts, out, err)) return interrupts.ExitStatus(kExitFailed);
  return kExitOk;
}

int RunBurnImage(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  BurnOptions o;
  std::vector<std::string> files;
  std::string error;
  const TDriveArgs a =
      ParseDriveArgs(args, true, error, [&](const std::vector<std::string>& all, std::size_t& i, std::string& e) {
        const std::string& arg = all[i];
        if (arg.empty() || arg[0] != '-' || arg == "-") {
          files.push_back(arg);
          return true;
        }
        return TakeBurnOption(all, i, o, e);
      });
  if (a.Help) return PrintUsage(kBurnImageHelp, out);
  if (error.empty() && files.size() != 1) error = "give one image file";
  if (error.empty() && o.test && o.verify) error = "a test write records nothing to verify";
  if (!error.empty()) return UsageError("burn-image", error, err);
  const std::string& path = files.front();

  platform::File image;
  if (!image.OpenForReading(path)) {
    std::fprintf(err, "morvik-cli burn-image: %s\n",
                 FileErrorText(kbp::kErrorOpeningFile, path, image.Error()).c_str());
    return kExitFailed;
  }
  if (image.OpenedSize() <= 0) {
    std::fprintf(err, "morvik-cli burn-image: '%s' is empty: there is nothing to burn\n", path.c_str());
    return kExitFailed;
  }
  const auto sectors = static_cast<uint32_t>((image.OpenedSize() + kbp::kSectorSize - 1) / kbp::kSectorSize);
  image.Close();

  kbp::TComponent owner(nullptr);
  auto* burner = new kbp::TKilnBurnerPro(&owner);
  const char letter = *a.Letter;
  if (!OpenDrive(*burner, a, "burn-image", err) || !CheckDiscPresent(*burner, letter, "burn-image", err)) {
    return kExitFailed;
  }
  const jobs::DiscCheck check = jobs::CheckForImage(*burner);
  if (!ReportRefusal(check, letter, "burn-image", err) || !FreeMountedDisc(letter, "burn-image", err)) {
    return kExitFailed;
  }
  if (!CheckRoom(sectors, jobs::RoomForImage(*burner, check.medium), letter, "burn-image", err)) return kExitFailed;

  ApplyBurnOptions(*burner, o);
  burner->SetFinalizeDisc(true);
  platform::SleepInhibitor awake;
  awake.Take("Writing a disc");
  InterruptGuard interrupts;
  BurnReports reports;
  burner->SetOnWriteDone(reports.Handler());
  ProgressDisplay display(err, isatty(fileno(err)) != 0);
  if (!burner->BurnISOImage(path)) {
    burner->ProcessMessages(0);
    display.Finish();
    PrintEngineError(*burner, "cannot start the burn", err);
    return kExitFailed;
  }
  bool stopAsked = false;
  if (!WaitForBurn(*burner, reports, display, interrupts, "burn-image", err, stopAsked)) {
    if (stopAsked) {
      ReportStop(*burner, check.medium, o.test, false, "burn-image", err);
    } else {
      PrintBurnFailure(*burner, o.test, letter, "burn-image", err);
    }
    return interrupts.ExitStatus(kExitFailed);
  }
  std::fprintf(out, "%s %s (%u sectors) to the disc in drive %c%s.\n", o.test ? "Test-wrote" : "Burned", path.c_str(),
               sectors, letter, o.test ? "; nothing was recorded" : "");
  if (interrupts.Received()) return interrupts.ExitStatus(kExitFailed);
  if (o.verify && !VerifyImage(*burner, path, out, err)) return kExitFailed;
  return kExitOk;
}

}  // namespace morvik::cli
