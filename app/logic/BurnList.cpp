/*
 * Keeps the burn list as two parallel vectors, a display name and a full path per entry; Append
 * grows them together and Remove and Clear shrink them together, so one index always names one
 * entry in both. Adding measures the path in UTF-16 code units against kMaxPathLength and returns
 * a message instead of adding it when it is too long. Free helpers shape folder paths and display
 * names, read extensions, and turn a file dialog's choice into paths to add. The size estimate
 * walks the listed folders for their files' bytes and then adds each listed file's own size.
 */
#include "app/logic/BurnList.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <utility>

#include "app/logic/TextFile.h"
#include "platform/codepage.h"
#include "platform/pseudofs.h"

namespace morvik::app {

namespace fs = std::filesystem;

namespace {

std::string TooLongMessage(std::string_view what, std::string_view path) {
  std::string text(what);
  text += path;
  text += " to long (" + std::to_string(PathLength(path)) + " characters)! (128 characters maximum.)";
  return text;
}

// A path of exactly kMaxPathLength units is still accepted; one unit more is refused.
bool TooLong(std::string_view path) { return PathLength(path) > kMaxPathLength; }

using FolderId = std::pair<dev_t, ino_t>;

std::optional<FolderId> IdOf(const fs::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return std::nullopt;
  return FolderId{info.st_dev, info.st_ino};
}

// `above` holds the folders on the way down, so that a link back up is not followed again.
// A folder on another device than its parent (a mount point, or a link that leads elsewhere)
// is entered only when its file system holds data.
int64_t BytesUnder(const fs::path& folder, std::set<FolderId>& above, std::optional<dev_t> parentDevice,
                   const std::stop_token& stop) {
  // A requested stop returns 0 here and at every level below, so the sum is only partial.
  if (stop.stop_requested()) return 0;
  const std::optional<FolderId> id = IdOf(folder);
  if (!id || above.count(*id) != 0) return 0;
  // At the top parentDevice is nullopt, which equals no device, so the starting folder itself is
  // always checked for a pseudo file system.
  if (id->first != parentDevice && platform::OnPseudoFileSystem(folder)) return 0;
  // The id is held only while this folder's entries are walked and is erased afterwards, so only a
  // loop back up is cut off. A folder that two separate branches reach is counted twice.
  above.insert(*id);
  int64_t bytes = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end && !stop.stop_requested(); it.increment(ec)) {
    std::error_code entryError;
    // status follows links, so a link to a file counts as the file and a link to a folder is
    // walked; an entry whose target cannot be read is skipped.
    const fs::file_status status = it->status(entryError);
    if (entryError) continue;
    if (fs::is_regular_file(status)) {
      const std::uintmax_t size = it->file_size(entryError);
      if (!entryError) bytes += static_cast<int64_t>(size);
    } else if (fs::is_directory(status)) {
      bytes += BytesUnder(it->path(), above, id->first, stop);
    }
  }
  above.erase(*id);
  return bytes;
}

// What the path itself weighs: a file its size; a folder, whose own entry the list's sum has
// always counted as nothing, and anything else 0.
double OwnSizeMiB(const std::string& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  // Folders give 0 here because FolderBytes counts their contents.
  if (ec || !fs::is_regular_file(status)) return 0;
  const std::uintmax_t size = fs::file_size(path, ec);
  return ec ? 0 : static_cast<double>(size) / 1024 / 1024;
}

}  // namespace

std::size_t PathLength(std::string_view path) { return platform::SystemToWide(path).size(); }

std::string FileTooLongMessage(std::string_view path) { return TooLongMessage("File name ", path); }

std::string FolderTooLongMessage(std::string_view path) { return TooLongMessage("Folder name ", path); }

