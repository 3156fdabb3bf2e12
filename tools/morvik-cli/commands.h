// The commands of morvik-cli, as functions of their arguments and output streams so that
// tests can run them without starting a process.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tools/morvik-cli/help.h"

namespace morvik::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// Each command's synopsis and options are in its help text; `-h` or `--help` among its
// options prints that text to `out` and does nothing else.
extern const CommandHelp kPlanHelp;
int RunPlan(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

extern const CommandHelp kImageHelp;
int RunImage(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

extern const CommandHelp kLsHelp;
int RunLs(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

// The drive commands (drives.cpp).
extern const CommandHelp kDrivesHelp;
int RunDrives(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
// The kernel's news of the drives as it comes (watch.cpp).
extern const CommandHelp kWatchHelp;
int RunWatch(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
extern const CommandHelp kInfoHelp;
int RunInfo(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
extern const CommandHelp kEjectHelp;
int RunEject(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
extern const CommandHelp kLoadHelp;
int RunLoad(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

// The commands on the disc in a drive (disc.cpp; ls -d is ls's).
// The burn commands (burn.cpp).
extern const CommandHelp kBurnHelp;
int RunBurn(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
extern const CommandHelp kBurnImageHelp;
int RunBurnImage(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

extern const CommandHelp kEraseHelp;
int RunErase(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
extern const CommandHelp kLabelHelp;
int RunLabel(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
extern const CommandHelp kReadImageHelp;
int RunReadImage(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

// A data disc onto a blank one (copy.cpp).
extern const CommandHelp kCopyHelp;
int RunCopy(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

// Whether an argument asks for a command's help.
inline bool IsHelpOption(const std::string& arg) { return arg == "-h" || arg == "--help"; }

// Answers `COMMAND --help`.
inline int PrintUsage(const CommandHelp& help, std::FILE* out) {
  std::fputs(CommandUsage(help).c_str(), out);
  return kExitOk;
}

}  // namespace morvik::cli
