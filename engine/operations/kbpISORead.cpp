#include "engine/operations/kbpISORead.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_set>

#include "engine/iso9660/kbpISO9660.h"
#include "engine/layout/kbpSysUtilsW.h"
#include "engine/layout/kbpTree.h"
#include "engine/layout/kbpTreeAdd.h"
#include "engine/operations/kbpRockRidgeRead.h"
#include "platform/codepage.h"
#include "platform/systime.h"

namespace kbp {

namespace {

// ECMA-119 allows 8 levels; Joliet and ISO 9660:1999 lift that limit. 64 is far past any
// real tree (a path that deep is longer than most systems accept), and keeps the recursion,
// one frame and one block buffer per level, small.
constexpr int kMaxDirectoryDepth = 64;

constexpr uint32_t kFirstDescriptorBlock = 16;
constexpr uint32_t kDescriptorBlocks = 16;
constexpr std::size_t kRootRecordOffset = 156;
constexpr std::size_t kMinRecordLength = 34;  // 33 bytes of fields and at least one of name
// The identity of a file read from a volume, for its hard links: no source file system's device
// numbers come near these. One for Rock Ridge serial numbers, one for extents without them.
constexpr uint64_t kImportedSerialDevice = ~uint64_t{0};
constexpr uint64_t kImportedExtentDevice = ~uint64_t{1};


// --- Descriptors --------------------------------------------------------------------------

bool IsJolietEscape(const uint8_t* d) {
  return d[88] == 0x25 && d[89] == 0x2F && (d[90] == 0x40 || d[90] == 0x43 || d[90] == 0x45);
}

std::optional<TISOVolume> RootOf(const uint8_t* d, TISONameForm form) {
  const uint8_t* root = d + kRootRecordOffset;
  if (root[0] < kMinRecordLength) return std::nullopt;
  TISOVolume v;
  // The extended attribute record, when there is one, precedes the directory's data.
  const uint64_t extent = static_cast<uint64_t>(GetLE32(root + 2)) + root[1];
  if (extent > UINT32_MAX) return std::nullopt;
  v.RootExtent = static_cast<uint32_t>(extent);
  v.RootSize = GetLE32(root + 10);
  v.NameForm = form;
  v.DescriptorType = d[0];
  v.DescriptorVersion = d[6];
  return v;
}

// --- Names --------------------------------------------------------------------------------

// A name must not carry the separators of paths on disc or in the file system.
void ReplaceSeparators(std::u16string& name) {
  std::replace(name.begin(), name.end(), u'\\', u'_');
  std::replace(name.begin(), name.end(), u'/', u'_');
}

// Cuts a version suffix ";<digits>" off an ISO 9660:1999 name, whose other characters may
// include a semicolon.
void CutVersionSuffix(std::string& name) {
  const std::size_t semicolon = name.rfind(';');
  if (semicolon == std::string::npos || semicolon + 1 == name.size()) return;
  const bool digits = std::all_of(name.begin() + static_cast<std::ptrdiff_t>(semicolon) + 1, name.end(),
                                  [](char c) { return c >= '0' && c <= '9'; });
  if (digits) name.resize(semicolon);
}

std::u16string JolietName(const uint8_t* id, std::size_t length) {
  std::u16string name;
  name.reserve(length / 2);
  for (std::size_t i = 0; i + 1 < length; i += 2) {
    name += static_cast<char16_t>((static_cast<unsigned>(id[i]) << 8) | id[i + 1]);
  }
  name = name.substr(0, name.find(u';'));
  return name.substr(0, name.find(u'\0'));
}

std::u16string NarrowName(const uint8_t* id, std::size_t length, TISONameForm form) {
  std::string name(reinterpret_cast<const char*>(id), length);
  name = name.substr(0, name.find('\0'));
  if (form == TISONameForm::Primary) {
    name = name.substr(0, name.find(';'));
    // "MAKEFILE." is how a name without an extension is written.
    if (!name.empty() && name.back() == '.' && name.find('.') == name.size() - 1) name.pop_back();
  } else {
    CutVersionSuffix(name);
  }
  return platform::SystemToWide(name);
}

// --- Records ------------------------------------------------------------------------------

struct DirectoryRecord {
  uint64_t Extent = 0;  // first block of the data, after any extended attribute record
  uint32_t Size = 0;
  uint8_t Flags = 0;
  platform::FILETIME Time;
  std::u16string Name;
  bool SelfOrParent = false;  // the "." or ".." record
  std::optional<TRockRidgeEntry> Rock;  // with a Rock Ridge volume, what its fields say
};

// The recording date: local time fields and their offset from UTC in quarter hours. A date
// that is not one (all zero, a month 13) reads as the start of 1970.
platform::FILETIME RecordTime(const uint8_t* date) {
  const unsigned month = date[1], day = date[2], hour = date[3], minute = date[4], second = date[5];
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) {
    return platform::UnixToFileTime(0, 0);
  }
  const auto offset = static_cast<int8_t>(date[6]);
  const int quarterHours = offset >= -48 && offset <= 52 ? offset : 0;
  const int64_t local = platform::DaysFromCivil(1900 + static_cast<int64_t>(date[0]), month, day) * 86400 +
                        hour * 3600 + minute * 60 + second;
  return platform::UnixToFileTime(local - static_cast<int64_t>(quarterHours) * 15 * 60, 0);
}

// Parses the record at `r` of `length` bytes (at least 34, within its block). False when its
// identifier runs past the record.
bool ParseRecord(const uint8_t* r, std::size_t length, TISONameForm form, DirectoryRecord& out) {
  const std::size_t idLength = r[32];
  if (idLength > length - 33) return false;
  const uint8_t* id = r + 33;
  out.Extent = static_cast<uint64_t>(GetLE32(r + 2)) + r[1];
  out.Size = GetLE32(r + 10);
  out.Flags = r[25];
  out.Time = RecordTime(r + 18);
  out.SelfOrParent = idLength == 1 && (id[0] == 0 || id[0] == 1);
  if (out.SelfOrParent) return true;
  out.Name = form == TISONameForm::Joliet ? JolietName(id, idLength) : NarrowName(id, idLength, form);
  ReplaceSeparators(out.Name);
  return true;
}

int64_t UnixSeconds(platform::FILETIME ft) {
  int64_t seconds = 0;
  uint32_t nanoseconds = 0;
  platform::FileTimeToUnix(ft, seconds, nanoseconds);
  return seconds;
}

// What a Rock Ridge record says of its entry, as a walk of a Linux folder would have found it:
// the layout makes the entry's Linux attributes of it when its RockRidge is on. A file with
// several names is known by its serial number and extent (or, without a serial number, by its
// extent alone), so that its names come back as one file; one that has neither cannot be told
// from the others and counts as one name.
void TakeRockRidge(const TRockRidgeEntry& rock, uint64_t extent, uint64_t size, WIN32_FIND_DATAW& fd) {
  if (rock.Modify) fd.ftLastWriteTime = fd.ftCreationTime = platform::UnixToFileTime(*rock.Modify, 0);
  if (rock.Access) fd.ftLastAccessTime = platform::UnixToFileTime(*rock.Access, 0);
  if (!rock.PX) return;
  platform::SourceStat& st = fd.Stat;
  st.Mode = rock.PX->Mode;
  st.Uid = rock.PX->Uid;
  st.Gid = rock.PX->Gid;
  st.Links = rock.PX->Links;
  st.RDev = rock.Device.value_or(0);
  const int64_t written = UnixSeconds(fd.ftLastWriteTime);
  st.ModifySeconds = written;
  st.AccessSeconds = rock.Access.value_or(written);
  st.ChangeSeconds = rock.Change.value_or(written);
  if (rock.PX->Serial && *rock.PX->Serial != 0) {
    fd.Identity = {kImportedSerialDevice, (static_cast<uint64_t>(*rock.PX->Serial) << 32) | (size > 0 ? extent : 0)};
  } else if (size > 0) {
    fd.Identity = {kImportedExtentDevice, extent};
  } else {
    st.Links = 1;
  }
}

WIN32_FIND_DATAW FindDataOf(const DirectoryRecord& rec, uint64_t size) {
  WIN32_FIND_DATAW fd;
  const bool directory = (rec.Flags & kRecordDirectory) != 0;
  const bool hidden = (rec.Flags & kRecordHidden) != 0;
  if (directory) {
    fd.dwFileAttributes = platform::FILE_ATTRIBUTE_DIRECTORY | (hidden ? platform::FILE_ATTRIBUTE_HIDDEN : 0);
  } else {
    fd.dwFileAttributes = hidden ? platform::FILE_ATTRIBUTE_HIDDEN : platform::FILE_ATTRIBUTE_NORMAL;
  }
  fd.ftLastWriteTime = rec.Time;
  fd.ftCreationTime = rec.Time;
  fd.ftLastAccessTime = rec.Time;
  fd.nFileSizeHigh = static_cast<uint32_t>(size >> 32);
  fd.nFileSizeLow = static_cast<uint32_t>(size & 0xFFFFFFFFu);
  CopyToFixed(fd.cFileName, platform::MAX_PATH, rec.Name);
  if (rec.Rock) TakeRockRidge(*rec.Rock, rec.Extent, size, fd);
  return fd;
}

// A file written in several extents: every record but the last carries the multi-extent
// flag, all under one name. The layout holds a file as one run of blocks, so the extents
// must follow each other without a gap.
struct PendingFile {
  DirectoryRecord First;
  uint64_t Size = 0;
  uint64_t NextBlock = 0;  // where the next extent must start
  bool Whole = true;       // the extents so far form one run

