#include "platform/drives.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr char kFirstOpticalLetter = 'D';
constexpr char kLastLetter = 'Z';
constexpr std::string_view kOpticalPrefix = "sr";
constexpr const char* kRecorderDriveFile = "drive";

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

// The number of an "srN" name. The kernel writes no leading zeros, so "sr01" is someone
// else's entry and must not take the letter of sr1.
std::optional<unsigned long> OpticalNumber(std::string_view name) {
  if (name.size() <= kOpticalPrefix.size() || name.substr(0, kOpticalPrefix.size()) != kOpticalPrefix) {
    return std::nullopt;
  }
  const std::string_view digits = name.substr(kOpticalPrefix.size());
  if (digits.size() > 1 && digits.front() == '0') return std::nullopt;
  unsigned long number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return number;
}

char UpperLetter(char letter) {
  return letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 'a' + 'A') : letter;
}

bool IsLetter(char letter) { return letter >= 'A' && letter <= kLastLetter; }

// The "srN" that sysfs lists as the block device of the generic node `generic` ("sgN"); empty
// for a generic node of another kind of device (a disk's is an "sdX", a scanner has none).
std::string OpticalNameOfGeneric(const std::string& generic, const std::string& sysRoot) {
  std::error_code ec;
  const fs::path block = fs::path(sysRoot) / "class/scsi_generic" / generic / "device/block";
  for (fs::directory_iterator it(block, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (OpticalNumber(name)) return name;
  }
  return {};
}

bool IsGenericName(std::string_view name) {
  constexpr std::string_view kGenericPrefix = "sg";
  return name.size() > kGenericPrefix.size() && name.starts_with(kGenericPrefix) &&
         std::all_of(name.begin() + kGenericPrefix.size(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool HoldsRecorder(const std::string& folder, char letter) {
  std::error_code ec;
  return fs::is_regular_file(fs::path(folder) / std::string(1, letter) / kRecorderDriveFile, ec);
}

}  // namespace

std::vector<OpticalDrive> OpticalDrives(const std::string& devRoot) {
  std::vector<std::pair<unsigned long, std::string>> found;
  std::error_code ec;
  for (fs::directory_iterator it(devRoot, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (const std::optional<unsigned long> number = OpticalNumber(name)) {
      found.emplace_back(*number, it->path().string());
    }
  }
  std::sort(found.begin(), found.end());

  std::vector<OpticalDrive> drives;
  char letter = kFirstOpticalLetter;
  for (auto& [number, node] : found) {
    if (letter > kLastLetter) break;
    drives.push_back(OpticalDrive{letter, std::move(node)});
    ++letter;
  }
  return drives;
}

std::optional<OpticalDrive> OpticalDriveOfNode(const std::string& node, std::string& why, const std::string& devRoot,
                                               const std::string& sysRoot) {
  std::error_code ec;
  const fs::path target = fs::canonical(node, ec);
  if (ec) {
    why = node + ": " + ec.message();
    return std::nullopt;
  }
  const std::string name = target.filename().string();
  const std::string optical = IsGenericName(name) ? OpticalNameOfGeneric(name, sysRoot) : name;
  for (OpticalDrive& drive : OpticalDrives(devRoot)) {
    const fs::path driveNode(drive.Node);
    // The generic node's drive is known by its name; any other by the node it resolves to.
    const bool same = optical != name ? driveNode.filename() == optical : fs::canonical(driveNode, ec) == target;
    if (same) return std::move(drive);
  }
  why = node + " is no optical drive";
  return std::nullopt;
}

std::string VirtualRecorderFolder() {
  // Kept to the letter of the recorder's own rule (an unset HOME included), so that both
  // sides name the same folder.
  const std::string home = EnvOr("HOME", "/");
  const std::string config = EnvOr("XDG_CONFIG_HOME", home + "/.config");
  return EnvOr("MORVIK_VRECORDER_DIR", config + "/morvik/vrecorder");
}

std::vector<char> VirtualRecorderLetters(const std::string& folder) {
  std::vector<char> letters;
  for (char letter = 'A'; letter <= kLastLetter; ++letter) {
    if (HoldsRecorder(folder, letter)) letters.push_back(letter);
  }
  return letters;
}

unsigned DriveTypeOf(char letter, const std::string& devRoot, const std::string& recorderFolder) {
  const char upper = UpperLetter(letter);
  if (!IsLetter(upper)) return kDriveNoRootDir;
  return !DeviceNodeOf(upper, devRoot).empty() || HoldsRecorder(recorderFolder, upper) ? kDriveCdRom : kDriveNoRootDir;
}

std::string DeviceNodeOf(char letter, const std::string& devRoot) {
  const char upper = UpperLetter(letter);
  if (!IsLetter(upper)) return {};
  for (OpticalDrive& drive : OpticalDrives(devRoot)) {
    if (drive.Letter == upper) return std::move(drive.Node);
  }
  return {};
}

}  // namespace platform
