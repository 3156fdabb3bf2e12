#include "tools/vrecorder/vrTool.h"

#include <algorithm>
#include <optional>

#include "tools/vrecorder/vrDrives.h"

namespace vrecorder {

namespace {

constexpr const char* kUsage =
    "Usage: morvik-vrecorder COMMAND [OPTIONS]\n"
    "\n"
    "Drives of the virtual recorder, kept in $MORVIK_VRECORDER_DIR (else\n"
    "$XDG_CONFIG_HOME/morvik/vrecorder, else ~/.config/morvik/vrecorder).\n"
    "\n"
    "Commands:\n"
    "  add LETTER [--vendor V] [--product P] [--revision R]\n"
    "      create a drive with the drive letter LETTER (A to Z)\n"
    "  list\n"
    "      print every drive: letter, SCSI address, vendor, product, revision\n"
    "  remove LETTER\n"
    "      delete a drive and everything it holds\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this help and exit\n";

std::optional<char> LetterOf(const std::string& text) {
  if (text.size() != 1) return std::nullopt;
  const char c = static_cast<char>(text[0] >= 'a' && text[0] <= 'z' ? text[0] - 'a' + 'A' : text[0]);
  if (c < 'A' || c > 'Z') return std::nullopt;
  return c;
}

// The lowest target of the one adapter that no drive has.
std::optional<uint8_t> FreeTarget(const std::vector<TDriveConfig>& drives) {
  for (uint8_t target = 0; target < 7; ++target) {
    const bool used = std::any_of(drives.begin(), drives.end(), [&](const TDriveConfig& d) { return d.Target == target; });
    if (!used) return target;
  }
  return std::nullopt;
}

int Add(const std::vector<std::string>& args, std::FILE* err) {
  if (args.size() < 2) {
    std::fputs("morvik-vrecorder add: give a LETTER\n", err);
    return kExitUsage;
  }
  const std::optional<char> letter = LetterOf(args[1]);
  if (!letter) {
    std::fprintf(err, "morvik-vrecorder: '%s' is no drive letter (A to Z)\n", args[1].c_str());
    return kExitFailed;
  }
  TDriveConfig drive;
  drive.Letter = *letter;
  for (std::size_t i = 2; i < args.size(); ++i) {
    if (i + 1 >= args.size() || (args[i] != "--vendor" && args[i] != "--product" && args[i] != "--revision")) {
      std::fprintf(err, "morvik-vrecorder add: unknown option or missing value '%s'\n", args[i].c_str());
      return kExitUsage;
    }
    std::string& field = args[i] == "--vendor" ? drive.Vendor : args[i] == "--product" ? drive.Product : drive.Revision;
    field = args[++i];
  }
  const std::string folder = StateFolder();
  const std::vector<TDriveConfig> drives = LoadDrives(folder);
  if (std::any_of(drives.begin(), drives.end(), [&](const TDriveConfig& d) { return d.Letter == drive.Letter; })) {
    std::fprintf(err, "morvik-vrecorder: drive %c exists already\n", drive.Letter);
    return kExitFailed;
  }
  const std::optional<uint8_t> target = FreeTarget(drives);
  if (!target) {
    std::fputs("morvik-vrecorder: every SCSI target of the virtual adapter has a drive\n", err);
    return kExitFailed;
  }
  drive.Target = *target;
  std::string error;
  if (!SaveDrive(folder, drive, error)) {
    std::fprintf(err, "morvik-vrecorder: %s\n", error.c_str());
    return kExitFailed;
  }
  return kExitOk;
}

int List(std::FILE* out) {
  for (const TDriveConfig& d : LoadDrives(StateFolder())) {
    std::fprintf(out, "%c\t%u:%u:%u\t%s\t%s\t%s\n", d.Letter, unsigned{d.HaId}, unsigned{d.Target}, unsigned{d.Lun},
                 d.Vendor.c_str(), d.Product.c_str(), d.Revision.c_str());
  }
  return kExitOk;
}

int Remove(const std::vector<std::string>& args, std::FILE* err) {
  if (args.size() != 2) {
    std::fputs("morvik-vrecorder remove: give one LETTER\n", err);
    return kExitUsage;
  }
  const std::optional<char> letter = LetterOf(args[1]);
  std::string error;
  if (!letter || !RemoveDrive(StateFolder(), *letter, error)) {
    std::fprintf(err, "morvik-vrecorder: %s\n", letter ? error.c_str() : "no such drive letter");
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace

int RunTool(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  if (args.empty()) {
    std::fputs(kUsage, err);
    return kExitUsage;
  }
  const std::string& command = args.front();
  if (command == "-h" || command == "--help" || command == "help") {
    std::fputs(kUsage, out);
    return kExitOk;
  }
  if (command == "add") return Add(args, err);
  if (command == "list") return List(out);
  if (command == "remove") return Remove(args, err);
  std::fprintf(err, "morvik-vrecorder: unknown command '%s'\n\n%s", command.c_str(), kUsage);
  return kExitUsage;
}

}  // namespace vrecorder
