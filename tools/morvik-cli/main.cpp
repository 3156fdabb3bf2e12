// morvik-cli: the burner engine from the command line.
//
//   morvik-cli plan [--joliet|--no-joliet] [--no-rock] [--iso1999] PATH...
//   morvik-cli image -o OUT.iso [options] PATH...
//   morvik-cli ls IMAGE | ls -d LETTER [--session N]  [--aspi[=LIB]] [--log FILE]
//   morvik-cli drives | info -d LETTER | eject -d LETTER | load -d LETTER  [--aspi[=LIB]] [--log FILE]
//   morvik-cli burn -d LETTER [image options] [--test] [--multisession] [--append] [--speed KBPS] [--verify] PATH...
//   morvik-cli burn-image -d LETTER [--test] [--speed KBPS] [--verify] FILE.iso
//   morvik-cli erase -d LETTER [--full] [--yes] | label -d LETTER [--session N]
//              | read-image -d LETTER -o FILE.iso [--session N]  [--aspi[=LIB]] [--log FILE]
//
// Exit status: 0 on success, 1 when the work failed (the engine's error text is printed),
// 2 on bad arguments, 130 or 143 when Ctrl-C (SIGINT) or a kill (SIGTERM) stopped the work.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "engine/component/kbpKilnBPro.h"
#include "platform/codepage.h"
#include "tools/morvik-cli/commands.h"

namespace {

using morvik::cli::CommandHelp;

struct Command {
  int (*run)(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
  const CommandHelp* help;
};

// In the order the overall help lists them.
const Command kCommands[] = {
    {morvik::cli::RunPlan, &morvik::cli::kPlanHelp},
    {morvik::cli::RunImage, &morvik::cli::kImageHelp},
    {morvik::cli::RunLs, &morvik::cli::kLsHelp},
    {morvik::cli::RunDrives, &morvik::cli::kDrivesHelp},
    {morvik::cli::RunInfo, &morvik::cli::kInfoHelp},
    {morvik::cli::RunEject, &morvik::cli::kEjectHelp},
    {morvik::cli::RunLoad, &morvik::cli::kLoadHelp},
    {morvik::cli::RunBurn, &morvik::cli::kBurnHelp},
    {morvik::cli::RunBurnImage, &morvik::cli::kBurnImageHelp},
    {morvik::cli::RunErase, &morvik::cli::kEraseHelp},
    {morvik::cli::RunLabel, &morvik::cli::kLabelHelp},
    {morvik::cli::RunReadImage, &morvik::cli::kReadImageHelp},
};

// A command is named by the first word of its synopsis.
std::string_view NameOf(const Command& command) {
  const std::string_view synopsis = command.help->synopsis;
  return synopsis.substr(0, synopsis.find(' '));
}

const Command* FindCommand(std::string_view name) {
  for (const Command& command : kCommands) {
    if (NameOf(command) == name) return &command;
  }
  return nullptr;
}

constexpr const char* kUsageLine = "Usage: morvik-cli COMMAND [OPTIONS] ARGS...\n";

std::string Usage() {
  std::string usage = std::string(kUsageLine) +
      "\n"
      "Commands:\n";
  for (const Command& command : kCommands) usage += morvik::cli::CommandSummary(*command.help);
  usage +=
      "\n"
      "Options:\n"
      "  -h, --help     show this help and exit\n"
      "  -V, --version  show the program's and the engine's versions and exit\n"
      "\n"
      "morvik-cli help COMMAND or morvik-cli COMMAND --help shows one command's help.\n";
  return usage;
}

// A slip of the keyboard gets the usage line, not a screenful of help that hides the mistake.
int UnknownCommand(const std::string& name) {
  std::fprintf(stderr, "morvik-cli: unknown command '%s'\n%sTry 'morvik-cli --help' for the commands.\n", name.c_str(),
               kUsageLine);
  return morvik::cli::kExitUsage;
}

// `help` alone shows the overall help, `help COMMAND` that command's.
int Help(const std::vector<std::string>& topics) {
  if (topics.empty()) {
    std::fputs(Usage().c_str(), stdout);
    return morvik::cli::kExitOk;
  }
  const Command* command = FindCommand(topics.front());
  if (command == nullptr) return UnknownCommand(topics.front());
  return morvik::cli::PrintUsage(*command->help, stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (!platform::SetLocaleFromEnvironment()) {
    std::fputs("morvik-cli: warning: no UTF-8 locale is installed; names that are not ASCII go to the disc as "
               "Latin-1 characters\n",
               stderr);
  }
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fputs(Usage().c_str(), stderr);
    return morvik::cli::kExitUsage;
  }
  const std::string& name = args.front();
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (name == "help") return Help(rest);
  if (morvik::cli::IsHelpOption(name)) return Help({});
  if (name == "-V" || name == "--version") {
    const kbp::TKilnBurnerPro burner(nullptr);
    std::printf("morvik-cli %s (%s)\n", MORVIK_VERSION, burner.Version().c_str());
    return morvik::cli::kExitOk;
  }
  const Command* command = FindCommand(name);
  if (command == nullptr) return UnknownCommand(name);
  return command->run(rest, stdout, stderr);
}
