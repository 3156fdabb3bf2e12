// Filling the layout: folders created on disc, single files from the file system or from a
// caller's data callback, and whole source folders (with a mask, optionally recursive,
// optionally recreating the source folder's path). Every addition goes through one entry
// builder, which asks the OnAddFile handler, applies the name rules and the duplicate rule,
// and fills the entry.
//
// Source paths are native paths in wide form (see platform/codepage.h). Destination paths
// are paths on disc as FindDirByPath resolves them. The 8-bit forms take text in the system
// code page, convert it and run the wide logic; their entries are marked as not Unicode.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/layout/kbpTreeTypes.h"

namespace kbp {

// What the entry builder did.
enum class AddOutcome {
  Added,     // a new entry
  Existing,  // an entry of that name was there already and is returned unchanged
  Replaced,  // ReplaceFile: the existing entry was refilled from the new source
  Skipped,   // the OnAddFile handler asked to leave this one out
  Refused,   // the name is empty or longer than 217 characters (RockRidge: 255 bytes)
  Conflict,  // a folder of that name exists where a file is added, or the other way round
};

struct AddResult {
  pFileEntry entry = nullptr;  // set for Added, Existing and Replaced
  AddOutcome outcome = AddOutcome::Refused;

  [[nodiscard]] bool HasEntry() const { return entry != nullptr; }
};

struct FolderResult {
  pDirEntry dir = nullptr;  // the new or existing folder
  AddOutcome outcome = AddOutcome::Refused;
};

// Which existing entry a new one of the same name meets. Files from a Linux source are
// different files when their names differ only in case; an earlier session read from a
// disc or image merges with the layout as its readers see it, ignoring case.
enum class NameMatch { Exact, IgnoringCase };

// Whether the layout accepts a name of this length.
bool FitsNameLimit(const TLayout& cd, std::u16string_view name);

// The entry builder. `findData` is the caller's copy: it leaves with the OnAddFile handler's
// changes. `sourcePath`: nullopt for folders and memory files (the entry gets no
// Path); an empty path leaves the Path of a replaced entry as it was.
AddResult AddEntry(TLayout& cd, pDirEntry dir, WIN32_FIND_DATAW& findData, bool unicode,
                   uint32_t importAddress, std::optional<std::u16string_view> sourcePath,
                   NameMatch match = NameMatch::Exact);

// Creates the folder that `findData` describes in `parent`, or returns the one of that name
// already there.
FolderResult AddFolder(TLayout& cd, pDirEntry parent, WIN32_FIND_DATAW findData,
                       NameMatch match = NameMatch::Exact);

pDirEntry CreateDirW(TLayout& cd, std::u16string_view destPath, std::u16string_view dirName);
pDirEntry CreateDir(TLayout& cd, std::string_view destPath, std::string_view dirName);

// Creates (or finds) each folder of a backslash- or slash-separated path below `dir`.
pDirEntry CreatePath(TLayout& cd, pDirEntry dir, std::u16string_view relPath);

// The entry of the new (or existing, or replaced) file, or nullptr when nothing was added:
// the source is missing or a folder (error 2 names a missing source), the destination does
// not resolve, the handler skipped it or its name was refused.
pFileEntry InsertFileW(TLayout& cd, std::u16string_view destPath, std::u16string_view fileName);
pFileEntry InsertFile(TLayout& cd, std::string_view destPath, std::string_view fileName);

// As InsertFile, under another long name and short name (at most 13 characters are kept of
// the short name; an empty one is derived from the long name).
pFileEntry InsertFileWithNameW(TLayout& cd, std::u16string_view destPath,
                               std::u16string_view fileName, std::u16string_view longNameOnDisc,
                               std::u16string_view shortNameOnDisc);
pFileEntry InsertFileWithName(TLayout& cd, std::string_view destPath, std::string_view fileName,
                              std::string_view longNameOnDisc, std::string_view shortNameOnDisc);

// A file whose data the caller's OnGetData supplies when the image is produced.
pFileEntry InsertMemoryFileW(TLayout& cd, std::u16string_view destPath,
                             const WIN32_FIND_DATAW& findData, TGetDataEvent onGetData);
pFileEntry InsertMemoryFile(TLayout& cd, std::string_view destPath,
                            const WIN32_FIND_DATAA& findData, TGetDataEvent onGetData);

// Adds the contents of the source folder `dirPath` (files matching `fileSpecs`; with
// `recursive`, every sub-folder and its contents, sub-folders before files) to `destPath`,
// or with `savePath` to the source folder's own path recreated below it. Returns the folder
// that received the top-level contents, or nullptr; on a failure part-way, what was added
// before stays. A folder that cannot be read fails the call (error 2 names it) before
// anything of it is added. Entries that the layout cannot hold are left out and named in
// cd.LeftOut with their reason: a link to a folder already being added further up (a loop), a
// broken link, a link not followed (FollowLinks off) without RockRidge, and a pipe, socket or
// device without RockRidge. With RockRidge on, links not followed and special files are
// recorded as what they are.
pDirEntry InsertDirW(TLayout& cd, std::u16string_view destPath, std::u16string_view dirPath,
                     std::u16string_view fileSpecs, bool recursive, bool savePath);
pDirEntry InsertDir(TLayout& cd, std::string_view destPath, std::string_view dirPath,
                    std::string_view fileSpecs, bool recursive, bool savePath);

// The FileId of the entry named `fileToFind` in the folder `directory`, or -1.
int64_t FindFile(const TLayout& cd, std::string_view directory, std::string_view fileToFind);
int64_t FindFileW(const TLayout& cd, std::u16string_view directory, std::u16string_view fileToFind);

}  // namespace kbp
