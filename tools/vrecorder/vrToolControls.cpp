// The commands that set how a drive behaves for the programs tested against it: fault, faults,
// trace, set and clock.
#include "tools/vrecorder/vrToolCommands.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "tools/vrecorder/vrDrives.h"
#include "tools/vrecorder/vrFaults.h"
#include "tools/vrecorder/vrToolStore.h"

namespace vrecorder::tool {

int Fault(const TCommandArgs& args, const TStreams&) {
  const TArguments a = ParseArguments(args, 1, std::numeric_limits<std::size_t>::max(), {});
  // The tokens of a rule may come as one quoted argument or as several.
  std::string text;
  for (const std::string& token : a.Operands) text += (text.empty() ? "" : " ") + token;
  std::string error;
  const std::optional<TFaultRule> rule = ParseFaultRule(text, error);
  if (!rule) Refuse("bad fault rule: " + error);
  TLockedDrive drive(a.Letter);
  drive.Config().Faults.push_back(*rule);
  drive.SaveConfig();
  return kExitOk;
}

int Faults(const TCommandArgs& args, const TStreams& io) {
  const TArguments a = ParseArguments(args, 0, 0, {{"--clear", false}});
  TLockedDrive drive(a.Letter);
  std::vector<TFaultRule>& rules = drive.Config().Faults;
  if (a.Has("--clear")) {
    rules.clear();
    drive.SaveConfig();
    return kExitOk;
  }
  for (const TFaultRule& rule : rules) {
    std::fprintf(io.Out, "%s%s\n", FaultRuleText(rule).c_str(), IsSpent(rule) ? " (spent)" : "");
  }
  return kExitOk;
}

namespace {

void PrintFile(const std::string& path, std::FILE* out) {
  std::ifstream in(path, std::ios::binary);
  char buffer[1 << 16];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    std::fwrite(buffer, 1, static_cast<std::size_t>(in.gcount()), out);
  }
}

}  // namespace

int Trace(const TCommandArgs& args, const TStreams& io) {
  const TArguments a = ParseArguments(args, 1, 1, {});
  const std::string& what = a.Operands[0];
  if (what != "on" && what != "off" && what != "show") WrongUsage("trace", "say on, off or show, not '" + what + "'");
  TLockedDrive drive(a.Letter);
  if (what == "show") {
    PrintFile(drive.Store().TracePath(), io.Out);
    return kExitOk;
  }
  drive.Config().Trace = what == "on";
  drive.SaveConfig();
  return kExitOk;
}

namespace {

// The keys of the drive file that `set` changes; the others belong to commands of their own
// (letter, address and identity to add, trace, tray and faults).
constexpr std::string_view kSettings[] = {"read-speed",  "write-speed", "buffer-kib", "operation-ms",
                                          "close-ms",    "clock",       "clock-step-ms", "realtime-writes",
                                          "vendor-page", "media",       "completion", "block-descriptor",
                                          "underrun-free", "refuse-savable-bit"};

std::string SettingNames() {
  std::string names;
  for (std::string_view key : kSettings) names += (names.empty() ? "" : ", ") + std::string(key);
  return names;
}

}  // namespace

int Set(const TCommandArgs& args, const TStreams&) {
  const TArguments a = ParseArguments(args, 1, std::numeric_limits<std::size_t>::max(), {});
  for (const std::string& pair : a.Operands) {
    const std::size_t equals = pair.find('=');
    if (equals == std::string::npos || equals == 0) WrongUsage("set", "'" + pair + "' is no KEY=VALUE");
    const std::string key = pair.substr(0, equals);
    if (std::find(std::begin(kSettings), std::end(kSettings), key) == std::end(kSettings)) {
      Refuse("unknown setting '" + key + "' (one of " + SettingNames() + ")");
    }
    Printable(pair, "'" + key + "'");
  }
  TLockedDrive drive(a.Letter);
  // The drive file's own parser judges every value, so that the tool never writes a file the
  // library would refuse; later lines of a key win over the current ones.
  std::string text = DriveText(drive.Config());
  std::optional<TDriveConfig> changed;
  for (const std::string& pair : a.Operands) {
    text += pair + "\n";
    std::string error;
    changed = ParseDrive(text, &error);
    if (!changed) {
      const std::size_t colon = error.find(": ");
      const std::string why = colon == std::string::npos ? error : error.substr(colon + 2);
      Refuse("cannot set '" + pair + "'" +
             (why.rfind("cannot read", 0) == 0 ? ": the drive takes no such value" : ": " + why));
    }
  }
  drive.Config() = *changed;
  drive.SaveConfig();
  return kExitOk;
}

int Clock(const TCommandArgs& args, const TStreams&) {
  const TArguments a = ParseArguments(args, 2, 2, {});
  const std::string& how = a.Operands[0];
  if (how != "advance" && how != "set") WrongUsage("clock", "say advance or set, not '" + how + "'");
  // A bound far beyond any test keeps the clock from wrapping around.
  const uint64_t ms = NumberFrom("clock", a.Operands[1], 0, uint64_t{1} << 50, "MS");
  TLockedDrive drive(a.Letter);
  if (!drive.Config().VirtualClock) {
    Refuse(DriveName(a.Letter) + " runs on the system's clock; 'morvik-vrecorder set " + a.Letter +
           " clock=virtual' first");
  }
  if (how == "advance") {
    drive.Store().AdvanceVirtualClock(ms);
  } else {
    drive.Store().SetVirtualClock(ms);
  }
  return kExitOk;
}

}  // namespace vrecorder::tool
