// The disc layout record and its entries: every file and folder to be written, the tree they
// form, the figures that preparation computes and the state that an operation shares
// between the caller's thread and the worker threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/layout/kbpDefs.h"
#include "engine/layout/kbpNameIndex.h"
#include "engine/layout/kbpWideName.h"
#include "platform/systime.h"
#include "platform/wintypes.h"

namespace platform {
class MessageWindow;
}

namespace kbp {

struct TDirEntry;
using pDirEntry = TDirEntry*;

using platform::SYSTEMTIME;
using platform::WIN32_FIND_DATAA;
using platform::WIN32_FIND_DATAW;

// UDF placement of a file: the session-relative sector of its File Entry. Names that share one
// file's data are one file with several names in UDF: the first of them (the holder) has the
// File Entry, counting every name in its link count, and the others' names lead to it.
struct UDFFileInformation {
  uint32_t FileICB_LSOffsetWRTSession = 0;
  pFileEntry Holder = nullptr;  // the entry with the File Entry; nil or itself when it has its own
  uint16_t FileLinkCount = 1;
};

// UDF placement of a directory and the walking position used while its blocks are made.
struct UDFDirectoryInformation {
  uint16_t FileLinkCount = 0;
  int64_t InformationLength = 0;
  pFileEntry CurrentFileEntry = nullptr;
  uint32_t DirICB_LSOffsetWRTSession = 0;
  uint32_t DirData_LSOffsetWRTSession = 0;
};

// The names an entry carries on disc where they are not the ones derived from its own names:
// preparation sets them when a name has characters a hierarchy cannot carry, or when it would
// equal another's in its folder. An entry without them (nil) is named as derived.
struct TNamesOnDisc {
  std::optional<std::string> Iso;        // identifier bytes in the ISO 9660 hierarchy
  std::optional<std::u16string> Joliet;  // the name in the Joliet hierarchy
  std::optional<std::u16string> UDF;     // the name in the UDF hierarchy
};

// What a Linux source entry is, as lstat saw it when it was added: what the Rock Ridge fields
// of the ISO 9660 records and the UDF File Entries carry. An entry has them (non-nil Posix)
// only when the layout's RockRidge property is on, so with it off the layout costs nothing and
// the image is the one it always was.
//
// Hard links: the first name of a file met keeps the data and these attributes; every further
// name of the same file (same Device and Inode) points at it through TFileEntry::HardLinkOf and
// is written as another identifier of that one file (ISO 9660: a record with the same extent
// and the same PX serial number; UDF: another File Identifier of the same File Entry). Links
// counts the names on the disc, not Linux's st_nlink, which may count names left outside the
// tree: SourceLinks keeps what lstat said.
// A folder's attributes are on its TDirEntry (the root's included); its record in the parent's
// list (the TFileEntry) leaves Posix nil. Symbolic links and special files are TFileEntry's
// with FileSize 0 and no Path: they have no data on the disc.
struct TPosixAttributes {
  uint32_t Mode = 0;         // st_mode: file type bits (S_IFMT) and permission bits
  uint32_t Uid = 0;
  uint32_t Gid = 0;
  uint32_t SourceLinks = 0;  // st_nlink as seen in the source
  uint32_t Links = 1;        // names this file has on the disc (folders: 2 + sub-folders)
  uint64_t Device = 0;       // st_dev of the source: with Inode, the identity of hard links
  uint64_t Inode = 0;        // st_ino of the source
  uint64_t RDev = 0;         // st_rdev of a character or block device
  int64_t AccessSeconds = 0;  // st_atim, UTC seconds since 1970 and nanoseconds
  uint32_t AccessNanoseconds = 0;
  int64_t ModifySeconds = 0;  // st_mtim
  uint32_t ModifyNanoseconds = 0;
  int64_t ChangeSeconds = 0;  // st_ctim
  uint32_t ChangeNanoseconds = 0;
  std::string LinkTarget;  // a symbolic link's target bytes as readlink gives them
  std::string NameBytes;   // the name's bytes as the source has them (up to 255), for NM

