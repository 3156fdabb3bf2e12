#include "engine/udf/kbpUDFFiles.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "engine/layout/kbpNames.h"
#include "engine/layout/kbpSysUtilsW.h"
#include "engine/udf/kbpUDFPrimitives.h"
#include "engine/udf/kbpUDFVolume.h"
#include "platform/codepage.h"
#include "platform/utf16.h"

namespace kbp {

namespace {

constexpr uint16_t kParentEntryLength = 40;
constexpr uint8_t kFileTypeDirectory = 4;
constexpr uint8_t kFileTypeFile = 5;
constexpr uint8_t kFileTypeBlockDevice = 6;
constexpr uint8_t kFileTypeCharacterDevice = 7;
constexpr uint8_t kFileTypeFifo = 9;
constexpr uint8_t kFileTypeSocket = 10;
constexpr uint8_t kFileTypeSymbolicLink = 12;
// ICB tag flags: where the data is described (short descriptors, or the data itself in the
// File Entry), and the set-user-id, set-group-id and sticky bits.
constexpr uint16_t kICBShortDescriptors = 0;
constexpr uint16_t kICBDataInEntry = 3;
constexpr uint16_t kICBSetUid = 0x40;
constexpr uint16_t kICBSetGid = 0x80;
constexpr uint16_t kICBSticky = 0x100;
// Permission bits of a File Entry for each class: execute, write, read, change attributes and
// delete; others in bits 0-4, the group in 5-9, the owner in 10-14.
constexpr uint32_t kPermissionExecute = 0x01;
constexpr uint32_t kPermissionWrite = 0x02;
constexpr uint32_t kPermissionRead = 0x04;
constexpr uint32_t kPermissionChangeAttributes = 0x08;
constexpr uint32_t kPermissionDelete = 0x10;
// Read and execute for owner, group and others: every entry without attributes of its own.
constexpr uint32_t kPermissionsReadAndExecute = 0x14A5;
// Extended attributes: their header descriptor, and the device attribute (type 12, subtype 1)
// that gives a device node its major and minor numbers.
constexpr uint16_t kTagExtendedAttributeHeader = 262;
constexpr uint32_t kExtendedAttributeHeaderLength = 24;
constexpr uint32_t kDeviceAttributeLength = 24 + kRegIdSize;  // its implementation use: who made it
constexpr uint32_t kNoAttributesOfThisKind = UINT32_MAX;
constexpr uint32_t kDeviceAttributeType = 12;
constexpr uint8_t kDeviceAttributeSubtype = 1;
// Path components of a symbolic link's data.
constexpr uint8_t kComponentRoot = 2;
constexpr uint8_t kComponentParent = 3;
constexpr uint8_t kComponentCurrent = 4;
constexpr uint8_t kComponentName = 5;
constexpr std::size_t kComponentHeader = 4;
constexpr std::size_t kMaxComponentIdentifier = 255;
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
    if (e->HardLinkOf != nullptr) return e->HardLinkOf;  // one Linux file, empty or not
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

// What a File Entry records of an entry beside its place: the attributes of its Linux source
// (nil: none, as every entry of a layout without Rock Ridge), whether every owner is shown as
// root, and the data a symbolic link's File Entry holds in itself.
struct EntryAttributes {
  const TPosixAttributes* posix = nullptr;
  bool ownerRoot = false;
  std::string embedded;
};

void StoreICBTag(uint8_t* block, uint8_t fileType, uint16_t flags) {
  PutLE32(block + 16, 0);  // prior recorded number of direct entries
  PutLE16(block + 20, 4);  // strategy type
  PutLE16(block + 22, 0);
  PutLE16(block + 24, 1);  // maximum number of entries
  block[27] = fileType;
  PutLE16(block + 34, flags);
}

// Consecutive extents over `length` bytes of contiguous data from logical block `first`, their
// descriptors from `at` on.
void StoreShortDescriptors(uint8_t* at, uint64_t length, uint32_t first, uint64_t room) {
  const uint64_t count = std::min<uint64_t>(ShortDescriptorsFor(length), room);
  uint64_t remaining = length;
  for (uint64_t k = 0; k < count; ++k) {
    const uint64_t extent = std::min(remaining, kUDFMaxExtentLength);
    uint8_t* ad = at + 8 * k;
    PutLE32(ad, static_cast<uint32_t>(extent));
    PutLE32(ad + 4, length == 0 ? 0 : first + static_cast<uint32_t>(k) * kBlocksPerMaxExtent);
    remaining -= extent;
  }
}

// The Linux permission bits of one class (rwx, as the low three bits) as a File Entry's: a
// class that may write may also delete and change attributes.
uint32_t ClassPermissions(uint32_t rwx) {
  uint32_t bits = 0;
  if ((rwx & 04u) != 0) bits |= kPermissionRead;
  if ((rwx & 02u) != 0) bits |= kPermissionWrite | kPermissionDelete | kPermissionChangeAttributes;
  if ((rwx & 01u) != 0) bits |= kPermissionExecute;
  return bits;
}

// The mode readers are given: the source's, or for a disc given to others (owners shown as
// root) readable by all, searchable by all where anyone could, writable by none.
uint32_t ModeShown(const EntryAttributes& a) {
  const uint32_t mode = a.posix->Mode;
  if (!a.ownerRoot) return mode;
  const bool searchable = a.posix->IsDirectory() || (mode & 0111u) != 0;
  return (mode & 0170000u) | 0444u | (searchable ? 0111u : 0u);
}

uint32_t Permissions(const EntryAttributes& a) {
  if (a.posix == nullptr) return kPermissionsReadAndExecute;
  const uint32_t mode = ModeShown(a);
  return ClassPermissions(mode & 07u) | ClassPermissions((mode >> 3) & 07u) << 5 |
         ClassPermissions((mode >> 6) & 07u) << 10;
}

uint16_t SpecialModeFlags(const EntryAttributes& a) {
  if (a.posix == nullptr) return 0;
  const uint32_t mode = ModeShown(a);
  uint16_t flags = 0;
  if ((mode & 04000u) != 0) flags |= kICBSetUid;
  if ((mode & 02000u) != 0) flags |= kICBSetGid;
  if ((mode & 01000u) != 0) flags |= kICBSticky;
  return flags;
}

// The user or group id recorded: the source's, root's on a disc given to others, and none
// (all ones) for an entry without a source.
uint32_t Owner(const EntryAttributes& a, uint32_t TPosixAttributes::*id) {
  if (a.posix == nullptr) return UINT32_MAX;
  return a.ownerRoot ? 0 : a.posix->*id;
}

void StoreTime(int64_t seconds, uint32_t nanoseconds, uint8_t* dest) {
  timestamp stamp;
  UnixTimeToTimestamp(stamp, static_cast<int>(nanoseconds / 1000), seconds);
  StoreTimestamp(stamp, dest);
}

// Access, modification and attribute change: the source's own, else the volume's time.
void StoreTimes(const UDFBridgeInformation& info, const EntryAttributes& a, uint8_t* block) {
  if (a.posix == nullptr) {
    for (const std::size_t at : {72u, 84u, 96u}) StoreTimestamp(info.UDFTimeStamp, block + at);
    return;
  }
  StoreTime(a.posix->AccessSeconds, a.posix->AccessNanoseconds, block + 72);
  StoreTime(a.posix->ModifySeconds, a.posix->ModifyNanoseconds, block + 84);
  StoreTime(a.posix->ChangeSeconds, a.posix->ChangeNanoseconds, block + 96);
}

// Major and minor numbers of a Linux device number.
uint32_t DeviceMajor(uint64_t rdev) { return static_cast<uint32_t>(((rdev >> 8) & 0xFFFu) | ((rdev >> 32) & ~0xFFFu)); }
uint32_t DeviceMinor(uint64_t rdev) { return static_cast<uint32_t>((rdev & 0xFFu) | ((rdev >> 12) & ~0xFFu)); }

// The extended attributes of a device node: their header and the device attribute.
// Returns their length (0 for any other entry).
uint32_t StoreExtendedAttributes(const EntryAttributes& a, uint32_t location, uint8_t* at) {
  if (a.posix == nullptr || !a.posix->IsDevice()) return 0;
  constexpr uint32_t length = kExtendedAttributeHeaderLength + kDeviceAttributeLength;
  PutLE32(at + 16, kNoAttributesOfThisKind);  // implementation use attributes
  PutLE32(at + 20, kNoAttributesOfThisKind);  // application use attributes
  MakeDescriptorTag(kTagExtendedAttributeHeader, at + kTagSize,
                    static_cast<uint16_t>(kExtendedAttributeHeaderLength - kTagSize), at, location);
  uint8_t* device = at + kExtendedAttributeHeaderLength;
  PutLE32(device, kDeviceAttributeType);
  device[4] = kDeviceAttributeSubtype;
  PutLE32(device + 8, kDeviceAttributeLength);
  // The Linux driver takes a device attribute only with the implementation named in it.
  PutLE32(device + 12, kRegIdSize);
  PutLE32(device + 16, DeviceMajor(a.posix->RDev));
  PutLE32(device + 20, DeviceMinor(a.posix->RDev));
  StoreImplementationId(device + 24);
  return length;
}

struct FileEntryFields {
  uint8_t fileType;
  uint16_t linkCount;
  uint64_t informationLength;
  uint32_t firstDataBlock;
  uint64_t uniqueId;
  uint32_t location;  // logical block of the File Entry itself
  EntryAttributes attributes;
};

void BuildFileEntry(const UDFBridgeInformation& info, const FileEntryFields& f, uint8_t* block) {
  std::memset(block, 0, kSectorSize);
  const EntryAttributes& a = f.attributes;
  const bool dataInEntry = !a.embedded.empty();
  StoreICBTag(block, f.fileType, (dataInEntry ? kICBDataInEntry : kICBShortDescriptors) | SpecialModeFlags(a));
  PutLE32(block + 36, Owner(a, &TPosixAttributes::Uid));
  PutLE32(block + 40, Owner(a, &TPosixAttributes::Gid));
  PutLE32(block + 44, Permissions(a));
  PutLE16(block + 48, f.linkCount);
  PutLE64(block + 56, f.informationLength);
  PutLE64(block + 64, dataInEntry ? 0 : SectorsOf(f.informationLength));
  StoreTimes(info, a, block);
  PutLE32(block + 108, 1);  // checkpoint
  StoreImplementationId(block + 128);
  PutLE64(block + 160, f.uniqueId);
  const uint32_t extendedAttributes = StoreExtendedAttributes(a, f.location, block + kUDFFileEntryHeader);
  PutLE32(block + 168, extendedAttributes);
  uint8_t* descriptors = block + kUDFFileEntryHeader + extendedAttributes;
  const uint32_t room = kSectorSize - kUDFFileEntryHeader - extendedAttributes;
  if (dataInEntry) {
    const auto length = static_cast<uint32_t>(std::min<std::size_t>(a.embedded.size(), room));
    PutLE32(block + 172, length);
    std::memcpy(descriptors, a.embedded.data(), length);
  } else {
    PutLE32(block + 172, room);
    StoreShortDescriptors(descriptors, f.informationLength, f.firstDataBlock, room / 8);
  }
  MakeDescriptorTag(kTagFileEntry, block + kTagSize, static_cast<uint16_t>(kSectorSize - kTagSize), block,
                    f.location);
}

// One path component of a symbolic link's data: its type and, for a name, its identifier in
// OSTA compressed unicode, one byte a character where every character fits in one.
void AppendComponent(std::string& data, uint8_t type, std::u16string_view name = {}) {
  uint8_t identifier[kMaxComponentIdentifier] = {};
  int length = 0;
  if (!name.empty()) {
    const bool narrow = std::all_of(name.begin(), name.end(), [](char16_t c) { return c <= 0xFF; });
    const int compression = narrow ? 8 : 16;
    const std::size_t room = (kMaxComponentIdentifier - 1) / (narrow ? 1 : 2);
    const std::u16string_view kept = platform::utf16::Prefix(name, room);
    length = EncodeOSTAString(static_cast<int>(kept.size()), compression, kept, identifier);
  }
  data.push_back(static_cast<char>(type));
  data.push_back(static_cast<char>(length));
  data.append(2, '\0');  // component file version
  data.append(reinterpret_cast<const char*>(identifier), static_cast<std::size_t>(length));
}

// A symbolic link's target as path components: "/" the root, ".." and "." the parent and the
// current folder, any other part a name; empty parts (a doubled or trailing slash) say nothing.
// The File Entry holds them: a target longer than its block ends at the last whole component
// that fits.
std::string PathComponents(std::string_view target) {
  constexpr std::size_t kRoom = kSectorSize - kUDFFileEntryHeader;
  std::string data;
  if (target.starts_with('/')) AppendComponent(data, kComponentRoot);
  std::size_t at = 0;
  while (at <= target.size()) {
    const std::size_t slash = std::min(target.find('/', at), target.size());
    const std::string_view part = target.substr(at, slash - at);
    at = slash + 1;
    if (part.empty()) continue;
    const std::size_t before = data.size();
    if (part == ".") {
      AppendComponent(data, kComponentCurrent);
    } else if (part == "..") {
      AppendComponent(data, kComponentParent);
    } else {
      AppendComponent(data, kComponentName, TextOnDisc(platform::SystemToWide(part)));
    }
    if (data.size() > kRoom) {
      data.resize(before);
      break;
    }
  }
  return data;
}

// The ICB file type of an entry that is not a folder.
uint8_t FileTypeOf(const TPosixAttributes* posix) {
  if (posix == nullptr) return kFileTypeFile;
  switch (posix->Type()) {
    case 0120000u: return kFileTypeSymbolicLink;
    case 0010000u: return kFileTypeFifo;
    case 0140000u: return kFileTypeSocket;
    case 0020000u: return kFileTypeCharacterDevice;
    case 0060000u: return kFileTypeBlockDevice;
    default: return kFileTypeFile;
  }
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
      {Directory.Posix.get(), cd.OwnerRoot, {}},
  };
  BuildFileEntry(info, fields, Block);
}

void MakeFileEntry(const TLayout& cd, TUDFProduction& Production, const TFileEntry& File, uint8_t* Block) {
  if (File.IsFolder()) {
    MakeFileEntry(cd, Production, *File.DirRecord, Block);
    return;
  }
  const UDFBridgeInformation& info = cd.UDFBridgeInfo;
  const TPosixAttributes* posix = File.Posix.get();
  const bool link = posix != nullptr && posix->IsSymlink();
  std::string components = link ? PathComponents(posix->LinkTarget) : std::string();
  const uint64_t length = link ? components.size() : NonNegative(File.FileSize);
  const FileEntryFields fields{
      FileTypeOf(posix),
      File.UDFFileInfo.FileLinkCount,
      length,
      FileDataBlock(info, File),
      NextUniqueId(Production),
      UDFLogicalBlock(info, File.UDFFileInfo.FileICB_LSOffsetWRTSession),
      {posix, cd.OwnerRoot, std::move(components)},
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
