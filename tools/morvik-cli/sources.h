// Adding the command line's source paths to a layout, shared by the commands that build one,
// and what the commands say about sources when the layout or the image cannot take them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/component/kbpKilnBPro.h"
#include "platform/wintypes.h"

namespace morvik::cli {

// Adds one source path to the layout's root: a folder's contents (recursively) or a file.
// Prints the engine's reason and returns false when it cannot; a name too long for a disc
// is named with its length.
bool AddSourcePath(kbp::TKilnBurnerPro& burner, const std::string& path, std::FILE* err);

// Two sources that land on one path on the disc.
struct SourceCollision {
  std::u16string first;   // the source added first
  std::u16string later;   // the source that met it
  std::u16string onDisc;  // the path both land on
};

// Adds sources as AddSourcePath does and notes every file path on the disc that two
// different source files land on: the engine keeps one of them (the first, or the later
// with ReplaceFile), and an image that silently loses a file is not what was asked for.
// Names that differ only in case are different paths, as they are different entries.
// While it lives it is the burner's OnAddFile handler.
class SourceSet {
 public:
  explicit SourceSet(kbp::TKilnBurnerPro& burner);
  ~SourceSet();
  SourceSet(const SourceSet&) = delete;
  SourceSet& operator=(const SourceSet&) = delete;

  bool Add(const std::string& path, std::FILE* err);
  [[nodiscard]] const std::vector<SourceCollision>& Collisions() const { return collisions_; }

 private:
  struct Claim {
    std::u16string source;
    platform::FileIdentity identity;
  };
  void OnFile(const char16_t* sourcePath, const kbp::WIN32_FIND_DATAW& fd);

  kbp::TKilnBurnerPro& burner_;
  std::u16string top_;  // the PATH being added
  bool topIsFolder_ = false;
  std::map<std::u16string, Claim> claims_;  // path on disc -> its first source
  std::vector<SourceCollision> collisions_;
};

// Path tables number folders in 16 bits: a tree of more folders (the root included) than
// they can number makes no ISO 9660 volume. Says so and returns false for such a tree.
bool CheckFolderCount(const kbp::TKilnBurnerPro& burner, std::FILE* err);

// A name of more characters (UTF-16 units) than an entry may carry, found below a source.
struct OverlongName {
  std::u16string path;  // the entry's source path
  std::size_t length = 0;
};

// The first name below `source` (a folder: everything in it, in the order the engine adds
// it; a file: its own name) that is longer than a disc holds.
std::optional<OverlongName> FindOverlongName(std::u16string_view source);

// Whether the source of a file entry is no longer what was added: gone, a folder now, or of
// another size or last write than the entry recorded.
bool SourceChangedSinceAdded(const kbp::TFileEntry& entry);

// What to say beside an engine error `number` that names `fileName`: when it is error 2 and
// names a source of the layout that changed since it was added, a line saying so (the
// engine's own text only says that the file could not be read).
std::optional<std::string> ChangedSourceNote(const kbp::TKilnBurnerPro& burner, uint32_t number,
                                             const std::optional<std::u16string>& fileName);

}  // namespace morvik::cli
