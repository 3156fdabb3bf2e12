// The layout's tree: clearing it, allocating entries, and finding folders and entries by
// their names and paths on disc. Paths on disc use backslashes: "\docs\2014\".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/layout/kbpTreeTypes.h"

namespace kbp {

// Empties the layout and makes a fresh root ("ROOT_DIR", its own parent); refreshes the
// time-zone offset; forgets the boot image and the header buffer. Flags, the volume label,
// the cache size and ReplaceFile stay.
void ClearAll(TLayout& cd);

// A zero-filled entry appended to Files (or Dirs and PathTableEntries); clears Prepared.
pFileEntry NewFileEntry(TLayout& cd);
pDirEntry NewDirEntry(TLayout& cd);

// Appends an entry to the end of a folder's list.
void AppendToFolder(TLayout& cd, pDirEntry dir, pFileEntry entry, uint32_t fileIndex);

// The last entry of a folder's list, or nullptr.
pFileEntry LastFileOf(const TDirEntry* dir);

// Path on disc of a folder with a backslash at each end: "\" for the root, "\A\B\" for B in A.
std::u16string DirPathOf(const TDirEntry* dir);

// The first entry of `dir` whose long name equals `name` ignoring case, or nullptr: the
// lookup of paths on disc.
pFileEntry FindEntryByName(const TLayoutTree& cd, const TDirEntry* dir, std::u16string_view name);
// The entry of `dir` whose long name is `name`, case included, or nullptr: the lookup of
// duplicates. Names that differ only in case are different files, as on Linux.
pFileEntry FindEntryByExactName(const TLayoutTree& cd, const TDirEntry* dir, std::u16string_view name);

// The folder a path on disc names: "" and "\" name the root; components are separated by
// backslashes and compared ignoring case; a trailing backslash is accepted. nullptr when a
// component names nothing or names a file.
pDirEntry FindDirByPath(const TLayout& cd, std::u16string_view path);

// Leaves error `number` pending with `path` as the file its text names, and `osError` as the
// system's reason (errno; 0 where the system gave none).
void SetFileError(TOperationReport& cd, uint32_t number, std::u16string_view path, int osError);

// The UTC offset of local time in quarter hours, from time-zone information.
int32_t QuarterHourOffset(const platform::TimeZoneInformation& tz);

}  // namespace kbp
