// The record that carries the UDF bridge through one image: where its volume structures sit,
// how many blocks its file structures take, and where the producer is while it generates them.
#pragma once

#include <cstdint>

namespace kbp {

struct TDirEntry;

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

// What the UDF producer emits next.
enum class FileDirWritingStatus : uint8_t { WritingDirICB = 0, WritingDirData = 1, WritingFileICB = 2 };

// Largest File Identifier Descriptor: 38 bytes, a 255-byte identifier and padding to 4.
inline constexpr int kFIDContainerSize = 38 + 255 + 3;

// Sector numbers ending in _LSAWRTSession count from the session's first sector;
// SessionStarting_LSA and PartitionStarting_LSA are absolute.
struct UDFBridgeInformation {
  uint8_t VolumeIdentifier[31] = {};
  uint8_t FIDContainer[kFIDContainerSize] = {};
  int8_t UDFVolumeIdentifierLength = 0;
  uint16_t PartialFIDLengthRecovered = 0;
  uint16_t PartialFIDLengthToRecover = 0;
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
  uint32_t BlockOffsetWritingDirData = 0;
  uint32_t ISODataPortionStarting_LSAWRTSession = 0;
  uint32_t LastAnchorVolumeDescriptorPointer_LSAWRTSession = 0;
  uint32_t SessionStarting_LSA = 0;
  int64_t ICB_UniqueID = 0;
  bool BackTrack = false;
  bool IsPartialFID = false;
  bool IsDiscLayoutExhausted = false;
  bool IsNewPacketRequiredForLastAVDP = false;
  TDirEntry* CurrentDirEntry = nullptr;
  FileDirWritingStatus Status = FileDirWritingStatus::WritingDirICB;
  timestamp UDFTimeStamp;
};

}  // namespace kbp
