// morvik-cli watch: the kernel's news of the optical drives as it comes, one line each, until
// Ctrl-C or a kill: what a script (or a test) waits on instead of polling the drive table.
#include <poll.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/BlockDeviceMonitor.h"
#include "platform/drives.h"
#include "tools/morvik-cli/commands.h"
#include "tools/morvik-cli/driveargs.h"
#include "tools/morvik-cli/progress.h"

namespace morvik::cli {

const CommandHelp kWatchHelp{
    "watch [--count N]",
    "Print the kernel's news of the optical drives as it comes, one line\n"
    "each: \"added\", \"removed\", \"disc changed\" or \"eject asked\", the\n"
    "drive's node, and its letter while it has one. Runs until Ctrl-C.\n",
    "  --count N        end after N lines\n"
    "  -h, --help       show this command's help and exit\n",
};

namespace {

constexpr int kWaitMs = 200;  // how soon a signal is seen between events

const char* NewsText(platform::DriveNews news) {
  switch (news) {
    case platform::DriveNews::Added: return "added";
    case platform::DriveNews::Removed: return "removed";
    case platform::DriveNews::MediaChanged: return "disc changed";
    case platform::DriveNews::EjectRequested: return "eject asked";
  }
  return "";
}

std::string EventLine(const platform::DriveEvent& event) {
  const std::string node = "/dev/" + event.name;
  std::string why;
  const std::optional<platform::OpticalDrive> drive = platform::OpticalDriveOfNode(node, why);
  std::string line = std::string(NewsText(event.news)) + "\t" + node;
  if (drive) line += "\t" + std::string(1, drive->Letter);
  return line;
}

}  // namespace

int RunWatch(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  std::optional<unsigned long> count;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-h" || args[i] == "--help") return PrintUsage(kWatchHelp, out);
    if (args[i] == "--count" && i + 1 < args.size()) {
      try {
        std::size_t used = 0;
        count = std::stoul(args[++i], &used);
        if (used == args[i].size() && *count > 0) continue;
      } catch (const std::exception&) {
      }
      return UsageError("watch", "--count takes a number above 0, not '" + args[i] + "'", err);
    }
    return UsageError("watch", "unknown option '" + args[i] + "'", err);
  }
  platform::BlockDeviceMonitor monitor;
  if (monitor.Fd() < 0) {
    std::fputs("morvik-cli watch: the kernel's device events cannot be listened to here\n", err);
    return kExitFailed;
  }
  // Said once listening, so that whoever waits on the output knows no news is lost from here.
  std::fputs("watching\n", out);
  std::fflush(out);
  InterruptGuard interrupts;
  unsigned long printed = 0;
  while (!interrupts.Take() && (!count || printed < *count)) {
    pollfd ready{monitor.Fd(), POLLIN, 0};
    if (poll(&ready, 1, kWaitMs) <= 0) continue;
    for (const platform::DriveEvent& event : monitor.Take()) {
      std::fprintf(out, "%s\n", EventLine(event).c_str());
      ++printed;
    }
    std::fflush(out);
  }
  return interrupts.ExitStatus(kExitOk);
}

}  // namespace morvik::cli