  void Start(const DirectoryRecord& rec) {
    First = rec;
    Size = rec.Size;
    Whole = rec.Size % kSectorSize == 0 || (rec.Flags & kRecordMultiExtent) == 0;
    NextBlock = rec.Extent + SectorsOf(rec.Size);
  }
  void Extend(const DirectoryRecord& rec) {
    Whole = Whole && rec.Extent == NextBlock && (rec.Size % kSectorSize == 0 || (rec.Flags & kRecordMultiExtent) == 0);
    Size += rec.Size;
    NextBlock = rec.Extent + SectorsOf(rec.Size);
  }
};

// --- The walk -----------------------------------------------------------------------------

class DirectoryWalk {
 public:
  DirectoryWalk(TLayout& cd, TISOBlockSource& source, const TISOVolume& volume, TISOReadReport& report)
      : cd_(cd),
        source_(source),
        form_(volume.NameForm),
        rockSkip_(volume.RockRidgeSkip),
        report_(report),
        blockBudget_(source.BlockCount()) {}

  void Walk(uint64_t extent, uint32_t size, pDirEntry parent, int depth) {
    if (depth > kMaxDirectoryDepth) return;
    if (extent >= source_.BlockCount() || extent + SectorsOf(size) > source_.BlockCount()) {
      ++report_.EntriesOutside;  // a directory whose blocks the medium does not hold (all)
      if (extent >= source_.BlockCount()) return;
    }
    // A directory read once is not read again: that ends loops through a directory's own
    // extent or an ancestor's, and trees that list one directory many times over.
    if (!walked_.insert(extent).second) return;
    // Together the directories cannot hold more blocks than the medium.
    const uint64_t blocks = std::min({SectorsOf(size), source_.BlockCount() - extent, blockBudget_});
    blockBudget_ -= blocks;

    const auto block = std::make_unique<uint8_t[]>(kSectorSize);
    std::optional<PendingFile> pending;
    for (uint64_t i = 0; i < blocks; ++i) {
      if (!source_.ReadBlock(static_cast<uint32_t>(extent + i), block.get())) {
        if (i == 0) return;  // the directory is left empty
        continue;            // an unreadable later block is skipped
      }
      if (!WalkBlock(block.get(), parent, depth, pending)) break;
    }
  }

