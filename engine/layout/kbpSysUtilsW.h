// Small helpers shared by the layout, the header writers and the producer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/utf16.h"
#include "platform/wintypes.h"

namespace kbp {

inline constexpr uint32_t kSectorSize = 2048;

constexpr uint16_t Swap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
constexpr uint32_t Swap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}
constexpr bool BitIsSet(uint64_t value, unsigned bit) { return bit < 64 && ((value >> bit) & 1u) != 0; }

// Numbers stored in on-disc structures: little-endian (UDF, and one half of the ISO 9660
// both-endian fields), big-endian (the other half, M path tables).
inline void PutLE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFFu);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>((v >> (8 * i)) & 0xFFu);
}
inline void PutLE64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>((v >> (8 * i)) & 0xFFu);
}
inline void PutBE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v & 0xFFu);
}
inline void PutBE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>((v >> (8 * (3 - i))) & 0xFFu);
}

// Sectors needed for `bytes` bytes: 0 for 0, otherwise rounded up.
constexpr uint64_t SectorsOf(uint64_t bytes) { return (bytes + kSectorSize - 1) / kSectorSize; }

// An 8-bit find-data record as the wide one: numbers copied, names converted through the
// system code page, anything else zero.
platform::WIN32_FIND_DATAW FindDataAToW(const platform::WIN32_FIND_DATAA& a);

// Copies `text` into a fixed wide buffer of `capacity` characters, cut so that the
// terminating zero fits, and zero-fills the rest.
using platform::utf16::CopyToFixed;

// The zero-terminated text of a fixed wide buffer (at most `capacity` characters).
std::u16string_view FixedView(const char16_t* buffer, std::size_t capacity);
std::string_view FixedView(const char* buffer, std::size_t capacity);

// 64-bit size of find data.
constexpr int64_t FindDataSize(const platform::WIN32_FIND_DATAW& fd) {
  return static_cast<int64_t>((static_cast<uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow);
}

}  // namespace kbp
