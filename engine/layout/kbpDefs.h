// The engine's shared vocabulary: what the component reports (status values, error numbers,
// the messages of its hidden window, the event types), the units every structure is counted
// in (sectors and packets) and the byte orders of on-disc and on-the-wire numbers.
//
// Every folder of the engine may include this header, and it includes nothing of the
// engine: a word that two levels share is defined here, once, instead of by one of them.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/wintypes.h"

namespace kbp {

class TObject;
struct TFileEntry;
using pFileEntry = TFileEntry*;

// --- What the engine is doing (ComponentStatus) ---------------------------------------------

enum TComponentStatusValue : uint16_t {
  csIdle = 0,
  csWriting = 1,
  csEraseStarted = 2,
  csBackgroundFormat = 3,
  csClosing = 4,
  csClosingDisc = 5,
  csPreparing = 6,
  csAborted = 7,
  csImporting = 8,
  csWriteErrorAborting = 9,
  csVerifying = 10,
  csSmartReferences = 11,
};

// --- Pending error numbers ------------------------------------------------------------------
// Any number not listed is a device error: additional sense code times 256 plus its qualifier.

inline constexpr uint32_t kErrorNone = 0;
inline constexpr uint32_t kErrorNotPrepared = 1;
inline constexpr uint32_t kErrorOpeningFile = 2;
inline constexpr uint32_t kErrorCreatingFile = 3;
inline constexpr uint32_t kErrorAborted = 4;
// The drive stayed not ready past the bound of the wait before a burn's first write (after a
// DVD-RW was formatted). Device errors never take this number: their sense code is not 0.
inline constexpr uint32_t kErrorDriveNotReady = 5;

// --- Messages that workers post to the component's hidden window ---------------------------

inline constexpr uint32_t WM_ERASE_DONE = platform::WM_USER + 101;     // 1125
inline constexpr uint32_t WM_WRITE_DONE = platform::WM_USER + 102;     // 1126
inline constexpr uint32_t WM_VERIFY_DONE = platform::WM_USER + 103;    // 1127
inline constexpr uint32_t WM_SMARTREF_DONE = platform::WM_USER + 104;  // 1128

// --- Events ---------------------------------------------------------------------------------
// A handler counts as assigned when the function object is not empty.

// Called for every entry about to be added; it may change the find data or skip the entry.
using TAddFileEvent = std::function<void(TObject* Sender, const char16_t* Path,
                                         platform::WIN32_FIND_DATAW& fd, bool& Skip)>;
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

// --- Units ----------------------------------------------------------------------------------

// A sector (a logical block of every medium and of an image file).
inline constexpr uint32_t kSectorSize = 2048;
// A packet: the unit of the memory cache and of every write.
inline constexpr uint32_t kPacketSize = 65536;
inline constexpr uint32_t kPacketSectors = kPacketSize / kSectorSize;

// The memory cache in MiB: at least 2, and at most what a 32-bit byte count holds.
inline constexpr uint32_t kMinCacheSizeMiB = 2;
inline constexpr uint32_t kMaxCacheSizeMiB = 4095;

// Sectors needed for `bytes` bytes: 0 for 0, otherwise rounded up.
constexpr uint64_t SectorsOf(uint64_t bytes) { return (bytes + kSectorSize - 1) / kSectorSize; }

// --- Byte orders ----------------------------------------------------------------------------
// Little-endian: UDF, and one half of the ISO 9660 both-endian fields. Big-endian: the other
// half, the M path tables, and every multi-byte field on the wire to a drive.

inline void PutLE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFFu);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>((v >> (8 * i)) & 0xFFu);
}
inline void PutLE64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>((v >> (8 * i)) & 0xFFu);
}
inline void PutBE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v & 0xFFu);
}
inline void PutBE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>((v >> (8 * (3 - i))) & 0xFFu);
}

inline uint16_t GetLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t GetLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint16_t GetBE16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t GetBE32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

}  // namespace kbp
