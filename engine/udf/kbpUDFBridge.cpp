#include "engine/udf/kbpUDFBridge.h"

#include <array>

#include "engine/layout/kbpHeaderArea.h"
#include "engine/layout/kbpSysUtilsW.h"

namespace kbp {

namespace {

// Zero sectors from `from` up to `to`, when there is a gap.
void AppendGap(uint32_t from, uint32_t to, TLayout& cd) {
  if (to > from) AppendZeroSectors(to - from, cd);
}

}  // namespace

bool InitUDFBridge(TLayout& cd, uint32_t VRSStart) {
  // Nothing of an earlier preparation may survive, the closing anchor's packet flag least of all.
  UDFBridgeInformation& info = cd.UDFBridgeInfo;
  info = UDFBridgeInformation{};
  const int64_t made = CurrentUnixTimeNanoseconds();
  UnixNanosecondsToTimestamp(info.UDFTimeStamp, made);
  MakeVolumeSetIdentifier(made, info.VolumeSetIdentifier);
  info.NumberOfDirectories = 1;
  info.NumberOfFiles = 0;
  info.NumberOfBlocksRequiredForFileDirStructures = 0;
  info.VolumeRecognitionSequence_LSAWRTSession = VRSStart;
  info.MainVolumeDescriptorSequenceExtent_LSAWRTSession = kUDFMainVDSSector;
  info.ReserveVolumeDescriptorSequenceExtent_LSAWRTSession = kUDFReserveVDSSector;
  info.LogicalVolumeIntegrityDescriptor_LSAWRTSession = kUDFIntegritySector;
  info.AnchorVolumeDescriptorPointer_LSAWRTSession = kUDFFirstAnchorSector;
  info.PartitionStarting_LSA = kUDFPartitionStart;
  info.FileSetDescriptor_LSAWRTSession = kUDFFileSetSector;
  return true;
}

bool SetUDFSessionEnd(TLayout& cd, uint32_t FirstDataSector, uint32_t LastAVDP) {
  UDFBridgeInformation& info = cd.UDFBridgeInfo;
  if (LastAVDP <= info.FileSetDescriptor_LSAWRTSession + 1) return false;
  info.LastAnchorVolumeDescriptorPointer_LSAWRTSession = LastAVDP;
  // The partition ends just before the closing anchor: an anchor inside the partition space
  // overlaps it, which readers of the volume flag.
  info.LengthOfPartitionPortionInSession_LBS = LastAVDP - info.PartitionStarting_LSA;
  info.ISODataPortionStarting_LSAWRTSession = FirstDataSector;
  return true;
}

void WriteUDFVolumeStructures(TLayout& cd) {
  const UDFBridgeInformation& info = cd.UDFBridgeInfo;
  WriteVolumeRecognitionSequence(cd);
  AppendGap(info.VolumeRecognitionSequence_LSAWRTSession + kUDFVRSSectors,
            info.MainVolumeDescriptorSequenceExtent_LSAWRTSession, cd);
  WriteVolumeDescriptorSequences(cd);
  AppendGap(info.ReserveVolumeDescriptorSequenceExtent_LSAWRTSession + kUDFVDSSectors,
            info.LogicalVolumeIntegrityDescriptor_LSAWRTSession, cd);
  WriteIntegritySequence(cd);
  AppendGap(info.LogicalVolumeIntegrityDescriptor_LSAWRTSession + kUDFIntegritySectors,
            info.AnchorVolumeDescriptorPointer_LSAWRTSession, cd);
  std::array<uint8_t, kSectorSize> anchor{};
  WriteAnchorPointer(cd, anchor.data(), info.AnchorVolumeDescriptorPointer_LSAWRTSession);
  AppendToHeader(anchor.data(), anchor.size(), cd);
  WriteFileSetDescriptor(cd);
}

}  // namespace kbp