std::string FolderPath(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

std::string PathInFolder(std::string_view folder, std::string_view name) {
  std::string path = FolderPath(folder);
  // An empty folder gives "/name", and the root with "a" gives "/a", not "//a".
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

std::string LastName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string FolderDisplayName(std::string_view folder) {
  const std::string path = FolderPath(folder);
  return (path == "/" ? std::string() : LastName(path)) + " ( Folder )";
}

std::string LowerExtension(std::string_view path) {
  const std::string name = LastName(path);
  // Only the last name is searched, so a dot in a folder name is never taken. "a/B.Tar.GZ" gives
  // ".gz", and ".hidden" gives ".hidden".
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  std::string extension = name.substr(dot);
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

bool IsAudioFile(std::string_view path) {
  const std::string extension = LowerExtension(path);
  return std::any_of(std::begin(kAudioExtensions), std::end(kAudioExtensions),
                     [&extension](const char* audio) { return extension == audio; });
}

std::vector<std::string> PlaylistPaths(std::string_view bytes) {
  const std::vector<std::u16string> lines = SplitLines(DecodeText(bytes));
  std::vector<std::string> paths;
  // Only the first half of the lines is read: 7 lines give at most 3 paths, since 7 / 2 rounds
  // down.
  for (std::size_t i = 0; i < lines.size() / 2; ++i) {
    std::string path = platform::WideToSystem(lines[i]);
    if (IsAudioFile(path)) paths.push_back(std::move(path));
  }
  return paths;
}

ChosenFiles TakeChosenFiles(const std::vector<std::string>& chosen, int filterIndex) {
  ChosenFiles taken;
  for (const std::string& file : chosen) {
    switch (filterIndex) {
      case kFilterAudio:
        if (IsAudioFile(file)) taken.paths.push_back(file);
        break;
      case kFilterPlaylist: {
        if (LowerExtension(file) != kPlaylistExtension) break;
        std::string bytes;
        // A failed read ends the whole choice. Paths taken so far stay, the later files are not
        // looked at, and the error is what ReadWholeFile left in taken.error.
        if (!ReadWholeFile(file, bytes, taken.error)) return taken;
        for (std::string& path : PlaylistPaths(bytes)) taken.paths.push_back(std::move(path));
        break;
      }
      case kFilterAll:
        taken.paths.push_back(file);
        break;
      default:
        break;
    }
  }
  return taken;
}

std::optional<std::string> BurnList::AddFile(const std::string& path) {
  if (TooLong(path)) return FileTooLongMessage(path);
  Append(LastName(path), path);
  return std::nullopt;
}

std::vector<std::string> BurnList::AddFiles(const std::vector<std::string>& paths) {
  std::vector<std::string> refusals;
  for (const std::string& path : paths) {
    if (std::optional<std::string> refusal = AddFile(path)) refusals.push_back(std::move(*refusal));
  }
  return refusals;
}

std::optional<std::string> BurnList::AddFolder(std::string_view path) {
  std::string folder = FolderPath(path);
  if (TooLong(folder)) return FolderTooLongMessage(folder);
  std::string name = FolderDisplayName(folder);
  Append(std::move(name), std::move(folder));
  return std::nullopt;
}

int BurnList::Remove(const std::vector<int>& selected, int focus) {
  std::vector<int> doomed = selected.size() >= 2 ? selected : std::vector<int>{focus};
  // Sorting and dropping duplicates removes each index once. Erasing from the highest index down
  // keeps the lower indices pointing at the same entries.
  std::sort(doomed.begin(), doomed.end());
  doomed.erase(std::unique(doomed.begin(), doomed.end()), doomed.end());
  for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) {
    if (*it < 0 || static_cast<std::size_t>(*it) >= paths_.size()) continue;
    names_.erase(names_.begin() + *it);
    paths_.erase(paths_.begin() + *it);
  }
  if (paths_.empty()) return -1;
  // A focus of 0 or -1 gives 0. Example: five entries, focus 4, two removed gives min(4, 2) = 2,
  // the new last entry.
  return focus > 0 ? std::min(focus, static_cast<int>(paths_.size()) - 1) : 0;
}

void BurnList::Clear() {
  names_.clear();
  paths_.clear();
}

void BurnList::Append(std::string name, std::string path) {
  names_.push_back(std::move(name));
  paths_.push_back(std::move(path));
}

int64_t FolderBytes(const std::string& folder, const std::stop_token& stop) {
  std::set<FolderId> above;
  return BytesUnder(folder, above, std::nullopt, stop);
}

double ListSizeMiB(const std::vector<std::string>& paths, const std::stop_token& stop) {
  // The folders' bytes are summed first and turned into MiB once; the files follow one by one.
  int64_t folderBytes = 0;
  // A listed file adds 0 here because iterating it fails, and a listed folder adds 0 in
  // OwnSizeMiB, so each entry is counted once.
  for (const std::string& path : paths) folderBytes += FolderBytes(path, stop);
  double total = static_cast<double>(folderBytes) / 1024 / 1024;
  for (const std::string& path : paths) total += OwnSizeMiB(path);
  return total;
}

}  // namespace morvik::app
