#include "platform/textcompare.h"

#include <locale.h>
#include <wchar.h>
#include <wctype.h>

#include <array>
#include <string>

#include "platform/utf16.h"

namespace platform {
namespace {

// Walks UTF-16 text by code point; a lone surrogate stands for itself.
class CodePoints {
 public:
  explicit CodePoints(std::u16string_view text) : text_(text) {}
  [[nodiscard]] bool Done() const { return i_ >= text_.size(); }
  char32_t Next() { return utf16::NextCodePoint(text_, i_); }

 private:
  std::u16string_view text_;
  std::size_t i_ = 0;
};

// The case tables of the C library's UTF-8 locale, made once: folding must not depend on
// whatever locale the program runs in (names on disc are compared the same everywhere).
class FoldingLocale {
 public:
  FoldingLocale() : locale_(newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr)) {}
  ~FoldingLocale() {
    if (locale_ != nullptr) freelocale(locale_);
  }
  FoldingLocale(const FoldingLocale&) = delete;
  FoldingLocale& operator=(const FoldingLocale&) = delete;
  [[nodiscard]] locale_t Get() const { return locale_; }

 private:
  locale_t locale_;
};

locale_t FoldingTables() {
  static const FoldingLocale tables;
  return tables.Get();
}

constexpr char32_t FoldAscii(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// Upper then lower: this joins characters that only share an upper-case form (the long s
// and s, the final and medial sigma) as simple case folding does.
char32_t FoldNonAscii(char32_t c) {
  if (utf16::IsSurrogate(c) || c > 0x10FFFF) return c;
  const locale_t tables = FoldingTables();
  if (tables == nullptr) return c;
  const wint_t upper = towupper_l(static_cast<wint_t>(c), tables);
  return static_cast<char32_t>(towlower_l(upper, tables));
}

char32_t FoldCodePoint(char32_t c) { return c < 0x80 ? FoldAscii(c) : FoldNonAscii(c); }

int Sign(int v) { return (v > 0) - (v < 0); }

// The text as a terminated wchar_t string (UTF-32 with glibc) for the C library's
// collation. Sorting a big layout compares names millions of times; names fit the inline
// buffer, so no comparison allocates.
class CollationText {
 public:
  explicit CollationText(std::u16string_view text) {
    wchar_t* out = inline_.data();
    if (text.size() >= inline_.size()) {
      heap_.resize(text.size());
      out = heap_.data();
    }
    std::size_t n = 0;
    CodePoints points(text);
    while (!points.Done()) out[n++] = static_cast<wchar_t>(points.Next());
    out[n] = L'\0';
    data_ = out;
  }
  CollationText(const CollationText&) = delete;
  CollationText& operator=(const CollationText&) = delete;
  [[nodiscard]] const wchar_t* CStr() const { return data_; }

 private:
  std::array<wchar_t, 256> inline_;
  std::wstring heap_;  // its own terminator follows the last character written
  const wchar_t* data_ = nullptr;
};

int CompareCodeUnits(std::u16string_view a, std::u16string_view b) {
  const int c = a.compare(b);
  return Sign(c);
}

constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr uint64_t kFnvPrime = 0x100000001b3ULL;

// FNV-1a takes a whole code point per step; the low bits of its product mix poorly, so the
// result is finished with a full avalanche before it indexes a table.
uint64_t Avalanche(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

}  // namespace

int CompareLocale(std::u16string_view a, std::u16string_view b) {
  const CollationText ca(a);
  const CollationText cb(b);
  const int collated = Sign(wcscoll(ca.CStr(), cb.CStr()));
  // Collation may call different texts equal (ignorable characters); a stable order needs
  // only identical texts to be equal.
  return collated != 0 ? collated : CompareCodeUnits(a, b);
}

char32_t FoldCase(char32_t c) { return FoldCodePoint(c); }

std::u16string FoldCase(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  CodePoints points(text);
  while (!points.Done()) utf16::AppendCodePoint(out, FoldCodePoint(points.Next()));
  return out;
}

int CompareIgnoreCase(std::u16string_view a, std::u16string_view b) {
  CodePoints pa(a);
  CodePoints pb(b);
  while (!pa.Done() && !pb.Done()) {
    const char32_t ca = FoldCodePoint(pa.Next());
    const char32_t cb = FoldCodePoint(pb.Next());
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (pa.Done() && pb.Done()) return 0;
  return pa.Done() ? -1 : 1;
}

bool EqualIgnoreCase(std::u16string_view a, std::u16string_view b) {
  // Folding never moves a character between the basic and the supplementary planes, so texts
  // of different lengths cannot be equal.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char32_t ca = a[i];
    const char32_t cb = b[i];
    if (ca == cb) continue;
    if (ca >= 0x80 || cb >= 0x80) {
      // Start over at the code point this unit belongs to (the halves before it matched).
      const std::size_t from = (i > 0 && utf16::IsHighSurrogate(a[i - 1])) ? i - 1 : i;
      return CompareIgnoreCase(a.substr(from), b.substr(from)) == 0;
    }
    if (FoldAscii(ca) != FoldAscii(cb)) return false;
  }
  return true;
}

uint64_t HashIgnoreCase(std::u16string_view text) {
  uint64_t h = kFnvOffset;
  std::size_t i = 0;
  // Most names are ASCII: hash them without the code point walk.
  for (; i < text.size() && text[i] < 0x80; ++i) {
    h = (h ^ FoldAscii(text[i])) * kFnvPrime;
  }
  CodePoints rest(text.substr(i));
  while (!rest.Done()) h = (h ^ FoldCodePoint(rest.Next())) * kFnvPrime;
  return Avalanche(h);
}

}  // namespace platform
