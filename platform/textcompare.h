// Comparison of wide text: the locale's collation for ordered, case-sensitive comparison,
// and simple case folding for comparison without regard to case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Collation order of the current locale (LC_COLLATE), case-sensitive. Returns -1, 0 or 1.
// Equal only when the two texts are identical code unit for code unit.
int CompareLocale(std::u16string_view a, std::u16string_view b);

// Simple case folding of one code point (Unicode CaseFolding C+S, as the C library's
// UTF-8 locale knows it), independent of the program's current locale.
char32_t FoldCase(char32_t c);

// The text with every code point case-folded; lone surrogates are kept as they are.
std::u16string FoldCase(std::u16string_view text);

// Whether the two texts are equal after case folding.
bool EqualIgnoreCase(std::u16string_view a, std::u16string_view b);

// Ordered comparison after case folding, by code point. Returns -1, 0 or 1.
int CompareIgnoreCase(std::u16string_view a, std::u16string_view b);

// A 64-bit hash of FoldCase(text), computed without building the folded copy: two texts
// that are EqualIgnoreCase have the same hash.
uint64_t HashIgnoreCase(std::u16string_view text);

}  // namespace platform
