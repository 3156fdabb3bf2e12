#include "engine/udf/kbpUDFVolume.h"

#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "engine/layout/kbpHeaderArea.h"
#include "engine/layout/kbpSysUtilsW.h"
#include "engine/udf/kbpUDFPrimitives.h"
#include "platform/utf16.h"

namespace kbp {

namespace {

using Sector = std::array<uint8_t, kSectorSize>;

constexpr std::size_t kVolumeIdentifierCharacters = 15;
constexpr uint16_t kFullSectorCRCLength = 496;  // descriptors of 512 bytes

// A dstring field of `fieldLength` bytes naming the volume: the encoded label, zeros, and
// its byte count in the last byte.
void StoreVolumeDString(const UDFBridgeInformation& info, uint8_t* dest, std::size_t fieldLength) {
  std::memset(dest, 0, fieldLength);
  const auto used = static_cast<std::size_t>(info.UDFVolumeIdentifierLength);
  std::memcpy(dest, info.VolumeIdentifier, used);
  dest[fieldLength - 1] = static_cast<uint8_t>(used);
}

uint32_t Absolute(const UDFBridgeInformation& info, uint32_t sessionRelative) {
  return info.SessionStarting_LSA + sessionRelative;
}

uint32_t PartitionLength(const UDFBridgeInformation& info) {
  return info.SessionStarting_LSA + info.LengthOfPartitionPortionInSession_LBS;
}

void FillPrimaryVolume(const UDFBridgeInformation& info, uint8_t* d) {
  PutLE32(d + 16, 1);  // volume descriptor sequence number
  PutLE32(d + 20, 0);  // primary volume descriptor number
  StoreVolumeDString(info, d + 24, 32);
  PutLE16(d + 56, 1);  // volume sequence number
  PutLE16(d + 58, 1);  // maximum volume sequence number
  PutLE16(d + 60, 2);  // interchange level
  PutLE16(d + 62, 3);  // maximum interchange level
  PutLE32(d + 64, 1);  // character set list
  PutLE32(d + 68, 1);  // maximum character set list
  // Volume set identifier: the same text on every volume, as all earlier discs carry it.
  static constexpr std::string_view kVolumeSet = "0CFE90CB";
  d[72] = 8;
  std::memcpy(d + 73, kVolumeSet.data(), kVolumeSet.size());
  d[199] = static_cast<uint8_t>(1 + kVolumeSet.size());
  StoreCharSpec(d + 200);
  StoreCharSpec(d + 264);
  StoreTimestamp(info.UDFTimeStamp, d + 376);
  StoreImplementationId(d + 388);
}

void FillLogicalVolume(const UDFBridgeInformation& info, uint8_t* d) {
  PutLE32(d + 16, 2);
  StoreCharSpec(d + 20);
  StoreVolumeDString(info, d + 84, 128);
  PutLE32(d + 212, kSectorSize);
  StoreRegId(d + 216, "*OSTA UDF Compliant", {0x50, 0x01, 0x03});  // hard and soft write-protect
  // Where the file set descriptor sequence lies: the FSD and its terminator.
  PutLE32(d + 248, 2 * kSectorSize);
  PutLE32(d + 252, UDFLogicalBlock(info, info.FileSetDescriptor_LSAWRTSession));
  PutLE16(d + 256, 0);
  PutLE32(d + 264, 6);  // map table length
  PutLE32(d + 268, 1);  // number of partition maps
  StoreImplementationId(d + 272);
  PutLE32(d + 432, kUDFIntegritySectors * kSectorSize);
  PutLE32(d + 436, Absolute(info, info.LogicalVolumeIntegrityDescriptor_LSAWRTSession));
  d[440] = 1;  // type 1 partition map
  d[441] = 6;
  PutLE16(d + 442, 1);  // volume sequence number
  PutLE16(d + 444, 0);  // partition number
}

void FillPartition(const UDFBridgeInformation& info, uint8_t* d) {
  PutLE32(d + 16, 3);
  PutLE16(d + 20, 1);  // allocated
  PutLE16(d + 22, 0);  // partition number
  StoreRegId(d + 24, "+NSR02", {0x50, 0x01, 0x06});
  PutLE32(d + 184, 1);  // read-only
  PutLE32(d + 188, info.PartitionStarting_LSA);
  PutLE32(d + 192, PartitionLength(info));
  StoreImplementationId(d + 196);
}

void FillUnallocatedSpace(uint8_t* d) {
  PutLE32(d + 16, 4);
  PutLE32(d + 20, 0);  // no allocation descriptors
}

void FillImplementationUse(const UDFBridgeInformation& info, uint8_t* d) {
  PutLE32(d + 16, 5);
  StoreRegId(d + 20, "*UDF LV Info", {0x50, 0x01, 0x06});
  StoreCharSpec(d + 52);
  StoreVolumeDString(info, d + 116, 128);
  StoreImplementationId(d + 352);
}

struct VolumeDescriptor {
  uint16_t identifier;
  uint16_t crcLength;
};

// The six descriptors of a sequence, in sector order.
constexpr std::array<VolumeDescriptor, 6> kSequence = {{
    {kTagPrimaryVolume, kFullSectorCRCLength},
    {kTagLogicalVolume, 430},
    {kTagPartition, kFullSectorCRCLength},
    {kTagUnallocatedSpace, 8},
    {kTagImplementationUse, kFullSectorCRCLength},
    {kTagTerminating, kFullSectorCRCLength},
}};

void FillVolumeDescriptor(const UDFBridgeInformation& info, uint16_t identifier, uint8_t* d) {
  switch (identifier) {
    case kTagPrimaryVolume: FillPrimaryVolume(info, d); break;
    case kTagLogicalVolume: FillLogicalVolume(info, d); break;
    case kTagPartition: FillPartition(info, d); break;
    case kTagUnallocatedSpace: FillUnallocatedSpace(d); break;
    case kTagImplementationUse: FillImplementationUse(info, d); break;
    default: break;  // the terminating descriptor is its tag alone
  }
}

// One sequence of six descriptors into `sectors`, tagged for the sequence at `firstSector`.
void BuildSequence(const UDFBridgeInformation& info, uint32_t firstSector, uint8_t* sectors) {
  for (std::size_t i = 0; i < kSequence.size(); ++i) {
    uint8_t* d = sectors + i * kSectorSize;
    FillVolumeDescriptor(info, kSequence[i].identifier, d);
    MakeDescriptorTag(kSequence[i].identifier, d + kTagSize, kSequence[i].crcLength, d,
                      Absolute(info, firstSector + static_cast<uint32_t>(i)));
  }
}

void AppendSector(const Sector& sector, TLayout& cd) { AppendToHeader(sector.data(), sector.size(), cd); }

Sector TerminatingDescriptor(uint32_t location) {
  Sector sector{};
  MakeDescriptorTag(kTagTerminating, sector.data() + kTagSize, kFullSectorCRCLength, sector.data(), location);
  return sector;
}

}  // namespace

uint32_t UDFLogicalBlock(const UDFBridgeInformation& info, uint32_t SessionRelativeSector) {
  return info.SessionStarting_LSA + SessionRelativeSector - info.PartitionStarting_LSA;
}

void EncodeVolumeIdentifier(TLayout& cd) {
  UDFBridgeInformation& info = cd.UDFBridgeInfo;
  std::memset(info.VolumeIdentifier, 0, sizeof info.VolumeIdentifier);
  const std::u16string_view label = FixedView(cd.VolumeLabelW, kVolumeLabelSize);
  const std::u16string_view kept = platform::utf16::Prefix(label, kVolumeIdentifierCharacters);
  // An empty dstring is all zeros: no compression id without characters.
  const int length =
      kept.empty() ? 0 : EncodeOSTAString(static_cast<int>(kept.size()), 16, kept, info.VolumeIdentifier);
  info.UDFVolumeIdentifierLength = static_cast<int8_t>(length);
}

void WriteVolumeRecognitionSequence(TLayout& cd) {
  for (const std::string_view identifier : {"BEA01", "NSR02", "TEA01"}) {
    Sector sector{};
    sector[0] = 0;  // structure type
    std::memcpy(sector.data() + 1, identifier.data(), identifier.size());
    sector[6] = 1;  // structure version
    AppendSector(sector, cd);
  }
}

void WriteVolumeDescriptorSequences(TLayout& cd) {
  EncodeVolumeIdentifier(cd);
  const UDFBridgeInformation& info = cd.UDFBridgeInfo;
  std::vector<uint8_t> sequences(2 * kUDFVDSSectors * kSectorSize);
  BuildSequence(info, info.MainVolumeDescriptorSequenceExtent_LSAWRTSession, sequences.data());
  BuildSequence(info, info.ReserveVolumeDescriptorSequenceExtent_LSAWRTSession,
                sequences.data() + kUDFVDSSectors * kSectorSize);
  AppendToHeader(sequences.data(), sequences.size(), cd);
}

void WriteIntegritySequence(TLayout& cd) {
  const UDFBridgeInformation& info = cd.UDFBridgeInfo;
  const uint32_t lvidSector = info.LogicalVolumeIntegrityDescriptor_LSAWRTSession;
  Sector lvid{};
  uint8_t* d = lvid.data();
  StoreTimestamp(info.UDFTimeStamp, d + 16);
  PutLE32(d + 28, 1);  // close integrity
  // Every unique id given out (16 on, one per entry besides the root) lies below this.
  PutLE64(d + 40, 16ULL + info.NumberOfDirectories + info.NumberOfFiles);
  PutLE32(d + 72, 1);   // number of partitions
  PutLE32(d + 76, 48);  // length of implementation use
  PutLE32(d + 80, 0);   // free space
  PutLE32(d + 84, PartitionLength(info));
  StoreImplementationId(d + 88);
  PutLE32(d + 120, info.NumberOfFiles);
  PutLE32(d + 124, info.NumberOfDirectories);
  PutLE16(d + 128, 0x0150);  // minimum read revision
  PutLE16(d + 130, 0x0150);  // minimum write revision
  PutLE16(d + 132, 0x0150);  // maximum write revision
  MakeDescriptorTag(kTagLogicalVolumeIntegrity, d + kTagSize, 120, d, Absolute(info, lvidSector));
  AppendSector(lvid, cd);
  AppendSector(TerminatingDescriptor(Absolute(info, lvidSector + 1)), cd);
  AppendZeroSectors(kUDFIntegritySectors - 2, cd);
}

void WriteAnchorPointer(const TLayout& cd, uint8_t* Sector, uint32_t SessionRelativeSector) {
  const UDFBridgeInformation& info = cd.UDFBridgeInfo;
  std::memset(Sector, 0, kSectorSize);
  PutLE32(Sector + 16, kUDFVDSSectors * kSectorSize);
  PutLE32(Sector + 20, Absolute(info, info.MainVolumeDescriptorSequenceExtent_LSAWRTSession));
  PutLE32(Sector + 24, kUDFVDSSectors * kSectorSize);
  PutLE32(Sector + 28, Absolute(info, info.ReserveVolumeDescriptorSequenceExtent_LSAWRTSession));
  MakeDescriptorTag(kTagAnchorPointer, Sector + kTagSize, kFullSectorCRCLength, Sector,
                    Absolute(info, SessionRelativeSector));
}

void WriteFileSetDescriptor(TLayout& cd) {
  const UDFBridgeInformation& info = cd.UDFBridgeInfo;
  const uint32_t block = UDFLogicalBlock(info, info.FileSetDescriptor_LSAWRTSession);
  Sector fsd{};
  uint8_t* d = fsd.data();
  StoreTimestamp(info.UDFTimeStamp, d + 16);
  PutLE16(d + 28, 3);  // interchange level
  PutLE16(d + 30, 3);  // maximum interchange level
  PutLE32(d + 32, 1);  // character set list
  PutLE32(d + 36, 1);  // maximum character set list
  PutLE32(d + 40, 0);  // file set number
  PutLE32(d + 44, 0);  // file set descriptor number
  StoreCharSpec(d + 48);
  StoreVolumeDString(info, d + 112, 128);
  StoreCharSpec(d + 240);
  StoreVolumeDString(info, d + 304, 32);
  PutLE32(d + 400, kSectorSize);  // root directory ICB
  const uint32_t rootICB = cd.RootDir != nullptr ? cd.RootDir->UDFDirInfo.DirICB_LSOffsetWRTSession : 0;
  PutLE32(d + 404, UDFLogicalBlock(info, rootICB));
  PutLE16(d + 408, 0);
  StoreRegId(d + 416, "*OSTA UDF Compliant", {0x50, 0x01, 0x00});
  MakeDescriptorTag(kTagFileSet, d + kTagSize, kFullSectorCRCLength, d, block);
  AppendSector(fsd, cd);
  AppendSector(TerminatingDescriptor(block + 1), cd);
}

}  // namespace kbp
