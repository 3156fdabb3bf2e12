#include "engine/udf/kbpUDFFiles.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "engine/layout/kbpNames.h"
#include "engine/layout/kbpSysUtilsW.h"
#include "engine/udf/kbpUDFPrimitives.h"
#include "engine/udf/kbpUDFVolume.h"
#include "platform/utf16.h"

namespace kbp {

namespace {

constexpr uint16_t kParentEntryLength = 40;
constexpr uint8_t kFileTypeDirectory = 4;
constexpr uint8_t kFileTypeFile = 5;
constexpr uint8_t kCharacteristicsFile = 0x00;
constexpr uint8_t kCharacteristicsDirectory = 0x02;
constexpr uint8_t kCharacteristicsParent = 0x0A;  // directory and parent
constexpr uint32_t kBlocksPerMaxExtent = static_cast<uint32_t>(kUDFMaxExtentLength / kSectorSize);

// The name a file's descriptor records: the name as first given.
std::u16string_view FileName(const TFileEntry& file) {
  return file.LongNameWIN32.IsNil() ? file.LongName.View() : file.LongNameWIN32.View();
}

// The name to record, before UDFNameOnDisc: the distinct one preparation gave, else the own.
template <typename Entry>
std::u16string_view NameToRecord(const Entry& entry, std::u16string_view own) {
  return entry.NamesOnDisc && entry.NamesOnDisc->UDF ? std::u16string_view(*entry.NamesOnDisc->UDF) : own;
}
std::u16string_view NameToRecord(const TFileEntry& file) { return NameToRecord(file, FileName(file)); }
std::u16string_view NameToRecord(const TDirEntry& dir) { return NameToRecord(dir, dir.LongName.View()); }

bool FitsOneFileEntry(uint64_t length) { return ShortDescriptorsFor(length) <= kUDFMaxShortDescriptors; }

// The entry whose File Entry records `file`: the file itself unless its data is another's.
const TFileEntry& HolderOf(const TFileEntry& file) {
  const pFileEntry holder = file.UDFFileInfo.Holder;
  return holder != nullptr ? *holder : file;
}
bool HasOwnFileEntry(const TFileEntry& file) { return &HolderOf(file) == &file; }

uint64_t NonNegative(int64_t value) { return value > 0 ? static_cast<uint64_t>(value) : 0; }

// ---- Allocation ----

class Allocator {
 public:
  explicit Allocator(TLayout& cd) : cd_(cd), info_(cd.UDFBridgeInfo) {}

  // Places everything even when an entry is too large, so that the blocks counted and the
  // blocks produced always agree; the result says whether every entry was described whole.
  bool Run() {
    info_.NumberOfDirectories = 1;
    info_.NumberOfFiles = 0;
    info_.NumberOfBlocksRequiredForFileDirStructures = 0;
    const pDirEntry root = cd_.RootDir;
    if (root == nullptr) return false;
    GatherSharedData();
    // Depth first, in production order; each directory's CurrentFileEntry remembers where
    // its walk stopped while a sub-directory is placed. No recursion: trees may be deep.
    pDirEntry dir = root;
    pFileEntry next = nullptr;
    bool entering = true;
    for (;;) {
      if (entering) {
        EnterDirectory(*dir);
        next = dir->Files;
      }
      while (next != nullptr && !next->IsFolder()) {
        PlaceFile(*next);
        next = next->NextFile;
      }
      if (next != nullptr) {
        dir->UDFDirInfo.CurrentFileEntry = next;
        dir = next->DirRecord;
        entering = true;
        continue;
      }
      if (dir == root) return describedWhole_;
      dir = dir->Parent;
      next = dir->UDFDirInfo.CurrentFileEntry->NextFile;
      entering = false;
    }
  }

