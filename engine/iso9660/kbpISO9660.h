// The ISO 9660 side of an image: the header area (system area, volume descriptor set, the
// UDF volume structures, path tables, directory records, El Torito catalog, fill to sector
// 150) and the sizing functions that preparation uses to reserve the sectors of each
// structure. Every structure's sizing sits beside its writer and follows the same placement
// rule, so the space reserved and the bytes written cannot drift apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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
std::string DirIdentifier(const TCDFiles& cd, const TDirEntry& dir, Hierarchy h);
std::string EntryIdentifier(const TCDFiles& cd, const TFileEntry& entry, Hierarchy h);

// Bytes of the ISO 9660 and of the Joliet path table.
uint32_t PathTableSize(const TCDFiles& cd);
uint32_t JolietPathTableSize(const TCDFiles& cd);
// Sectors of one folder's directory extent.
uint32_t DirectorySectors(const TCDFiles& cd, const TDirEntry& dir);
uint32_t JolietDirectorySectors(const TCDFiles& cd, const TDirEntry& dir);
// Give every folder, in Dirs order, its extent (relative to its hierarchy's directory area)
// and size; return the sectors of the whole area.
uint32_t AssignDirectoryExtents(TCDFiles& cd);
uint32_t AssignJolietDirectoryExtents(TCDFiles& cd);

// --- Writers ----------------------------------------------------------------------------------

// Builds the whole header area into isom (HeaderAreaSectors sectors). False, doing
// nothing, when the layout is not prepared.
bool BuildISOHeader(TCDFiles& cd);

void WritePrimaryVolumeDescriptor(TCDFiles& cd);
void WriteEnhancedVolumeDescriptor(TCDFiles& cd);
void WriteJolietVolumeDescriptor(TCDFiles& cd);
void WriteSetTerminator(TCDFiles& cd);
void WriteBootRecordDescriptor(TCDFiles& cd);
void WriteBootCatalog(TCDFiles& cd);

void WritePathTable(TCDFiles& cd, bool MOrder);
void WriteJolietPathTable(TCDFiles& cd, bool MOrder);
void WriteDirectoryRecords(TCDFiles& cd);
void WriteJolietDirectoryRecords(TCDFiles& cd);

// A 34-byte record of a folder without a date: "." (identifier 0), ".." (1), or the root's
// record in a volume descriptor.
void PutSelfRecord(uint8_t* r, uint32_t extent, uint32_t length, uint8_t identifier);

// Record bytes 18 to 24: the entry's local time and the layout's offset from UTC.
void SetRecordDate(const TCDFiles& cd, const TFileEntry& entry, uint8_t* record);

// El Torito media type (catalog byte 33) and sector count (bytes 38-39) of a boot image
// of `size` bytes; false for a size the engine does not accept.
bool BootMediaOf(int64_t size, uint8_t& mediaType, uint16_t& sectorCount);

}  // namespace kbp
