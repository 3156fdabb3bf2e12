/*
 * Parses the options that every drive command shares and turns them into a selected drive.
 * ParseDriveArgs walks the arguments once, handles help, --aspi, --log and -d itself, and hands
 * any other argument to the command's TOwnOption; a device node given with -d is turned into a
 * letter only after the loop, once --aspi is known. OpenDrive runs FindDrives (wait settings from
 * the environment, a probe of the log file, the engine's drive search) and then SelectLetter.
 * Every helper prints its reason on err and returns false, or a usage status, so callers can
 * return at once.
 */
#include "tools/morvik-cli/driveargs.h"

#include <cerrno>
#include <cstdlib>

#include "jobs/MountedDisc.h"
#include "platform/drives.h"
#include "tools/morvik-cli/commands.h"
#include "tools/morvik-cli/sources.h"

namespace morvik::cli {

namespace {

// 24 × 60 × 60 × 1000 = 86,400,000 ms, well within uint32_t.
constexpr uint32_t kMostWaitMs = 24u * 60u * 60u * 1000u;  // a day: beyond it a value is a slip

// A wait setting from the environment, kept as it is when the variable is not set.
bool TakeWaitMs(const char* name, uint32_t& value, const char* command, std::FILE* err) {
  const char* text = std::getenv(name);
  if (text == nullptr) return true;
  char* end = nullptr;
  const unsigned long ms = std::strtoul(text, &end, 10);
  // strtoul alone would accept leading spaces, a sign and trailing text, so the first character
  // must be a digit and the whole string must be used: "-5", " 5", "10s" and "" are refused, and
  // so are 0 and anything past a day.
  if (*text < '0' || *text > '9' || *end != '\0' || ms == 0 || ms > kMostWaitMs) {
    std::fprintf(err, "morvik-cli %s: %s takes milliseconds from 1 to %u, not '%s'\n", command, name, kMostWaitMs,
                 text);
    return false;
  }
  // The cast keeps the value, since ms is at most kMostWaitMs.
  value = static_cast<uint32_t>(ms);
  return true;
}

// A node is one of the machine's drives, which goes by the letter of its place among the
// /dev/srN; the library's drives have letters of their own and no node.
std::optional<char> LetterOfNode(const std::string& node, bool aspi, std::string& error) {
  if (aspi) {
    error = "-d " + node + " names a drive of the machine; give a letter for the drives of --aspi";
    return std::nullopt;
  }
  // On failure error is left as OpticalDriveOfNode set it, and the command reports it as a usage
  // error.
  const std::optional<platform::OpticalDrive> drive = platform::OpticalDriveOfNode(node, error);
  if (!drive) return std::nullopt;
  return drive->Letter;
}

// The engine goes on without a command log it cannot open; one asked for and not written would
// be missed only when it is needed.
bool CheckLogFile(const std::string& path, const char* command, std::FILE* err) {
  if (path.empty()) return true;
  // Append mode probes whether the log can be written without truncating an existing log; the file
  // is closed at once and the engine opens it itself.
  std::FILE* log = std::fopen(path.c_str(), "ab");
  if (log == nullptr) {
    std::fprintf(err, "morvik-cli %s: --log: %s\n", command,
                 FileErrorText(kbp::kErrorCreatingFile, path, errno).c_str());
    return false;
  }
  std::fclose(log);
  return true;
}

}  // namespace

TDriveArgs ParseDriveArgs(const std::vector<std::string>& args, bool needsLetter, std::string& error,
                          const TOwnOption& own) {
  TDriveArgs parsed;
  std::string node;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Help returns at once, so options after it are not checked, while a bad option before it has
    // already returned with an error.
    if (IsHelpOption(arg)) {
      parsed.Help = true;
      return parsed;
    }
    if (arg == "--aspi" || arg.rfind("--aspi=", 0) == 0) {
      parsed.Aspi = true;
      // "--aspi=" is 7 characters: "--aspi=libx.so" gives Library "libx.so", while "--aspi" and
      // "--aspi=" leave Library empty.
      if (arg.size() > 7) parsed.Library = arg.substr(7);
    } else if (arg == "--log" && i + 1 < args.size()) {
      parsed.Log = args[++i];
    } else if (needsLetter && arg == "-d" && i + 1 < args.size()) {
      const std::string& drive = args[++i];
      // The last -d counts, as for any option.
      node.clear();
      parsed.Letter.reset();
      // A node is only recorded here; it is resolved after the loop, because --aspi may come after
      // -d.
      if (drive.starts_with('/')) {
        node = drive;
        continue;
      }
      // Only a single character can be a letter: "e" becomes 'E', and "ab" becomes '\0', which is
      // refused.
      const char c = drive.size() == 1 ? drive[0] : '\0';
      const char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
      if (upper < 'A' || upper > 'Z') {
        error = "'" + drive + "' is no drive letter (A to Z) nor device node (/dev/sr0)";
        return parsed;
      }
      parsed.Letter = upper;
    } else if (own && own(args, i, error)) {
      if (!error.empty()) return parsed;
    } else {
      error = "unknown option or missing value '" + arg + "'";
      return parsed;
    }
  }
  // Resolving the node replaces any letter and may set error, which the next line then keeps.
  if (!node.empty()) parsed.Letter = LetterOfNode(node, parsed.Aspi, error);
  if (needsLetter && !parsed.Letter && error.empty()) error = "give the drive with -d LETTER";
  return parsed;
}

