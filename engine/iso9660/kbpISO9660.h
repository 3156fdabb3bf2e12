// The ISO 9660 side of an image: the volume descriptors, path tables and directory records,
// the sizing that preparation uses to reserve their sectors, and the encodings they share.
// Every structure's sizing sits beside its writer and follows the same placement rule, so the
// space reserved and the bytes written cannot drift apart. The order of the whole header area
// is kbpHeaderPlan's; the boot image and its catalog are kbpElTorito's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/iso9660/kbpElTorito.h"
#include "engine/iso9660/kbpHeaderPlan.h"
#include "engine/layout/kbpSysUtilsW.h"
#include "engine/layout/kbpTreeTypes.h"

namespace kbp {

// --- Encodings shared by the descriptors, path tables, records and the catalog -----------

void PutBothEndian16(uint8_t* p, uint16_t v);  // 4 bytes
void PutBothEndian32(uint8_t* p, uint32_t v);  // 8 bytes

// Copies `source` into a field of `length` bytes, zero-filled: the d-string form upper-cases
// a to z, the a-string form keeps every byte.
void CopyDString(std::string_view source, uint8_t* dest, std::size_t length);
void CopyAString(std::string_view source, uint8_t* dest, std::size_t length);
// The first `characters` UTF-16 units of `source`, most significant byte first; the rest of
// the field stays as it is (zero in a fresh sector).
void CopyUCS2BE(std::u16string_view source, uint8_t* dest, std::size_t characters);

// --- Directory record flags (byte 25) ---------------------------------------------------------

inline constexpr uint8_t kRecordHidden = 0x01;
inline constexpr uint8_t kRecordDirectory = 0x02;
inline constexpr uint8_t kRecordAssociated = 0x04;
inline constexpr uint8_t kRecordMultiExtent = 0x80;  // more extents of the same file follow

// --- Files of 4 GiB and more ---------------------------------------------------------------

// A directory record's data length is 32 bits, so a larger file is recorded as several
// consecutive extents of at most this many bytes (a whole number of sectors).
inline constexpr uint64_t kMaxExtentBytes = 0xFFFFF800u;
// Directory records a file of `fileSize` bytes takes: 1 up to kMaxExtentBytes.
uint32_t ExtentCount(int64_t fileSize);

// --- Sizing (used by Prepare) ----------------------------------------------------------------

enum class Hierarchy { Iso9660, Joliet };

// Identifier bytes of a folder (path table, directory record) and of a file (directory
// record) in a hierarchy; the ISO 9660 ones follow ISO9660v1999FS.
std::string DirIdentifier(const TLayout& cd, const TDirEntry& dir, Hierarchy h);
std::string EntryIdentifier(const TLayout& cd, const TFileEntry& entry, Hierarchy h);

// Bytes of the ISO 9660 and of the Joliet path table.
uint32_t PathTableSize(const TLayout& cd);
uint32_t JolietPathTableSize(const TLayout& cd);
// Sectors of one folder's directory extent.
uint32_t DirectorySectors(const TLayout& cd, const TDirEntry& dir);
uint32_t JolietDirectorySectors(const TLayout& cd, const TDirEntry& dir);
// Give every folder, in Dirs order, its extent (relative to its hierarchy's directory area)
// and size; return the sectors of the whole area.
uint32_t AssignDirectoryExtents(TLayout& cd);
uint32_t AssignJolietDirectoryExtents(TLayout& cd);

// --- Writers ----------------------------------------------------------------------------------

// Bytes 0-6 of a volume descriptor: its type, "CD001" and its version.
void PutDescriptorHeader(uint8_t* sector, uint8_t type, uint8_t version);

// The volume descriptor set: how many sectors it takes for the layout's options, and all
// of it in order: primary, boot record, enhanced, Joliet, terminator.
uint32_t VolumeDescriptorCount(const TLayout& cd);
void WriteVolumeDescriptorSet(TLayout& cd);

// The volume label as the descriptors carry it: the primary (and enhanced) descriptor's volume
// identifier holds the 8-bit label in upper case, the Joliet descriptor's its first 16 UTF-16
// units.
std::string PrimaryVolumeIdentifier(std::string_view label);
std::u16string_view JolietVolumeIdentifier(std::u16string_view label);

void WritePrimaryVolumeDescriptor(TLayout& cd);
void WriteEnhancedVolumeDescriptor(TLayout& cd);
void WriteJolietVolumeDescriptor(TLayout& cd);
void WriteSetTerminator(TLayout& cd);

void WritePathTable(TLayout& cd, bool MOrder);
void WriteJolietPathTable(TLayout& cd, bool MOrder);
void WriteDirectoryRecords(TLayout& cd);
void WriteJolietDirectoryRecords(TLayout& cd);

// A 34-byte record of a folder without a date: "." (identifier 0), ".." (1), or the root's
// record in a volume descriptor.
void PutSelfRecord(uint8_t* r, uint32_t extent, uint32_t length, uint8_t identifier);

// Record bytes 18 to 24: the entry's local time and the layout's offset from UTC.
void SetRecordDate(const TLayout& cd, const TFileEntry& entry, uint8_t* record);

}  // namespace kbp
