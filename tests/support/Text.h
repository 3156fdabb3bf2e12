// Conversions that make test expectations readable.
#pragma once

#include <clocale>
#include <string>
#include <string_view>

#include "platform/codepage.h"

namespace morvik::test {

inline std::u16string W(std::string_view utf8) { return platform::Utf8ToWide(utf8); }
inline std::string U8(std::u16string_view wide) { return platform::WideToUtf8(wide); }

// The tests speak UTF-8 as the system code page.
inline void UseUtf8Locale() { std::setlocale(LC_ALL, "C.UTF-8"); }

}  // namespace morvik::test
