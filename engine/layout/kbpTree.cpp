#include "engine/layout/kbpTree.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/layout/kbpNames.h"
#include "platform/fileio.h"
#include "platform/messagewindow.h"

namespace kbp {

TCDFiles::TCDFiles() = default;
TCDFiles::~TCDFiles() {
  // Workers use every field; stop them before anything goes.
  Aborted = true;
  Workers.JoinAll();
}

void TCDFiles::SetFileName(std::u16string_view path) {
  const std::lock_guard lock(fileNameLock_);
  fileName_.Assign(path);
}

void TCDFiles::ClearFileName() {
  const std::lock_guard lock(fileNameLock_);
  fileName_.Reset();
}

bool TCDFiles::GetFileName(std::u16string& path) const {
  const std::lock_guard lock(fileNameLock_);
  path = fileName_.Str();
  return !fileName_.IsNil();
}

namespace {

// Floor division: offsets west of Greenwich must round towards minus infinity.
int32_t FloorDiv(int32_t a, int32_t b) {
  const int32_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

}  // namespace

int32_t QuarterHourOffset(const platform::TimeZoneInformation& tz) {
  const int32_t bias = tz.DaylightInEffect ? tz.Bias + tz.DaylightBias : tz.Bias;
  return FloorDiv(-bias, 15);
}

bool IsBootImageSize(int64_t size) {
  return size == 2048 || size == 1228800 || size == 1474560 || size == 2949120;
}

namespace {

int64_t SizeOfReadableFile(const std::string& path) {
  platform::File file;
  if (!file.OpenForReading(path)) return -1;
  return file.Size();
}

}  // namespace

bool IsAcceptedBootImage(const std::string& path) {
  return path.size() <= static_cast<std::size_t>(kMaxBootImagePath) && IsBootImageSize(SizeOfReadableFile(path));
}

bool OpenBootImage(TCDFiles& cd, std::string_view path) {
  const std::string nativePath(path);
  const int64_t size = SizeOfReadableFile(nativePath);
  if (size < 0 || nativePath.size() > static_cast<std::size_t>(kMaxBootImagePath)) {
    cd.BootImage.clear();
    return false;
  }
  cd.BootImageSize = static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
  if (!IsBootImageSize(size)) {
    cd.BootImage.clear();
    return false;
  }
  cd.BootImage = nativePath;
  return true;
}

void SetFileError(TCDFiles& cd, uint32_t number, std::u16string_view path) {
  cd.SetFileName(path);
  cd.ErrorNumber = number;
}

void ClearAll(TCDFiles& cd) {
  cd.TimeZoneInfo = platform::GetTimeZoneInformation();
  cd.TimeZoneDifference = QuarterHourOffset(cd.TimeZoneInfo);

  cd.Files.clear();
  cd.Files.shrink_to_fit();
  cd.Dirs.clear();
  cd.Dirs.shrink_to_fit();
  cd.PathTableEntries.clear();
  cd.PathTableEntries.shrink_to_fit();
  cd.NameIndex.Clear();
  cd.FileStore.Clear();
  cd.DirStore.Clear();
  cd.FileCounter = 0;
  cd.DirCounter = 0;

  cd.isom.reset();

  cd.RootDir = NewDirEntry(cd);
  cd.RootDir->Parent = cd.RootDir;

  cd.BootImage.clear();
  cd.BootImageSize = 0;

  std::memcpy(cd.RootDir->ShortName, "ROOT_DIR", 8);
  cd.RootDir->DirNameLength = 8;
  cd.IsoHeaderSize = 0;
}

pFileEntry NewFileEntry(TCDFiles& cd) {
  pFileEntry entry = cd.FileStore.Allocate();
  cd.Files.push_back(entry);
  ++cd.FileCounter;
  cd.Prepared = false;
  return entry;
}

pDirEntry NewDirEntry(TCDFiles& cd) {
  pDirEntry dir = cd.DirStore.Allocate();
  cd.Dirs.push_back(dir);
  cd.PathTableEntries.push_back(dir);
  ++cd.DirCounter;
  cd.Prepared = false;
  return dir;
}

void AppendToFolder(TCDFiles& cd, pDirEntry dir, pFileEntry entry, uint32_t fileIndex) {
  entry->Folder = dir;
  entry->NextFile = nullptr;
  if (dir->LastFile != nullptr) {
    dir->LastFile->NextFile = entry;
  } else {
    dir->Files = entry;
  }
  dir->LastFile = entry;
  cd.NameIndex.Insert(cd.Files, fileIndex);
}

pFileEntry LastFileOf(const TDirEntry* dir) { return dir->LastFile; }

std::u16string DirPathOf(const TDirEntry* dir) {
  std::u16string path = u"\\";
  // Walk up to the root, then lay the names down from the top.
  std::vector<const TDirEntry*> chain;
  for (const TDirEntry* d = dir; d != nullptr && d->Parent != d; d = d->Parent) chain.push_back(d);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    path += (*it)->LongName.View();
    path += u'\\';
  }
  return path;
}

pFileEntry FindEntryByName(const TCDFiles& cd, const TDirEntry* dir, std::u16string_view name) {
  return cd.NameIndex.Find(cd.Files, dir, name);
}

pDirEntry FindDirByPath(const TCDFiles& cd, std::u16string_view path) {
  pDirEntry dir = cd.RootDir;  // none before the first ClearAll: nothing resolves then
  if (dir == nullptr) return nullptr;
  std::size_t pos = 0;
  while (pos < path.size()) {
    if (path[pos] == u'\\') {
      ++pos;
      continue;
    }
    const std::size_t end = std::min(path.find(u'\\', pos), path.size());
    const pFileEntry entry = FindEntryByName(cd, dir, path.substr(pos, end - pos));
    if (entry == nullptr || entry->DirRecord == nullptr) return nullptr;
    dir = entry->DirRecord;
    pos = end;
  }
  return dir;
}

}  // namespace kbp
