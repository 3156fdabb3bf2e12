/*
 * Derives the short 8-bit names stored in file and folder records, and turns short and long names
 * into the identifier bytes of the ISO 9660, ISO 9660:1999 and Joliet hierarchies. The public
 * IsoIdentifier, JolietName and JolietIdentifier first take the name that preparation stored in
 * NamesOnDisc, and derive one from the entry's own names only when none is stored. Derivation
 * repairs undecodable bytes and lone surrogate halves, maps Joliet's forbidden characters and a
 * trailing dot or blank to '_', and cuts at JolietNameUnits.
 */
#include "engine/layout/kbpNames.h"

#include <algorithm>
#include <cstring>

#include "platform/codepage.h"
#include "platform/utf16.h"

namespace kbp {

namespace {

// Zero-fills the whole buffer first, then copies at most one byte less than its size, so a
// terminator always follows and no bytes of an earlier name remain.
void StoreShortName(char (&target)[kShortNameSize], std::string_view bytes) {
  std::memset(target, 0, sizeof target);
  std::memcpy(target, bytes.data(), std::min(bytes.size(), sizeof target - 1));
}

}  // namespace

void AssignEntryShortName(TFileEntry& entry, std::u16string_view alternateName,
                          std::u16string_view longName, bool isFolder) {
  const std::u16string_view source =
      alternateName.empty() ? platform::utf16::Prefix(longName, kShortNameFromLongName) : alternateName;
  // Only a file gets a dot, and only when its source has none; the byte for it is taken off the
  // room before conversion, so the dot always fits. Example: a file "README" with no alternate
  // name gives room 14 and bytes "README.", so FileNameLength becomes 7.
  const bool needsDot = !isFolder && source.find(u'.') == std::u16string_view::npos;
  // ShortName holds 15 bytes and its terminator; leave room for the dot to come.
  const std::size_t room = kShortNameSize - 1 - (needsDot ? 1 : 0);
  std::string bytes = platform::WideToSystemBounded(source, room);
  if (needsDot) bytes += '.';
  StoreShortName(entry.ShortName, bytes);
  entry.FileNameLength = static_cast<uint8_t>(bytes.size());
}

void AssignFolderShortName(TDirEntry& dir, std::u16string_view alternateName,
                           std::u16string_view longName) {
  const std::u16string_view source =
      alternateName.empty() ? platform::utf16::Prefix(longName, kShortNameFromLongName) : alternateName;
  // Folder short names, unlike file ones, are upper-cased and get no dot; a name that converts to
  // no bytes becomes kEmptyFolderShortName, so DirNameLength is never zero.
  std::string bytes = UpperCaseAscii(platform::WideToSystemBounded(source, kShortNameSize - 1));
  if (bytes.empty()) bytes = kEmptyFolderShortName;
  StoreShortName(dir.ShortName, bytes);
  dir.DirNameLength = static_cast<uint8_t>(bytes.size());
}

std::string UpperCaseAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::size_t JolietNameUnits(std::u16string_view longName) {
  // JolietNameOnDisc and the bare JolietIdentifier both cut through this function, so every Joliet
  // path keeps the same units.
  return platform::utf16::Prefix(longName, kMaxJolietNameLength).size();
}

char16_t CharacterOfUndecodableByte(char16_t unit) {
  // Subtracting the base gives back the byte value, which read as a char16_t is that byte's
  // Latin-1 character.
  return platform::IsUndecodableByte(unit) ? static_cast<char16_t>(unit - platform::kUndecodableByteBase) : unit;
}

namespace {

bool IsForbiddenInJoliet(char16_t c) {
  return c < 0x20 || c == u'*' || c == u'/' || c == u':' || c == u';' || c == u'?' || c == u'\\';
}

using platform::utf16::IsHighSurrogate;
using platform::utf16::IsLowSurrogate;
using platform::utf16::IsSurrogate;

// Every byte that did not decode becomes the Latin-1 character of that byte; any other half
// of a surrogate pair without its other half becomes `replacement`. Pairs stay.
std::u16string WithValidText(std::u16string_view name, char16_t replacement) {
  std::u16string out(name);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const char16_t c = out[i];
    // A complete high/low pair is tested first and stepped over whole, so its low half is never
    // taken for a lone one; undecodable bytes are tested before the general surrogate test, so
    // they get their Latin-1 character rather than `replacement`.
    if (IsHighSurrogate(c) && i + 1 < out.size() && IsLowSurrogate(out[i + 1])) {
      ++i;  // a pair
    } else if (platform::IsUndecodableByte(c)) {
      out[i] = CharacterOfUndecodableByte(c);
    } else if (IsSurrogate(c)) {
      out[i] = replacement;
    }
  }
  return out;
}

}  // namespace

