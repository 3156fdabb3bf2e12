#include "platform/codepage.h"

#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <limits>
#include <list>
#include <memory>
#include <utility>
#include <vector>

#include "platform/utf16.h"

namespace platform {
namespace {

using utf16::AppendCodePoint;
using utf16::IsSurrogate;
using utf16::NextCodePoint;

constexpr char32_t kEscapeBase = kUndecodableByteBase;
constexpr char32_t kReplacement = 0xFFFD;
constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

enum class CharsetKind { Utf8, Ascii, Other };

bool EqualsAsciiNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

CharsetKind KindOf(std::string_view charset) {
  for (const std::string_view utf8 : {"UTF-8", "UTF8"}) {
    if (EqualsAsciiNoCase(charset, utf8)) return CharsetKind::Utf8;
  }
  // The "C" and "POSIX" locales report ANSI_X3.4-1968; a program that never called setlocale
  // sees it too.
  for (const std::string_view ascii : {"ANSI_X3.4-1968", "ASCII", "US-ASCII"}) {
    if (EqualsAsciiNoCase(charset, ascii)) return CharsetKind::Ascii;
  }
  return CharsetKind::Other;
}

bool IsEscapedByte(char32_t c) { return c >= kEscapeBase + 0x80 && c <= kEscapeBase + 0xFF; }

char EscapedByte(char32_t c) { return static_cast<char>(static_cast<unsigned char>(c - kEscapeBase)); }

char32_t EscapeOf(unsigned char byte) {
  // Bytes below 0x80 are ASCII in every locale charset; escaping them would make texts that
  // do not convert back, so an undecodable one (only seen in exotic charsets) is replaced.
  return byte >= 0x80 ? kEscapeBase + byte : kReplacement;
}

// ---- UTF-8, hand-written: it is the locale charset almost everywhere and names are many.

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence starting at `i`, or 0 when it is not one
// (overlong forms, encoded surrogates and values above U+10FFFF are refused, so such bytes
// are escaped and come back unchanged).
std::size_t WellFormedLength(std::string_view s, std::size_t i) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char lead = at(0);
  const std::size_t left = s.size() - i;
  if (lead >= 0xC2 && lead <= 0xDF) return (left >= 2 && IsContinuation(at(1))) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (left < 3) return 0;
    const unsigned char lo = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = lead == 0xED ? 0x9F : 0xBF;
    return (at(1) >= lo && at(1) <= hi && IsContinuation(at(2))) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (left < 4) return 0;
    const unsigned char lo = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = lead == 0xF4 ? 0x8F : 0xBF;
    return (at(1) >= lo && at(1) <= hi && IsContinuation(at(2)) && IsContinuation(at(3))) ? 4 : 0;
  }
  return 0;
}

char32_t DecodeWellFormed(std::string_view s, std::size_t i, std::size_t length) {
  const auto at = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
  switch (length) {
    case 2:
      return ((at(0) & 0x1F) << 6) | (at(1) & 0x3F);
    case 3:
      return ((at(0) & 0x0F) << 12) | ((at(1) & 0x3F) << 6) | (at(2) & 0x3F);
    default:
      return ((at(0) & 0x07) << 18) | ((at(1) & 0x3F) << 12) | ((at(2) & 0x3F) << 6) | (at(3) & 0x3F);
  }
}

std::u16string DecodeUtf8(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto lead = static_cast<unsigned char>(s[i]);
    if (lead < 0x80) {
      out.push_back(static_cast<char16_t>(lead));
      ++i;
      continue;
    }
    const std::size_t length = WellFormedLength(s, i);
    if (length == 0) {
      AppendCodePoint(out, EscapeOf(lead));
      ++i;
    } else {
      AppendCodePoint(out, DecodeWellFormed(s, i, length));
      i += length;
    }
  }
  return out;
}