 private:
  // False when a record is malformed: the rest of the directory cannot be trusted.
  bool WalkBlock(const uint8_t* block, pDirEntry parent, int depth, std::optional<PendingFile>& pending) {
    std::size_t offset = 0;
    while (offset < kSectorSize) {
      const std::size_t length = block[offset];
      if (length == 0) return true;  // the rest of the block is padding
      if (length < kMinRecordLength || offset + length > kSectorSize) return false;
      DirectoryRecord rec;
      if (!ParseRecord(block + offset, length, form_, rec)) return false;
      if (rockSkip_ && !rec.SelfOrParent) TakeRockRidgeRecord(block + offset, length, rec);
      offset += length;
      if (rec.SelfOrParent || rec.Name.empty() || (rec.Flags & kRecordAssociated) != 0) continue;
      if (rec.Rock && (rec.Rock->Relocated || (rec.Rock->ChildLink && !FollowChildLink(rec)))) continue;
      if ((rec.Flags & kRecordDirectory) != 0) {
        pending.reset();  // a file whose last extent never came is no whole file
        AddDirectory(rec, parent, depth);
      } else {
        TakeFileRecord(rec, parent, pending);
      }
    }
    return true;
  }

  // Rock Ridge names are Linux's, where "Report" and "report" are two; the other hierarchies'
  // readers take names that differ only in case for one.
  [[nodiscard]] NameMatch Match() const { return rockSkip_ ? NameMatch::Exact : NameMatch::IgnoringCase; }