  [[nodiscard]] uint32_t Type() const { return Mode & 0170000u; }
  [[nodiscard]] bool IsSymlink() const { return Type() == 0120000u; }
  [[nodiscard]] bool IsRegular() const { return Type() == 0100000u; }
  [[nodiscard]] bool IsDirectory() const { return Type() == 0040000u; }
  [[nodiscard]] bool IsDevice() const { return Type() == 0020000u || Type() == 0060000u; }
  // FIFOs, sockets and device nodes: entries without data of their own on the disc.
  [[nodiscard]] bool IsSpecial() const { return !IsRegular() && !IsDirectory(); }
};

inline constexpr int kShortNameSize = 16;        // bytes of ShortName, terminator included
inline constexpr int kMaxLongNameLength = 217;   // longest name an entry may carry
inline constexpr std::size_t kMaxRockRidgeNameBytes = 255;  // with RockRidge: Linux's own limit
inline constexpr int kVolumeLabelSize = 32;      // characters of either label copy
inline constexpr int kMaxBootImagePath = 2047;   // bytes of the boot image path

// One file, or one folder's record in its parent's list.
struct TFileEntry {
  char ShortName[kShortNameSize] = {};  // ISO 9660 name (files: 8.3 form with a dot)
  WideName LongName;                    // name on disc for Joliet and ISO 9660:1999
  WideName LongNameWIN32;               // the name as first given, kept unchanged
  WideName Path;  // source of the data; nil for folders, memory files and imported files
  SYSTEMTIME Time;  // local time of the source's last write
  int32_t FileId = 0;
  int64_t FileSize = 0;
  uint32_t Address = 0;  // first data sector: relative to the data area, absolute if Imported
  int32_t attributes = 0;
  uint8_t FileNameLength = 0;   // bytes of ShortName
  uint8_t FileNameLengthJ = 0;  // characters of LongName
  bool Imported = false;
  bool Unicode = false;  // added through a wide method (else its path came in 8 bits)
  TGetDataEvent mfcbFunction;  // data callback of a memory file
  pFileEntry NextFile = nullptr;
  pDirEntry DirRecord = nullptr;  // the folder this entry stands for; nil for files
  pDirEntry Folder = nullptr;     // the folder whose list holds this entry
  pFileEntry ReferenceEntry = nullptr;  // earlier identical file whose data this one shares
  std::string Hash;                     // MD5 of the data as text, once computed
  UDFFileInformation UDFFileInfo;
  platform::FILETIME SourceWriteTime;   // the source's last write when it was added
  std::unique_ptr<TNamesOnDisc> NamesOnDisc;
  std::unique_ptr<TPosixAttributes> Posix;  // nil unless RockRidge is on
  // With RockRidge on: the entry holding the first name of the same Linux file (a hard link);
  // this one shares its data and its attributes and has no data of its own. Distinct from
  // ReferenceEntry, which shares identical data between different files (--dedupe).
  pFileEntry HardLinkOf = nullptr;

  [[nodiscard]] bool IsFolder() const { return DirRecord != nullptr; }
};

// One folder, the root included.
struct TDirEntry {
  pDirEntry Parent = nullptr;  // the root's parent is the root
  WideName LongName;           // nil for the root
  char ShortName[kShortNameSize] = {};
  int32_t DirSize = 0;
  int32_t DirSizeJ = 0;
  uint32_t Address = 0;
  uint32_t AddressJ = 0;
  uint16_t depth = 0;
  uint16_t number = 0;
  uint8_t DirNameLength = 0;
  uint8_t DirNameLengthJ = 0;
  pFileEntry Files = nullptr;     // first entry of this folder's list
  pFileEntry LastFile = nullptr;  // last entry of that list, so appending takes constant time
  UDFDirectoryInformation UDFDirInfo;
  std::unique_ptr<TNamesOnDisc> NamesOnDisc;
  std::unique_ptr<TPosixAttributes> Posix;  // nil unless RockRidge is on
};

// Entries are allocated in blocks so that hundreds of thousands of them cost no more than
// their size, and keep their addresses until the store is cleared.
template <typename T>
class EntryStore {
 public:
  T* Allocate() {
    if (used_ == kBlock || blocks_.empty()) {
      blocks_.push_back(std::make_unique<T[]>(kBlock));
      used_ = 0;
    }
    return &blocks_.back()[used_++];
  }
  void Clear() {
    blocks_.clear();
    used_ = kBlock;
  }

