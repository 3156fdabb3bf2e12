// The UDF volume structures of a session: Volume Recognition Sequence, main and reserve
// Volume Descriptor Sequences, Logical Volume Integrity Descriptor, Anchor Volume Descriptor
// Pointers and File Set Descriptor. Each writer appends whole sectors to the header area,
// in sector order.
#pragma once

#include <cstdint>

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

// Logical block inside the partition of a session-relative sector.
uint32_t UDFLogicalBlock(const UDFBridgeInformation& info, uint32_t SessionRelativeSector);

// Encodes the volume label for UDF: its first 15 characters (never half a surrogate pair) in
// OSTA compressed unicode, into VolumeIdentifier and UDFVolumeIdentifierLength. An empty
// label gives length 0.
void EncodeVolumeIdentifier(TLayout& cd);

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
// Appends the File Set Descriptor and its terminating descriptor.
void WriteFileSetDescriptor(TLayout& cd);

}  // namespace kbp
