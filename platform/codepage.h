// The system code page: the character set of the current locale (LC_CTYPE), through which
// 8-bit text and native file names are converted to and from UTF-16.
//
// Conversions of names and paths are lossless in both directions: a byte that does not
// decode in the locale's character set becomes the lone surrogate U+DC80..U+DCFF (0xDC00 +
// byte), and such a lone surrogate converts back to the very byte it came from. So every
// native file name survives the trip through a wide string and can be opened again.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// An undecodable byte b travels as the lone surrogate kUndecodableByteBase + b (b >= 0x80).
inline constexpr char16_t kUndecodableByteBase = 0xDC00;
constexpr bool IsUndecodableByte(char16_t unit) { return unit >= 0xDC80 && unit <= 0xDCFF; }

// The programs' start: the locale the environment names (setlocale(LC_ALL, "")), except that
// file names are never taken as ASCII. Under the C or POSIX locale, or a locale name that is not
// installed (what cron, ssh and `env -i` give), the character set becomes UTF-8 (C.UTF-8), as
// the desktop and Qt take file names; the rest of the locale stays as it was. False when no
// UTF-8 locale is there either: names with bytes above 0x7F then reach the disc as their Latin-1
// characters, and the caller says so.
bool SetLocaleFromEnvironment();

// Name of the locale's character set as iconv knows it ("UTF-8", "ISO-8859-1", ...).
// Read once per call of the program's setlocale; cheap to call.
std::string SystemCodePageName();

// 8-bit text in the system code page to UTF-16. Never fails: undecodable bytes become
// lone surrogates as described above.
std::u16string SystemToWide(std::string_view text);

// UTF-16 to the system code page. Lone surrogates U+DC80..U+DCFF become their byte;
// a character the code page cannot represent becomes `defaultChar` ('?' as Windows does).
std::string WideToSystem(std::u16string_view text, char defaultChar = '?');

// As WideToSystem, but the result holds at most `maxBytes` bytes and is cut before a
// character whose bytes would not all fit: a multi-byte character is never split.
std::string WideToSystemBounded(std::u16string_view text, std::size_t maxBytes,
                                char defaultChar = '?');

// The same conversions for a named character set instead of the locale's: for text whose
// character set is known, and to exercise the iconv path on a machine whose only locale is
// UTF-8. Names as iconv knows them; UTF-8 and ASCII take the hand-written path as above. An
// unknown name converts as ASCII does (every byte above 0x7F becomes a lone surrogate).
std::u16string CharsetToWide(std::string_view text, const std::string& charset);
std::string WideToCharset(std::u16string_view text, const std::string& charset,
                          char defaultChar = '?');
std::string WideToCharsetBounded(std::u16string_view text, const std::string& charset,
                                 std::size_t maxBytes, char defaultChar = '?');

// UTF-8 <-> UTF-16 independently of the locale (for the program's own texts and for tests).
// Invalid UTF-8 bytes map to lone surrogates exactly as in SystemToWide.
std::u16string Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::u16string_view text);

}  // namespace platform
