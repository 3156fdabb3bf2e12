// The disc layout record and its entries: every file and folder to be written, the tree they
// form, the figures that preparation computes and the state that an operation shares
// between the caller's thread and the worker threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/layout/kbpClassesW.h"
#include "engine/layout/kbpNameIndex.h"
#include "engine/layout/kbpThreads.h"
#include "engine/layout/kbpWideName.h"
#include "engine/production/kbpPacketQueue.h"
#include "engine/udf/kbpUDFTypes.h"
#include "platform/fileio.h"
#include "platform/systime.h"
#include "platform/wintypes.h"

namespace platform {
class MessageWindow;
}

namespace kbp {

struct TFileEntry;
struct TDirEntry;
struct TCDFiles;
using pFileEntry = TFileEntry*;
using pDirEntry = TDirEntry*;
using PCDFiles = TCDFiles*;

using platform::SYSTEMTIME;
using platform::WIN32_FIND_DATAA;
using platform::WIN32_FIND_DATAW;

// Event handlers. A handler counts as assigned when the function object is not empty.
// OnAddFile: called for every entry about to be added; it may change the find data or skip it.
using TAddFileEvent = std::function<void(TObject* Sender, const char16_t* Path,
                                         WIN32_FIND_DATAW& fd, bool& Skip)>;
// Data of a memory file: fill at most Size bytes at Buffer from byte Position of the file and
// set Size to the number of bytes filled.
using TGetDataEvent = std::function<void(TObject* Sender, pFileEntry FileEntry, int64_t Position,
                                         void* Buffer, uint32_t& Size)>;
using TWriteDoneEvent = std::function<void(TObject* Sender, uint8_t DeviceId, bool WriteFailed)>;
using TEraseDoneEvent = std::function<void(TObject* Sender, uint8_t DeviceId, bool EraseFailed)>;
using TVerifyDoneEvent =
    std::function<void(TObject* Sender, uint8_t DeviceId, int32_t FileId, bool Failed)>;
// CanSaveBytes is 64-bit: the bytes shared by identical files can exceed 2 GiB.
using TSmartRefGenDoneEvent = std::function<void(TObject* Sender, bool Failed, int64_t CanSaveBytes)>;

// UDF placement of a file: the session-relative sector of its File Entry.
struct UDFFileInformation {
  uint32_t FileICB_LSOffsetWRTSession = 0;
};

// UDF placement of a directory and the walking position used while its blocks are made.
struct UDFDirectoryInformation {
  uint16_t FileLinkCount = 0;
  int64_t InformationLength = 0;
  pFileEntry CurrentFileEntry = nullptr;
  uint32_t DirICB_LSOffsetWRTSession = 0;
  uint32_t DirData_LSOffsetWRTSession = 0;
};

inline constexpr int kShortNameSize = 16;        // bytes of ShortName, terminator included
inline constexpr int kMaxLongNameLength = 217;   // longest name an entry may carry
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

// Everything known about the disc being composed. The component holds one by value;
// worker threads receive a pointer to it. Fields that workers write while the caller's
// thread reads them are atomic.
struct TCDFiles {
  TCDFiles();
  ~TCDFiles();
  TCDFiles(const TCDFiles&) = delete;
  TCDFiles& operator=(const TCDFiles&) = delete;

  std::atomic<bool> Aborted{false};

  // The tree. Files and Dirs hold every entry in creation order; the tables grow, and an
  // entry's index never changes until ClearAll.
  std::vector<pFileEntry> Files;
  std::vector<pDirEntry> Dirs;
  std::vector<pDirEntry> PathTableEntries;
  int32_t FileCounter = 0;
  int32_t DirCounter = 0;
  pDirEntry RootDir = nullptr;

  char16_t VolumeLabelW[kVolumeLabelSize] = {};
  char VolumeLabel[kVolumeLabelSize] = {};

  // Layout figures, computed by preparation (sectors unless stated).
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

  // Progress of an operation.
  std::atomic<int32_t> ReadingFile{0};
  std::atomic<int32_t> WritingFile{0};
  std::atomic<uint32_t> BlocksWritten{0};

  bool ReplaceFile = false;
  bool Prepared = false;
  bool JolietFS = false;
  bool UDFBridge = false;
  bool ISO9660FS = false;
  bool ISO9660v1999FS = false;
  bool UDF12 = false;

  platform::MessageWindow* hWNDFE = nullptr;  // the component's hidden window, or none
  std::atomic<uint16_t> ComponentStatus{0};

  // UTC offsets in quarter hours, as ISO 9660 records them.
  int32_t TimeZoneDifference = 0;
  int32_t TimeZoneDifference2 = 0;
  platform::TimeZoneInformation TimeZoneInfo;
  platform::TimeZoneInformation TimeZoneInfo2;

  std::unique_ptr<uint8_t[]> isom;  // the header area while an operation runs
  int32_t IsoHeaderSize = 0;         // bytes appended to isom so far
  uint32_t HeaderAreaSectors = 0;    // sectors before the boot image, UDF files and data
  bool IsoHeaderOverrun = false;     // a writer appended more than the header area holds
  uint32_t CacheSize = 0;  // bytes

  std::atomic<uint32_t> SmartReferencesProgress{0};
  std::atomic<uint32_t> SmartReferencesSize{0};
  std::atomic<uint32_t> VerifySize{0};
  std::atomic<uint32_t> VerifyProgress{0};

  UDFBridgeInformation UDFBridgeInfo;

  std::string BootImage;  // path of the El Torito boot image (system code page); empty: none
  int32_t BootImageSize = 0;
  uint32_t BootCatalogLocation = 0;
  uint32_t BootImageLocation = 0;

  std::atomic<uint32_t> ErrorNumber{0};

  // Guards the packet queue shared by the image producer and the writer.
  std::mutex CriticalSection;

  // The memory cache between the image producer and the writer, and the image file an
  // operation writes (SaveToISOImage) or burns (BurnISOImage).
  TPacketQueue Cache;
  platform::File ISOImage;
  std::string ISOFileNameNative;
  bool ISOImageIsRegular = false;  // a regular file: it may get holes, and a failed one is deleted
  bool SaveToISOImage = false;
  bool BurnISOImage = false;

  TWriteDoneEvent cbWriteDone;
  TVerifyDoneEvent cbVerifyDone;
  TAddFileEvent cbAddFileEvent;
  TSmartRefGenDoneEvent cbGenSmRefEvent;

  // The path that the texts of errors 2 and 3 name. Workers set it while the caller's
  // thread may be reading the error text, hence the accessors and their lock.
  void SetFileName(std::u16string_view path);
  void ClearFileName();
  // Copy of the path, and whether one is set.
  [[nodiscard]] bool GetFileName(std::u16string& path) const;

  // Lookup of entries by folder and name, without regard to case.
  TNameIndex NameIndex;
  EntryStore<TFileEntry> FileStore;
  EntryStore<TDirEntry> DirStore;

  // Worker threads of the operations started on this layout; the destructor stops and
  // joins them before any field they use goes.
  TWorkerSet Workers;

 private:
  mutable std::mutex fileNameLock_;
  WideName fileName_;
};

}  // namespace kbp