 private:
  // Two File Entries over the same blocks claim them twice, which verifiers reject: the names
  // of one file's data (a copy whose data is another's, or files of an earlier session that
  // already shared theirs) are made one file with several names.
  void GatherSharedData() {
    std::map<std::pair<uint32_t, int64_t>, pFileEntry> importedByPlace;
    for (const pFileEntry e : cd_.Files) {
      if (e->IsFolder()) continue;
      e->UDFFileInfo.Holder = DataHolder(e, importedByPlace);
      e->UDFFileInfo.FileLinkCount = 1;
    }
    for (const pFileEntry e : cd_.Files) {
      if (e->IsFolder() || HasOwnFileEntry(*e)) continue;
      uint16_t& links = e->UDFFileInfo.Holder->UDFFileInfo.FileLinkCount;
      if (links < UINT16_MAX) ++links;
    }
  }

  // Files without data share no blocks; an earlier session's files are known only by where
  // their data lies.
  static pFileEntry DataHolder(pFileEntry e, std::map<std::pair<uint32_t, int64_t>, pFileEntry>& importedByPlace) {
    if (e->FileSize <= 0) return e;
    pFileEntry holder = e;
    while (holder->ReferenceEntry != nullptr) holder = holder->ReferenceEntry;
    if (!holder->Imported) return holder;
    return importedByPlace.try_emplace({holder->Address, holder->FileSize}, holder).first->second;
  }

  void EnterDirectory(TDirEntry& dir) {
    UDFDirectoryInformation& d = dir.UDFDirInfo;
    uint32_t links = 1;
    int64_t length = kParentEntryLength;
    for (pFileEntry e = dir.Files; e != nullptr; e = e->NextFile) {
      if (e->IsFolder()) {
        ++links;
        ++info_.NumberOfDirectories;
        length += FileIdentifierLength(NameToRecord(*e->DirRecord));
      } else {
        length += FileIdentifierLength(NameToRecord(*e));
      }
    }
    // The count field has 16 bits; a directory with more sub-directories says "many".
    d.FileLinkCount = static_cast<uint16_t>(std::min<uint32_t>(links, UINT16_MAX));
    d.CurrentFileEntry = nullptr;
    d.InformationLength = length;
    describedWhole_ = describedWhole_ && FitsOneFileEntry(static_cast<uint64_t>(length));
    d.DirICB_LSOffsetWRTSession = info_.NextAvailableLSOffsetWRTSession;
    d.DirData_LSOffsetWRTSession = d.DirICB_LSOffsetWRTSession + 1;
    Take(1 + static_cast<uint32_t>(SectorsOf(static_cast<uint64_t>(length))));
  }

  void PlaceFile(TFileEntry& file) {
    if (!HasOwnFileEntry(file)) return;
    ++info_.NumberOfFiles;
    describedWhole_ = describedWhole_ && FitsOneFileEntry(NonNegative(file.FileSize));
    file.UDFFileInfo.FileICB_LSOffsetWRTSession = info_.NextAvailableLSOffsetWRTSession;
    Take(1);
  }

  void Take(uint32_t blocks) {
    info_.NextAvailableLSOffsetWRTSession += blocks;
    info_.NumberOfBlocksRequiredForFileDirStructures += blocks;
  }

