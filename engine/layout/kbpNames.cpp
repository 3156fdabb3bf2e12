#include "engine/layout/kbpNames.h"

#include <algorithm>
#include <cstring>

#include "platform/codepage.h"
#include "platform/utf16.h"

namespace kbp {

namespace {

void StoreShortName(char (&target)[kShortNameSize], std::string_view bytes) {
  std::memset(target, 0, sizeof target);
  std::memcpy(target, bytes.data(), std::min(bytes.size(), sizeof target - 1));
}

}  // namespace

void AssignEntryShortName(TFileEntry& entry, std::u16string_view alternateName,
                          std::u16string_view longName, bool isFolder) {
  const std::u16string_view source =
      alternateName.empty() ? platform::utf16::Prefix(longName, kShortNameFromLongName) : alternateName;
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
  return platform::utf16::Prefix(longName, kMaxJolietNameLength).size();
}

std::string Iso1999Identifier(std::u16string_view longName) {
  return platform::WideToSystemBounded(longName, kMaxIso1999IdentifierBytes);
}

std::string JolietIdentifier(std::u16string_view longName) {
  const std::u16string_view kept = longName.substr(0, JolietNameUnits(longName));
  std::string bytes;
  bytes.reserve(kept.size() * 2);
  for (const char16_t c : kept) {
    bytes += static_cast<char>(c >> 8);
    bytes += static_cast<char>(c & 0xFF);
  }
  return bytes;
}

std::string IsoIdentifier(const TFileEntry& entry, bool iso9660v1999) {
  if (iso9660v1999) return Iso1999Identifier(entry.LongName.View());
  return UpperCaseAscii(std::string_view(entry.ShortName, entry.FileNameLength));
}

std::string IsoIdentifier(const TDirEntry& dir, bool iso9660v1999) {
  if (iso9660v1999) return Iso1999Identifier(dir.LongName.View());
  return UpperCaseAscii(std::string_view(dir.ShortName, dir.DirNameLength));
}

std::string JolietIdentifier(const TFileEntry& entry) { return JolietIdentifier(entry.LongName.View()); }

std::string JolietIdentifier(const TDirEntry& dir) { return JolietIdentifier(dir.LongName.View()); }

}  // namespace kbp
