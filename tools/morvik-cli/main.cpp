// morvik-cli: the burner engine from the command line.
//
//   morvik-cli plan [--joliet|--no-joliet] [--iso1999] PATH...
//
// Exit status: 0 on success, 1 when the work failed (the engine's error text is printed),
// 2 on bad arguments.
#include <clocale>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "engine/component/kbpKilnBPro.h"
#include "tools/morvik-cli/commands.h"

namespace {

constexpr const char* kUsage =
    "Usage: morvik-cli COMMAND [OPTIONS] ARGS...\n"
    "\n"
    "Commands:\n"
    "  plan [--joliet|--no-joliet] [--iso1999] PATH...\n"
    "      Add each PATH (a file or a folder with everything in it) to the root of a\n"
    "      fresh disc layout and print the tree as the disc will name it: kind, size,\n"
    "      ISO 9660 path and Joliet path of every entry.\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the program's and the engine's versions and exit\n";

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fputs(kUsage, stderr);
    return morvik::cli::kExitUsage;
  }
  const std::string& command = args.front();
  if (command == "-h" || command == "--help" || command == "help") {
    std::fputs(kUsage, stdout);
    return morvik::cli::kExitOk;
  }
  if (command == "-V" || command == "--version") {
    const kbp::TKilnBurnerPro burner(nullptr);
    std::printf("morvik-cli %s (%s)\n", MORVIK_VERSION, burner.Version().c_str());
    return morvik::cli::kExitOk;
  }
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (command == "plan") return morvik::cli::RunPlan(rest, stdout, stderr);
  std::fprintf(stderr, "morvik-cli: unknown command '%s'\n\n%s", command.c_str(), kUsage);
  return morvik::cli::kExitUsage;
}
