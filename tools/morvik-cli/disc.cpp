// The commands on the disc in a drive: erase, label and read-image (ls -d lives with ls).
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/component/kbpKilnBPro.h"
#include "jobs/DiscCopy.h"
#include "jobs/DriveReport.h"
#include "platform/codepage.h"
#include "platform/desktop/SleepInhibitor.h"
#include "tools/morvik-cli/commands.h"
#include "tools/morvik-cli/driveargs.h"
#include "tools/morvik-cli/output.h"
#include "tools/morvik-cli/progress.h"
#include "tools/morvik-cli/terminal.h"

namespace morvik::cli {

// The usage line, description and option lines of each entry are adjacent string literals, so
// MORVIK_DRIVE_OPTIONS and MORVIK_SESSION_OPTION join the last field at compile time and every
// drive command lists the shared options after its own.
const CommandHelp kEraseHelp{
    "erase -d LETTER [--full] [--yes] [--aspi[=LIB]] [--log FILE]",
    "Erase the rewritable disc in a drive: a CD-RW or DVD-RW is blanked\n"
    "(minimally unless --full), a DVD+RW, DVD-RAM, HD DVD-RAM or BD-RE is\n"
    "formatted and its start overwritten. On a terminal it asks first;\n"
    "elsewhere --yes must be given. Once started, an erase cannot be\n"
    "interrupted.\n",
    "  -d LETTER        the drive: a letter, or a node (/dev/sr0, /dev/sg1)\n"
    "  --full           erase the whole disc, not only enough to make it\n"
    "                   blank (takes much longer)\n"
    "  --yes            erase without asking\n" MORVIK_DRIVE_OPTIONS,
};
const CommandHelp kLabelHelp{
    "label -d LETTER [--session N] [--aspi[=LIB]] [--log FILE]",
    "Print the volume label of the disc in a drive (its Joliet label when\n"
    "it has one). Fails when the session holds no ISO 9660 volume.\n",
    "  -d LETTER        the drive: a letter, or a node (/dev/sr0, /dev/sg1)\n" MORVIK_SESSION_OPTION
        MORVIK_DRIVE_OPTIONS,
};
const CommandHelp kReadImageHelp{
    "read-image -d LETTER -o FILE.iso [--force] [--session N] [--aspi[=LIB]] [--log FILE]",
    "Copy the volume of a session on the disc in a drive into an image file\n"
    "(the whole track when it holds no ISO 9660 volume). A later session's\n"
    "volume lists the files of the sessions before it: it is copied from\n"
    "the disc's start, with its descriptors where an image's are, so that\n"
    "the image holds all of them. A block that cannot be read even when\n"
    "tried again is written as zeros and reported, and the copy then fails.\n"
    "An existing FILE is replaced only with --force, and only once the copy\n"
    "is complete.\n",
    "  -d LETTER        the drive: a letter, or a node (/dev/sr0, /dev/sg1)\n"
    "  -o, --output FILE.iso\n"
    "                   the image file to write; - for standard output (not\n"
    "                   a terminal; the summary then goes to standard error)\n"
    "  --force          replace an existing FILE.iso\n" MORVIK_SESSION_OPTION MORVIK_DRIVE_OPTIONS,
};

namespace {

// --- erase -------------------------------------------------------------------------------------

// Whether the user agrees to the erase; with no terminal there is no one to ask. Exit status
// when not: 0 means go ahead.
int ConfirmErase(char letter, bool yes, std::FILE* err) {
  // The handler is given --yes; when it can neither ask nor answer, the usage status is returned,
  // so a script without --yes ends as if it had left out a required option.
  TerminalHandler terminal(yes, err);
  if (!terminal.CanAnswer()) {
    std::fprintf(err,
                 "morvik-cli erase: there is no terminal to ask whether to erase the disc in drive %c; "
                 "give --yes to erase it\n",
                 letter);
    return kExitUsage;
  }
  const std::string question =
      std::string("Erase the disc in drive ") + letter + "? All data on it will be lost.";
  // Any answer but Yes counts as a refusal and gives kExitFailed, so declining is reported as a
  // failure rather than as a usage error.
  if (terminal.Confirm(question, jobs::ConfirmButtons::YesNo) != jobs::Answer::Yes) {
    std::fputs("morvik-cli erase: nothing erased\n", err);
    return kExitFailed;
  }
  return kExitOk;
}

// The drive's reason for a failed operation, when it left one.
std::string FailureReason(kbp::TKilnBurnerPro& burner) {
  const std::string text = burner.ErrorString();  // consumes the pending error
  // The leading ": " lets the caller print the result straight after "failed": "erasing … failed:
  // text" when the drive gave a reason, or just "erasing … failed" when it gave none.
  return text.empty() ? "" : ": " + text;
}

// --- read-image --------------------------------------------------------------------------------

// Copies the region into the image, with progress on a terminal and Ctrl-C as a stop.
jobs::CopyOutcome CopyToImage(kbp::TKilnBurnerPro& burner, const jobs::CopyRegion& region, const jobs::BlockSink& image,
                              InterruptGuard& interrupts, std::FILE* err) {
  std::optional<ProgressDisplay> display;
  // The display exists only when err is a terminal, so redirected standard error gets no progress
  // redraws.
  if (isatty(fileno(err)) != 0) display.emplace(err, true);
  return jobs::CopyDiscRegion(
      burner, region, image,
      [&](uint32_t done, uint32_t total) {
        if (display) display->Show({kbp::csIdle, done, total});
        // The callback's result tells the copy whether to go on; it turns false once an interrupt
        // has been taken, which ends the copy with the interrupted outcome.
        return !interrupts.Take();
      });
}

std::string BlockCount(uint32_t blocks) {
  // Singular only for exactly one: 1 gives "1 block", 0 gives "0 blocks", 2048 gives "2048
  // blocks".
  return std::to_string(blocks) + (blocks == 1 ? " block" : " blocks");
}

}  // namespace

int RunErase(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  bool full = false;
  bool yes = false;
  std::string error;
  // Each `return flag = true` both records the option and returns true to claim the argument;
  // neither option takes a value, so `i` is not advanced.
  const TDriveArgs a = ParseDriveArgs(args, true, error, [&](const std::vector<std::string>& all, std::size_t& i, std::string&) {
    if (all[i] == "--full") return full = true;
    if (all[i] == "--yes") return yes = true;
    return false;
  });
  if (a.Help) return PrintUsage(kEraseHelp, out);
  if (!error.empty()) return UsageError("erase", error, err);

  kbp::TComponent owner(nullptr);
  // Owned: the component gets its window, and the erase's end arrives on this thread.
  auto* burner = new kbp::TKilnBurnerPro(&owner);
  // With needsLetter set, ParseDriveArgs leaves an error whenever Letter stays unset, so Letter
  // holds a value once error is empty.
  const char letter = *a.Letter;
  if (!OpenDrive(*burner, a, "erase", err) || !CheckDiscPresent(*burner, letter, "erase", err)) return kExitFailed;
  // Checked after the disc is known to be present, so an empty drive gets the "no disc" message
  // rather than "cannot be erased".
  if (!burner->Erasable()) {
    std::fprintf(err, "morvik-cli erase: the disc in drive %c (%s) cannot be erased\n", letter,
                 jobs::DiscKindName(burner->DiscIs()));
    return kExitFailed;
  }
  // A disc that stays mounted stops the command before the user is asked, so no one confirms an
  // erase that cannot start.
  if (!FreeMountedDisc(letter, "erase", err)) return kExitFailed;
  // kExitOk means go ahead; the usage or failure status from ConfirmErase is returned as it is.
  if (const int refused = ConfirmErase(letter, yes, err); refused != kExitOk) return refused;
  // The inhibitor lives until RunErase returns, so the machine is kept awake for the whole wait
  // below.
  platform::SleepInhibitor awake;
  awake.Take("Erasing a disc");

  InterruptGuard interrupts;
  ProgressDisplay display(err, isatty(fileno(err)) != 0);
  // Empty until the erase-done callback runs; then it holds whether the erase failed, which is
  // also what ends the wait.
  std::optional<bool> failed;
  // Installed before EraseDisc starts, so an erase that ends quickly still sets `failed`.
  burner->SetOnEraseDone([&](kbp::TObject*, uint8_t, bool f) { failed = f; });
  // The argument is true unless --full, matching the help's minimal blank by default.
  if (!burner->EraseDisc(!full)) {
    std::fputs("morvik-cli erase: another operation is still running\n", err);
    return kExitFailed;
  }
  // The options carry the help's rule that an erase cannot be stopped: Ctrl-C shows this message
  // instead of ending the wait.
  WaitForOperation(*burner, [&] { return failed.has_value(); }, display, interrupts,
                   {false, "An erase cannot be interrupted; waiting for it to end."});
  // Read only after the wait, whose end condition is that the callback has set a value.
  if (*failed) {
    std::fprintf(err, "morvik-cli erase: erasing the disc in drive %c failed%s\n", letter,
                 FailureReason(*burner).c_str());
    return kExitFailed;
  }
  std::fprintf(out, "The disc in drive %c is erased.\n", letter);
  return kExitOk;
}

int RunLabel(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  uint8_t session = jobs::kLastSession;
  std::string error;
  const TDriveArgs a = ParseDriveArgs(args, true, error, SessionOption(session));
  if (a.Help) return PrintUsage(kLabelHelp, out);
  if (!error.empty()) return UsageError("label", error, err);

  kbp::TKilnBurnerPro burner(nullptr);
  const char letter = *a.Letter;
  if (!OpenDrive(burner, a, "label", err) || !CheckDiscPresent(burner, letter, "label", err)) return kExitFailed;
  // The label comes back as UTF-16 and is empty both when the volume has no label and when there
  // is no volume.
  const std::u16string label = burner.ReadVolumeLabelOfDisc(session);
  if (label.empty()) {
    // The label is empty too for a volume that has none: only the volume's absence fails.
    if (!jobs::SessionHoldsVolume(burner, session)) {
      // A session is named only when one was asked for; the default last session gives a message
      // with no session number.
      const std::string where = session != jobs::kLastSession ? " in session " + std::to_string(session) : "";
      std::fprintf(err, "morvik-cli label: the disc in drive %c holds no ISO 9660 volume%s\n", letter, where.c_str());
      return kExitFailed;
    }
  }
  // An existing but unlabelled volume prints an empty line and exits 0.
  std::fprintf(out, "%s\n", platform::WideToUtf8(label).c_str());
  return kExitOk;
}

int RunReadImage(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  uint8_t session = jobs::kLastSession;
  std::string output;
  bool force = false;
  std::string error;
  const TOwnOption sessionOption = SessionOption(session);
  const TDriveArgs a =
      ParseDriveArgs(args, true, error, [&](const std::vector<std::string>& all, std::size_t& i, std::string& e) {
        // The session option is tried first; it claims only "--session" followed by a value.
        if (sessionOption(all, i, e)) return true;
        const std::string& arg = all[i];
        if (arg == "--force") return force = true;
        // A trailing -o or --output with no value is not claimed, so ParseDriveArgs reports it as
        // an unknown option or missing value.
        if (i + 1 >= all.size() || (arg != "-o" && arg != "--output")) return false;
        output = all[++i];
        return true;
      });
  if (a.Help) return PrintUsage(kReadImageHelp, out);
  // A missing -o is reported only when parsing found nothing else wrong, so the first real error
  // is the one shown.
  if (error.empty() && output.empty()) error = "give the image file with -o FILE.iso";
  if (!error.empty()) return UsageError("read-image", error, err);
  // These checks come before any drive is opened: standard output must not be a terminal, and an
  // existing file needs --force.
  if (const std::string problem = IsStandardOutput(output) ? StandardOutputProblem(out) : ReplaceProblem(output, force);
      !problem.empty()) {
    std::fprintf(err, "morvik-cli read-image: %s\n", problem.c_str());
    return kExitUsage;
  }

  kbp::TKilnBurnerPro burner(nullptr);
  const char letter = *a.Letter;
  if (!OpenDrive(burner, a, "read-image", err) || !CheckDiscPresent(burner, letter, "read-image", err)) {
    return kExitFailed;
  }
  const std::optional<kbp::TTrackInformation> track = jobs::FindDataTrack(burner, session);
  if (!track) {
    const std::string which =
        session == jobs::kLastSession ? "no data track" : "no data track in session " + std::to_string(session);
    std::fprintf(err, "morvik-cli read-image: the disc in drive %c holds %s\n", letter, which.c_str());
    return kExitFailed;
  }
  // The region gives the start block and the block count to copy, plus a nonzero `claimed` when
  // the volume claims more blocks than its track holds.
  const jobs::CopyRegion region = jobs::RegionOf(burner, *track);
  // Standard output, a device or a pipe takes the blocks as they come; a file is made beside
  // the one named and replaces it once complete.
  std::optional<StreamOutput> stream;
  std::optional<jobs::ImageFileOutput> file;
  // Exactly one of stream and file is engaged from here on; writeError and the sink below rely on
  // that to pick the live one.
  if (WritesInPlace(output)) {
    stream.emplace(output, out);
    if (!stream->IsOpen()) {
      std::fprintf(err, "morvik-cli read-image: cannot write to '%s': %s\n", output.c_str(), stream->Error());
      return kExitFailed;
    }
  } else {
    file.emplace(output);
    if (!file->Create()) {
      std::fprintf(err, "morvik-cli read-image: cannot create an image file beside '%s': %s\n", output.c_str(),
                   file->Error());
      return kExitFailed;
    }
  }
  const auto writeError = [&] { return std::string(stream ? stream->Error() : file->Error()); };
  InterruptGuard interrupts;
  const jobs::CopyOutcome outcome = CopyToImage(
      burner, region,
      [&](const uint8_t* bytes, std::size_t count) { return stream ? stream->Write(bytes, count) : file->Write(bytes, count); },
      interrupts, err);
  // When several are set, interrupted is reported first, then discGone, then writeFailed.
  if (outcome.interrupted || outcome.discGone || outcome.writeFailed) {
    const std::string reason = outcome.interrupted ? std::string("interrupted")
                               : outcome.discGone  ? "the disc left drive " + std::string(1, letter)
                                                   : "cannot write the image: " + writeError();
    // A stream has already received blocks and so is incomplete; a file is only replaced on
    // Commit, so the named file is left untouched.
    std::fprintf(err, "morvik-cli read-image: %s; '%s' is %s\n", reason.c_str(), output.c_str(),
                 stream ? "incomplete" : "not written");
    // An interrupt takes its status from the guard, given kExitFailed.
    return outcome.interrupted ? interrupts.ExitStatus(kExitFailed) : kExitFailed;
  }
  // The target is replaced only here, after the whole region was copied.
  if (file && !file->Commit()) {
    std::fprintf(err, "morvik-cli read-image: cannot write '%s': %s\n", output.c_str(), file->Error());
    return kExitFailed;
  }
  // On standard output the image stands where the summary would go.
  std::FILE* summary = IsStandardOutput(output) ? err : out;
  // Size in MiB is blocks × kSectorSize / 2^20, done in double so the product cannot wrap in 32
  // bits.
  std::fprintf(summary, "%s: %s (%.1f MiB) from block %u of drive %c\n", output.c_str(), BlockCount(region.blocks).c_str(),
               region.blocks * static_cast<double>(kbp::kSectorSize) / (1 << 20), region.start, letter);
  int status = kExitOk;
  // Unreadable blocks still leave a complete, committed image; only the exit status reports them.
  if (outcome.unreadable > 0) {
    std::fprintf(err, "morvik-cli read-image: %s unreadable, the first at LBA %u; written as zeros\n",
                 BlockCount(outcome.unreadable).c_str(), outcome.firstUnreadable);
    status = kExitFailed;
  }
  // The summary and image are already out; a short track only turns the status into a failure.
  if (region.claimed > 0) {
    std::fprintf(err, "morvik-cli read-image: the volume claims %s but its track holds %s; the image is cut short\n",
                 BlockCount(region.claimed).c_str(), BlockCount(region.blocks).c_str());
    status = kExitFailed;
  }
  return status;
}

}  // namespace morvik::cli
