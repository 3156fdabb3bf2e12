#include "engine/iso9660/kbpNamesOnDisc.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <functional>
#include <unordered_set>
#include <vector>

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

void DistinctIsoNames(const std::vector<TFileEntry*>& entries, bool iso9660v1999) {
  std::vector<std::string> names;
  for (const TFileEntry* e : entries) {
    names.push_back(e->IsFolder() ? DerivedIsoIdentifier(*e->DirRecord, iso9660v1999)
                                  : DerivedIsoIdentifier(*e, iso9660v1999));
  }
  const std::size_t limit = iso9660v1999 ? kMaxIso1999IdentifierBytes : kShortNameSize - 1;
  const std::vector<bool> renamed = MakeDistinct(
      names, [](const std::string& name) { return HashAsReadersSeeIt(name); },
      [limit](const std::string& name, unsigned n) { return WithNumberedTail(name, n, limit); });
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (renamed[i]) NamesOf(*entries[i]).Iso = names[i];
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
  for (const pDirEntry d : cd.Dirs) {
    if (d->Files == nullptr || d->Files->NextFile == nullptr) continue;  // one entry is distinct
    const std::vector<TFileEntry*> entries = EntriesOf(*d);
    const bool longNamesMayMeet = longNamesCount && LongNamesMayMeet(entries);
    if (cd.ISO9660v1999FS ? longNamesMayMeet : ShortNamesMayMeet(entries)) {
      DistinctIsoNames(entries, cd.ISO9660v1999FS);
    }
    if (cd.JolietFS && longNamesMayMeet) DistinctJolietNames(entries);
    if (cd.UDFBridge && longNamesMayMeet) DistinctUDFNames(entries);
  }
}

}  // namespace kbp