  // The Rock Ridge view of a record: its fields, and its whole name in place of the cut one.
  void TakeRockRidgeRecord(const uint8_t* record, std::size_t length, DirectoryRecord& rec) {
    rec.Rock = ReadRockRidge(source_, record, length, *rockSkip_);
    if (!rec.Rock->Name || rec.Rock->Name->empty()) return;
    rec.Name = platform::SystemToWide(*rec.Rock->Name);
    ReplaceSeparators(rec.Name);
  }

  // A folder moved elsewhere to keep the tree within eight levels (as genisoimage does) is read
  // where its CL record stands: the record becomes the folder's, at the extent and of the size
  // its own "." record gives. False when that record cannot be read.
  bool FollowChildLink(DirectoryRecord& rec) {
    const uint32_t extent = *rec.Rock->ChildLink;
    const auto block = std::make_unique<uint8_t[]>(kSectorSize);
    if (extent == 0 || extent >= source_.BlockCount() || !source_.ReadBlock(extent, block.get())) return false;
    if (block[0] < kMinRecordLength || block[32] != 1 || block[33] != 0) return false;
    rec.Extent = extent;
    rec.Size = GetLE32(block.get() + 10);
    rec.Flags = static_cast<uint8_t>((rec.Flags & ~kRecordMultiExtent) | kRecordDirectory);
    return true;
  }

  void TakeFileRecord(const DirectoryRecord& rec, pDirEntry parent, std::optional<PendingFile>& pending) {
    if (pending && pending->First.Name == rec.Name) {
      pending->Extend(rec);
    } else {
      // A file whose last extent never came is no whole file: it is left out.
      pending.emplace();
      pending->Start(rec);
    }
    if ((rec.Flags & kRecordMultiExtent) == 0) {
      AddPendingFile(*pending, parent);
      pending.reset();
    }
  }

  void AddDirectory(const DirectoryRecord& rec, pDirEntry parent, int depth) {
    const FolderResult folder = AddFolder(cd_, parent, FindDataOf(rec, 0), Match());
    if (folder.dir == nullptr) return;
    Walk(rec.Extent, rec.Size, folder.dir, depth + 1);
  }

  void AddPendingFile(const PendingFile& file, pDirEntry parent) {
    if (!file.Whole) return;
    const uint64_t address = file.First.Extent;
    if (file.Size > 0) {
      // Data outside the medium, or at block 0 (the system area), is no file's data.
      if (address == 0 || address + SectorsOf(file.Size) > source_.BlockCount()) {
        ++report_.EntriesOutside;
        return;
      }
    }
    WIN32_FIND_DATAW fd = FindDataOf(file.First, file.Size);
    const uint32_t importAddress = file.Size > 0 ? static_cast<uint32_t>(address) : 0;
    const AddResult added = AddEntry(cd_, parent, fd, true, importAddress, std::nullopt, Match());
    if (added.outcome != AddOutcome::Added && added.outcome != AddOutcome::Replaced) return;
    // An empty file has no blocks to point at, but comes from the volume all the same.
    added.entry->Imported = true;
    const std::optional<TRockRidgeEntry>& rock = file.First.Rock;
    if (added.entry->Posix && rock && rock->Target) added.entry->Posix->LinkTarget = *rock->Target;
  }

