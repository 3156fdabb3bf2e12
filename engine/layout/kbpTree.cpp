/*
 * Keeps the layout's tree of entries and folders. ClearAll empties every collection and builds a
 * root that is its own parent, so it must run before any path resolves. NewFileEntry and
 * NewDirEntry take entries from the stores, list them and clear Prepared. AppendToFolder links an
 * entry at the tail of its folder and indexes it, and every name lookup then goes through
 * NameIndex. The report's file name and OS error share one mutex, so a reader sees a matching
 * pair.
 */
#include "engine/layout/kbpTree.h"

#include <algorithm>
#include <cstring>

namespace kbp {

void TOperationReport::SetFileName(std::u16string_view path, int osError) {
  const std::lock_guard lock(fileNameLock_);
  fileName_.Assign(path);
  fileOsError_ = osError;
}

int TOperationReport::FileOsError() const {
  const std::lock_guard lock(fileNameLock_);
  return fileOsError_;
}

bool TOperationReport::GetFileName(std::u16string& path) const {
  const std::lock_guard lock(fileNameLock_);
  path = fileName_.Str();
  // path is assigned even when the name is nil; only the return tells the two apart.
  return !fileName_.IsNil();
}

int32_t QuarterHourOffset(const platform::TimeZoneInformation& tz) {
  const int32_t bias = tz.DaylightInEffect ? tz.Bias + tz.DaylightBias : tz.Bias;
  // Example: Bias 300, DaylightBias -60, daylight on gives 240, and FloorDiv(-240, 15) is -16.
  // Flooring makes a bias of 10 give -1, not 0.
  return platform::FloorDiv(-bias, 15);
}

void SetFileError(TOperationReport& cd, uint32_t number, std::u16string_view path, int osError) {
  cd.SetFileName(path, osError);
  cd.ErrorNumber = number;
}

void ClearAll(TLayout& cd) {
  cd.TimeZoneInfo = platform::GetTimeZoneInformation();
  cd.TimeZoneDifference = QuarterHourOffset(cd.TimeZoneInfo);

  cd.Files.clear();
  cd.Files.shrink_to_fit();
  cd.Dirs.clear();
  cd.Dirs.shrink_to_fit();
  cd.PathTableEntries.clear();
  cd.PathTableEntries.shrink_to_fit();
  cd.NameIndex.Clear();
  cd.LeftOut.clear();
  cd.HardLinks.clear();
  cd.FileStore.Clear();
  cd.DirStore.Clear();
  cd.FileCounter = 0;
  cd.DirCounter = 0;

  cd.isom.reset();

  // Made after the stores are cleared, so the root is the first of Dirs and PathTableEntries.
  // Being its own parent is what DirPathOf stops at.
  cd.RootDir = NewDirEntry(cd);
  cd.RootDir->Parent = cd.RootDir;

  cd.BootImage.clear();
  cd.BootImageSize = 0;

  // Copied without a terminator; DirNameLength carries the length.
  std::memcpy(cd.RootDir->ShortName, "ROOT_DIR", 8);
  cd.RootDir->DirNameLength = 8;
  cd.IsoHeaderSize = 0;
}

pFileEntry NewFileEntry(TLayout& cd) {
  pFileEntry entry = cd.FileStore.Allocate();
  cd.Files.push_back(entry);
  // Callers take FileCounter - 1 as the new entry's FileId.
  ++cd.FileCounter;
  cd.Prepared = false;
  return entry;
}

pDirEntry NewDirEntry(TLayout& cd) {
  pDirEntry dir = cd.DirStore.Allocate();
  cd.Dirs.push_back(dir);
  cd.PathTableEntries.push_back(dir);
  ++cd.DirCounter;
  cd.Prepared = false;
  return dir;
}

void AppendToFolder(TLayout& cd, pDirEntry dir, pFileEntry entry, uint32_t fileIndex) {
  entry->Folder = dir;
  entry->NextFile = nullptr;
  if (dir->LastFile != nullptr) {
    dir->LastFile->NextFile = entry;
  } else {
    dir->Files = entry;
  }
  dir->LastFile = entry;
  // NameIndex keys by LongName, so the name must already be set.
  cd.NameIndex.Insert(cd.Files, fileIndex);
}

pFileEntry LastFileOf(const TDirEntry* dir) { return dir->LastFile; }

std::u16string DirPathOf(const TDirEntry* dir) {
  std::u16string path = u"\\";
  // Walk up to the root, then lay the names down from the top.
  std::vector<const TDirEntry*> chain;
  // The root adds no name, so the root gives "\". B in A collects [B, A], which reversed gives
  // "\A\B\".
  for (const TDirEntry* d = dir; d != nullptr && d->Parent != d; d = d->Parent) chain.push_back(d);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    path += (*it)->LongName.View();
    path += u'\\';
  }
  return path;
}

pFileEntry FindEntryByName(const TLayoutTree& cd, const TDirEntry* dir, std::u16string_view name) {
  return cd.NameIndex.Find(cd.Files, dir, name, false);
}

pFileEntry FindEntryByExactName(const TLayoutTree& cd, const TDirEntry* dir, std::u16string_view name) {
  return cd.NameIndex.Find(cd.Files, dir, name, true);
}

pDirEntry FindDirByPath(const TLayout& cd, std::u16string_view path) {
  pDirEntry dir = cd.RootDir;  // none before the first ClearAll: nothing resolves then
  if (dir == nullptr) return nullptr;
  std::size_t pos = 0;
  while (pos < path.size()) {
    if (path[pos] == u'\\') {
      ++pos;
      continue;
    }
    const std::size_t end = std::min(path.find(u'\\', pos), path.size());
    // The folder of exactly that name, else the first whose name differs only in case.
    const std::u16string_view component = path.substr(pos, end - pos);
    pFileEntry entry = FindEntryByExactName(cd, dir, component);
    // An exact match that is a file, with no DirRecord, falls back to the case-ignoring lookup,
    // which may find a folder.
    if (entry == nullptr || entry->DirRecord == nullptr) entry = FindEntryByName(cd, dir, component);
    if (entry == nullptr || entry->DirRecord == nullptr) return nullptr;
    dir = entry->DirRecord;
    pos = end;
  }
  return dir;
}

}  // namespace kbp