std::size_t EncodeUtf8(char32_t c, char (&bytes)[4]) {
  const auto byte = [](char32_t v) { return static_cast<char>(static_cast<unsigned char>(v)); };
  if (c < 0x80) {
    bytes[0] = byte(c);
    return 1;
  }
  if (c < 0x800) {
    bytes[0] = byte(0xC0 | (c >> 6));
    bytes[1] = byte(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    bytes[0] = byte(0xE0 | (c >> 12));
    bytes[1] = byte(0x80 | ((c >> 6) & 0x3F));
    bytes[2] = byte(0x80 | (c & 0x3F));
    return 3;
  }
  bytes[0] = byte(0xF0 | (c >> 18));
  bytes[1] = byte(0x80 | ((c >> 12) & 0x3F));
  bytes[2] = byte(0x80 | ((c >> 6) & 0x3F));
  bytes[3] = byte(0x80 | (c & 0x3F));
  return 4;
}

// ---- Output of wide text to bytes, shared by the hand-written encoders: appends whole
// characters only while they fit.

class ByteSink {
 public:
  explicit ByteSink(std::size_t maxBytes) : max_(maxBytes) {}
  // False (and nothing appended) when the bytes would pass the bound.
  bool Append(const char* bytes, std::size_t count) {
    if (count > max_ - out_.size()) return false;
    out_.append(bytes, count);
    return true;
  }
  bool Append(char byte) { return Append(&byte, 1); }
  [[nodiscard]] std::size_t Room() const { return max_ - out_.size(); }
  std::string& Text() { return out_; }

 private:
  std::size_t max_;
  std::string out_;
};

// Lone surrogates from escaped bytes become those bytes; other lone surrogates cannot be
// represented anywhere.
bool AppendSurrogate(ByteSink& sink, char32_t c, char defaultChar) {
  return sink.Append(IsEscapedByte(c) ? EscapedByte(c) : defaultChar);
}

std::string EncodeUtf8Bounded(std::u16string_view text, std::size_t maxBytes, char defaultChar) {
  ByteSink sink(maxBytes);
  if (maxBytes == kUnbounded) sink.Text().reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char32_t c = NextCodePoint(text, i);
    bool fitted = false;
    if (IsSurrogate(c)) {
      fitted = AppendSurrogate(sink, c, defaultChar);
    } else {
      char bytes[4];
      fitted = sink.Append(bytes, EncodeUtf8(c, bytes));
    }
    if (!fitted) break;
  }
  return std::move(sink.Text());
}

// ---- ASCII: what a program runs in before setlocale, and the "C" locale.

std::u16string DecodeAscii(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (const char ch : s) {
    const auto byte = static_cast<unsigned char>(ch);
    out.push_back(static_cast<char16_t>(byte < 0x80 ? char32_t{byte} : EscapeOf(byte)));
  }
  return out;
}

std::string EncodeAsciiBounded(std::u16string_view text, std::size_t maxBytes, char defaultChar) {
  ByteSink sink(maxBytes);
  std::size_t i = 0;
  while (i < text.size()) {
    const char32_t c = NextCodePoint(text, i);
    const bool fitted = c < 0x80         ? sink.Append(static_cast<char>(c))
                        : IsSurrogate(c) ? AppendSurrogate(sink, c, defaultChar)
                                         : sink.Append(defaultChar);
    if (!fitted) break;
  }
  return std::move(sink.Text());
}

// ---- iconv, for every other charset.

// Wide text crosses iconv as UTF-32LE: one character is always four bytes, so an
// unrepresentable one is skipped exactly, and the byte order is explicit.
constexpr const char* kWideCharset = "UTF-32LE";

// Conversion descriptors are not safe to share between threads and costly to open, so each
// thread keeps the few it used last.
class IconvCache {
 public:
  IconvCache() = default;
  IconvCache(const IconvCache&) = delete;
  IconvCache& operator=(const IconvCache&) = delete;
  ~IconvCache() {
    for (const Entry& e : entries_) iconv_close(e.cd);
  }

