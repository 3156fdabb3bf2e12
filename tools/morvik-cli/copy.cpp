// copy: a data disc onto a blank one, through the jobs layer's copy; here the words, the
// terminal's answer to the disc swap, the progress and Ctrl-C.
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/component/kbpKilnBPro.h"
#include "jobs/CopyJob.h"
#include "jobs/DriveReport.h"
#include "jobs/DriveSession.h"
#include "tools/morvik-cli/commands.h"
#include "tools/morvik-cli/driveargs.h"
#include "tools/morvik-cli/layoutargs.h"
#include "tools/morvik-cli/progress.h"
#include "tools/morvik-cli/terminal.h"

namespace morvik::cli {

// PrintUsage prints this text when -h or --help is given; its option lines end with the drive
// options that the burn commands also list.
const CommandHelp kCopyHelp{
    "copy -d SOURCE [-t TARGET] [--session N] [--aspi[=LIB]] [--log FILE]",
    "Copy the data disc in drive SOURCE onto the blank disc in drive TARGET,\n"
    "then read the copy back against what was read. The whole disc is copied\n"
    "as the system mounts it: the last session's volume, which lists the files\n"
    "of every session, onto a disc of one closed session. The disc is read into\n"
    "a private temporary image under $TMPDIR, removed whatever happens. Without\n"
    "-t, or with -t the same drive, the tray opens once the disc is read and\n"
    "the terminal asks for the blank disc (no option answers that: the disc\n"
    "must be swapped). Nothing is written when a block of the source cannot be\n"
    "read or the target has too little room. Ctrl-C stops the copy.\n",
    "  -d SOURCE        the drive holding the disc to copy: a letter, or a node\n"
    "  -t, --target TARGET\n"
    "                   the drive holding the blank disc (default: SOURCE)\n"
    "  --session N      copy session N as the system would mount it if it were\n"
    "                   the last (1 the first); 0, the default, copies the whole\n"
    "                   disc\n" MORVIK_DRIVE_OPTIONS,
};

namespace {

// The command's name in usage errors and in the messages of the drive lookup.
constexpr const char* kCommand = "copy";

// The terminal's answers and displays for the copy. The disc swap is asked on the terminal
// only: an answer given beforehand would not have swapped the disc.
class TerminalCopyHandler final : public jobs::CopyHandler {
 public:
  // onTerminal_ records once whether err is a terminal, so the reading and writing displays both
  // draw the same way.
  TerminalCopyHandler(InterruptGuard& interrupts, std::FILE* err)
      : interrupts_(interrupts), err_(err), terminal_(false, err), onTerminal_(isatty(fileno(err)) != 0) {}

  // RunCopy refuses a copy with one drive when this is false, because only the terminal can answer
  // the disc swap.
  [[nodiscard]] bool CanAsk() const { return terminal_.CanAnswer(); }

  void ShowMessage(const std::string& text) override { terminal_.ShowMessage(text); }
  // The reading display is finished and dropped before the question, so the question is not drawn
  // over a progress line, and any later reading starts a fresh display with its heading.
  jobs::Answer Confirm(const std::string& text, jobs::ConfirmButtons buttons) override {
    if (reading_) reading_->Finish();
    reading_.reset();
    return terminal_.Confirm(text, buttons);
  }
  // The first report of a read prints the heading and creates the display. Returning false, once
  // interrupts_.Take() reports a signal, is how Ctrl-C asks the copy job to stop reading.
  bool Reading(uint32_t done, uint32_t total) override {
    if (!reading_) {
      std::fputs("Reading the source disc...\n", err_);
      reading_.emplace(err_, onTerminal_);
    }
    reading_->Show({kbp::csIdle, done, total});
    return !interrupts_.Take();
  }
  // Returns whether a signal asked the write to stop, as WaitForOperation tells it.
  // ProcessMessages(0) then runs what is still queued on this thread before the job looks at how
  // the write ended.
  bool WaitForWrite(kbp::TKilnBurnerPro& burner, const std::function<bool()>& ended) override {
    if (reading_) reading_->Finish();
    reading_.reset();
    std::fputs("Writing the copy...\n", err_);
    ProgressDisplay display(err_, onTerminal_);
    const bool stopAsked = WaitForOperation(burner, ended, display, interrupts_, {true, {}});
    burner.ProcessMessages(0);
    return stopAsked;
  }

