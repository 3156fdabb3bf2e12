#include "engine/iso9660/kbpNamesOnDisc.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <functional>
#include <unordered_set>
#include <vector>

#include "engine/iso9660/kbpRockRidge.h"
#include "engine/layout/kbpNames.h"
#include "engine/udf/kbpUDFFiles.h"
#include "platform/textcompare.h"

namespace kbp {

namespace {

// The names of one folder's entries in one hierarchy, in list order; returns which of them
// were renamed. Names are compared by a 64-bit hash of what two names must not share (`hashOf`):
// equal names always have equal hashes, and two different names that happened to share one
// would only cost one of them a tail it did not need.
template <typename Name, typename HashOf, typename Tailed>
std::vector<bool> MakeDistinct(std::vector<Name>& names, HashOf hashOf, Tailed tailed) {
  std::vector<bool> renamed(names.size(), false);
  std::vector<uint64_t> hashes;
  hashes.reserve(names.size());
  for (const Name& name : names) hashes.push_back(hashOf(name));
  // Every name as derived: a numbered one must not take a later entry's own name either.
  std::vector<uint64_t> taken = hashes;
  std::sort(taken.begin(), taken.end());
  taken.erase(std::unique(taken.begin(), taken.end()), taken.end());
  if (taken.size() == names.size()) return renamed;
  std::vector<bool> claimed(taken.size(), false);
  std::unordered_set<uint64_t> given;  // the numbered names given out
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto own = static_cast<std::size_t>(std::lower_bound(taken.begin(), taken.end(), hashes[i]) - taken.begin());
    if (!claimed[own]) {
      claimed[own] = true;  // the first entry of a name keeps it
      continue;
    }
    for (unsigned n = 2;; ++n) {
      Name candidate = tailed(names[i], n);
      const uint64_t hash = hashOf(candidate);
      if (std::binary_search(taken.begin(), taken.end(), hash) || !given.insert(hash).second) continue;
      names[i] = std::move(candidate);
      renamed[i] = true;
      break;
    }
  }
  return renamed;
}

// An ISO 9660 identifier as readers compare it: readers drop a version suffix ";<digits>"
// and the dot of a name without an extension ("NOTES." is shown as "NOTES"), and most of
// them fold case. FNV-1a over what is left, with a to z taken as A to Z.
uint64_t HashAsReadersSeeIt(std::string_view bytes) {
  const std::size_t semicolon = bytes.rfind(';');
  if (semicolon != std::string_view::npos &&
      std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(semicolon) + 1, bytes.end(),
                  [](char c) { return c >= '0' && c <= '9'; })) {
    bytes = bytes.substr(0, semicolon);
  }
  while (!bytes.empty() && (bytes.back() == '.' || bytes.back() == ' ')) bytes.remove_suffix(1);
  uint64_t hash = 14695981039346656037ULL;
  for (const char c : bytes) {
    hash = (hash ^ static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c)) * 1099511628211ULL;
  }
  return hash;
}

TNamesOnDisc& NamesOf(TFileEntry& entry) {
  std::unique_ptr<TNamesOnDisc>& names = entry.IsFolder() ? entry.DirRecord->NamesOnDisc : entry.NamesOnDisc;
  if (!names) names = std::make_unique<TNamesOnDisc>();
  return *names;
}

std::vector<TFileEntry*> EntriesOf(const TDirEntry& dir) {
  std::vector<TFileEntry*> entries;
  for (TFileEntry* e = dir.Files; e != nullptr; e = e->NextFile) entries.push_back(e);
  return entries;
}

std::u16string_view LongNameOf(const TFileEntry& entry) {
  return entry.IsFolder() ? entry.DirRecord->LongName.View() : entry.LongName.View();
}

// The most bytes an ISO 9660:1999 identifier of this layout holds.
std::size_t Iso1999IdentifierLimit(const TLayout& cd) {
  return cd.RockRidge ? kMaxIso1999IdentifierBytesWithRockRidge : kMaxIso1999IdentifierBytes;
}

// Whether a name of the folder may take more than `limit` bytes as an ISO 9660:1999
// identifier, when `limit` is below what a derived identifier holds: only a name set here
// then cuts it. A code unit is at most three bytes in the system's code page.
bool MayBeCutShorter(const TDirEntry& dir, std::size_t limit) {
  if (limit >= kMaxIso1999IdentifierBytes) return false;
  for (const TFileEntry* e = dir.Files; e != nullptr; e = e->NextFile) {
    if (LongNameOf(*e).size() * 3 > limit) return true;
  }
  return false;
}