  // A descriptor in its initial state, or nullptr when iconv does not know the charsets.
  iconv_t Get(const std::string& to, const std::string& from) {
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const Entry& e) { return e.to == to && e.from == from; });
    if (it != entries_.end()) {
      entries_.splice(entries_.begin(), entries_, it);
      Reset(it->cd);
      return it->cd;
    }
    const iconv_t cd = iconv_open(to.c_str(), from.c_str());
    if (cd == Invalid()) return nullptr;
    if (entries_.size() == kCapacity) {
      iconv_close(entries_.back().cd);
      entries_.pop_back();
    }
    entries_.push_front(Entry{to, from, cd});
    return cd;
  }

  static void Reset(iconv_t cd) { iconv(cd, nullptr, nullptr, nullptr, nullptr); }

 private:
  static iconv_t Invalid() { return reinterpret_cast<iconv_t>(-1); }  // iconv's error value
  static constexpr std::size_t kCapacity = 4;
  struct Entry {
    std::string to;
    std::string from;
    iconv_t cd;
  };
  std::list<Entry> entries_;  // most recently used first
};

iconv_t ThreadDescriptor(const std::string& to, const std::string& from) {
  thread_local IconvCache cache;
  return cache.Get(to, from);
}

constexpr std::size_t kIconvFailed = static_cast<std::size_t>(-1);

char32_t ReadUtf32Le(const char* p) {
  const auto b = [&](int k) { return static_cast<char32_t>(static_cast<unsigned char>(p[k])); };
  return b(0) | (b(1) << 8) | (b(2) << 16) | (b(3) << 24);
}

void AppendUtf32Le(std::string& out, char32_t c) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((c >> shift) & 0xFF));
}

void AppendUtf32AsUtf16(std::u16string& out, const char* data, std::size_t bytes) {
  for (std::size_t k = 0; k + 4 <= bytes; k += 4) AppendCodePoint(out, ReadUtf32Le(data + k));
}

std::u16string DecodeWithIconv(iconv_t cd, std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  std::vector<char> buffer(4 * std::max<std::size_t>(s.size(), 16));
  // iconv's interface takes non-const input although it never writes to it.
  char* in = const_cast<char*>(s.data());
  std::size_t inLeft = s.size();
  while (inLeft > 0) {
    char* outPtr = buffer.data();
    std::size_t outLeft = buffer.size();
    const std::size_t result = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    const int error = result == kIconvFailed ? errno : 0;
    AppendUtf32AsUtf16(out, buffer.data(), buffer.size() - outLeft);
    if (error == EILSEQ || error == EINVAL) {
      // The byte at `in` starts no character (or an unfinished one at the end): escape it
      // alone and go on with the next, as the UTF-8 path does.
      AppendCodePoint(out, EscapeOf(static_cast<unsigned char>(*in)));
      ++in;
      --inLeft;
      IconvCache::Reset(cd);
    } else if (error != 0 && error != E2BIG) {
      break;
    }
  }
  return out;
}

// Converts one run of ordinary characters (UTF-32LE) into the sink; unrepresentable ones
// become `defaultChar`. False when the bound stopped it.
bool EncodeRunWithIconv(iconv_t cd, std::string& run, ByteSink& sink, char defaultChar) {
  char* in = run.data();
  std::size_t inLeft = run.size();
  std::vector<char> buffer;
  while (inLeft > 0) {
    if (sink.Room() == 0) return false;
    // Never offer iconv more room than the bound leaves: it writes only whole characters
    // and stops with E2BIG before one that does not fit.
    buffer.resize(std::min(sink.Room(), std::max<std::size_t>(4 * inLeft, 64)));
    const bool boundLimits = buffer.size() == sink.Room();
    char* outPtr = buffer.data();
    std::size_t outLeft = buffer.size();
    const std::size_t result = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    const int error = result == kIconvFailed ? errno : 0;
    sink.Append(buffer.data(), buffer.size() - outLeft);
    if (error == EILSEQ || error == EINVAL) {
      if (!sink.Append(defaultChar)) return false;
      in += 4;
      inLeft = inLeft >= 4 ? inLeft - 4 : 0;
      IconvCache::Reset(cd);
    } else if (error == E2BIG) {
      if (boundLimits) return false;  // the next character does not fit in what is left
    } else if (error != 0) {
      return false;
    }
  }
  return true;
}