  TLayout& cd_;
  TISOBlockSource& source_;
  const TISONameForm form_;
  const std::optional<uint8_t> rockSkip_;
  TISOReadReport& report_;
  uint64_t blockBudget_;
  std::unordered_set<uint64_t> walked_;
};

}  // namespace

// --- Block sources ------------------------------------------------------------------------

uint32_t TISOMemorySource::BlockCount() const {
  return static_cast<uint32_t>(std::min<uint64_t>(SectorsOf(image_.size()), UINT32_MAX));
}

bool TISOMemorySource::ReadBlock(uint32_t block, uint8_t* out) {
  const uint64_t offset = static_cast<uint64_t>(block) * kSectorSize;
  if (offset >= image_.size()) return false;
  const std::size_t available = std::min<std::size_t>(kSectorSize, image_.size() - offset);
  std::memcpy(out, image_.data() + offset, available);
  std::memset(out + available, 0, kSectorSize - available);
  return true;
}

TISOFileSource::TISOFileSource(platform::File& file) : file_(file) {
  size_ = std::max<int64_t>(file_.Size(), 0);
  blocks_ = static_cast<uint32_t>(std::min<uint64_t>(SectorsOf(static_cast<uint64_t>(size_)), UINT32_MAX));
}

bool TISOFileSource::ReadBlock(uint32_t block, uint8_t* out) {
  if (block >= blocks_) return false;
  const int64_t offset = static_cast<int64_t>(block) * kSectorSize;
  const int64_t got = file_.ReadAt(offset, out, kSectorSize);
  if (got < 0) return false;
  // Only the file's last block may be short.
  if (got < static_cast<int64_t>(kSectorSize) && offset + got < size_) return false;
  std::memset(out + got, 0, kSectorSize - static_cast<std::size_t>(got));
  return true;
}

// --- Reading ------------------------------------------------------------------------------

std::optional<TISOVolume> FindISOVolume(TISOBlockSource& source, uint32_t sessionStart) {
  std::optional<TISOVolume> joliet, enhanced, primary;
  const auto d = std::make_unique<uint8_t[]>(kSectorSize);
  const uint64_t first = static_cast<uint64_t>(sessionStart) + kFirstDescriptorBlock;
  for (uint64_t b = first; b < first + kDescriptorBlocks && b < source.BlockCount(); ++b) {
    if (!source.ReadBlock(static_cast<uint32_t>(b), d.get())) continue;
    if (std::memcmp(d.get() + 1, "CD001", 5) != 0) continue;
    const uint8_t type = d[0], version = d[6];
    if (type == 255) break;  // the set terminator
    if (type == 1 && !primary) {
      primary = RootOf(d.get(), TISONameForm::Primary);
    } else if (type == 2 && version == 1 && IsJolietEscape(d.get()) && !joliet) {
      joliet = RootOf(d.get(), TISONameForm::Joliet);
    } else if (type == 2 && version == 2 && !enhanced) {
      enhanced = RootOf(d.get(), TISONameForm::Enhanced);
    }
  }
  if (joliet) return joliet;
  if (enhanced) return enhanced;
  return primary;
}