 private:
  static constexpr std::size_t kBlock = 1024;
  std::vector<std::unique_ptr<T[]>> blocks_;
  std::size_t used_ = kBlock;
};

// ECMA-167 timestamp (12 bytes on disc).
struct timestamp {
  uint16_t typeAndTimezone = 0;
  int16_t year = 0;
  uint8_t month = 0;
  uint8_t day = 0;
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;
  uint8_t centiseconds = 0;
  uint8_t hundredsOfMicroseconds = 0;
  uint8_t microseconds = 0;
};

// Where the UDF bridge's structures sit in an image and how many blocks its file structures
// take: what preparation computes for it. Sector numbers ending in _LSAWRTSession count from
// the session's first sector; SessionStarting_LSA and PartitionStarting_LSA are absolute.
// Where production stands while it generates the file structures is the producer's own
// (TUDFProduction).
struct UDFBridgeInformation {
  // The label as the longest dstring naming the volume holds it (128 bytes less the length
  // byte); the shorter fields take whole characters from its start.
  uint8_t VolumeIdentifier[127] = {};
  int8_t UDFVolumeIdentifierLength = 0;
  // The unique start of the volume set identifier: readers take it for the volume's identity.
  char VolumeSetIdentifier[16] = {};
  uint32_t NumberOfDirectories = 0;
  uint32_t NumberOfFiles = 0;
  uint32_t VolumeRecognitionSequence_LSAWRTSession = 0;
  uint32_t AnchorVolumeDescriptorPointer_LSAWRTSession = 0;
  uint32_t MainVolumeDescriptorSequenceExtent_LSAWRTSession = 0;
  uint32_t ReserveVolumeDescriptorSequenceExtent_LSAWRTSession = 0;
  uint32_t LogicalVolumeIntegrityDescriptor_LSAWRTSession = 0;
  uint32_t PartitionStarting_LSA = 0;
  uint32_t LengthOfPartitionPortionInSession_LBS = 0;
  uint32_t FileSetDescriptor_LSAWRTSession = 0;
  uint32_t RootDirectoryICB_LSAWRTSession = 0;
  uint32_t NumberOfBlocksRequiredForFileDirStructures = 0;
  uint32_t NextAvailableLSOffsetWRTSession = 0;
  uint32_t ISODataPortionStarting_LSAWRTSession = 0;
  uint32_t LastAnchorVolumeDescriptorPointer_LSAWRTSession = 0;
  uint32_t SessionStarting_LSA = 0;
  bool IsNewPacketRequiredForLastAVDP = false;
  timestamp UDFTimeStamp;
};

// Why a source entry was left out of the layout while a folder was walked.
enum class TLeftOutReason {
  BrokenLink,       // a symbolic link that leads nowhere
  LinkLoop,         // a link to a folder being added further up: walking it would not end
  LinkNotFollowed,  // a symbolic link, neither followed nor recordable (Rock Ridge off)
  SpecialFile,      // a pipe, socket or device, which only Rock Ridge can record
};

// An entry the walk left out, named with its reason, in the order met.
struct TLeftOut {
  std::u16string Path;  // the source path
  TLeftOutReason Reason = TLeftOutReason::BrokenLink;
};

// --- The layout record in parts --------------------------------------------------------------
// TLayout, the record that holds everything known about the disc being composed, is made of
// these parts. The levels below image production (the tree, the ISO 9660 and UDF structures)
// see the parts defined here, together as TLayout; the producer adds the running operation's
// machinery (production/kbpCDFiles.h). Every part keeps the field names its readers know.

// The tree: every entry, the options that shape how it is named and laid out, and the
// lookups that adding entries needs.
struct TLayoutTree {
  // Files and Dirs hold every entry in creation order; the tables grow, and an entry's index
  // never changes until ClearAll.
  std::vector<pFileEntry> Files;
  std::vector<pDirEntry> Dirs;
  std::vector<pDirEntry> PathTableEntries;
  int32_t FileCounter = 0;
  int32_t DirCounter = 0;
  pDirEntry RootDir = nullptr;

  char16_t VolumeLabelW[kVolumeLabelSize] = {};
  char VolumeLabel[kVolumeLabelSize] = {};

  bool ReplaceFile = false;
  bool Prepared = false;  // the figures below match the tree; any change clears it
  bool JolietFS = false;
  bool UDFBridge = false;
  bool ISO9660FS = false;
  bool ISO9660v1999FS = false;
  bool UDF12 = false;
  bool RockRidge = false;  // Linux attributes, links and special files captured and written
  // Symbolic links met in a walk are followed (a link to a file is that file, one to a folder
  // that folder), as the component always did; off, they are recorded as links with RockRidge
  // on and left out (named) with it off.
  bool FollowLinks = true;
  // The Rock Ridge owner of every entry is root and every mode readable (and, for folders and
  // programs, searchable) by all: for discs given to others.
  bool OwnerRoot = false;
  // What walks left out since ClearAll (or since the front end took them).
  std::vector<TLeftOut> LeftOut;
  // With RockRidge on: the first name met of each file with several names (device, inode).
  std::map<std::pair<uint64_t, uint64_t>, pFileEntry> HardLinks;