std::string EncodeWithIconv(iconv_t cd, std::u16string_view text, std::size_t maxBytes, char defaultChar) {
  ByteSink sink(maxBytes);
  std::string run;
  const auto flushRun = [&]() {
    const bool fitted = run.empty() || EncodeRunWithIconv(cd, run, sink, defaultChar);
    run.clear();
    return fitted;
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const char32_t c = NextCodePoint(text, i);
    if (!IsSurrogate(c)) {
      AppendUtf32Le(run, c);
      continue;
    }
    if (!flushRun() || !AppendSurrogate(sink, c, defaultChar)) return std::move(sink.Text());
  }
  flushRun();
  return std::move(sink.Text());
}

std::u16string ToWide(std::string_view text, const std::string& charset) {
  switch (KindOf(charset)) {
    case CharsetKind::Utf8:
      return DecodeUtf8(text);
    case CharsetKind::Ascii:
      return DecodeAscii(text);
    case CharsetKind::Other:
      break;
  }
  const iconv_t cd = ThreadDescriptor(kWideCharset, charset);
  return cd != nullptr ? DecodeWithIconv(cd, text) : DecodeAscii(text);
}

std::string FromWide(std::u16string_view text, const std::string& charset, std::size_t maxBytes,
                     char defaultChar) {
  switch (KindOf(charset)) {
    case CharsetKind::Utf8:
      return EncodeUtf8Bounded(text, maxBytes, defaultChar);
    case CharsetKind::Ascii:
      return EncodeAsciiBounded(text, maxBytes, defaultChar);
    case CharsetKind::Other:
      break;
  }
  const iconv_t cd = ThreadDescriptor(charset, kWideCharset);
  return cd != nullptr ? EncodeWithIconv(cd, text, maxBytes, defaultChar)
                       : EncodeAsciiBounded(text, maxBytes, defaultChar);
}

}  // namespace

bool SetLocaleFromEnvironment() {
  std::setlocale(LC_ALL, "");
  if (KindOf(SystemCodePageName()) != CharsetKind::Ascii) return true;
  for (const char* utf8 : {"C.UTF-8", "C.utf8"}) {
    if (std::setlocale(LC_CTYPE, utf8) != nullptr) return true;
  }
  return false;
}

std::string SystemCodePageName() {
  const char* name = nl_langinfo(CODESET);
  return (name != nullptr && *name != '\0') ? std::string(name) : std::string("ANSI_X3.4-1968");
}

std::u16string SystemToWide(std::string_view text) { return ToWide(text, SystemCodePageName()); }

std::string WideToSystem(std::u16string_view text, char defaultChar) {
  return FromWide(text, SystemCodePageName(), kUnbounded, defaultChar);
}

std::string WideToSystemBounded(std::u16string_view text, std::size_t maxBytes, char defaultChar) {
  return FromWide(text, SystemCodePageName(), maxBytes, defaultChar);
}

std::u16string CharsetToWide(std::string_view text, const std::string& charset) {
  return ToWide(text, charset);
}

std::string WideToCharset(std::u16string_view text, const std::string& charset, char defaultChar) {
  return FromWide(text, charset, kUnbounded, defaultChar);
}

std::string WideToCharsetBounded(std::u16string_view text, const std::string& charset, std::size_t maxBytes,
                                 char defaultChar) {
  return FromWide(text, charset, maxBytes, defaultChar);
}

std::u16string Utf8ToWide(std::string_view text) { return DecodeUtf8(text); }

std::string WideToUtf8(std::u16string_view text) { return EncodeUtf8Bounded(text, kUnbounded, '?'); }

}  // namespace platform
