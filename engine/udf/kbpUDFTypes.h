// Where the producer stands while it generates the UDF file structures of one image. The
// sector map it follows is the prepared layout's (UDFBridgeInformation); this state belongs
// to one production run, so that the same prepared layout can be produced again and again.
#pragma once

#include <cstdint>

#include "engine/layout/kbpTreeTypes.h"

namespace kbp {

// What the UDF producer emits next.
enum class FileDirWritingStatus : uint8_t { WritingDirICB = 0, WritingDirData = 1, WritingFileICB = 2 };

// Largest File Identifier Descriptor: 38 bytes, a 255-byte identifier and padding to 4.
inline constexpr int kFIDContainerSize = 38 + 255 + 3;

// Unique ids 0 to 15 are reserved; the root's File Entry takes 0, every other entry the next
// from here on.
inline constexpr int64_t kFirstUDFUniqueID = 16;

struct TUDFProduction {
  // Production starts at the root's File Entry.
  explicit TUDFProduction(const TLayoutTree& tree) : CurrentDirEntry(tree.RootDir) {}

  uint8_t FIDContainer[kFIDContainerSize] = {};
  uint16_t PartialFIDLengthRecovered = 0;
  uint16_t PartialFIDLengthToRecover = 0;
  uint32_t BlockOffsetWritingDirData = 0;
  int64_t ICB_UniqueID = kFirstUDFUniqueID;
  bool BackTrack = false;
  bool IsPartialFID = false;
  bool IsDiscLayoutExhausted = false;
  TDirEntry* CurrentDirEntry = nullptr;
  FileDirWritingStatus Status = FileDirWritingStatus::WritingDirICB;
};

}  // namespace kbp
