#include "tools/vrecorder/vrDrives.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace vrecorder {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDriveFile = "drive";

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

bool IsDriveLetter(char c) { return c >= 'A' && c <= 'Z'; }

std::optional<uint8_t> SmallNumber(const std::string& text, unsigned most) {
  if (text.empty() || text.size() > 3 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  const unsigned long n = std::stoul(text);
  if (n > most) return std::nullopt;
  return static_cast<uint8_t>(n);
}

}  // namespace

std::string StateFolder() {
  const std::string home = EnvOr("HOME", "/");
  const std::string config = EnvOr("XDG_CONFIG_HOME", home + "/.config");
  return EnvOr("MORVIK_VRECORDER_DIR", config + "/morvik/vrecorder");
}

std::string DriveText(const TDriveConfig& drive) {
  std::ostringstream out;
  out << "letter=" << drive.Letter << "\n"
      << "hostadapter=" << unsigned{drive.HaId} << "\n"
      << "target=" << unsigned{drive.Target} << "\n"
      << "lun=" << unsigned{drive.Lun} << "\n"
      << "vendor=" << drive.Vendor << "\n"
      << "product=" << drive.Product << "\n"
      << "revision=" << drive.Revision << "\n";
  return out.str();
}

std::optional<TDriveConfig> ParseDrive(const std::string& text) {
  TDriveConfig drive;
  bool haveLetter = false;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) return std::nullopt;
    const std::string key = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    std::optional<uint8_t> number;
    if (key == "letter") {
      if (value.size() != 1 || !IsDriveLetter(value[0])) return std::nullopt;
      drive.Letter = value[0];
      haveLetter = true;
    } else if (key == "hostadapter" || key == "target" || key == "lun") {
      number = SmallNumber(value, key == "hostadapter" ? 0 : 7);  // one adapter of eight targets
      if (!number) return std::nullopt;
      (key == "hostadapter" ? drive.HaId : key == "target" ? drive.Target : drive.Lun) = *number;
    } else if (key == "vendor") {
      drive.Vendor = value.substr(0, 8);
    } else if (key == "product") {
      drive.Product = value.substr(0, 16);
    } else if (key == "revision") {
      drive.Revision = value.substr(0, 4);
    }
    // Keys of later versions are passed over.
  }
  if (!haveLetter) return std::nullopt;
  return drive;
}

std::vector<TDriveConfig> LoadDrives(const std::string& folder) {
  std::vector<TDriveConfig> drives;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() != 1 || !IsDriveLetter(name[0])) continue;
    std::ifstream in(entry.path() / kDriveFile);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::optional<TDriveConfig> drive = ParseDrive(text);
    if (drive && drive->Letter == name[0]) drives.push_back(*drive);
  }
  std::sort(drives.begin(), drives.end(), [](const TDriveConfig& a, const TDriveConfig& b) { return a.Letter < b.Letter; });
  return drives;
}

bool SaveDrive(const std::string& folder, const TDriveConfig& drive, std::string& error) {
  const fs::path dir = fs::path(folder) / std::string(1, drive.Letter);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    error = "cannot create " + dir.string() + ": " + ec.message();
    return false;
  }
  const fs::path target = dir / kDriveFile;
  const fs::path temporary = dir / (std::string(kDriveFile) + ".new." + std::to_string(::getpid()));
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << DriveText(drive);
    out.flush();
    if (!out) {
      error = "cannot write " + temporary.string();
      fs::remove(temporary, ec);
      return false;
    }
  }
  fs::rename(temporary, target, ec);
  if (ec) {
    error = "cannot replace " + target.string() + ": " + ec.message();
    fs::remove(temporary, ec);
    return false;
  }
  return true;
}

bool RemoveDrive(const std::string& folder, char letter, std::string& error) {
  const fs::path dir = fs::path(folder) / std::string(1, letter);
  std::error_code ec;
  if (!fs::exists(dir / kDriveFile, ec)) {
    error = std::string("there is no drive ") + letter;
    return false;
  }
  fs::remove_all(dir, ec);
  if (ec) {
    error = "cannot remove " + dir.string() + ": " + ec.message();
    return false;
  }
  return true;
}

}  // namespace vrecorder
