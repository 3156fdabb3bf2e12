// morvik-vrecorder's table of commands, its help, and the run of one command line.
#include "tools/vrecorder/vrTool.h"

#include <algorithm>
#include <exception>
#include <string>
#include <string_view>

#include "tools/vrecorder/vrMedia.h"
#include "tools/vrecorder/vrToolCommands.h"

namespace vrecorder {

namespace tool {

namespace {

using THandler = int (*)(const TCommandArgs&, const TStreams&);

struct TCommandEntry {
  std::string_view Name;
  const char* Synopsis;  // what follows the name
  const char* Summary;
  THandler Run;
};

constexpr TCommandEntry kCommands[] = {
    {"add", "LETTER [--vendor V] [--product P] [--revision R] [--media LIST] [--speed KBPS]",
     "create a drive with the letter LETTER (A to Z); LIST names the media it takes, separated\n"
     "      by commas (all of them by default); KBPS is its fastest write, 1 to 65534 kB/s",
     Add},
    {"list", "",
     "print every drive: letter, SCSI address, vendor, product, revision, and for a drive\n"
     "      attached to the kernel its device nodes and the process that serves it",
     List},
    {"show", "LETTER", "print a drive's settings, its tray and the disc in it, track by track", Show},
    {"remove", "LETTER", "delete a drive and everything it holds", Remove},
    {"insert", "LETTER MEDIUM [--sectors N] [--image FILE] [--finalized] [--unformatted | --formatted]",
     "put a disc in the drive: blank, or holding FILE from sector 0 (pressed on read-only media,\n"
     "      one closed session on the others, the last one with --finalized); N is its capacity in\n"
     "      blocks of 2048 bytes; a dvd+rw comes unformatted unless --formatted, the other\n"
     "      overwritable media formatted unless --unformatted",
     Insert},
    {"eject", "LETTER", "take the disc out; also discards a damaged disc state", Eject},
    {"extract", "LETTER -o FILE [--session N]", "write the disc's recorded sectors, or those of session N, to FILE",
     Extract},
    {"fault", "LETTER RULE", "arm a fault the drive shows, e.g. 'answer=3/0C/00 opcode=2A nth=3'", Fault},
    {"faults", "LETTER [--clear]", "list the drive's fault rules, or delete them all", Faults},
    {"trace", "LETTER on|off|show", "record the commands the drive receives, or print what was recorded", Trace},
    {"set", "LETTER KEY=VALUE...",
     "change settings: read-speed, write-speed (kB/s), buffer-kib, operation-ms (a full blank or\n"
     "      format), close-ms, clock=real|virtual, clock-step-ms, realtime-writes=0|1,\n"
     "      vendor-page=0|1, media=LIST, completion=at-once|pending|never (how commands that\n"
     "      ask to be told by their event end), block-descriptor=0|1 (MODE SENSE with an 8-byte\n"
     "      block descriptor), underrun-free=0|1, refuse-savable-bit=0|1 (MODE SELECT refuses a page\n"
     "      sent back with its savable bit, as some firmware does)",
     Set},
    {"clock", "LETTER advance MS | LETTER set MS", "move a drive's virtual clock (see set clock=virtual)", Clock},
    {"attach", "LETTER [--daemon]",
     "make the drive a device of the Linux kernel (/dev/srN and /dev/sgN, for every program)\n"
     "      and serve it until Ctrl-C, or in the background with --daemon; needs root",
     Attach},
    {"detach", "LETTER", "end the process that serves an attached drive, which takes the device away", Detach},
    {"demo", "", "create drive V, a 4x DVD+R recorder that writes in real time, with a blank disc in it", Demo},
};

constexpr const char* kUsageHead =
    "Usage: morvik-vrecorder COMMAND [OPTIONS]\n"
    "\n"
    "Drives of the virtual recorder, kept in $MORVIK_VRECORDER_DIR (else\n"
    "$XDG_CONFIG_HOME/morvik/vrecorder, else ~/.config/morvik/vrecorder).\n"
    "\n"
    "Commands:\n";

constexpr const char* kUsageTail =
    "\n"
    "Fault rules: one kind, answer=K/AS/AQ (sense in hex) | answer=busy | notready=N | reset |\n"
    "vanish | dead, then any of opcode=XX (hex) lba=N nth=N times=N|always.\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the program's version and exit\n";

void PrintUsage(std::FILE* out) {
  std::fputs(kUsageHead, out);
  for (const TCommandEntry& c : kCommands) {
    std::fprintf(out, "  %.*s%s%s\n      %s\n", static_cast<int>(c.Name.size()), c.Name.data(),
                 *c.Synopsis != '\0' ? " " : "", c.Synopsis, c.Summary);
  }
  std::fprintf(out, "\nMedia: %s\n", MediaText(AllMedia()).c_str());
  std::fputs(kUsageTail, out);
}

const TCommandEntry* CommandNamed(std::string_view name) {
  const auto found =
      std::find_if(std::begin(kCommands), std::end(kCommands), [&](const TCommandEntry& c) { return c.Name == name; });
  return found == std::end(kCommands) ? nullptr : found;
}

}  // namespace

void WrongUsage(const std::string& command, const std::string& why) {
  const TCommandEntry* entry = CommandNamed(command);
  const std::string synopsis = entry != nullptr && *entry->Synopsis != '\0' ? std::string(" ") + entry->Synopsis : "";
  throw TFailure{kExitUsage, command + ": " + why + "; usage: morvik-vrecorder " + command + synopsis};
}

}  // namespace tool

int RunTool(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  if (args.empty()) {
    std::fputs("morvik-vrecorder: give a command; 'morvik-vrecorder --help' lists them\n", err);
    return kExitUsage;
  }
  const std::string& name = args.front();
  if (name == "-h" || name == "--help" || name == "help") {
    tool::PrintUsage(out);
    return kExitOk;
  }
  if (name == "-V" || name == "--version") {
    std::fprintf(out, "morvik-vrecorder %s\n", MORVIK_VERSION);
    return kExitOk;
  }
  const tool::TCommandEntry* command = tool::CommandNamed(name);
  if (command == nullptr) {
    std::fprintf(err, "morvik-vrecorder: unknown command '%s'; 'morvik-vrecorder --help' lists them\n", name.c_str());
    return kExitUsage;
  }
  try {
    return command->Run(args, tool::TStreams{out, err});
  } catch (const tool::TFailure& failure) {
    std::fprintf(err, "morvik-vrecorder: %s\n", failure.Message.c_str());
    return failure.Status;
  } catch (const std::exception& e) {  // out of memory, or a file system error the helpers did not expect
    std::fprintf(err, "morvik-vrecorder: %s: %s\n", name.c_str(), e.what());
    return kExitFailed;
  }
}

}  // namespace vrecorder