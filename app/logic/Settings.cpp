/*
 * Locates, reads, validates and writes the settings file under the config home, and maps stored
 * values to what the window selects. Loading chains ReadWholeFile, DecodeText and SplitLines into
 * ParseSettings. Saving goes through SettingsToSave and FormatSettings to ReplaceFile, which
 * WriteSettings tries only once it finds the folder that CreateSettingsFolders made at start.
 */
#include "app/logic/Settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/logic/TextFile.h"
#include "platform/codepage.h"

namespace morvik::app {

namespace {

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

// A decimal integer within 32 bits: an optional sign and digits, nothing else.
std::optional<int32_t> DecimalInteger(const std::u16string& line) {
  std::size_t i = 0;
  const bool negative = !line.empty() && line[0] == u'-';
  if (!line.empty() && (line[0] == u'-' || line[0] == u'+')) ++i;
  if (i == line.size()) return std::nullopt;
  int64_t value = 0;
  for (; i < line.size(); ++i) {
    if (line[i] < u'0' || line[i] > u'9') return std::nullopt;
    value = value * 10 + (line[i] - u'0');
    // Stopping once the value passes 2147483648 keeps long digit strings from overflowing int64,
    // while still letting "-2147483648" through.
    if (value > int64_t{INT32_MAX} + 1) return std::nullopt;
  }
  value = negative ? -value : value;
  // The sign is applied first, so "+2147483648" is refused here while its negative is kept.
  if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
  return static_cast<int32_t>(value);
}

}  // namespace

std::string ConfigHome() { return EnvOr("XDG_CONFIG_HOME", EnvOr("HOME", "/") + "/.config"); }

std::string SettingsFolder(const std::string& configHome) { return configHome + "/morvik/HXRegistration"; }

std::string SettingsFile(const std::string& configHome) { return SettingsFolder(configHome) + "/MorvikProperties"; }

void CreateSettingsFolders(const std::string& configHome) {
  // Parents come first because mkdir makes one level only; a folder that already exists just
  // fails, and the loop goes on.
  for (const std::string& folder : {configHome, configHome + "/morvik", SettingsFolder(configHome)}) {
    ::mkdir(folder.c_str(), 0700);
  }
}

int CacheIndexOfLine(const std::string& line) {
  for (std::size_t i = 0; i < kCacheSizesMB.size(); ++i) {
    // The match is on exact text: " 128" or "0128" falls to the default index 1.
    if (line == std::to_string(kCacheSizesMB[i])) return static_cast<int>(i);
  }
  return kDefaultCacheIndex;
}

uint32_t CacheMBOfIndex(int index, uint32_t current) {
  return index >= 0 && static_cast<std::size_t>(index) < kCacheSizesMB.size()
             ? kCacheSizesMB[static_cast<std::size_t>(index)]
             : current;
}

std::u16string EffectiveVolumeLabel(const std::u16string& stored) {
  return stored.empty() ? std::u16string(kDefaultVolumeLabel) : stored;
}

int ClampedFilterIndex(int32_t stored) { return stored >= 1 && stored <= 3 ? stored : kDefaultFilterIndex; }

std::optional<int> DriveIndexToSelect(int32_t stored, int driveCount) {
  // With two drives, stored 2 does nothing, stored 1 selects 1 and -1 selects 0; with no drives,
  // -1 gives -1.
  if (stored >= driveCount) return std::nullopt;
  if (stored >= 0) return stored;
  return driveCount > 0 ? 0 : -1;
}

std::optional<SavedSettings> ParseSettings(const std::string& bytes) {
  const std::vector<std::u16string> lines = SplitLines(DecodeText(bytes));
  // The cache and label lines are not checked here, and the sixth line is not read at all.
  if (lines.size() != 6) return std::nullopt;
  const std::optional<int32_t> drive = DecimalInteger(lines[0]);
  const std::optional<int32_t> filter = DecimalInteger(lines[3]);
  if (!drive || !filter) return std::nullopt;
  SavedSettings settings;
  settings.driveIndex = *drive;
  settings.cacheLine = platform::WideToSystem(lines[1]);
  settings.volumeLabel = lines[2];
  settings.filterIndex = *filter;
  // Any fifth line but "1", an empty one included, keeps Rock Ridge on.
  settings.rockRidge = platform::WideToSystem(lines[4]) != "1";
  return settings;
}

std::optional<SavedSettings> LoadSettingsOrDelete(const std::string& file) {
  std::string bytes;
  std::string error;
  // A file that cannot be read is left in place; only one that reads but does not parse is
  // deleted.
  if (!ReadWholeFile(file, bytes, error)) return std::nullopt;
  std::optional<SavedSettings> settings = ParseSettings(bytes);
  if (!settings) ::unlink(file.c_str());
  return settings;
}

std::string FormatSettings(const SavedSettings& settings) {
  std::u16string label = settings.volumeLabel;
  for (char16_t& c : label) {
    if (c == u'\r' || c == u'\n') c = u' ';
  }
  const std::string lines[] = {
      std::to_string(settings.driveIndex),   settings.cacheLine, platform::WideToSystem(label),
      std::to_string(settings.filterIndex), settings.rockRidge ? "0" : "1", "0",
  };
  std::string text;
  // The sixth line is always "0", and CR LF follows every line, the last included.
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

SavedSettings SettingsToSave(int32_t driveIndex, uint32_t cacheMB, const std::u16string& volumeLabel,
                             int32_t filterIndex, bool rockRidge) {
  return SavedSettings{driveIndex, std::to_string(cacheMB), volumeLabel, filterIndex, rockRidge};
}

bool WriteSettings(const SavedSettings& settings, const std::string& file) {
  const std::string folder = file.substr(0, file.rfind('/'));
  struct stat info{};
  // The folder is whatever precedes the last '/'; for "/file" that is empty, and "/" is checked
  // instead.
  if (::stat(folder.empty() ? "/" : folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  std::string error;
  return ReplaceFile(file, FormatSettings(settings), error);
}

}  // namespace morvik::app
