// The virtual recorder's drives, kept in a state folder so that they outlive the process:
// $MORVIK_VRECORDER_DIR, else $XDG_CONFIG_HOME/morvik/vrecorder, else
// ~/.config/morvik/vrecorder. Each drive has a folder named by its letter, holding the text
// file "drive" of key=value lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vrecorder {

struct TDriveConfig {
  char Letter = '?';
  uint8_t HaId = 0;
  uint8_t Target = 0;
  uint8_t Lun = 0;
  std::string Vendor = "MORVIK";
  std::string Product = "VIRTUAL RECORDER";
  std::string Revision = "1.00";
};

// The state folder (not created).
std::string StateFolder();

// Every drive of the folder, by letter. Files that do not parse are left out.
std::vector<TDriveConfig> LoadDrives(const std::string& folder);

// Writes a drive's file (a temporary file renamed over the old one, so that a reader never
// sees half of it), creating its folder. False with the reason in `error`.
bool SaveDrive(const std::string& folder, const TDriveConfig& drive, std::string& error);

// Removes a drive's folder and everything in it. False with the reason in `error`.
bool RemoveDrive(const std::string& folder, char letter, std::string& error);

// The text of a drive file, and a drive from such a text (nullopt when it does not parse).
std::string DriveText(const TDriveConfig& drive);
std::optional<TDriveConfig> ParseDrive(const std::string& text);

}  // namespace vrecorder
