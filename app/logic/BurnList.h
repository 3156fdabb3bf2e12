// The burn list: what the user collects for a disc or an image, files and whole folders, as
// two parallel lists (what the list shows, and the full paths behind it), with the rules for
// what may be added and what it all weighs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace morvik::app {

// Paths are native (bytes as the file system has them, the locale's code page); lengths are
// counted in UTF-16 code units as the disc's names are.
inline constexpr std::size_t kMaxPathLength = 128;

std::size_t PathLength(std::string_view path);
// "File name " + path + " to long (" + length + " characters)! (128 characters maximum.)"
std::string FileTooLongMessage(std::string_view path);
// The same beginning with "Folder name ".
std::string FolderTooLongMessage(std::string_view path);

// A folder as the folder tree hands it over, without a trailing '/': "/music/" is "/music".
// The root stays "/", the one folder whose name ends in a separator.
std::string FolderPath(std::string_view path);
// folder + "/" + name, without doubling the separator after the root.
std::string PathInFolder(std::string_view folder, std::string_view name);
// The last name of a path: what the list shows for a file.
std::string LastName(std::string_view path);
// What the list shows for a folder: its last name + " ( Folder )"; the root has no name and
// shows " ( Folder )" alone.
std::string FolderDisplayName(std::string_view folder);

// The extension of the last name, dot included, in lower case; "" when it has none.
std::string LowerExtension(std::string_view path);
bool IsAudioFile(std::string_view path);
inline constexpr const char* kAudioExtensions[] = {".wav", ".tta", ".ogg", ".flac", ".ape", ".mpc",
                                                   ".wv",  ".mp3", ".wma", ".m4a",  ".aac"};
inline constexpr char kPlaylistExtension[] = ".slist";

// The audio files a playlist names: of its n lines, the first n / 2 are paths (the rest is the
// playlist's own business); those with an audio extension are taken as they stand, whether
// the files exist or not. A byte-order mark selects UTF-8 or UTF-16, else the locale's code
// page.
std::vector<std::string> PlaylistPaths(std::string_view bytes);

// The add-files dialog's filters, by index.
inline constexpr int kFilterAudio = 1;
inline constexpr int kFilterPlaylist = 2;
inline constexpr int kFilterAll = 3;

struct ChosenFiles {
  std::vector<std::string> paths;  // to add, in the dialog's order
  // A playlist that could not be read: the files before it are in `paths`, those after it are
  // not looked at.
  std::string error;
};
// What the files chosen in the dialog yield under its filter: audio files only (1), the audio
// files of the chosen playlists (2), every file (3). Files that do not fit are skipped
// silently.
ChosenFiles TakeChosenFiles(const std::vector<std::string>& chosen, int filterIndex);

class BurnList {
 public:
  // Appends a file (display name: its last name). A path longer than the limit is not added;
  // the message to show is returned instead.
  std::optional<std::string> AddFile(const std::string& path);
  // Appends each file in order; the messages of the refused ones, in order.
  std::vector<std::string> AddFiles(const std::vector<std::string>& paths);
  // Appends a folder, its path taken as FolderPath gives it.
  std::optional<std::string> AddFolder(std::string_view path);

  // Removes the selected entries, or, with fewer than two selected, the focused one (none
  // when nothing has the focus). Returns the focus afterwards: the same position when it was
  // above the first and is still in the list, the last entry when the list got shorter than
  // that, else the first; -1 for an empty list.
  int Remove(const std::vector<int>& selected, int focus);
  void Clear();

  [[nodiscard]] std::size_t Size() const { return paths_.size(); }
  [[nodiscard]] bool Empty() const { return paths_.empty(); }
  [[nodiscard]] const std::vector<std::string>& DisplayNames() const { return names_; }
  [[nodiscard]] const std::vector<std::string>& Paths() const { return paths_; }

 private:
  void Append(std::string name, std::string path);

  std::vector<std::string> names_;
  std::vector<std::string> paths_;
};

// The bytes of every file under a folder, hidden ones included, links followed (a link to a
// file counts as the file). A link back to a folder being counted is not entered again, and
// whatever cannot be read counts 0. A path that is not a folder gives 0. Folders on file
// systems that describe the running system (/proc, /sys, /dev/pts, cgroups...) count 0.
// A walk asked to stop ends early with what it has (whoever asked wants no answer).
int64_t FolderBytes(const std::string& folder, const std::stop_token& stop = {});

// The estimated size of the list in MiB: the bytes of all listed folders' contents, then the
// size of each listed file added (a listed folder itself adds nothing, a vanished path
// nothing). Files listed twice count twice.
double ListSizeMiB(const std::vector<std::string>& paths, const std::stop_token& stop = {});

}  // namespace morvik::app