std::u16string TextOnDisc(std::u16string_view name) { return WithValidText(name, u'_'); }

bool IsValidText(std::u16string_view name) {
  // A name with no surrogate unit at all is valid without building a copy; otherwise it is valid
  // exactly when TextOnDisc leaves it unchanged.
  return std::none_of(name.begin(), name.end(), [](char16_t c) { return IsSurrogate(c); }) || TextOnDisc(name) == name;
}

namespace {

bool EndsInDotOrBlank(std::u16string_view name) { return !name.empty() && (name.back() == u'.' || name.back() == u' '); }

bool NeedsJolietMapping(std::u16string_view name) {
  return EndsInDotOrBlank(name) ||
         std::any_of(name.begin(), name.end(), [](char16_t c) { return IsForbiddenInJoliet(c) || IsSurrogate(c); });
}

}  // namespace

bool IsPlainName(std::u16string_view name) {
  // 69 units of at most three bytes each fit the 207 bytes of an ISO 9660:1999 identifier.
  constexpr std::size_t kPlainLength = 69;
  return name.size() <= kPlainLength && !NeedsJolietMapping(name);
}

std::u16string JolietNameOnDisc(std::u16string_view longName) {
  // The cut comes before the repairs, and every repair replaces unit for unit, so the result never
  // grows past the units JolietNameUnits kept.
  std::u16string name = TextOnDisc(longName.substr(0, JolietNameUnits(longName)));
  for (char16_t& c : name) {
    if (IsForbiddenInJoliet(c)) c = u'_';
  }
  // Readers drop a trailing dot or blank, which would make "trail." and "trail" one name.
  for (auto it = name.rbegin(); it != name.rend() && (*it == u'.' || *it == u' '); ++it) *it = u'_';
  return name;
}

std::string Iso1999Identifier(std::u16string_view longName, std::size_t maxBytes) {
  return platform::WideToSystemBounded(longName, maxBytes);
}

std::string JolietIdentifier(std::u16string_view longName) {
  // A name that needs no mapping skips the repairs and the character scan and is only cut.
  if (NeedsJolietMapping(longName)) return JolietIdentifierBytes(JolietNameOnDisc(longName));
  return JolietIdentifierBytes(longName.substr(0, JolietNameUnits(longName)));
}

std::string JolietIdentifierBytes(std::u16string_view kept) {
  std::string bytes;
  bytes.reserve(kept.size() * 2);
  for (const char16_t c : kept) {
    // Most significant byte first: u'A' (0x0041) gives 0x00 then 0x41, so the identifier holds two
    // bytes per unit.
    bytes += static_cast<char>(c >> 8);
    bytes += static_cast<char>(c & 0xFF);
  }
  return bytes;
}

std::string DerivedIsoIdentifier(const TFileEntry& entry, bool iso9660v1999) {
  if (iso9660v1999) return Iso1999Identifier(entry.LongName.View());
  // The stored FileNameLength bounds the view rather than the terminator; a file stored as
  // "readme." yields "README.".
  return UpperCaseAscii(std::string_view(entry.ShortName, entry.FileNameLength));
}

std::string DerivedIsoIdentifier(const TDirEntry& dir, bool iso9660v1999) {
  if (iso9660v1999) return Iso1999Identifier(dir.LongName.View());
  return UpperCaseAscii(std::string_view(dir.ShortName, dir.DirNameLength));
}

