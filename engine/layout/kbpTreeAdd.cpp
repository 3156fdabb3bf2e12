#include "engine/layout/kbpTreeAdd.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "engine/layout/kbpNames.h"
#include "engine/layout/kbpSysUtilsW.h"
#include "engine/layout/kbpTree.h"
#include "platform/codepage.h"
#include "platform/findfile.h"
#include "platform/pseudofs.h"
#include "platform/systime.h"

namespace kbp {

namespace {

constexpr std::size_t kMaxShortNameOnDisc = 13;

bool IsDirectory(const WIN32_FIND_DATAW& fd) {
  return (fd.dwFileAttributes & platform::FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::u16string_view LongNameOf(const WIN32_FIND_DATAW& fd) {
  return FixedView(fd.cFileName, platform::MAX_PATH);
}

std::u16string_view AlternateNameOf(const WIN32_FIND_DATAW& fd) {
  return FixedView(fd.cAlternateFileName, platform::ALTERNATE_NAME_LENGTH);
}

bool IsSymlink(const WIN32_FIND_DATAW& fd) { return S_ISLNK(fd.Stat.Mode); }
bool IsSpecial(const WIN32_FIND_DATAW& fd) {
  return fd.Stat.Mode != 0 && !S_ISREG(fd.Stat.Mode) && !S_ISDIR(fd.Stat.Mode) && !S_ISLNK(fd.Stat.Mode);
}

// What the disc records of a source as Rock Ridge sees it; nil without RockRidge, or for what
// has no source of its own (a folder created on disc, a memory file).
std::unique_ptr<TPosixAttributes> PosixOf(const TLayout& cd, const WIN32_FIND_DATAW& fd, std::u16string_view name,
                                          std::optional<std::u16string_view> sourcePath) {
  if (!cd.RockRidge || fd.Stat.Mode == 0) return nullptr;
  const platform::SourceStat& st = fd.Stat;
  auto posix = std::make_unique<TPosixAttributes>();
  posix->Mode = st.Mode;
  posix->Uid = st.Uid;
  posix->Gid = st.Gid;
  posix->SourceLinks = st.Links;
  posix->Device = fd.Identity.Device;
  posix->Inode = fd.Identity.Inode;
  posix->RDev = st.RDev;
  posix->AccessSeconds = st.AccessSeconds;
  posix->AccessNanoseconds = st.AccessNanoseconds;
  posix->ModifySeconds = st.ModifySeconds;
  posix->ModifyNanoseconds = st.ModifyNanoseconds;
  posix->ChangeSeconds = st.ChangeSeconds;
  posix->ChangeNanoseconds = st.ChangeNanoseconds;
  posix->NameBytes = platform::WideToSystem(name);
  if (posix->IsSymlink() && sourcePath && !sourcePath->empty()) {
    posix->LinkTarget = platform::ReadLinkTarget(*sourcePath);
  }
  return posix;
}

// A further name of a file already in the layout shares its data and its attributes: one
// file with several names, as the source has it.
void JoinHardLinks(TLayout& cd, TFileEntry& entry) {
  if (!entry.Posix || !entry.Posix->IsRegular() || entry.Posix->SourceLinks < 2) return;
  const auto [first, isFirst] =
      cd.HardLinks.try_emplace({entry.Posix->Device, entry.Posix->Inode}, &entry);
  if (isFirst || first->second == &entry) return;
  entry.HardLinkOf = first->second;
  entry.ReferenceEntry = first->second;
  ++first->second->Posix->Links;
}

void FillEntry(TLayout& cd, TFileEntry& entry, const WIN32_FIND_DATAW& fd, bool unicode,
               uint32_t importAddress, std::optional<std::u16string_view> sourcePath) {
  const std::u16string_view longName = LongNameOf(fd);
  const bool isFolder = IsDirectory(fd);

  entry.FileNameLengthJ = static_cast<uint8_t>(longName.size());
  AssignEntryShortName(entry, AlternateNameOf(fd), longName, isFolder);

  entry.Time = platform::FileTimeToLocalSystemTime(fd.ftLastWriteTime);
  if (importAddress != 0) {
    cd.TimeZoneInfo2 = platform::GetTimeZoneInformation();
    cd.TimeZoneDifference2 = QuarterHourOffset(cd.TimeZoneInfo2);
    // Imported times were recorded without the daylight shift; move them by the bias in force.
    if (cd.TimeZoneInfo2.DaylightInEffect) {
      entry.Time = platform::AddMinutes(entry.Time, cd.TimeZoneInfo2.DaylightBias);
    }
  }

  if (entry.LongName.View() != longName) entry.LongName.Assign(longName);
  entry.FileSize = FindDataSize(fd);
  if (entry.LongNameWIN32.IsNil()) entry.LongNameWIN32.Assign(longName);

  if (!sourcePath) {
    entry.Path.Reset();
  } else if (!sourcePath->empty()) {
    entry.Path.Assign(*sourcePath);
  }

  entry.Unicode = unicode;
  entry.Imported = importAddress != 0;
  entry.Address = importAddress;
  entry.attributes = static_cast<int32_t>(fd.dwFileAttributes);
  if (!isFolder) entry.Posix = PosixOf(cd, fd, entry.LongName.View(), sourcePath);
}

pDirEntry ResolveDest(const TLayout& cd, std::u16string_view destPath) {
  return FindDirByPath(cd, destPath);
}

std::u16string JoinSource(std::u16string_view folder, std::u16string_view name) {
  std::u16string path(folder);
  if (path.empty() || path.back() != u'/') path += u'/';
  path += name;
  return path;
}

void LeaveOut(TLayout& cd, std::u16string path, TLeftOutReason reason) {
  cd.LeftOut.push_back({std::move(path), reason});
}

// What the walk makes of one entry listed as it is: itself, or for a link that is followed its
// target under the link's name; nothing (and the entry named with its reason) when the layout
// cannot hold it.
std::optional<WIN32_FIND_DATAW> Resolve(TLayout& cd, std::u16string_view folder, const WIN32_FIND_DATAW& fd) {
  if (IsSymlink(fd)) {
    const std::u16string path = JoinSource(folder, LongNameOf(fd));
    if (!cd.FollowLinks) {
      if (cd.RockRidge) return fd;
      LeaveOut(cd, path, TLeftOutReason::LinkNotFollowed);
      return std::nullopt;
    }
    WIN32_FIND_DATAW target;
    int error = 0;
    switch (platform::FindOne(path, target, &error)) {
      case platform::FindStatus::Found:
        return target;
      case platform::FindStatus::NoMatch:  // it leads to a pipe, socket or device
        if (cd.RockRidge) return fd;
        LeaveOut(cd, path, TLeftOutReason::SpecialFile);
        return std::nullopt;
      case platform::FindStatus::Unreadable:
        LeaveOut(cd, path, error == ELOOP ? TLeftOutReason::LinkLoop : TLeftOutReason::BrokenLink);
        return std::nullopt;
    }
  }
  if (IsSpecial(fd) && !cd.RockRidge) {
    LeaveOut(cd, JoinSource(folder, LongNameOf(fd)), TLeftOutReason::SpecialFile);
    return std::nullopt;
  }
  return fd;
}

// Reads a source folder completely; Unreadable leaves error 2 naming it.
bool ListFolder(TLayout& cd, std::u16string_view folder, std::vector<WIN32_FIND_DATAW>& out) {
  out.clear();
  platform::FindFile find;
  find.SetAsTheyAre(true);
  WIN32_FIND_DATAW fd;
  platform::FindStatus status = find.First(JoinSource(folder, u"*"), fd);
  while (status == platform::FindStatus::Found) {
    if (std::optional<WIN32_FIND_DATAW> resolved = Resolve(cd, folder, fd)) out.push_back(*resolved);
    status = find.Next(fd);
  }
  if (status == platform::FindStatus::Unreadable) {
    SetFileError(cd, kErrorOpeningFile, folder, find.Error());
    return false;
  }
  return true;
}

bool IsDotOrDotDot(std::u16string_view name) { return name == u"." || name == u".."; }

pFileEntry FindSameName(const TLayout& cd, const TDirEntry* dir, std::u16string_view name, NameMatch match) {
  return match == NameMatch::Exact ? FindEntryByExactName(cd, dir, name) : FindEntryByName(cd, dir, name);
}

// State of one InsertDir call while it walks the source tree.
struct TreeWalk {
  TLayout& cd;
  std::u16string_view mask;
  bool unicode;
  std::vector<platform::FileIdentity> ancestors;  // folders being added, outermost first

  bool IsBeingAdded(const platform::FileIdentity& id) const {
    return std::find(ancestors.begin(), ancestors.end(), id) != ancestors.end();
  }

  // Adds the listed contents of `source` to `dest`: sub-folders (recursive) with everything
  // below them first, then the files that match the mask.
  bool AddContents(pDirEntry dest, std::u16string_view source,
                   const std::vector<WIN32_FIND_DATAW>& listing, bool recursive) {
    if (recursive) {
      for (const WIN32_FIND_DATAW& fd : listing) {
        if (!IsDirectory(fd) || IsDotOrDotDot(LongNameOf(fd))) continue;
        if (!AddSubFolder(dest, source, fd)) return false;
      }
    }
    for (const WIN32_FIND_DATAW& fd : listing) {
      if (IsDirectory(fd) || !platform::MatchesMask(LongNameOf(fd), mask)) continue;
      const std::u16string path = JoinSource(source, LongNameOf(fd));
      WIN32_FIND_DATAW data = fd;
      const AddResult r = AddEntry(cd, dest, data, unicode, 0, path);
      // A skipped file is the caller's wish; a refused one (name too long) ends the walk.
      if (!r.HasEntry() && r.outcome != AddOutcome::Skipped) return false;
    }
    return true;
  }

  // A folder on another device than the one it is listed in is the root of a mount (or a link
  // that leads to one): one of the system's own file systems there holds no data to copy.
  bool IsPseudoFileSystemRoot(const WIN32_FIND_DATAW& fd, std::u16string_view path) const {
    if (fd.Identity.Device == ancestors.back().Device) return false;
    return platform::OnPseudoFileSystem(platform::WideToSystem(path));
  }

  bool AddSubFolder(pDirEntry dest, std::u16string_view source, const WIN32_FIND_DATAW& fd) {
    const std::u16string path = JoinSource(source, LongNameOf(fd));
    if (IsBeingAdded(fd.Identity)) {  // a link back up the tree: not entered again
      LeaveOut(cd, path, TLeftOutReason::LinkLoop);
      return true;
    }
    if (IsPseudoFileSystemRoot(fd, path)) return true;
    // Read it before anything of it is added: an unreadable folder adds nothing.
    std::vector<WIN32_FIND_DATAW> listing;
    if (!ListFolder(cd, path, listing)) return false;
    const FolderResult sub = AddFolder(cd, dest, fd);
    if (sub.outcome == AddOutcome::Skipped) return true;
    if (sub.dir == nullptr) return false;
    ancestors.push_back(fd.Identity);
    const bool ok = AddContents(sub.dir, path, listing, true);
    ancestors.pop_back();
    return ok;
  }
};

}  // namespace

bool FitsNameLimit(const TLayout& cd, std::u16string_view name) {
  // Rock Ridge records a name whole, as Linux has it: up to 255 bytes.
  if (cd.RockRidge) return name.size() <= kMaxRockRidgeNameBytes && platform::WideToSystem(name).size() <= kMaxRockRidgeNameBytes;
  return name.size() <= static_cast<std::size_t>(kMaxLongNameLength);
}

AddResult AddEntry(TLayout& cd, pDirEntry dir, WIN32_FIND_DATAW& findData, bool unicode,
                   uint32_t importAddress, std::optional<std::u16string_view> sourcePath, NameMatch match) {
  // The source's own last write, whatever time the handler gives the entry on disc: the
  // producer checks against it that the source is still what was added.
  const platform::FILETIME sourceWriteTime = findData.ftLastWriteTime;
  if (cd.cbAddFileEvent) {
    bool skip = false;
    const std::u16string path = sourcePath ? std::u16string(*sourcePath) : std::u16string();
    cd.cbAddFileEvent(nullptr, sourcePath ? path.c_str() : nullptr, findData, skip);
    if (skip) return {nullptr, AddOutcome::Skipped};
    // The handler may have left the names without their terminators.
    findData.cFileName[platform::MAX_PATH - 1] = u'\0';
    findData.cAlternateFileName[platform::ALTERNATE_NAME_LENGTH - 1] = u'\0';
  }

  const std::u16string_view longName = LongNameOf(findData);
  if (longName.empty() || !FitsNameLimit(cd, longName)) return {nullptr, AddOutcome::Refused};

  pFileEntry entry = FindSameName(cd, dir, longName, match);
  AddOutcome outcome = AddOutcome::Added;
  if (entry != nullptr) {
    // A file never takes the place of a folder, nor a folder that of a file.
    if (entry->IsFolder() != IsDirectory(findData)) return {nullptr, AddOutcome::Conflict};
    if (!cd.ReplaceFile) return {entry, AddOutcome::Existing};
    outcome = AddOutcome::Replaced;
    cd.Prepared = false;
    // The new source brings new data: nothing known of the old data may stay with it, and
    // copies that shared the old data must keep their own again.
    entry->mfcbFunction = nullptr;
    entry->Hash.clear();
    entry->ReferenceEntry = nullptr;
    for (const pFileEntry other : cd.Files) {
      if (other->ReferenceEntry == entry) other->ReferenceEntry = nullptr;
    }
  } else {
    entry = NewFileEntry(cd);
    entry->FileId = cd.FileCounter - 1;
    // The index keys the entry by its name, so the name is set before it is listed.
    entry->LongName.Assign(longName);
    AppendToFolder(cd, dir, entry, static_cast<uint32_t>(entry->FileId));
  }
  FillEntry(cd, *entry, findData, unicode, importAddress, sourcePath);
  entry->SourceWriteTime = sourceWriteTime;
  if (outcome == AddOutcome::Added) JoinHardLinks(cd, *entry);
  return {entry, outcome};
}

FolderResult AddFolder(TLayout& cd, pDirEntry parent, WIN32_FIND_DATAW findData, NameMatch match) {
  const pFileEntry existing = FindSameName(cd, parent, LongNameOf(findData), match);
  if (existing != nullptr && existing->IsFolder()) return {existing->DirRecord, AddOutcome::Existing};

  const AddResult added = AddEntry(cd, parent, findData, true, 0, std::nullopt, match);
  if (!added.HasEntry()) return {nullptr, added.outcome};
  if (added.entry->IsFolder()) return {added.entry->DirRecord, AddOutcome::Existing};

  // The handler may have renamed the folder: findData and the entry carry its choice.
  const pDirEntry dir = NewDirEntry(cd);
  added.entry->DirRecord = dir;
  dir->Parent = parent;
  dir->depth = static_cast<uint16_t>(parent->depth + 1);
  dir->LongName.Assign(added.entry->LongName.View());
  dir->DirNameLengthJ = added.entry->FileNameLengthJ;
  AssignFolderShortName(*dir, AlternateNameOf(findData), added.entry->LongName.View());
  dir->Posix = PosixOf(cd, findData, dir->LongName.View(), std::nullopt);
  return {dir, AddOutcome::Added};
}

namespace {

WIN32_FIND_DATAW NewFolderData(std::u16string_view dirName) {
  WIN32_FIND_DATAW fd;
  fd.dwFileAttributes = platform::FILE_ATTRIBUTE_DIRECTORY;
  fd.ftLastWriteTime = platform::GetSystemTimeAsFileTime();
  fd.ftCreationTime = fd.ftLastWriteTime;
  fd.ftLastAccessTime = fd.ftLastWriteTime;
  CopyToFixed(fd.cFileName, platform::MAX_PATH, dirName);
  const std::u16string_view alternate = dirName.substr(0, std::min(dirName.size(), kCreatedDirShortName));
  CopyToFixed(fd.cAlternateFileName, platform::ALTERNATE_NAME_LENGTH, alternate);
  return fd;
}

// Looks up a source file for InsertFile: a missing source leaves error 2 naming it.
bool FindSourceFile(TLayout& cd, std::u16string_view fileName, WIN32_FIND_DATAW& fd) {
  int error = 0;
  if (platform::FindOne(fileName, fd, &error) != platform::FindStatus::Found) {
    SetFileError(cd, kErrorOpeningFile, fileName, error);
    return false;
  }
  return !IsDirectory(fd);
}

pFileEntry InsertFound(TLayout& cd, std::u16string_view destPath, WIN32_FIND_DATAW& fd,
                       std::u16string_view fileName, bool unicode) {
  const pDirEntry dir = ResolveDest(cd, destPath);
  if (dir == nullptr) return nullptr;
  return AddEntry(cd, dir, fd, unicode, 0, fileName).entry;
}

pFileEntry InsertFileImpl(TLayout& cd, std::u16string_view destPath, std::u16string_view fileName,
                          bool unicode) {
  WIN32_FIND_DATAW fd;
  if (!FindSourceFile(cd, fileName, fd)) return nullptr;
  return InsertFound(cd, destPath, fd, fileName, unicode);
}

pFileEntry InsertFileWithNameImpl(TLayout& cd, std::u16string_view destPath,
                                  std::u16string_view fileName, std::u16string_view longNameOnDisc,
                                  std::u16string_view shortNameOnDisc, bool unicode) {
  WIN32_FIND_DATAW fd;
  if (!FindSourceFile(cd, fileName, fd)) return nullptr;
  CopyToFixed(fd.cFileName, platform::MAX_PATH, longNameOnDisc);
  // The alternate name holds 13 characters; a longer one is cut there.
  CopyToFixed(fd.cAlternateFileName, kMaxShortNameOnDisc + 1,
              shortNameOnDisc.substr(0, std::min(shortNameOnDisc.size(), kMaxShortNameOnDisc)));
  return InsertFound(cd, destPath, fd, fileName, unicode);
}

pFileEntry InsertMemoryFileImpl(TLayout& cd, std::u16string_view destPath, WIN32_FIND_DATAW fd,
                                TGetDataEvent onGetData) {
  // A memory file has data only; it cannot stand for a folder.
  if (IsDirectory(fd)) return nullptr;
  const pDirEntry dir = ResolveDest(cd, destPath);
  if (dir == nullptr) return nullptr;
  const AddResult r = AddEntry(cd, dir, fd, true, 0, std::nullopt);
  if (r.outcome == AddOutcome::Added || r.outcome == AddOutcome::Replaced) {
    r.entry->mfcbFunction = std::move(onGetData);
  }
  return r.entry;
}

// Drops one trailing slash, but keeps "/" itself.
std::u16string_view WithoutTrailingSlash(std::u16string_view path) {
  if (path.size() > 1 && path.back() == u'/') path.remove_suffix(1);
  return path;
}

}  // namespace

pDirEntry CreateDirW(TLayout& cd, std::u16string_view destPath, std::u16string_view dirName) {
  const WIN32_FIND_DATAW fd = NewFolderData(dirName);
  const pDirEntry dir = ResolveDest(cd, destPath);
  if (dir == nullptr) return nullptr;
  return AddFolder(cd, dir, fd).dir;
}

pDirEntry CreateDir(TLayout& cd, std::string_view destPath, std::string_view dirName) {
  return CreateDirW(cd, platform::SystemToWide(destPath), platform::SystemToWide(dirName));
}

pDirEntry CreatePath(TLayout& cd, pDirEntry dir, std::u16string_view relPath) {
  if (relPath.empty()) return cd.RootDir;
  std::size_t pos = 0;
  while (pos < relPath.size() && dir != nullptr) {
    const std::size_t end = std::min(relPath.find_first_of(u"\\/", pos), relPath.size());
    const std::u16string_view component = relPath.substr(pos, end - pos);
    pos = end + 1;
    // "." and ".." move around the source tree; they name nothing to recreate on disc.
    if (component.empty() || IsDotOrDotDot(component)) continue;
    dir = AddFolder(cd, dir, NewFolderData(component)).dir;
  }
  return dir;
}

pFileEntry InsertFileW(TLayout& cd, std::u16string_view destPath, std::u16string_view fileName) {
  return InsertFileImpl(cd, destPath, fileName, true);
}

pFileEntry InsertFile(TLayout& cd, std::string_view destPath, std::string_view fileName) {
  return InsertFileImpl(cd, platform::SystemToWide(destPath), platform::SystemToWide(fileName), false);
}

pFileEntry InsertFileWithNameW(TLayout& cd, std::u16string_view destPath,
                               std::u16string_view fileName, std::u16string_view longNameOnDisc,
                               std::u16string_view shortNameOnDisc) {
  return InsertFileWithNameImpl(cd, destPath, fileName, longNameOnDisc, shortNameOnDisc, true);
}

pFileEntry InsertFileWithName(TLayout& cd, std::string_view destPath, std::string_view fileName,
                              std::string_view longNameOnDisc, std::string_view shortNameOnDisc) {
  return InsertFileWithNameImpl(cd, platform::SystemToWide(destPath), platform::SystemToWide(fileName),
                                platform::SystemToWide(longNameOnDisc),
                                platform::SystemToWide(shortNameOnDisc), false);
}

pFileEntry InsertMemoryFileW(TLayout& cd, std::u16string_view destPath,
                             const WIN32_FIND_DATAW& findData, TGetDataEvent onGetData) {
  return InsertMemoryFileImpl(cd, destPath, findData, std::move(onGetData));
}

pFileEntry InsertMemoryFile(TLayout& cd, std::string_view destPath, const WIN32_FIND_DATAA& findData,
                            TGetDataEvent onGetData) {
  return InsertMemoryFileImpl(cd, platform::SystemToWide(destPath), FindDataAToW(findData),
                              std::move(onGetData));
}

namespace {

pDirEntry InsertDirImpl(TLayout& cd, std::u16string_view destPath, std::u16string_view dirPath,
                        std::u16string_view fileSpecs, bool recursive, bool savePath, bool unicode) {
  pDirEntry dest = ResolveDest(cd, destPath);
  if (dest == nullptr) return nullptr;
  const std::u16string_view source = WithoutTrailingSlash(dirPath);

  // The source must be a readable folder before anything is created for it.
  WIN32_FIND_DATAW top;
  int error = 0;
  if (platform::FindOne(source, top, &error) != platform::FindStatus::Found) {
    SetFileError(cd, kErrorOpeningFile, source, error);
    return nullptr;
  }
  if (!IsDirectory(top)) return nullptr;
  std::vector<WIN32_FIND_DATAW> listing;
  if (!ListFolder(cd, source, listing)) return nullptr;

  // The source's own path is recreated below the destination; the leading slash stands
  // where a drive letter would, so "/data/photos" becomes \data\photos.
  if (savePath && source.size() > 2) {
    dest = CreatePath(cd, dest, source);
    if (dest == nullptr) return nullptr;
  }

  // The root has no source of its own: a folder given to it lends it its attributes.
  if (dest == cd.RootDir && !dest->Posix) dest->Posix = PosixOf(cd, top, u"", std::nullopt);

  TreeWalk walk{cd, fileSpecs, unicode, {top.Identity}};
  if (!walk.AddContents(dest, source, listing, recursive)) return nullptr;
  return dest;
}

}  // namespace

pDirEntry InsertDirW(TLayout& cd, std::u16string_view destPath, std::u16string_view dirPath,
                     std::u16string_view fileSpecs, bool recursive, bool savePath) {
  return InsertDirImpl(cd, destPath, dirPath, fileSpecs, recursive, savePath, true);
}

pDirEntry InsertDir(TLayout& cd, std::string_view destPath, std::string_view dirPath,
                    std::string_view fileSpecs, bool recursive, bool savePath) {
  return InsertDirImpl(cd, platform::SystemToWide(destPath), platform::SystemToWide(dirPath),
                       platform::SystemToWide(fileSpecs), recursive, savePath, false);
}

int64_t FindFileW(const TLayout& cd, std::u16string_view directory, std::u16string_view fileToFind) {
  const pDirEntry dir = FindDirByPath(cd, directory);
  if (dir == nullptr) return -1;
  const pFileEntry entry = FindEntryByName(cd, dir, fileToFind);
  return entry != nullptr ? entry->FileId : -1;
}

int64_t FindFile(const TLayout& cd, std::string_view directory, std::string_view fileToFind) {
  return FindFileW(cd, platform::SystemToWide(directory), platform::SystemToWide(fileToFind));
}

}  // namespace kbp
