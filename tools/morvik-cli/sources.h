// Adding the command line's source paths to a layout, shared by the commands that build one,
// and what the commands say about sources when the layout or the image cannot take them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/component/kbpKilnBPro.h"
#include "jobs/LayoutFill.h"

namespace morvik::cli {

// Adds the sources in order to the layout (jobs::AddSourcesToLayout): a plain path as the
// window adds its burn list, a folder's contents (recursively) or a file to the root; a
// mapped one at its place on the disc; without what `exclude` matches. Prints why each
// source that cannot go in was refused (a name too long for a disc is named with its
// length); the result also holds the files that two sources land on one path on the disc.
jobs::FillResult AddSourcePaths(kbp::TKilnBurnerPro& burner, const std::vector<jobs::LayoutSource>& sources,
                                const jobs::ExcludePatterns& exclude, std::FILE* err);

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

// A file error in words: "cannot read 'PATH': REASON" (error 2: a file that could not be opened
// or read) or "cannot write 'PATH': REASON" (error 3), REASON the system's (strerror). Without
// one, a file to write is one of the layout's own sources, and a file to read changed or ended
// early (ChangedSourceText tells which source).
std::string FileErrorText(uint32_t number, const std::string& file, int osError);

// What to say in place of an engine error `number` that names `fileName`: when it is error 2
// and names a source of the layout that changed since it was added, that it changed (the
// engine's own text only says that the file could not be opened).
std::optional<std::string> ChangedSourceText(const kbp::TKilnBurnerPro& burner, uint32_t number,
                                             const std::optional<std::u16string>& fileName);

}  // namespace morvik::cli
