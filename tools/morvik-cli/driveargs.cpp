#include "tools/morvik-cli/driveargs.h"

#include <cstdlib>

#include "tools/morvik-cli/commands.h"

namespace morvik::cli {

namespace {

constexpr uint8_t kUnitAttention = 0x06;
constexpr uint8_t kMediumNotPresent = 0x3A;

constexpr uint32_t kMostWaitMs = 24u * 60u * 60u * 1000u;  // a day: beyond it a value is a slip

// A wait setting from the environment, kept as it is when the variable is not set.
bool TakeWaitMs(const char* name, uint32_t& value, const char* command, std::FILE* err) {
  const char* text = std::getenv(name);
  if (text == nullptr) return true;
  char* end = nullptr;
  const unsigned long ms = std::strtoul(text, &end, 10);
  if (*text < '0' || *text > '9' || *end != '\0' || ms == 0 || ms > kMostWaitMs) {
    std::fprintf(err, "morvik-cli %s: %s takes milliseconds from 1 to %u, not '%s'\n", command, name, kMostWaitMs,
                 text);
    return false;
  }
  value = static_cast<uint32_t>(ms);
  return true;
}

}  // namespace

TDriveArgs ParseDriveArgs(const std::vector<std::string>& args, bool needsLetter, std::string& error,
                          const TOwnOption& own) {
  TDriveArgs parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (IsHelpOption(arg)) {
      parsed.Help = true;
      return parsed;
    }
    if (arg == "--aspi" || arg.rfind("--aspi=", 0) == 0) {
      parsed.Aspi = true;
      if (arg.size() > 7) parsed.Library = arg.substr(7);
    } else if (arg == "--log" && i + 1 < args.size()) {
      parsed.Log = args[++i];
    } else if (needsLetter && arg == "-d" && i + 1 < args.size()) {
      const std::string& letter = args[++i];
      const char c = letter.size() == 1 ? letter[0] : '\0';
      const char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
      if (upper < 'A' || upper > 'Z') {
        error = "'" + letter + "' is no drive letter (A to Z)";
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
  if (needsLetter && !parsed.Letter) error = "give the drive with -d LETTER";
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
  return [&session](const std::vector<std::string>& all, std::size_t& i, std::string& error) {
    if (all[i] != "--session" || i + 1 >= all.size()) return false;
    ParseSessionNumber(all[i], all[i + 1], session, error);
    ++i;
    return true;
  };
}

bool FindDrives(kbp::TKilnBurnerPro& burner, const TDriveArgs& a, const char* command, std::FILE* err) {
  if (!ApplyNotReadyWaits(burner.Device, command, err)) return false;
  if (burner.InitializeASPI(a.Aspi, a.Library, a.Log)) return true;
  std::fprintf(err, "morvik-cli %s: no drives can be reached%s\n", command,
               a.Aspi ? " through the library (is it built, and are there virtual drives?)"
                      : "; try --aspi for the virtual recorder's drives");
  return false;
}

bool SelectLetter(kbp::TKilnBurnerPro& burner, char letter, const char* command, std::FILE* err) {
  for (uint8_t i = 0; i < burner.DeviceCount(); ++i) {
    if (burner.Device.Devices[i].DriveLetter != letter) continue;
    burner.SelectDevice(i);  // a drive that does not answer is still reported on
    return true;
  }
  std::fprintf(err, "morvik-cli %s: there is no drive %c\n", command, letter);
  return false;
}

bool OpenDrive(kbp::TKilnBurnerPro& burner, const TDriveArgs& a, const char* command, std::FILE* err) {
  return FindDrives(burner, a, command, err) && SelectLetter(burner, *a.Letter, command, err);
}

std::string SenseText(const kbp::TSENSE& sense) {
  char text[32];
  std::snprintf(text, sizeof text, "%X/%02X/%02X", sense.SenseKey & 0x0F, sense.AddSenseCode, sense.AddSenQual);
  return text;
}

const char* SenseKeyName(uint8_t key) {
  static constexpr const char* kNames[16] = {
      "no sense",        "recovered error", "not ready",       "medium error",    "hardware error", "illegal request",
      "unit attention",  "data protect",    "blank check",     "vendor specific", "copy aborted",   "aborted command",
      "equal",           "volume overflow", "miscompare",      "reserved"};
  return kNames[key & 0x0F];
}

std::string WriteFailureCause(const kbp::TSCSIDevice& device, char letter) {
  if (device.NoDrive) return std::string("drive ") + letter + " no longer answers: it was removed or disconnected";
  const kbp::TSENSE& sense = device.FailureSense;
  const uint8_t key = sense.SenseKey & 0x0F;
  if (key == 0 && sense.AddSenseCode == 0) return {};
  return "the drive answered sense " + SenseText(sense) + ", " + SenseKeyName(key);
}

bool ApplyNotReadyWaits(kbp::TSCSIDevice& device, const char* command, std::FILE* err) {
  return TakeWaitMs("MORVIK_NOT_READY_POLL_MS", device.NotReadyPollMs, command, err) &&
         TakeWaitMs("MORVIK_NOT_READY_LIMIT_MS", device.NotReadyLimitMs, command, err);
}

bool CheckDiscPresent(kbp::TKilnBurnerPro& burner, char letter, const char* command, std::FILE* err) {
  // A drive tells of a disc put in since it was last asked with a unit attention, once.
  bool ready = burner.TestUnitReady();
  if (!ready && (burner.Device.LastSenseInfo.SenseKey & 0x0F) == kUnitAttention) ready = burner.TestUnitReady();
  if (ready) return true;
  if (burner.Device.LastSenseInfo.AddSenseCode == kMediumNotPresent) {
    std::fprintf(err, "morvik-cli %s: there is no disc in drive %c\n", command, letter);
  } else {
    std::fprintf(err, "morvik-cli %s: drive %c is not ready (sense %s)\n", command, letter,
                 SenseOf(burner.Device).c_str());
  }
  return false;
}

int UsageError(const char* command, const std::string& error, std::FILE* err) {
  std::fprintf(err, "morvik-cli %s: %s (see morvik-cli %s --help)\n", command, error.c_str(), command);
  return kExitUsage;
}

}  // namespace morvik::cli
