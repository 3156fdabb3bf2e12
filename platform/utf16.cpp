/*
 * Cuts UTF-16 text without splitting a surrogate pair; CopyToFixed uses Prefix to fill
 * zero-terminated buffers.
 */
#include "platform/utf16.h"

#include <algorithm>

namespace platform::utf16 {

std::u16string_view Prefix(std::u16string_view text, std::size_t n) {
  if (text.size() <= n) return text;
  // With a pair at units 2 and 3, n = 3 keeps two units.
  if (n > 0 && IsHighSurrogate(text[n - 1]) && IsLowSurrogate(text[n])) --n;
  return text.substr(0, n);
}

void CopyToFixed(char16_t* buffer, std::size_t capacity, std::u16string_view text) {
  if (capacity == 0) return;
  const std::u16string_view kept = Prefix(text, capacity - 1);
  std::copy(kept.begin(), kept.end(), buffer);
  std::fill(buffer + kept.size(), buffer + capacity, u'\0');
}

}  // namespace platform::utf16
