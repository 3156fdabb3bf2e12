// The settings file: the four choices the program remembers between runs (optical drive,
// cache size, volume label, filter of the add-files dialog), six lines of text in the
// locale's code page, each ended by CR LF.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace morvik::app {

// $XDG_CONFIG_HOME, else $HOME/.config (an empty variable counts as unset; no HOME means "/").
// The same rule the virtual recorder follows, so both keep their files under one "morvik".
std::string ConfigHome();
// <config home>/morvik/HXRegistration and the file MorvikProperties in it.
std::string SettingsFolder(const std::string& configHome = ConfigHome());
std::string SettingsFile(const std::string& configHome = ConfigHome());

// Creates, at start, whichever of the config home, its "morvik" and the settings folder are
// missing (mode 0700). Failures are not reported: the settings are then simply not written.
void CreateSettingsFolders(const std::string& configHome = ConfigHome());

// The file's content as read. `cacheLine` is kept as written; CacheIndexOfLine maps it.
struct SavedSettings {
  int32_t driveIndex = -1;  // into the optical drive list; -1 when none was selected
  std::string cacheLine = "128";
  std::u16string volumeLabel;  // empty means the default label
  int32_t filterIndex = 1;
  // The fifth line: "1" when the user turned Rock Ridge off. Files written before the choice
  // existed hold "0" there, and keep it on, its default.
  bool rockRidge = true;
};

inline constexpr const char16_t* kDefaultVolumeLabel = u"MorvikDisc";
inline constexpr int kDefaultCacheIndex = 1;
inline constexpr int kDefaultFilterIndex = 1;
inline constexpr std::array<uint32_t, 4> kCacheSizesMB = {64, 128, 256, 512};

// "64" -> 0, "128" -> 1, "256" -> 2, "512" -> 3, anything else -> 1.
int CacheIndexOfLine(const std::string& line);
// The cache list's index -> megabytes; an index outside the list keeps `current`.
uint32_t CacheMBOfIndex(int index, uint32_t current);
// The label a stored line gives: the line, or the default label when it is empty.
std::u16string EffectiveVolumeLabel(const std::u16string& stored);
// A filter index outside 1..3 (a hand-edited file) is taken as the first filter, as the
// file dialog itself would show it.
int ClampedFilterIndex(int32_t stored);

// What the stored drive index selects among `driveCount` optical drives: nothing to do
// (nullopt) when it is at or beyond the end; else the entry to select and announce, where a
// negative index falls back to the first drive when there is one (-1 when there is none).
std::optional<int> DriveIndexToSelect(int32_t stored, int driveCount);

// The settings in a file's bytes, or nullopt when they are not valid: a line count other
// than six, or a first or fourth line that is not a decimal integer. (Such a file is treated
// like one with a wrong line count, deleted and replaced by the defaults, rather than
// stopping the start-up with a conversion error.) Lines may end in LF or CR LF.
std::optional<SavedSettings> ParseSettings(const std::string& bytes);

// Reads the settings file. A missing or unreadable file gives nullopt; an invalid one is
// deleted and gives nullopt. Either way the caller applies the defaults and asks the user for
// the properties.
std::optional<SavedSettings> LoadSettingsOrDelete(const std::string& file = SettingsFile());

// The six lines as written: drive index, cache megabytes, label (through the locale's code
// page: characters it cannot hold become '?'), filter index, "0" ("1" with Rock Ridge off),
// "0", each ended by CR LF.
// Line breaks inside the label would add lines and spoil the file; they become blanks.
std::string FormatSettings(const SavedSettings& settings);
SavedSettings SettingsToSave(int32_t driveIndex, uint32_t cacheMB, const std::u16string& volumeLabel,
                             int32_t filterIndex, bool rockRidge = true);

// Writes the file, replacing it whole, when its folder exists; otherwise writes nothing.
// False when nothing was written (the caller reports nothing either way).
bool WriteSettings(const SavedSettings& settings, const std::string& file = SettingsFile());

}  // namespace morvik::app