 private:
  InterruptGuard& interrupts_;
  std::FILE* err_;
  TerminalHandler terminal_;
  bool onTerminal_;
  // Holds a display only while the source is read; it is empty before the first Reading and after
  // Confirm or WaitForWrite.
  std::optional<ProgressDisplay> reading_;
};

// The size in sectors and in MiB, as sectors times kbp::kSectorSize over 2^20. With 2048-byte
// sectors, 512 blocks read "512 sectors (1.0 MiB)". Sixty-four bytes hold the longest uint32 count
// with its MiB figure.
std::string Blocks(uint32_t blocks) {
  char text[64];
  std::snprintf(text, sizeof text, "%u sectors (%.1f MiB)", blocks, blocks * static_cast<double>(kbp::kSectorSize) / (1 << 20));
  return text;
}

// Says why the copy ended without a copy; the exit status.
int ReportFailure(kbp::TKilnBurnerPro& burner, const jobs::CopyReport& r, const jobs::CopyRequest& request,
                  uint8_t session, InterruptGuard& interrupts, std::FILE* err) {
  // Every message gets the "morvik-cli copy: " prefix and its own line on err.
  const auto say = [&](const std::string& text) { std::fprintf(err, "morvik-cli copy: %s\n", text.c_str()); };
  const std::string source(1, request.source);
  const std::string target(1, request.target);
  // Appended to the results that end before the target is written.
  const char* nothing = "; nothing was written";
  switch (r.result) {
    // RunCopy calls this only for other results, so this case returns success only if the function
    // is called from elsewhere.
    case jobs::CopyResult::Copied: return kExitOk;
    case jobs::CopyResult::NoSourceDrive: say("there is no drive " + source); break;
    case jobs::CopyResult::NoTargetDrive: say("there is no drive " + target); break;
    case jobs::CopyResult::NoSourceDisc: say("there is no disc in drive " + source); break;
    case jobs::CopyResult::NoDataTrack:
      say("the disc in drive " + source + " holds no data track" +
          (session != jobs::kLastSession ? " in session " + std::to_string(session) : ""));
      break;
    case jobs::CopyResult::Unreadable:
      // For example, a count of 1 gives "1 sector of the disc in drive E cannot be read".
      say(std::to_string(r.read.unreadable) + (r.read.unreadable == 1 ? " sector" : " sectors") + " of the disc in drive " +
          source + " cannot be read, the first at sector " + std::to_string(r.read.firstUnreadable) + nothing);
      break;
    case jobs::CopyResult::SourceGone: say("the disc left drive " + source + " while it was read" + nothing); break;
    case jobs::CopyResult::NoRoomForImage:
      say("the temporary folder has no room for the image of " + Blocks(r.blocks) + " (set TMPDIR to a folder with room)" +
          nothing);
      break;
    case jobs::CopyResult::ImageFailed:
      say("cannot write the temporary image in '" + r.imageFolder + "': " + std::strerror(r.imageError) + nothing);
      break;
    case jobs::CopyResult::NotSwapped: say(std::string("no blank disc was put in") + nothing); break;
    case jobs::CopyResult::NoTargetDisc: say("there is no disc in drive " + target + nothing); break;
    case jobs::CopyResult::TargetRefused: {
      const jobs::DiscCheck& t = r.target;
      const std::string kind = jobs::DiscKindName(t.medium);
      // Every refusal other than NotWritable is reported as a disc that is not blank.
      if (t.refusal == jobs::WriteRefusal::NotWritable) {
        say("the disc in drive " + target + " (" + kind + ") cannot be written" + (t.closed ? ": it is closed" : ""));
      } else {
        say("the disc in drive " + target + " is not blank" + (t.erasable ? "; erase it first" : ""));
      }
      break;
    }
    case jobs::CopyResult::TooSmall:
      say("the disc in drive " + target + " has room for " + Blocks(r.room) + "; the copy needs " + Blocks(r.blocks) +
          nothing);
      break;
    case jobs::CopyResult::Stopped:
      // writeStarted picks the words: once the write has begun the target is closed with what was
      // written, and before that nothing is on it.
      say(r.writeStarted ? "stopped; the disc in drive " + target + " is closed with what was written"
                         : std::string("stopped") + nothing);
      break;
    case jobs::CopyResult::StartFailed: PrintEngineError(burner, "copy: cannot start the write", err); break;
    case jobs::CopyResult::WriteFailed:
      PrintEngineError(burner, "copy: writing the copy failed", err, jobs::WriteFailureCause(burner, request.target));
      break;
    case jobs::CopyResult::VerifyFailed:
      say("verify failed: " + std::to_string(r.verify.differing) + " of " + std::to_string(r.verify.sectors) +
          " sectors differ from what was read or could not be read, the first at sector " +
          std::to_string(r.verify.firstDiffering.value_or(0)));
      break;
  }
  // The failure status goes through the interrupt guard, as the stopped paths of the burn commands
  // do.
  return interrupts.ExitStatus(kExitFailed);
}

}  // namespace

int RunCopy(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  // kLastSession is the default, which copies the whole disc as the system mounts it.
  uint8_t session = jobs::kLastSession;
  std::optional<std::string> targetGiven;
  std::string error;
  // Reads --session N into session when the parser meets it.
  const TOwnOption sessionOption = SessionOption(session);
  const TDriveArgs a =
      ParseDriveArgs(args, true, error, [&](const std::vector<std::string>& all, std::size_t& i, std::string& e) {
        if (sessionOption(all, i, e)) return true;
        // A -t or --target with nothing after it is not taken here, so it is left to
        // ParseDriveArgs like any option not taken.
        if ((all[i] != "-t" && all[i] != "--target") || i + 1 >= all.size()) return false;
        targetGiven = all[++i];
        return true;
      });
  if (a.Help) return PrintUsage(kCopyHelp, out);
  if (!error.empty()) return UsageError(kCommand, error, err);
  // The target is the source drive unless -t names another one.
  jobs::CopyRequest request{*a.Letter, *a.Letter, session};
  if (targetGiven) {
    // The target is named as the source is: a letter, or a node of the machine's drives.
    std::vector<std::string> targetArgs{"-d", *targetGiven};
    if (a.Aspi) targetArgs.push_back("--aspi");
    const TDriveArgs t = ParseDriveArgs(targetArgs, true, error);
    // The "-t: " prefix tells the user that the error came from the target and not from -d.
    if (!error.empty()) return UsageError(kCommand, "-t: " + error, err);
    request.target = *t.Letter;
  }

  kbp::TComponent owner(nullptr);
  // Owned: the component gets its window, and the write's end arrives on this thread.
  auto* burner = new kbp::TKilnBurnerPro(&owner);
  if (!FindDrives(*burner, a, kCommand, err)) return kExitFailed;
  InterruptGuard interrupts;
  TerminalCopyHandler handler(interrupts, err);
  // A one-drive copy needs the terminal for the swap. Without a terminal this is a usage error,
  // and the message points to -t.
  if (request.source == request.target && !handler.CanAsk()) {
    std::fprintf(err,
                 "morvik-cli copy: with one drive the blank disc is asked for on a terminal, and there is none; "
                 "give the drive holding the blank disc with -t\n");
    return kExitUsage;
  }
  // CopyDisc runs the whole copy: read, swap, write and verify. It calls back into handler for
  // questions, progress and stops.
  const jobs::CopyReport report = jobs::CopyDisc(*burner, request, handler);
  if (report.result != jobs::CopyResult::Copied) {
    return ReportFailure(*burner, report, request, session, interrupts, err);
  }
  std::fprintf(out, "Copied %s from drive %c to the disc in drive %c; verified: every sector matches.\n",
               Blocks(report.blocks).c_str(), request.source, request.target);
  // Success also goes through the guard, so the guard still decides the status when a signal came
  // after the copy ended.
  return interrupts.ExitStatus(kExitOk);
}

}  // namespace morvik::cli
