// The UDF file structures: a File Entry for every directory and file, and for every
// directory a data extent of File Identifier Descriptors. Allocation places them in the
// order in which production emits them; production is resumable block by block.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/layout/kbpTreeTypes.h"
#include "engine/udf/kbpUDFTypes.h"

namespace kbp {

// Longest identifier a File Identifier Descriptor holds: its length byte counts
// 1 + 2 x characters.
inline constexpr std::size_t kUDFMaxNameCharacters = 127;
// Largest extent one short allocation descriptor describes that is a whole number of
// blocks (its length field has 30 bits).
inline constexpr uint64_t kUDFMaxExtentLength = (uint64_t{1} << 30) - kSectorSize;
// Bytes in front of a File Entry's allocation descriptors, and how many short descriptors
// the rest of its block holds.
inline constexpr uint32_t kUDFFileEntryHeader = 176;
inline constexpr uint32_t kUDFMaxShortDescriptors = (kSectorSize - kUDFFileEntryHeader) / 8;

// The name as recorded: cut to 127 code units, never between the halves of a pair, and
// valid text (a byte that did not decode as its Latin-1 character).
std::u16string UDFNameOnDisc(std::u16string_view name);
// The name a file or folder would be recorded under before names are made distinct.
std::u16string DerivedUDFName(const TFileEntry& file);
std::u16string DerivedUDFName(const TDirEntry& dir);
// Bytes of the File Identifier Descriptor that records `name` (38 + identifier, rounded up
// to a multiple of 4); 40 for the parent entry, whose name is empty.
uint16_t FileIdentifierLength(std::u16string_view name);
// Short allocation descriptors needed for `length` bytes of contiguous data (one for 0).
uint64_t ShortDescriptorsFor(uint64_t length);

// Assigns every File Entry and directory-data block from NextAvailableLSOffsetWRTSession on
// and counts directories, files and blocks. False when a file or directory is too large for
// the allocation descriptors one File Entry holds (about 234 GiB): everything is still placed
// and produced, but that entry's File Entry describes only its first 234 GiB.
bool AllocateUDFStructures(TLayout& cd);

// Places the file structures from FirstSector on.
bool StartUDFLayout(TLayout& cd, uint32_t FirstSector);

// Writes the next Count blocks of the file structures into Buffer (Count x 2048 bytes; bytes
// that no structure fills are zero), going on from where Production stands; a production
// made afresh starts at the root's File Entry, so the same prepared layout gives the same
// blocks every time. A descriptor cut at the end of one call is finished at the start of the
// next. False, writing nothing, once production has finished.
bool GetUDFBlocks(const TLayout& cd, TUDFProduction& Production, uint8_t* Buffer, uint32_t Count);

// One 2048-byte File Entry into Block. Every entry but the root takes the next unique id.
void MakeFileEntry(const TLayout& cd, TUDFProduction& Production, const TDirEntry& Directory, uint8_t* Block);
void MakeFileEntry(const TLayout& cd, TUDFProduction& Production, const TFileEntry& File, uint8_t* Block);

// One File Identifier Descriptor, tagged for the data block of DirectoryBeingWritten now being
// filled, into Descriptor; returns its length. A directory that is DirectoryBeingWritten's
// parent gives the parent entry. A folder's TFileEntry is described through its DirRecord.
uint16_t MakeFileIdentifier(const TLayout& cd, const TUDFProduction& Production, const TDirEntry& Entry,
                            uint8_t* Descriptor, const TDirEntry& DirectoryBeingWritten);
uint16_t MakeFileIdentifier(const TLayout& cd, const TUDFProduction& Production, const TFileEntry& Entry,
                            uint8_t* Descriptor, const TDirEntry& DirectoryBeingWritten);

}  // namespace kbp
