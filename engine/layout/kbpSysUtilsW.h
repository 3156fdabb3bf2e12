// Small helpers shared by the layout, the header writers and the producer. The units and
// byte orders they count in are the shared vocabulary (kbpDefs.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/layout/kbpDefs.h"
#include "platform/utf16.h"
#include "platform/wintypes.h"

namespace kbp {

constexpr uint16_t Swap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
constexpr uint32_t Swap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}
constexpr bool BitIsSet(uint64_t value, unsigned bit) { return bit < 64 && ((value >> bit) & 1u) != 0; }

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