  // UTC offsets in quarter hours, as ISO 9660 records them.
  int32_t TimeZoneDifference = 0;
  int32_t TimeZoneDifference2 = 0;
  platform::TimeZoneInformation TimeZoneInfo;
  platform::TimeZoneInformation TimeZoneInfo2;

  std::string BootImage;  // path of the El Torito boot image (system code page); empty: none
  int32_t BootImageSize = 0;

  // The caller's OnAddFile handler, copied before every addition.
  TAddFileEvent cbAddFileEvent;

  // Lookup of entries by folder and name, without regard to case.
  TNameIndex NameIndex;
  EntryStore<TFileEntry> FileStore;
  EntryStore<TDirEntry> DirStore;
};

// The prepared layout: where every structure of the image goes, in sectors unless stated.
// Sector numbers are image-relative; FirstWritableSector is where the image starts on a disc.
struct TPreparedLayout {
  int32_t Blank = 0;
  uint32_t FirstWritableSector = 0;
  uint32_t VDImageSize = 0;
  uint32_t PathTableWidth = 0;   // bytes
  uint32_t PathTableWidthJ = 0;  // bytes
  uint32_t FileDirDescriptorWidth = 0;
  uint32_t FileDirDescriptorExtent = 0;
  uint32_t file_and_dir_descriptor_extent_j = 0;
  uint32_t file_and_dir_descriptor_width_j = 0;
  uint32_t PathTableExtentL = 0;
  uint32_t path_table_extent_m = 0;
  uint32_t path_table_extent_j_l = 0;
  uint32_t path_table_extent_j_m = 0;
  uint32_t FirstDataSector = 0;
  uint32_t Cursor = 0;
  uint32_t FilesSize = 0;
  uint32_t TotalImageSize = 0;
  uint32_t HeaderAreaSectors = 0;  // sectors before the boot image, UDF files and data
  uint32_t BootCatalogLocation = 0;
  uint32_t BootImageLocation = 0;
  // Rock Ridge fields that did not fit in their records: their sectors after the ISO 9660
  // directory records, and their bytes between the writing of those records and their own.
  uint32_t RockRidgeContinuationExtent = 0;
  uint32_t RockRidgeContinuationSectors = 0;
  std::vector<uint8_t> RockRidgeContinuation;
  UDFBridgeInformation UDFBridgeInfo;
};

// The header area while an operation runs: built in sector order on the caller's thread
// before the producer starts, then streamed by the producer and freed.
struct THeaderArea {
  std::unique_ptr<uint8_t[]> isom;
  int32_t IsoHeaderSize = 0;      // bytes appended to isom so far
  bool IsoHeaderOverrun = false;  // a writer appended more than the header area holds
};

// What a running operation shares with the caller's thread: the abort request, the status,
// the pending error, the progress counters, and the copies of the handlers that report its
// end through the component's hidden window. Workers write these while the caller's thread
// reads them, hence atomics and the lock of the file name.
struct TOperationReport {
  std::atomic<bool> Aborted{false};
  std::atomic<uint16_t> ComponentStatus{0};
  std::atomic<uint32_t> ErrorNumber{0};

  std::atomic<int32_t> ReadingFile{0};
  std::atomic<int32_t> WritingFile{0};
  std::atomic<uint32_t> BlocksWritten{0};
  std::atomic<uint32_t> SmartReferencesProgress{0};
  std::atomic<uint32_t> SmartReferencesSize{0};
  std::atomic<uint32_t> VerifySize{0};
  std::atomic<uint32_t> VerifyProgress{0};

  platform::MessageWindow* hWNDFE = nullptr;  // the component's hidden window, or none
  TWriteDoneEvent cbWriteDone;
  TVerifyDoneEvent cbVerifyDone;
  TSmartRefGenDoneEvent cbGenSmRefEvent;

  // The path that the texts of errors 2 and 3 name, with the system's error number (errno) of
  // the failure: 0 where the system reported none (a file that changed or ended early). Workers
  // set them while the caller's thread may be reading the error text, hence the accessors and
  // their lock.
  void SetFileName(std::u16string_view path, int osError = 0);
  // Copy of the path, and whether one is set.
  [[nodiscard]] bool GetFileName(std::u16string& path) const;
  [[nodiscard]] int FileOsError() const;

 private:
  mutable std::mutex fileNameLock_;
  WideName fileName_;
  int fileOsError_ = 0;
};

// The layout record as the tree, the on-disc structures and preparation see it.
struct TLayout : TLayoutTree, TPreparedLayout, THeaderArea, TOperationReport {};

}  // namespace kbp
