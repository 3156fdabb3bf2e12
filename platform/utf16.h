// Walking and cutting UTF-16 text by code point, for the platform layer and the engine.
// A surrogate that is not part of a pair is a code point of its own here: native names carry
// undecodable bytes as such lone surrogates (see codepage.h), and they must survive every step.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::utf16 {

constexpr bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
constexpr bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
constexpr bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// The code point at `i`, advancing `i` past it.
inline char32_t NextCodePoint(std::u16string_view text, std::size_t& i) {
  const char32_t unit = text[i++];
  if (IsHighSurrogate(unit) && i < text.size() && IsLowSurrogate(text[i])) {
    const char32_t low = text[i++];
    return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
  }
  return unit;
}

inline void AppendCodePoint(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    const char32_t v = c - 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
  }
}

// The first `n` code units of `text`, one fewer when the cut would split a surrogate pair.
std::u16string_view Prefix(std::u16string_view text, std::size_t n);

// Fills a fixed buffer of `capacity` units with as much of `text` as fits beside the
// terminating zero (never half of a pair), and zeroes the rest.
void CopyToFixed(char16_t* buffer, std::size_t capacity, std::u16string_view text);

}  // namespace platform::utf16
