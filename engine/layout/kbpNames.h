// Names on disc. Every entry carries a short 8-bit name for the ISO 9660 hierarchy and a
// long wide name for Joliet (and for ISO 9660:1999). This file derives the short names when
// entries are added and turns both names into the identifier bytes that path tables and
// directory records carry. Names are kept as they come, but for what a hierarchy cannot
// carry: bytes that did not decode, and in Joliet its forbidden characters and a trailing
// dot or blank. Preparation makes the names of a folder distinct (TNamesOnDisc); these
// functions give the names on disc, distinct ones included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/layout/kbpTreeTypes.h"

namespace kbp {

// How many characters of a long name stand in for a missing alternate name.
inline constexpr std::size_t kShortNameFromLongName = 12;
// How many characters of a name CreateDir and path recreation keep for the short name.
inline constexpr std::size_t kCreatedDirShortName = 11;
// The short name a folder gets when its name converts to nothing.
inline constexpr std::string_view kEmptyFolderShortName = "________.___";
// A Joliet directory record holds at most this many characters of a name (its length
// byte would overflow beyond); longer names are cut there.
inline constexpr std::size_t kMaxJolietNameLength = 110;

// Short name of a file (isFolder false) or of a folder's record in its parent's list:
// the alternate name, or the first 12 characters of the long name when it is empty,
// converted through the system code page; a file whose alternate name has no dot gets one
// appended. Fills ShortName and FileNameLength.
void AssignEntryShortName(TFileEntry& entry, std::u16string_view alternateName,
                          std::u16string_view longName, bool isFolder);

// Short name of a folder: `alternateName`, or the first 12 characters of the long name when
// it is empty; converted, upper-cased (a to z only), "________.___" when nothing remains.
void AssignFolderShortName(TDirEntry& dir, std::u16string_view alternateName,
                           std::u16string_view longName);

// Letters a to z upper-cased, every other byte unchanged.
std::string UpperCaseAscii(std::string_view text);

// The code units of a long name that a Joliet identifier keeps (at most 110, never half of a
// surrogate pair). Sizing and writing both use it, so the two always agree.
std::size_t JolietNameUnits(std::u16string_view longName);

// ISO 9660:1999 identifiers hold at most this many bytes.
inline constexpr std::size_t kMaxIso1999IdentifierBytes = 207;

// Identifier bytes of an entry or folder in the ISO 9660 hierarchy, as derived: the
// upper-cased short name, or with ISO 9660:1999 the long name converted to 8 bits (at most
// 207 bytes, never half a character). The identifier's length is the byte count: in a
// multi-byte code page it differs from the name's character count.
std::string DerivedIsoIdentifier(const TFileEntry& entry, bool iso9660v1999);
std::string DerivedIsoIdentifier(const TDirEntry& dir, bool iso9660v1999);
// The identifier on disc: the one preparation made distinct, else the derived one.
std::string IsoIdentifier(const TFileEntry& entry, bool iso9660v1999);
std::string IsoIdentifier(const TDirEntry& dir, bool iso9660v1999);

// The name in the Joliet hierarchy, and its identifier bytes: UCS-2, most significant byte
// first.
std::u16string JolietName(const TFileEntry& entry);
std::u16string JolietName(const TDirEntry& dir);
std::string JolietIdentifier(const TFileEntry& entry);
std::string JolietIdentifier(const TDirEntry& dir);

// Building blocks of the above, on bare names.
std::string Iso1999Identifier(std::u16string_view longName, std::size_t maxBytes = kMaxIso1999IdentifierBytes);
std::string JolietIdentifier(std::u16string_view longName);
std::string JolietIdentifierBytes(std::u16string_view jolietName);

// The character that stands on disc for a byte that did not decode in the locale (the
// Latin-1 character of that byte); any other unit unchanged.
char16_t CharacterOfUndecodableByte(char16_t unit);
// A name as valid text: bytes that did not decode as their Latin-1 characters, any other
// half of a surrogate pair without its other half as '_'.
std::u16string TextOnDisc(std::u16string_view name);
// Whether a name has no half of a surrogate pair without its other half (no byte that did
// not decode, either).
bool IsValidText(std::u16string_view name);
// Whether a name is on disc as it is in every long-name hierarchy: valid text, nothing that
// Joliet forbids, no trailing dot or blank, and short enough for every cut.
bool IsPlainName(std::u16string_view name);
// The Joliet name derived from a long name: valid text, '_' for the characters Joliet
// forbids (* / : ; ? \ and controls) and for a trailing run of dots and blanks, cut at 110
// units.
std::u16string JolietNameOnDisc(std::u16string_view longName);

// `name` with the tail "~n" before its extension ("report~2.txt", "MAKEFILE~2."), its stem
// cut so that the whole holds at most `maxUnits` UTF-16 units (never half a pair) or
// `maxBytes` bytes (never half of a UTF-8 character).
std::u16string WithNumberedTail(std::u16string_view name, unsigned n, std::size_t maxUnits);
std::string WithNumberedTail(std::string_view name, unsigned n, std::size_t maxBytes);

}  // namespace kbp