std::optional<TISOVolume> FindRockRidgeVolume(TISOBlockSource& source, uint32_t sessionStart) {
  const auto d = std::make_unique<uint8_t[]>(kSectorSize);
  const uint64_t first = static_cast<uint64_t>(sessionStart) + kFirstDescriptorBlock;
  for (uint64_t b = first; b < first + kDescriptorBlocks && b < source.BlockCount(); ++b) {
    if (!source.ReadBlock(static_cast<uint32_t>(b), d.get())) continue;
    if (std::memcmp(d.get() + 1, "CD001", 5) != 0) continue;
    if (d[0] == 255) break;
    if (d[0] != 1) continue;
    std::optional<TISOVolume> primary = RootOf(d.get(), TISONameForm::Primary);
    if (!primary || primary->RootExtent >= source.BlockCount()) return std::nullopt;
    const auto self = std::make_unique<uint8_t[]>(kSectorSize);
    if (!source.ReadBlock(primary->RootExtent, self.get()) || self[0] < kMinRecordLength) return std::nullopt;
    primary->RockRidgeSkip = FindRockRidge(source, self.get(), self[0]);
    if (!primary->RockRidgeSkip) return std::nullopt;
    return primary;
  }
  return std::nullopt;
}

void ReadDirectory(TLayout& cd, TISOBlockSource& source, TISONameForm nameForm, uint32_t Extent,
                   pDirEntry Parent, uint32_t Size) {
  TISOReadReport report;
  TISOVolume volume;
  volume.NameForm = nameForm;
  DirectoryWalk(cd, source, volume, report).Walk(Extent, Size, Parent, 0);
}

namespace {

// The attributes the root's "." record gives the folder a volume is read into, unless it has
// its own already (from an earlier reading, or from a folder added to the root).
void TakeRootAttributes(TLayout& cd, TISOBlockSource& source, const TISOVolume& volume, TDirEntry& target) {
  if (!cd.RockRidge || target.Posix || !volume.RockRidgeSkip) return;
  const auto self = std::make_unique<uint8_t[]>(kSectorSize);
  if (!source.ReadBlock(volume.RootExtent, self.get()) || self[0] < kMinRecordLength) return;
  DirectoryRecord rec;
  if (!ParseRecord(self.get(), self[0], volume.NameForm, rec)) return;
  const TRockRidgeEntry rock = ReadRockRidge(source, self.get(), self[0], *volume.RockRidgeSkip);
  WIN32_FIND_DATAW fd = FindDataOf(rec, 0);
  TakeRockRidge(rock, rec.Extent, 0, fd);
  if (fd.Stat.Mode == 0) return;
  auto posix = std::make_unique<TPosixAttributes>();
  posix->Mode = fd.Stat.Mode;
  posix->Uid = fd.Stat.Uid;
  posix->Gid = fd.Stat.Gid;
  posix->SourceLinks = fd.Stat.Links;
  posix->ModifySeconds = fd.Stat.ModifySeconds;
  posix->AccessSeconds = fd.Stat.AccessSeconds;
  posix->ChangeSeconds = fd.Stat.ChangeSeconds;
  target.Posix = std::move(posix);
}

}  // namespace

bool ImportISOVolume(TLayout& cd, TISOBlockSource& source, uint32_t sessionStart, pDirEntry parent,
                     TISOReadReport* report) {
  TISOReadReport found;
  cd.ComponentStatus = csImporting;
  // The Rock Ridge view, which only the primary hierarchy has, when the layout keeps what it
  // says; otherwise, or on a volume without it, the hierarchy with the best names.
  std::optional<TISOVolume> volume = cd.RockRidge ? FindRockRidgeVolume(source, sessionStart) : std::nullopt;
  if (!volume) volume = FindISOVolume(source, sessionStart);
  found.VolumeFound = volume.has_value();
  if (volume && parent != nullptr) {
    TakeRootAttributes(cd, source, *volume, *parent);
    DirectoryWalk(cd, source, *volume, found).Walk(volume->RootExtent, volume->RootSize, parent, 0);
  }
  cd.ComponentStatus = csIdle;
  if (report != nullptr) *report = found;
  return found.VolumeFound;
}

bool MountISOImage(TLayout& cd, const std::string& nativePath, TISOReadReport* report) {
  platform::File image;
  if (!image.OpenForReading(nativePath)) {
    SetFileError(cd, kErrorOpeningFile, platform::SystemToWide(nativePath), image.Error());
    return false;
  }
  TISOFileSource source(image);
  ImportISOVolume(cd, source, 0, cd.RootDir, report);
  return true;
}

}  // namespace kbp