namespace {

template <typename Entry>
std::string IsoIdentifierOf(const Entry& entry, bool iso9660v1999) {
  if (entry.NamesOnDisc && entry.NamesOnDisc->Iso) return *entry.NamesOnDisc->Iso;
  return DerivedIsoIdentifier(entry, iso9660v1999);
}

template <typename Entry>
std::u16string JolietNameOf(const Entry& entry) {
  if (entry.NamesOnDisc && entry.NamesOnDisc->Joliet) return *entry.NamesOnDisc->Joliet;
  return JolietNameOnDisc(entry.LongName.View());
}

}  // namespace

std::string IsoIdentifier(const TFileEntry& entry, bool iso9660v1999) { return IsoIdentifierOf(entry, iso9660v1999); }
std::string IsoIdentifier(const TDirEntry& dir, bool iso9660v1999) { return IsoIdentifierOf(dir, iso9660v1999); }

std::u16string JolietName(const TFileEntry& entry) { return JolietNameOf(entry); }
std::u16string JolietName(const TDirEntry& dir) { return JolietNameOf(dir); }

namespace {

template <typename Entry>
std::string JolietIdentifierOf(const Entry& entry) {
  if (entry.NamesOnDisc && entry.NamesOnDisc->Joliet) return JolietIdentifierBytes(*entry.NamesOnDisc->Joliet);
  return JolietIdentifier(entry.LongName.View());
}

}  // namespace

std::string JolietIdentifier(const TFileEntry& entry) { return JolietIdentifierOf(entry); }
std::string JolietIdentifier(const TDirEntry& dir) { return JolietIdentifierOf(dir); }

namespace {

// Where a numbered tail goes: before the extension, when the name has one of a few
// characters after a dot that is not its first character ("MAKEFILE." keeps its dot).
template <typename Char>
std::size_t TailPosition(std::basic_string_view<Char> name) {
  constexpr std::size_t kLongestExtension = 8;
  const std::size_t dot = name.rfind(Char('.'));
  // Example: "report.txt" has its dot at 6 and 4 characters from there, within 9, so the tail goes
  // at 6; ".profile" has its dot at 0, so the tail goes after the whole name.
  if (dot == 0 || dot == std::basic_string_view<Char>::npos || name.size() - dot > kLongestExtension + 1) {
    return name.size();
  }
  return dot;
}

template <typename Char>
std::basic_string<Char> TailText(unsigned n) {
  const std::string digits = "~" + std::to_string(n);
  return std::basic_string<Char>(digits.begin(), digits.end());
}

}  // namespace

std::u16string WithNumberedTail(std::u16string_view name, unsigned n, std::size_t maxUnits) {
  const std::size_t at = TailPosition(name);
  const std::u16string tail = TailText<char16_t>(n);
  const std::u16string_view extension = name.substr(at);
  // Example: "report.txt", n 2, maxUnits 8: tail 2 and extension 4 leave room 2, giving
  // "re~2.txt". When tail and extension alone reach maxUnits, room is 0 and only they remain.
  const std::size_t room = maxUnits > tail.size() + extension.size() ? maxUnits - tail.size() - extension.size() : 0;
  std::u16string out(platform::utf16::Prefix(name.substr(0, at), room));
  return out + tail + std::u16string(extension);
}

std::string WithNumberedTail(std::string_view name, unsigned n, std::size_t maxBytes) {
  const std::size_t at = TailPosition(name);
  const std::string tail = TailText<char>(n);
  const std::string_view extension = name.substr(at);
  const std::size_t room = maxBytes > tail.size() + extension.size() ? maxBytes - tail.size() - extension.size() : 0;
  std::size_t keep = std::min(at, room);
  // Never half of a multi-byte character: continuation bytes of UTF-8 go with their lead.
  while (keep > 0 && keep < at && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return std::string(name.substr(0, keep)) + tail + std::string(extension);
}

}  // namespace kbp
