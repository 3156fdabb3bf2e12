#include "engine/iso9660/kbpNamesOnDisc.h"

#include <string>
#include <unordered_set>
#include <vector>

#include "engine/layout/kbpNames.h"
#include "engine/udf/kbpUDFFiles.h"
#include "platform/textcompare.h"

namespace kbp {

namespace {

// The names of one folder's entries in one hierarchy, in list order, and which of them were
// renamed. `Key` is what two names must not share.
template <typename Name, typename KeyOf, typename Tailed>
std::vector<bool> MakeDistinct(std::vector<Name>& names, KeyOf keyOf, Tailed tailed) {
  std::vector<bool> renamed(names.size(), false);
  using Key = decltype(keyOf(names.front()));
  std::vector<Key> keys;
  keys.reserve(names.size());
  for (const Name& name : names) keys.push_back(keyOf(name));
  // Every name as derived: a numbered one must not take a later entry's own name either.
  std::unordered_set<Key> taken(keys.begin(), keys.end());
  if (taken.size() == names.size()) return renamed;
  std::unordered_set<Key> claimed;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (claimed.insert(keys[i]).second) continue;
    for (unsigned n = 2;; ++n) {
      Name candidate = tailed(names[i], n);
      Key key = keyOf(candidate);
      if (taken.count(key) != 0 || !claimed.insert(key).second) continue;
      taken.insert(std::move(key));
      names[i] = std::move(candidate);
      renamed[i] = true;
      break;
    }
  }
  return renamed;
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
      names, [](const std::string& name) { return UpperCaseAscii(name); },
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
      names, [](const std::u16string& name) { return platform::FoldCase(name); },
      [](const std::u16string& name, unsigned n) { return WithNumberedTail(name, n, kMaxJolietNameLength); });
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (renamed[i]) NamesOf(*entries[i]).Joliet = names[i];
  }
}

void DistinctUDFNames(const std::vector<TFileEntry*>& entries) {
  std::vector<std::u16string> names;
  for (const TFileEntry* e : entries) names.push_back(e->IsFolder() ? DerivedUDFName(*e->DirRecord) : DerivedUDFName(*e));
  const std::vector<bool> renamed = MakeDistinct(
      names, [](const std::u16string& name) { return name; },
      [](const std::u16string& name, unsigned n) { return WithNumberedTail(name, n, kUDFMaxNameCharacters); });
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (renamed[i]) NamesOf(*entries[i]).UDF = names[i];
  }
}

}  // namespace

void AssignNamesOnDisc(TLayout& cd) {
  for (const pFileEntry e : cd.Files) e->NamesOnDisc.reset();
  for (const pDirEntry d : cd.Dirs) d->NamesOnDisc.reset();
  for (const pDirEntry d : cd.Dirs) {
    if (d->Files == nullptr || d->Files->NextFile == nullptr) continue;  // one entry is distinct
    const std::vector<TFileEntry*> entries = EntriesOf(*d);
    DistinctIsoNames(entries, cd.ISO9660v1999FS);
    if (cd.JolietFS) DistinctJolietNames(entries);
    if (cd.UDFBridge) DistinctUDFNames(entries);
  }
}

}  // namespace kbp
