// El Torito: the boot image an image may carry, everything about it in one place. The sizes
// the engine accepts and the media they stand for, the taking of a boot image into the
// layout, the boot record in the volume descriptor set, the boot catalog in the header area,
// and the boot image's own sectors right after the header.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/layout/kbpTreeTypes.h"

namespace kbp {

// A boot image size the engine accepts and how the catalog describes it.
struct TBootMedia {
  int64_t ImageSize;      // bytes
  uint8_t MediaType;      // catalog byte 33
  uint16_t SectorCount;   // catalog bytes 38-39: 512-byte sectors loaded at boot
  std::string_view What;  // for people
};

// A 2048-byte no-emulation loader, or a floppy image.
inline constexpr std::array<TBootMedia, 4> kBootMedia = {{
    {2048, 0, 4, "no emulation"},
    {1228800, 1, 1, "1.2 MB floppy"},
    {1474560, 2, 1, "1.44 MB floppy"},
    {2949120, 3, 1, "2.88 MB floppy"},
}};

// Whether `size` is one of kBootMedia.
bool IsBootImageSize(int64_t size);
// Media type and sector count of a boot image of `size` bytes; false for a size the engine
// does not accept.
bool BootMediaOf(int64_t size, uint8_t& mediaType, uint16_t& sectorCount);

// Whether the file at `path` (system code page) opens and has an accepted size, and its path
// fits the layout's 2047 bytes.
bool IsAcceptedBootImage(const std::string& path);
// Takes the boot image at `path`: BootImage and BootImageSize are set when it opens and has
// an accepted size; otherwise BootImage is emptied. Returns whether it was taken.
bool OpenBootImage(TLayoutTree& cd, std::string_view path);
// Whether the layout carries a boot image.
bool HasBootImage(const TLayoutTree& cd);

// The boot record: a volume descriptor that points at the catalog.
void WriteBootRecordDescriptor(TLayout& cd);

// The boot catalog: one sector of the header area.
void ReserveBootCatalog(TLayout& cd);
uint32_t BootCatalogStart(const TLayout& cd);
void WriteBootCatalog(TLayout& cd);

// The boot image's sectors, at the cursor (right after the header area).
void PlaceBootImage(TLayout& cd);

}  // namespace kbp
