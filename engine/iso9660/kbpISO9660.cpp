/*
 * Writes the byte encodings shared by the ISO 9660 structures: both-endian integers, zero-filled
 * a- and d-string fields, big-endian UTF-16 text, and how many extents a file needs.
 */
#include "engine/iso9660/kbpISO9660.h"

#include <algorithm>
#include <cstring>

#include "engine/layout/kbpSysUtilsW.h"

namespace kbp {

void PutBothEndian16(uint8_t* p, uint16_t v) {
  PutLE16(p, v);
  PutBE16(p + 2, v);
}

void PutBothEndian32(uint8_t* p, uint32_t v) {
  PutLE32(p, v);
  PutBE32(p + 4, v);
}

void CopyAString(std::string_view source, uint8_t* dest, std::size_t length) {
  const std::size_t n = std::min(source.size(), length);
  std::memcpy(dest, source.data(), n);
  // n never exceeds length, so a longer source is cut and the zero fill never underflows.
  std::memset(dest + n, 0, length - n);
}

void CopyDString(std::string_view source, uint8_t* dest, std::size_t length) {
  CopyAString(source, dest, length);
  for (std::size_t i = 0; i < length; ++i) {
    if (dest[i] >= 'a' && dest[i] <= 'z') dest[i] = static_cast<uint8_t>(dest[i] - 'a' + 'A');
  }
}

void CopyUCS2BE(std::u16string_view source, uint8_t* dest, std::size_t characters) {
  const std::size_t n = std::min(source.size(), characters);
  for (std::size_t i = 0; i < n; ++i) PutBE16(dest + 2 * i, source[i]);
}

uint32_t ExtentCount(int64_t fileSize) {
  // An empty file still takes one record.
  if (fileSize <= 0) return 1;
  // Rounds up: kMaxExtentBytes + 1 bytes gives 2 extents.
  return static_cast<uint32_t>((static_cast<uint64_t>(fileSize) + kMaxExtentBytes - 1) / kMaxExtentBytes);
}

}  // namespace kbp