  TLayout& cd_;
  UDFBridgeInformation& info_;
  bool describedWhole_ = true;
};

// ---- File Entries ----

void StoreICBTag(uint8_t* block, uint8_t fileType) {
  PutLE32(block + 16, 0);  // prior recorded number of direct entries
  PutLE16(block + 20, 4);  // strategy type
  PutLE16(block + 22, 0);
  PutLE16(block + 24, 1);  // maximum number of entries
  block[27] = fileType;
  PutLE16(block + 34, 0);  // flags: short allocation descriptors
}

// Consecutive extents over `length` bytes of contiguous data from logical block `first`.
void StoreShortDescriptors(uint8_t* block, uint64_t length, uint32_t first) {
  const uint64_t count = std::min<uint64_t>(ShortDescriptorsFor(length), kUDFMaxShortDescriptors);
  uint64_t remaining = length;
  for (uint64_t k = 0; k < count; ++k) {
    const uint64_t extent = std::min(remaining, kUDFMaxExtentLength);
    uint8_t* ad = block + kUDFFileEntryHeader + 8 * k;
    PutLE32(ad, static_cast<uint32_t>(extent));
    PutLE32(ad + 4, length == 0 ? 0 : first + static_cast<uint32_t>(k) * kBlocksPerMaxExtent);
    remaining -= extent;
  }
}

struct FileEntryFields {
  uint8_t fileType;
  uint16_t linkCount;
  uint64_t informationLength;
  uint32_t firstDataBlock;
  uint64_t uniqueId;
  uint32_t location;  // logical block of the File Entry itself
};

void BuildFileEntry(const UDFBridgeInformation& info, const FileEntryFields& f, uint8_t* block) {
  std::memset(block, 0, kSectorSize);
  StoreICBTag(block, f.fileType);
  PutLE32(block + 36, UINT32_MAX);  // uid: none
  PutLE32(block + 40, UINT32_MAX);  // gid: none
  PutLE32(block + 44, 0x14A5);      // read and execute for owner, group and others
  PutLE16(block + 48, f.linkCount);
  PutLE64(block + 56, f.informationLength);
  PutLE64(block + 64, SectorsOf(f.informationLength));
  StoreTimestamp(info.UDFTimeStamp, block + 72);  // access
  StoreTimestamp(info.UDFTimeStamp, block + 84);  // modification
  StoreTimestamp(info.UDFTimeStamp, block + 96);  // attribute
  PutLE32(block + 108, 1);                        // checkpoint
  StoreImplementationId(block + 128);
  PutLE64(block + 160, f.uniqueId);
  PutLE32(block + 168, 0);  // no extended attributes
  PutLE32(block + 172, kSectorSize - kUDFFileEntryHeader);
  StoreShortDescriptors(block, f.informationLength, f.firstDataBlock);
  MakeDescriptorTag(kTagFileEntry, block + kTagSize, static_cast<uint16_t>(kSectorSize - kTagSize), block,
                    f.location);
}

uint64_t NextUniqueId(TUDFProduction& production) {
  return static_cast<uint64_t>(production.ICB_UniqueID++);
}

// Where a file's data lies, as a logical block.
uint32_t FileDataBlock(const UDFBridgeInformation& info, const TFileEntry& file) {
  if (file.FileSize <= 0) return 0;
  if (file.Imported) return file.Address - info.PartitionStarting_LSA;  // Address is absolute
  return UDFLogicalBlock(info, info.ISODataPortionStarting_LSAWRTSession + file.Address);
}

// ---- File Identifier Descriptors ----

uint16_t BuildFileIdentifier(const TLayout& cd, const TUDFProduction& production, uint8_t* d,
                             uint8_t characteristics, std::u16string_view name, uint32_t icbSector,
                             const TDirEntry& directoryBeingWritten) {
  const UDFBridgeInformation& info = cd.UDFBridgeInfo;
  // Almost every name is valid text as it is; only the others are copied to be mended.
  const std::u16string_view cut = platform::utf16::Prefix(name, kUDFMaxNameCharacters);
  const std::u16string mended = IsValidText(cut) ? std::u16string() : TextOnDisc(cut);
  const std::u16string_view recorded = mended.empty() ? cut : std::u16string_view(mended);
  const uint16_t length = FileIdentifierLength(recorded);
  std::memset(d, 0, length);
  PutLE16(d + 16, 1);  // file version number
  d[18] = characteristics;
  d[19] = recorded.empty() ? 0 : static_cast<uint8_t>(2 * recorded.size() + 1);
  PutLE32(d + 20, kSectorSize);
  PutLE32(d + 24, UDFLogicalBlock(info, icbSector));
  PutLE16(d + 28, 0);  // partition reference
  PutLE16(d + 36, 0);  // no implementation use
  if (!recorded.empty()) EncodeOSTAString(static_cast<int>(recorded.size()), 16, recorded, d + 38);
  const uint32_t dataBlock =
      directoryBeingWritten.UDFDirInfo.DirData_LSOffsetWRTSession + production.BlockOffsetWritingDirData;
  MakeDescriptorTag(kTagFileIdentifier, d + kTagSize, static_cast<uint16_t>(length - kTagSize), d,
                    UDFLogicalBlock(info, dataBlock));
  return length;
}

// ---- Production ----

// Where the blocks of one call go.
struct Output {
  uint8_t* buffer;
  uint32_t count;
  uint32_t block = 0;
  uint32_t offset = 0;

