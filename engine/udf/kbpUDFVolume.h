// The UDF volume structures of a session: Volume Recognition Sequence, main and reserve
// Volume Descriptor Sequences, Logical Volume Integrity Descriptor, Anchor Volume Descriptor
// Pointers and File Set Descriptor. Each writer appends whole sectors to the header area,
// in sector order.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/layout/kbpTreeTypes.h"

namespace kbp {

// Session-relative sectors of the fixed structures.
inline constexpr uint32_t kUDFMainVDSSector = 32;
inline constexpr uint32_t kUDFVDSSectors = 16;  // each sequence's extent
inline constexpr uint32_t kUDFReserveVDSSector = kUDFMainVDSSector + kUDFVDSSectors;
inline constexpr uint32_t kUDFIntegritySector = kUDFReserveVDSSector + kUDFVDSSectors;
inline constexpr uint32_t kUDFIntegritySectors = 4;  // LVID, TD and two zero sectors
inline constexpr uint32_t kUDFFirstAnchorSector = 256;
inline constexpr uint32_t kUDFPartitionStart = 257;  // absolute
inline constexpr uint32_t kUDFFileSetSector = kUDFFirstAnchorSector + 1;
inline constexpr uint32_t kUDFVRSSectors = 3;
// The absolute sector where readers look for a disc's volume first: on a disc that holds
// several volumes one behind the other, the anchor there must point at the newest.
inline constexpr uint32_t kUDFDiscAnchorSector = 256;

// Logical block inside the partition of a session-relative sector.
uint32_t UDFLogicalBlock(const UDFBridgeInformation& info, uint32_t SessionRelativeSector);

// Encodes the volume label for UDF into VolumeIdentifier and UDFVolumeIdentifierLength, in
// OSTA compressed unicode: one byte a character (compression 8) when every character of the
// label fits in 8 bits, two (compression 16) otherwise, so that a 32-byte dstring holds 30
// characters of a Latin-1 label and 15 of any other. An empty label gives length 0.
void EncodeVolumeIdentifier(TLayout& cd);

// What the 32-byte dstrings naming the volume (the volume and file set identifiers) keep of a
// label: 30 characters of a Latin-1 label, else 15 UTF-16 units, never half a pair. The
// 128-byte ones (the logical volume identifiers) hold any label whole.
std::u16string_view UDFVolumeIdentifierLabel(std::u16string_view label);

// The 16 characters that start the volume set identifier: the second of Nanoseconds (since
// 1970) as 8 hex digits, then 8 hex digits drawn from all of Nanoseconds. Two volumes made one
// after the other differ; two made under a stopped clock are the same bytes.
void MakeVolumeSetIdentifier(int64_t Nanoseconds, char (&Identifier)[16]);

// Appends the three recognition sectors: "BEA01", "NSR02", "TEA01".
void WriteVolumeRecognitionSequence(TLayout& cd);
// Re-encodes the volume identifier, then appends the 32 sectors of the main and reserve
// descriptor sequences.
void WriteVolumeDescriptorSequences(TLayout& cd);
// Appends the integrity sequence: LVID, its terminating descriptor and two zero sectors.
void WriteIntegritySequence(TLayout& cd);
// Builds an anchor for session-relative sector SessionRelativeSector into Sector (2048 bytes,
// zeroed first).
void WriteAnchorPointer(const TLayout& cd, uint8_t* Sector, uint32_t SessionRelativeSector);
// Builds the anchor for absolute sector kUDFDiscAnchorSector, tagged for that sector, pointing at
// this session's descriptor sequences: what a disc holds there once this session's volume,
// written behind an earlier one, is the disc's volume.
void WriteDiscAnchorPointer(const TLayout& cd, uint8_t* Sector);
// Builds the anchor for absolute sector AbsoluteSector, tagged for it, pointing at this session's
// descriptor sequences.
void WriteAnchorPointerAt(const TLayout& cd, uint8_t* Sector, uint32_t AbsoluteSector);
// The sectors of a disc written in place, of DiscBlocks blocks, that take an anchor of its volume
// besides sector 256: N - 256 and N, N being the disc's last sector, each where it lies behind the
// volume (which ends before VolumeEnd). Readers of such a disc take N from the medium, not from
// the volume, and look for the anchor there when sector 256 fails them. None when the disc's size
// is not known (0).
std::vector<uint32_t> DiscEndAnchorSectors(uint32_t VolumeEnd, uint32_t DiscBlocks);
// Whether the disc's sector kUDFDiscAnchorSector, as read, may take a new anchor: it is empty or
// already an anchor. Anything else there is data of the volume already on the disc (one made
// without UDF keeps files there) and must stay.
bool MayHoldDiscAnchorPointer(const uint8_t* Sector);
// Appends the File Set Descriptor and its terminating descriptor.
void WriteFileSetDescriptor(TLayout& cd);

}  // namespace kbp
