// morvik-cli: the burner engine from the command line.
//
//   morvik-cli plan [--joliet|--no-joliet] [--iso1999] PATH...
//   morvik-cli image -o OUT.iso [options] PATH...
//   morvik-cli ls IMAGE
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
    "  image -o OUT.iso [--volume LABEL] [--no-joliet] [--udf] [--iso1999]\n"
    "        [--boot FILE] [--dedupe] [--cache MB] PATH...\n"
    "      Build an ISO 9660 image of the PATHs (a folder's contents go to the root):\n"
    "      Joliet names (on unless --no-joliet), a UDF 1.50 bridge (--udf), ISO 9660:1999\n"
    "      names (--iso1999), an El Torito boot image (--boot: a 2048-byte loader or a\n"
    "      1.2, 1.44 or 2.88 MB floppy image), identical files stored once (--dedupe),\n"
    "      a memory cache of MB MiB (default 32). Ctrl-C stops it; a failed image is\n"
    "      deleted.\n"
    "  ls IMAGE\n"
    "      Print the tree of an ISO 9660 image as the engine reads it back: kind (d or\n"
    "      f), size and path of every entry.\n"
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
  if (command == "image") return morvik::cli::RunImage(rest, stdout, stderr);
  if (command == "ls") return morvik::cli::RunLs(rest, stdout, stderr);
  std::fprintf(stderr, "morvik-cli: unknown command '%s'\n\n%s", command.c_str(), kUsage);
  return morvik::cli::kExitUsage;
}