  [[nodiscard]] uint8_t* Here() const { return buffer + static_cast<std::size_t>(block) * kSectorSize + offset; }
  [[nodiscard]] uint8_t* Block() const { return buffer + static_cast<std::size_t>(block) * kSectorSize; }
  [[nodiscard]] bool InLastBlock() const { return block + 1 == count; }
};

// Makes `entry` (of the current directory) the next thing to produce.
void GoToEntry(TUDFProduction& production, const TFileEntry& entry) {
  if (entry.IsFolder()) {
    production.CurrentDirEntry = entry.DirRecord;
    production.Status = FileDirWritingStatus::WritingDirICB;
  } else {
    production.Status = FileDirWritingStatus::WritingFileICB;
  }
}

void EmitDirectoryEntry(const TLayout& cd, TUDFProduction& production, Output& out) {
  TDirEntry& dir = *production.CurrentDirEntry;
  MakeFileEntry(cd, production, dir, out.Block());
  ++out.block;
  production.Status = FileDirWritingStatus::WritingDirData;
  production.BlockOffsetWritingDirData = 0;
  dir.UDFDirInfo.CurrentFileEntry = dir.Files;
}

// Moves to the next block once a descriptor has run to or past the end of this one.
void AdvanceAcrossBlock(TUDFProduction& production, Output& out) {
  if (out.offset < kSectorSize) return;
  out.offset -= kSectorSize;
  ++out.block;
  ++production.BlockOffsetWritingDirData;
}

// The rest of a descriptor cut at the end of the previous call.
void FinishCutDescriptor(TUDFProduction& production, Output& out) {
  production.IsPartialFID = false;
  std::memcpy(out.Here(), production.FIDContainer + production.PartialFIDLengthRecovered, production.PartialFIDLengthToRecover);
  out.offset += production.PartialFIDLengthToRecover;
  AdvanceAcrossBlock(production, out);
}

// Writes one entry's descriptor; false when it had to be cut at the end of this call.
bool EmitEntryDescriptor(const TLayout& cd, TUDFProduction& production, const TFileEntry& entry,
                         const TDirEntry& dir, Output& out) {
  const uint16_t length = MakeFileIdentifier(cd, production, entry, production.FIDContainer, dir);
  if (out.InLastBlock() && out.offset + length > kSectorSize) {
    const auto head = static_cast<uint16_t>(kSectorSize - out.offset);
    std::memcpy(out.Here(), production.FIDContainer, head);
    production.PartialFIDLengthRecovered = head;
    production.PartialFIDLengthToRecover = static_cast<uint16_t>(length - head);
    production.IsPartialFID = true;
    out.offset = kSectorSize;
    return false;
  }
  // Not the last block of the call: a descriptor may run on into the next block.
  std::memcpy(out.Here(), production.FIDContainer, length);
  out.offset += length;
  AdvanceAcrossBlock(production, out);
  return true;
}

void EmitDirectoryData(const TLayout& cd, TUDFProduction& production, Output& out) {
  TDirEntry& dir = *production.CurrentDirEntry;
  UDFDirectoryInformation& d = dir.UDFDirInfo;
  // The parent entry opens the data; it always fits the first block, so no descriptor is
  // ever cut while the walk still stands on the first entry.
  if (d.CurrentFileEntry == dir.Files) {
    out.offset += MakeFileIdentifier(cd, production, *dir.Parent, out.Here(), dir);
  }
  while (out.block < out.count) {
    const pFileEntry entry = d.CurrentFileEntry;
    if (entry == nullptr) {
      production.BackTrack = true;
      break;
    }
    if (production.IsPartialFID) {
      FinishCutDescriptor(production, out);
    } else if (!EmitEntryDescriptor(cd, production, *entry, dir, out)) {
      break;
    }
    d.CurrentFileEntry = entry->NextFile;
  }
  if (production.BackTrack) {
    // The descriptors are complete: the directory's entries follow, from its first.
    d.CurrentFileEntry = dir.Files;
    if (dir.Files != nullptr) {
      production.BackTrack = false;
      GoToEntry(production, *dir.Files);
    }
  }
  if (out.block < out.count && out.offset > 0) {
    // The data's last block; what follows its last descriptor stays zero.
    ++out.block;
    ++production.BlockOffsetWritingDirData;
    out.offset = 0;
  }
}

// A file's File Entry; a name of another's data has none of its own and takes no block.
void EmitFileEntry(const TLayout& cd, TUDFProduction& production, Output& out) {
  UDFDirectoryInformation& d = production.CurrentDirEntry->UDFDirInfo;
  const TFileEntry& file = *d.CurrentFileEntry;
  if (HasOwnFileEntry(file)) {
    MakeFileEntry(cd, production, file, out.Block());
    ++out.block;
  }
  d.CurrentFileEntry = file.NextFile;
  if (d.CurrentFileEntry == nullptr) {
    production.BackTrack = true;
  } else {
    GoToEntry(production, *d.CurrentFileEntry);
  }
}

// After a directory is complete: up to the first ancestor with an entry left, or, past the
// root, the end of production (true).
bool ClimbToNextEntry(const TLayout& cd, TUDFProduction& production) {
  production.BackTrack = false;
  for (;;) {
    if (production.CurrentDirEntry == cd.RootDir) {
      production.IsDiscLayoutExhausted = true;
      return true;
    }
    TDirEntry& parent = *production.CurrentDirEntry->Parent;
    production.CurrentDirEntry = &parent;
    parent.UDFDirInfo.CurrentFileEntry = parent.UDFDirInfo.CurrentFileEntry->NextFile;
    if (parent.UDFDirInfo.CurrentFileEntry != nullptr) {
      GoToEntry(production, *parent.UDFDirInfo.CurrentFileEntry);
      return false;
    }
  }
}

}  // namespace

std::u16string UDFNameOnDisc(std::u16string_view name) {
  return TextOnDisc(platform::utf16::Prefix(name, kUDFMaxNameCharacters));
}

std::u16string DerivedUDFName(const TFileEntry& file) { return UDFNameOnDisc(FileName(file)); }
std::u16string DerivedUDFName(const TDirEntry& dir) { return UDFNameOnDisc(dir.LongName.View()); }

uint16_t FileIdentifierLength(std::u16string_view name) {
  // Making the name valid text keeps its length: only the cut counts.
  const std::size_t characters = platform::utf16::Prefix(name, kUDFMaxNameCharacters).size();
  const std::size_t identifier = characters == 0 ? 0 : 2 * characters + 1;
  return static_cast<uint16_t>((38 + identifier + 3) & ~std::size_t{3});
}

uint64_t ShortDescriptorsFor(uint64_t length) {
  return length == 0 ? 1 : (length + kUDFMaxExtentLength - 1) / kUDFMaxExtentLength;
}

bool AllocateUDFStructures(TLayout& cd) { return Allocator(cd).Run(); }

bool StartUDFLayout(TLayout& cd, uint32_t FirstSector) {
  UDFBridgeInformation& info = cd.UDFBridgeInfo;
  info.RootDirectoryICB_LSAWRTSession = FirstSector;
  info.NextAvailableLSOffsetWRTSession = FirstSector;
  return AllocateUDFStructures(cd);
}

bool GetUDFBlocks(const TLayout& cd, TUDFProduction& production, uint8_t* Buffer, uint32_t Count) {
  if (production.IsDiscLayoutExhausted || production.CurrentDirEntry == nullptr) return false;
  std::memset(Buffer, 0, static_cast<std::size_t>(Count) * kSectorSize);
  Output out{Buffer, Count};
  while (out.block < out.count) {
    switch (production.Status) {
      case FileDirWritingStatus::WritingDirICB: EmitDirectoryEntry(cd, production, out); break;
      case FileDirWritingStatus::WritingDirData: EmitDirectoryData(cd, production, out); break;
      case FileDirWritingStatus::WritingFileICB: EmitFileEntry(cd, production, out); break;
    }
    if (production.BackTrack && ClimbToNextEntry(cd, production)) break;
  }
  return true;
}

void MakeFileEntry(const TLayout& cd, TUDFProduction& Production, const TDirEntry& Directory,
                   uint8_t* Block) {
  const UDFBridgeInformation& info = cd.UDFBridgeInfo;
  const UDFDirectoryInformation& d = Directory.UDFDirInfo;
  const FileEntryFields fields{
      kFileTypeDirectory,
      d.FileLinkCount,
      NonNegative(d.InformationLength),
      UDFLogicalBlock(info, d.DirData_LSOffsetWRTSession),
      &Directory == cd.RootDir ? 0 : NextUniqueId(Production),
      UDFLogicalBlock(info, d.DirICB_LSOffsetWRTSession),
  };
  BuildFileEntry(info, fields, Block);
}

void MakeFileEntry(const TLayout& cd, TUDFProduction& Production, const TFileEntry& File, uint8_t* Block) {
  if (File.IsFolder()) {
    MakeFileEntry(cd, Production, *File.DirRecord, Block);
    return;
  }
  const UDFBridgeInformation& info = cd.UDFBridgeInfo;
  const FileEntryFields fields{
      kFileTypeFile,
      File.UDFFileInfo.FileLinkCount,
      NonNegative(File.FileSize),
      FileDataBlock(info, File),
      NextUniqueId(Production),
      UDFLogicalBlock(info, File.UDFFileInfo.FileICB_LSOffsetWRTSession),
  };
  BuildFileEntry(info, fields, Block);
}

uint16_t MakeFileIdentifier(const TLayout& cd, const TUDFProduction& Production, const TDirEntry& Entry,
                            uint8_t* Descriptor, const TDirEntry& DirectoryBeingWritten) {
  if (&Entry == DirectoryBeingWritten.Parent) {
    return BuildFileIdentifier(cd, Production, Descriptor, kCharacteristicsParent, {},
                               Entry.UDFDirInfo.DirICB_LSOffsetWRTSession, DirectoryBeingWritten);
  }
  return BuildFileIdentifier(cd, Production, Descriptor, kCharacteristicsDirectory, NameToRecord(Entry),
                             Entry.UDFDirInfo.DirICB_LSOffsetWRTSession, DirectoryBeingWritten);
}

uint16_t MakeFileIdentifier(const TLayout& cd, const TUDFProduction& Production, const TFileEntry& Entry,
                            uint8_t* Descriptor, const TDirEntry& DirectoryBeingWritten) {
  if (Entry.IsFolder()) {
    return MakeFileIdentifier(cd, Production, *Entry.DirRecord, Descriptor, DirectoryBeingWritten);
  }
  return BuildFileIdentifier(cd, Production, Descriptor, kCharacteristicsFile, NameToRecord(Entry),
                             HolderOf(Entry).UDFFileInfo.FileICB_LSOffsetWRTSession, DirectoryBeingWritten);
}

}  // namespace kbp
