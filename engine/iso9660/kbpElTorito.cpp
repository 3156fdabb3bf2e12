/*
 * Checks boot image files against the accepted sizes in kBootMedia and writes the El Torito
 * structures: a boot record descriptor that points at the catalog, and a one-sector catalog that
 * points at the image. OpenBootImage takes the file into the layout tree. ReserveBootCatalog and
 * PlaceBootImage must run before the descriptor and the catalog are written, because both writers
 * read the locations those steps set and shift them by FirstWritableSector.
 */
#include "engine/iso9660/kbpElTorito.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/iso9660/kbpISO9660.h"
#include "engine/layout/kbpHeaderArea.h"
#include "engine/layout/kbpSysUtilsW.h"
#include "platform/fileio.h"

namespace kbp {

namespace {

using Sector = std::array<uint8_t, kSectorSize>;

// The boot system identifier by which readers know an El Torito boot record: the standard's
// own title in capitals, spelt out byte by byte.
constexpr char kElToritoBootSystem[23] = {'E', 'L', ' ', 'T', 'O', 'R', 'I', 'T', 'O', ' ', 'S', 'P',
                                          'E', 'C', 'I', 'F', 'I', 'C', 'A', 'T', 'I', 'O', 'N'};

// Only exact sizes match; the -1 returned for an unreadable file matches none of them.
const TBootMedia* FindBootMedia(int64_t size) {
  const auto it = std::find_if(kBootMedia.begin(), kBootMedia.end(),
                               [size](const TBootMedia& m) { return m.ImageSize == size; });
  return it != kBootMedia.end() ? &*it : nullptr;
}

int64_t SizeOfReadableFile(const std::string& path) {
  platform::File file;
  if (!file.OpenForReading(path)) return -1;
  return file.Size();
}

}  // namespace

bool IsBootImageSize(int64_t size) { return FindBootMedia(size) != nullptr; }

bool BootMediaOf(int64_t size, uint8_t& mediaType, uint16_t& sectorCount) {
  const TBootMedia* media = FindBootMedia(size);
  if (media == nullptr) return false;
  mediaType = media->MediaType;
  sectorCount = media->SectorCount;
  return true;
}

bool IsAcceptedBootImage(const std::string& path) {
  return path.size() <= static_cast<std::size_t>(kMaxBootImagePath) && IsBootImageSize(SizeOfReadableFile(path));
}

bool OpenBootImage(TLayoutTree& cd, std::string_view path) {
  const std::string nativePath(path);
  const int64_t size = SizeOfReadableFile(nativePath);
  // A file that does not open, or a path that is too long, leaves BootImageSize as it was.
  if (size < 0 || nativePath.size() > static_cast<std::size_t>(kMaxBootImagePath)) {
    cd.BootImage.clear();
    return false;
  }
  // BootImageSize is set, capped at INT32_MAX, even when the size is then refused; BootImage alone
  // says whether an image was taken.
  cd.BootImageSize = static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
  if (!IsBootImageSize(size)) {
    cd.BootImage.clear();
    return false;
  }
  cd.BootImage = nativePath;
  return true;
}

bool HasBootImage(const TLayoutTree& cd) { return !cd.BootImage.empty(); }

void WriteBootRecordDescriptor(TLayout& cd) {
  Sector s{};
  PutDescriptorHeader(s.data(), 0, 1);
  std::memcpy(&s[7], kElToritoBootSystem, sizeof kElToritoBootSystem);
  // The catalog's sector on disc, stored little-endian at byte 71, after the boot system
  // identifier field.
  PutLE32(&s[71], cd.BootCatalogLocation + cd.FirstWritableSector);
  AppendToHeader(s.data(), s.size(), cd);
}

void ReserveBootCatalog(TLayout& cd) {
  cd.BootCatalogLocation = cd.Cursor;
  cd.Cursor += 1;
}

uint32_t BootCatalogStart(const TLayout& cd) { return cd.BootCatalogLocation; }

void WriteBootCatalog(TLayout& cd) {
  Sector s{};
  s[0] = 1;  // validation entry, platform 80x86
  static constexpr char kIdString[] = "Tovra CD/DVD Burner";
  std::memcpy(&s[4], kIdString, sizeof kIdString - 1);
  s[30] = 0x55;
  s[31] = 0xAA;
  uint32_t sum = 0;
  // The validation entry's 16 little-endian words must sum to zero. The checksum field at byte 28
  // is still zero during the sum, and is then set to the two's complement of the sum.
  for (std::size_t i = 0; i < 32; i += 2) sum += static_cast<uint32_t>(s[i] | (s[i + 1] << 8));
  PutLE16(&s[28], static_cast<uint16_t>(0x10000u - (sum & 0xFFFFu)));

  uint8_t mediaType = 0;
  uint16_t sectorCount = 0;
  // A size missing from the table leaves the media type and sector count at zero.
  BootMediaOf(cd.BootImageSize, mediaType, sectorCount);
  s[32] = 0x88;  // initial entry, bootable
  s[33] = mediaType;
  PutLE16(&s[38], sectorCount);
  PutLE32(&s[40], cd.BootImageLocation + cd.FirstWritableSector);
  AppendToHeader(s.data(), s.size(), cd);
}

void PlaceBootImage(TLayout& cd) {
  cd.BootImageLocation = cd.Cursor;
  // The image takes whole sectors, its byte size rounded up.
  cd.Cursor += static_cast<uint32_t>(SectorsOf(static_cast<uint64_t>(cd.BootImageSize)));
}

}  // namespace kbp
