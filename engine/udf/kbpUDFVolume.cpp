#include "engine/udf/kbpUDFVolume.h"

#include <algorithm>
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

constexpr uint16_t kFullSectorCRCLength = 496;  // descriptors of 512 bytes

bool FitsInEightBits(std::u16string_view label) {
  return std::all_of(label.begin(), label.end(), [](char16_t unit) { return unit <= 0xFF; });
}

// The bytes of the encoded label that a dstring of `fieldLength` bytes holds beside its length
// byte: whole characters only, and never the first half of a surrogate pair without the second.
std::size_t VolumeIdentifierBytesFitting(const UDFBridgeInformation& info, std::size_t fieldLength) {
  const auto used = static_cast<std::size_t>(info.UDFVolumeIdentifierLength);
  const std::size_t room = fieldLength - 1;
  if (used <= room) return used;
  if (info.VolumeIdentifier[0] == 8) return room;
  std::size_t kept = 1 + (room - 1) / 2 * 2;
  const auto last = static_cast<char16_t>(info.VolumeIdentifier[kept - 2] << 8 | info.VolumeIdentifier[kept - 1]);
  if (platform::utf16::IsHighSurrogate(last)) kept -= 2;
  return kept;
}

// A dstring field of `fieldLength` bytes naming the volume: as much of the encoded label as it
// holds, zeros, and its byte count in the last byte.
void StoreVolumeDString(const UDFBridgeInformation& info, uint8_t* dest, std::size_t fieldLength) {
  std::memset(dest, 0, fieldLength);
  const std::size_t used = VolumeIdentifierBytesFitting(info, fieldLength);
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
  // Volume set identifier: its first 16 characters make the volume's identity for readers
  // (blkid's UUID), so each volume has its own.
  d[72] = 8;
  std::memcpy(d + 73, info.VolumeSetIdentifier, sizeof info.VolumeSetIdentifier);
  d[199] = static_cast<uint8_t>(1 + sizeof info.VolumeSetIdentifier);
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

// An anchor recorded at absolute sector `location`, pointing at this session's sequences.
void BuildAnchor(const UDFBridgeInformation& info, uint8_t* sector, uint32_t location) {
  std::memset(sector, 0, kSectorSize);
  PutLE32(sector + 16, kUDFVDSSectors * kSectorSize);
  PutLE32(sector + 20, Absolute(info, info.MainVolumeDescriptorSequenceExtent_LSAWRTSession));
  PutLE32(sector + 24, kUDFVDSSectors * kSectorSize);
  PutLE32(sector + 28, Absolute(info, info.ReserveVolumeDescriptorSequenceExtent_LSAWRTSession));
  MakeDescriptorTag(kTagAnchorPointer, sector + kTagSize, kFullSectorCRCLength, sector, location);
}

}  // namespace

uint32_t UDFLogicalBlock(const UDFBridgeInformation& info, uint32_t SessionRelativeSector) {
  return info.SessionStarting_LSA + SessionRelativeSector - info.PartitionStarting_LSA;
}

void EncodeVolumeIdentifier(TLayout& cd) {
  UDFBridgeInformation& info = cd.UDFBridgeInfo;
  std::memset(info.VolumeIdentifier, 0, sizeof info.VolumeIdentifier);
  const std::u16string_view label = FixedView(cd.VolumeLabelW, kVolumeLabelSize);
  const int compression = FitsInEightBits(label) ? 8 : 16;
  const std::size_t room = (sizeof info.VolumeIdentifier - 1) / static_cast<std::size_t>(compression / 8);
  const std::u16string_view kept = platform::utf16::Prefix(label, room);
  // An empty dstring is all zeros: no compression id without characters.
  const int length = kept.empty() ? 0
                                  : EncodeOSTAString(static_cast<int>(kept.size()), compression, kept,
                                                     info.VolumeIdentifier);
  info.UDFVolumeIdentifierLength = static_cast<int8_t>(length);
}

std::u16string_view UDFVolumeIdentifierLabel(std::u16string_view label) {
  constexpr std::size_t kShortFieldRoom = 30;  // a 32-byte dstring: its compression id, 30 bytes, its length
  return platform::utf16::Prefix(label, FitsInEightBits(label) ? kShortFieldRoom : kShortFieldRoom / 2);
}

void MakeVolumeSetIdentifier(int64_t Nanoseconds, char (&Identifier)[16]) {
  const auto seconds = static_cast<uint32_t>(RoundedSeconds(Nanoseconds));
  // splitmix64's finalizer spreads the nanoseconds over all 32 bits.
  uint64_t z = static_cast<uint64_t>(Nanoseconds) + 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  const auto drawn = static_cast<uint32_t>(z ^ (z >> 31));
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (int i = 0; i < 8; ++i) {
    Identifier[i] = kHex[(seconds >> (28 - 4 * i)) & 0xFu];
    Identifier[8 + i] = kHex[(drawn >> (28 - 4 * i)) & 0xFu];
  }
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
  BuildAnchor(cd.UDFBridgeInfo, Sector, Absolute(cd.UDFBridgeInfo, SessionRelativeSector));
}

void WriteDiscAnchorPointer(const TLayout& cd, uint8_t* Sector) {
  BuildAnchor(cd.UDFBridgeInfo, Sector, kUDFDiscAnchorSector);
}

void WriteAnchorPointerAt(const TLayout& cd, uint8_t* Sector, uint32_t AbsoluteSector) {
  BuildAnchor(cd.UDFBridgeInfo, Sector, AbsoluteSector);
}

std::vector<uint32_t> DiscEndAnchorSectors(uint32_t VolumeEnd, uint32_t DiscBlocks) {
  constexpr uint32_t kFromTheEnd = 256;
  std::vector<uint32_t> sectors;
  if (DiscBlocks == 0) return sectors;
  const uint32_t last = DiscBlocks - 1;
  if (last >= kFromTheEnd && last - kFromTheEnd >= VolumeEnd) sectors.push_back(last - kFromTheEnd);
  if (last >= VolumeEnd) sectors.push_back(last);
  return sectors;
}

bool MayHoldDiscAnchorPointer(const uint8_t* Sector) {
  const bool empty = std::all_of(Sector, Sector + kSectorSize, [](uint8_t b) { return b == 0; });
  const bool anchor = GetLE16(Sector) == kTagAnchorPointer && Sector[4] == TagChecksum(Sector) &&
                      GetLE32(Sector + 12) == kUDFDiscAnchorSector;
  return empty || anchor;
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