bool ParseSessionNumber(const std::string& option, const std::string& value, uint8_t& session, std::string& error) {
  char* end = nullptr;
  const unsigned long number = std::strtoul(value.c_str(), &end, 10);
  // A disc holds at most 99 sessions; 0 stands for the last one.
  if (value.empty() || value[0] == '-' || *end != '\0' || number > 99) {
    error = option + " takes a session number from 1 to 99 (0 for the last), not '" + value + "'";
    return false;
  }
  session = static_cast<uint8_t>(number);
  return true;
}

TOwnOption SessionOption(uint8_t& session) {
  // The lambda keeps a reference to `session`, so the caller's variable must outlive the parse.
  return [&session](const std::vector<std::string>& all, std::size_t& i, std::string& error) {
    if (all[i] != "--session" || i + 1 >= all.size()) return false;
    // The result is not needed: a bad value leaves error set, and ParseDriveArgs stops on it.
    ParseSessionNumber(all[i], all[i + 1], session, error);
    // The value is consumed even when it is bad, so it is never read as an option of its own.
    ++i;
    return true;
  };
}

bool FindDrives(kbp::TKilnBurnerPro& burner, const TDriveArgs& a, const char* command, std::FILE* err) {
  // The waits and the log are checked before the search, so a bad setting fails without touching
  // any drive.
  if (!ApplyNotReadyWaits(burner, command, err) || !CheckLogFile(a.Log, command, err)) return false;
  if (burner.InitializeASPI(a.Aspi, a.Library, a.Log)) return true;
  // A drive that is there but refused is the cause worth telling: the user can mend it.
  if (ReportInaccessibleDrives(burner, command, err)) return false;
  std::fprintf(err, "morvik-cli %s: no drives can be reached%s; %s\n", command,
               a.Aspi ? " through the library (is it built, and are there virtual drives?)"
                      : " (try --aspi for the virtual recorder's drives)",
               kVirtualDriveHint);
  return false;
}

bool ReportInaccessibleDrives(const kbp::TKilnBurnerPro& burner, const char* command, std::FILE* err) {
  const std::vector<jobs::InaccessibleDrive> refused = jobs::InaccessibleDrives(burner);
  for (const jobs::InaccessibleDrive& drive : refused) {
    std::fprintf(err, "morvik-cli %s: %s\n", command, jobs::NotAccessibleText(drive).c_str());
  }
  return !refused.empty();
}

bool SelectLetter(kbp::TKilnBurnerPro& burner, char letter, const char* command, std::FILE* err) {
  if (jobs::SelectDriveByLetter(burner, letter)) return true;
  // A missing letter is told apart from one the user may not open, which gets the access reason
  // instead.
  if (const std::optional<jobs::InaccessibleDrive> refused = jobs::InaccessibleDriveOf(burner, letter)) {
    std::fprintf(err, "morvik-cli %s: %s\n", command, jobs::NotAccessibleText(*refused).c_str());
  } else {
    std::fprintf(err, "morvik-cli %s: there is no drive %c\n", command, letter);
  }
  return false;
}

bool OpenDrive(kbp::TKilnBurnerPro& burner, const TDriveArgs& a, const char* command, std::FILE* err) {
  // Short-circuits, so SelectLetter runs only when drives were found; `a.Letter` must hold a
  // value.
  return FindDrives(burner, a, command, err) && SelectLetter(burner, *a.Letter, command, err);
}

bool ApplyNotReadyWaits(kbp::TKilnBurnerPro& burner, const char* command, std::FILE* err) {
  // Starting from the engine's current values means an unset variable leaves its wait as it was.
  uint32_t pollMs = burner.NotReadyPollMs();
  uint32_t limitMs = burner.NotReadyLimitMs();
  if (!TakeWaitMs("MORVIK_NOT_READY_POLL_MS", pollMs, command, err) ||
      !TakeWaitMs("MORVIK_NOT_READY_LIMIT_MS", limitMs, command, err)) {
    return false;
  }
  // Applied only when both values are good, so a bad limit does not leave a changed poll interval
  // behind.
  burner.SetNotReadyWaits(pollMs, limitMs);
  return true;
}

bool FreeMountedDisc(char letter, const char* command, std::FILE* err) {
  const std::optional<std::string> refusal = jobs::FreeMountedDisc(letter);
  // An empty optional means the disc is free to use; otherwise it holds the text to print.
  if (!refusal) return true;
  std::fprintf(err, "morvik-cli %s: %s\n", command, refusal->c_str());
  return false;
}

bool CheckDiscPresent(kbp::TKilnBurnerPro& burner, char letter, const char* command, std::FILE* err) {
  switch (jobs::TakeDiscPresence(burner)) {
    case jobs::DiscPresence::Present:
      return true;
    case jobs::DiscPresence::NoDisc:
      std::fprintf(err, "morvik-cli %s: there is no disc in drive %c\n", command, letter);
      return false;
    case jobs::DiscPresence::NotReady:
      // NotReady leaves the switch and reaches the sense line below.
      break;
  }
  std::fprintf(err, "morvik-cli %s: drive %c is not ready (sense %s)\n", command, letter, SenseOf(burner).c_str());
  return false;
}

int UsageError(const char* command, const std::string& error, std::FILE* err) {
  std::fprintf(err, "morvik-cli %s: %s (see morvik-cli %s --help)\n", command, error.c_str(), command);
  return kExitUsage;
}

}  // namespace morvik::cli
