// Layouts for the UDF bridge's tests: a tree built through the layout's own adding functions,
// the UDF steps of preparation, production of the file structures in runs of any size, and
// little-endian reads of the bytes produced.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/layout/kbpHeaderArea.h"
#include "engine/layout/kbpSysUtilsW.h"
#include "engine/layout/kbpTree.h"
#include "engine/layout/kbpTreeAdd.h"
#include "engine/udf/kbpUDFBridge.h"
#include "platform/systime.h"

namespace kbp::udftest {

inline uint16_t LE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t LE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t LE64(const uint8_t* p) { return LE32(p) | (static_cast<uint64_t>(LE32(p + 4)) << 32); }

// Sector `n` of a byte image.
inline const uint8_t* SectorAt(const std::vector<uint8_t>& bytes, uint64_t n) {
  return bytes.data() + n * kSectorSize;
}

// Whether a descriptor's tag is sound: its checksum, and the CRC over the length it names.
inline ::testing::AssertionResult TagIsSound(const uint8_t* d) {
  if (d[4] != TagChecksum(d)) return ::testing::AssertionFailure() << "checksum " << int{d[4]};
  if (LE16(d + 2) != 2 || LE16(d + 6) != 1) return ::testing::AssertionFailure() << "version or serial";
  if (LE16(d + 8) != UDFCrc(d + 16, LE16(d + 10))) return ::testing::AssertionFailure() << "CRC";
  return ::testing::AssertionSuccess();
}

inline WIN32_FIND_DATAW MemoryFileData(const std::u16string& name, int64_t size) {
  WIN32_FIND_DATAW fd;
  fd.dwFileAttributes = platform::FILE_ATTRIBUTE_NORMAL;
  CopyToFixed(fd.cFileName, platform::MAX_PATH, name);
  fd.nFileSizeHigh = static_cast<uint32_t>(static_cast<uint64_t>(size) >> 32);
  fd.nFileSizeLow = static_cast<uint32_t>(static_cast<uint64_t>(size) & 0xFFFFFFFFu);
  fd.ftLastWriteTime = platform::UnixToFileTime(1400000000, 0);
  return fd;
}

// A layout and the UDF part of its preparation, done as preparation does it for an image
// that has no ISO 9660 descriptors: recognition sequence at 16, file structures from 259.
class UDFLayout {
 public:
  static constexpr uint32_t kVRSStart = 16;
  static constexpr uint32_t kFirstFileStructureSector = 259;

  UDFLayout() { ClearAll(cd); }

  pFileEntry File(const std::u16string& folder, const std::u16string& name, int64_t size,
                  TGetDataEvent onData = nullptr) {
    return InsertMemoryFileW(cd, folder, MemoryFileData(name, size), std::move(onData));
  }
  pDirEntry Folder(const std::u16string& parent, const std::u16string& name) { return CreateDirW(cd, parent, name); }

  // Positions and sizes as preparation gives them: file addresses in creation order, the data
  // after the file structures, one sector for the closing anchor, rounded to 32 sectors.
  bool Prepare(uint32_t sessionStart = 0) {
    InitUDFBridge(cd, kVRSStart);
    const bool placed = StartUDFLayout(cd, kFirstFileStructureSector);
    const uint32_t firstData =
        kFirstFileStructureSector + cd.UDFBridgeInfo.NumberOfBlocksRequiredForFileDirStructures;
    uint32_t running = 0;
    for (int32_t i = 0; i < cd.FileCounter; ++i) {
      TFileEntry& e = *cd.Files[static_cast<std::size_t>(i)];
      if (e.IsFolder() || e.Imported || e.ReferenceEntry != nullptr) continue;
      e.Address = e.FileSize == 0 ? 0 : running;
      running += static_cast<uint32_t>(SectorsOf(static_cast<uint64_t>(e.FileSize)));
    }
    for (int32_t i = 0; i < cd.FileCounter; ++i) {
      TFileEntry& e = *cd.Files[static_cast<std::size_t>(i)];
      if (e.ReferenceEntry != nullptr) e.Address = e.ReferenceEntry->Address;
    }
    cd.FirstDataSector = firstData;
    cd.FilesSize = running;
    uint32_t total = firstData + running;
    cd.UDFBridgeInfo.IsNewPacketRequiredForLastAVDP = total % 32 == 0;
    total = (total + 1 + 31) / 32 * 32;
    cd.TotalImageSize = total;
    cd.UDFBridgeInfo.SessionStarting_LSA = sessionStart;
    ResetProduction();
    return SetUDFSessionEnd(cd, firstData, total - 1) && placed;
  }

  // The header area up to sector 258: the system area, then every UDF volume structure.
  std::vector<uint8_t> Header() {
    StartHeader(cd, kFirstFileStructureSector);
    AppendZeroSectors(kVRSStart, cd);
    WriteUDFVolumeStructures(cd);
    return {cd.isom.get(), cd.isom.get() + static_cast<std::size_t>(cd.IsoHeaderSize)};
  }

  // The file structures, produced in calls of the given block counts, repeated until all
  // counted blocks are out.
  std::vector<uint8_t> Produce(const std::vector<uint32_t>& runs) {
    const uint32_t due = cd.UDFBridgeInfo.NumberOfBlocksRequiredForFileDirStructures;
    std::vector<uint8_t> out(static_cast<std::size_t>(due) * kSectorSize);
    uint32_t done = 0;
    for (std::size_t k = 0; done < due; ++k) {
      const uint32_t count = std::min(runs[k % runs.size()], due - done);
      // Stale bytes in the caller's buffer must not show through.
      std::vector<uint8_t> buffer(static_cast<std::size_t>(count) * kSectorSize, 0xA5);
      EXPECT_TRUE(GetUDFBlocks(cd, production, buffer.data(), count)) << "call " << k;
      std::memcpy(out.data() + static_cast<std::size_t>(done) * kSectorSize, buffer.data(), buffer.size());
      done += count;
    }
    return out;
  }

  // A produced block by its session-relative sector.
  static const uint8_t* Block(const std::vector<uint8_t>& produced, uint32_t sessionSector) {
    return SectorAt(produced, sessionSector - kFirstFileStructureSector);
  }

  // Production afresh from the root's File Entry, as the producer starts every image.
  void ResetProduction() { production = TUDFProduction(cd); }

  TLayout cd;
  TUDFProduction production{cd};
};

}  // namespace kbp::udftest
