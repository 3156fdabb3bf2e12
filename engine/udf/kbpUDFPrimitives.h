// Building blocks of every UDF descriptor: the descriptor tag with its checksum and CRC,
// timestamps, OSTA compressed-unicode strings, character-set and entity-identifier fields,
// and little-endian stores. All multi-byte UDF numbers are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "engine/layout/kbpSysUtilsW.h"
#include "engine/layout/kbpTreeTypes.h"

namespace kbp {

// Descriptor tag identifiers.
inline constexpr uint16_t kTagPrimaryVolume = 1;
inline constexpr uint16_t kTagAnchorPointer = 2;
inline constexpr uint16_t kTagImplementationUse = 4;
inline constexpr uint16_t kTagPartition = 5;
inline constexpr uint16_t kTagLogicalVolume = 6;
inline constexpr uint16_t kTagUnallocatedSpace = 7;
inline constexpr uint16_t kTagTerminating = 8;
inline constexpr uint16_t kTagLogicalVolumeIntegrity = 9;
inline constexpr uint16_t kTagFileSet = 256;
inline constexpr uint16_t kTagFileIdentifier = 257;
inline constexpr uint16_t kTagFileEntry = 261;

inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kTimestampSize = 12;
inline constexpr std::size_t kCharSpecSize = 64;
inline constexpr std::size_t kRegIdSize = 32;

// The descriptor CRC (CRC-16, polynomial 0x1021, initial value 0, no reflection).
uint16_t UDFCrc(const uint8_t* Data, std::size_t Length);

// Fills the 16-byte tag at Tag for a descriptor whose body (its byte 16 on) starts at Body;
// the CRC covers CRCLength bytes of the body. Build the rest of the descriptor first.
void MakeDescriptorTag(uint16_t Identifier, const uint8_t* Body, uint16_t CRCLength, uint8_t* Tag,
                       uint32_t Location);

// The tag checksum: byte sum of the tag's bytes 0-3 and 5-15.
uint8_t TagChecksum(const uint8_t* Tag);

// Writes the compression id (8 or 16) and the first Count code units of Source (fewer when
// Source is shorter) as OSTA compressed unicode: one byte per unit (its low byte) with 8, two
// bytes high byte first with 16. Returns the bytes written, or -1 with nothing written when
// the id is neither 8 nor 16 or Count is negative.
int EncodeOSTAString(int Count, int CompressionId, std::u16string_view Source, uint8_t* Dest);

// The calendar fields of Seconds after 1970-01-01 00:00 UTC, marked as UTC. SubSecond, the
// microseconds into that second (below 1,000,000), fills the centiseconds, hundreds of
// microseconds and microseconds.
void UnixTimeToTimestamp(timestamp& Stamp, int SubSecond, int64_t Seconds);
// The same for an instant in nanoseconds since 1970, to the microsecond. What lies below is cut,
// never rounded up: a recorded time is never later than the instant it stands for.
void UnixNanosecondsToTimestamp(timestamp& Stamp, int64_t Nanoseconds);

// The current UTC time in seconds since 1970, rounded to the nearest second.
int64_t CurrentUnixTime();
// The current UTC time in nanoseconds since 1970, and such a time rounded to the second as
// CurrentUnixTime rounds it.
int64_t CurrentUnixTimeNanoseconds();
int64_t RoundedSeconds(int64_t Nanoseconds);

// Stores a timestamp in its 12-byte on-disc form.
void StoreTimestamp(const timestamp& Stamp, uint8_t* Dest);

// The 64-byte character-set field: CS0, "OSTA Compressed Unicode".
void StoreCharSpec(uint8_t* Dest);

// A 32-byte entity identifier with flags 0, the identifier text and up to 8 suffix bytes.
void StoreRegId(uint8_t* Dest, std::string_view Identifier, std::initializer_list<uint8_t> Suffix);

// The engine's implementation identifier, used in the volume descriptors, the integrity
// descriptor and every File Entry.
void StoreImplementationId(uint8_t* Dest);

}  // namespace kbp