// `iso1999Limit`: 0 for the short identifiers of ISO 9660, else the bytes an ISO 9660:1999
// identifier holds. An identifier cut shorter than the derived one is kept as the entry's own.
void DistinctIsoNames(const std::vector<TFileEntry*>& entries, std::size_t iso1999Limit) {
  std::vector<std::string> names;
  std::vector<bool> cut;
  for (const TFileEntry* e : entries) {
    if (iso1999Limit == 0) {
      names.push_back(e->IsFolder() ? DerivedIsoIdentifier(*e->DirRecord, false) : DerivedIsoIdentifier(*e, false));
      cut.push_back(false);
    } else {
      names.push_back(Iso1999Identifier(LongNameOf(*e), iso1999Limit));
      cut.push_back(iso1999Limit < kMaxIso1999IdentifierBytes &&
                    names.back() != Iso1999Identifier(LongNameOf(*e)));
    }
  }
  const std::size_t limit = iso1999Limit != 0 ? iso1999Limit : kShortNameSize - 1;
  const std::vector<bool> renamed = MakeDistinct(
      names, [](const std::string& name) { return HashAsReadersSeeIt(name); },
      [limit](const std::string& name, unsigned n) { return WithNumberedTail(name, n, limit); });
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (renamed[i] || cut[i]) NamesOf(*entries[i]).Iso = names[i];
  }
}

void DistinctJolietNames(const std::vector<TFileEntry*>& entries) {
  std::vector<std::u16string> names;
  for (const TFileEntry* e : entries) {
    names.push_back(JolietNameOnDisc(e->IsFolder() ? e->DirRecord->LongName.View() : e->LongName.View()));
  }
  const std::vector<bool> renamed = MakeDistinct(
      names, [](const std::u16string& name) { return platform::HashIgnoreCase(name); },
      [](const std::u16string& name, unsigned n) { return WithNumberedTail(name, n, kMaxJolietNameLength); });
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (renamed[i]) NamesOf(*entries[i]).Joliet = names[i];
  }
}

void DistinctUDFNames(const std::vector<TFileEntry*>& entries) {
  std::vector<std::u16string> names;
  for (const TFileEntry* e : entries) names.push_back(e->IsFolder() ? DerivedUDFName(*e->DirRecord) : DerivedUDFName(*e));
  const std::vector<bool> renamed = MakeDistinct(
      names, [](const std::u16string& name) { return std::hash<std::u16string>{}(name); },
      [](const std::u16string& name, unsigned n) { return WithNumberedTail(name, n, kUDFMaxNameCharacters); });
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (renamed[i]) NamesOf(*entries[i]).UDF = names[i];
  }
}

// Whether any two of `hashes` are equal.
bool HaveEqual(std::vector<uint64_t>& hashes) {
  std::sort(hashes.begin(), hashes.end());
  return std::adjacent_find(hashes.begin(), hashes.end()) != hashes.end();
}

// A quick look before the names are built, for the common folder where nothing meets: the
// names as derived are compared by hashes that are equal whenever the names are.
bool ShortNamesMayMeet(const std::vector<TFileEntry*>& entries) {
  std::vector<uint64_t> hashes;
  hashes.reserve(entries.size());
  for (const TFileEntry* e : entries) {
    const std::string_view name = e->IsFolder() ? std::string_view(e->DirRecord->ShortName, e->DirRecord->DirNameLength)
                                                : std::string_view(e->ShortName, e->FileNameLength);
    hashes.push_back(HashAsReadersSeeIt(name));
  }
  return HaveEqual(hashes);
}

// Long names that are plain (on disc as they are in every hierarchy) meet only when they are
// equal ignoring case, which is also the coarsest of the hierarchies' rules.
bool LongNamesMayMeet(const std::vector<TFileEntry*>& entries) {
  std::vector<uint64_t> hashes;
  hashes.reserve(entries.size());
  for (const TFileEntry* e : entries) {
    const std::u16string_view name = e->LongName.View();
    if (!IsPlainName(name)) return true;
    if (!e->LongNameWIN32.IsNil() && e->LongNameWIN32.View() != name) return true;
    hashes.push_back(platform::HashIgnoreCase(name));
  }
  return HaveEqual(hashes);
}

}  // namespace

void AssignNamesOnDisc(TLayout& cd) {
  for (const pFileEntry e : cd.Files) e->NamesOnDisc.reset();
  for (const pDirEntry d : cd.Dirs) d->NamesOnDisc.reset();
  const bool longNamesCount = cd.ISO9660v1999FS || cd.JolietFS || cd.UDFBridge;
  const std::size_t iso1999Limit = cd.ISO9660v1999FS ? Iso1999IdentifierLimit(cd) : 0;
  for (const pDirEntry d : cd.Dirs) {
    if (d->Files == nullptr) continue;
    const bool isoCut = iso1999Limit != 0 && MayBeCutShorter(*d, iso1999Limit);
    if (d->Files->NextFile == nullptr && !isoCut) continue;  // one entry is distinct
    const std::vector<TFileEntry*> entries = EntriesOf(*d);
    const bool longNamesMayMeet = longNamesCount && LongNamesMayMeet(entries);
    if (cd.ISO9660v1999FS ? longNamesMayMeet || isoCut : ShortNamesMayMeet(entries)) {
      DistinctIsoNames(entries, iso1999Limit);
    }
    if (cd.JolietFS && longNamesMayMeet) DistinctJolietNames(entries);
    if (cd.UDFBridge && longNamesMayMeet) DistinctUDFNames(entries);
  }
}

}  // namespace kbp
