#include "engine/layout/kbpTreeOrder.h"

#include <algorithm>
#include <vector>

#include "platform/textcompare.h"

namespace kbp {

namespace {

std::vector<pDirEntry> SubfoldersOf(const TDirEntry& dir) {
  std::vector<pDirEntry> subs;
  for (pFileEntry e = dir.Files; e != nullptr; e = e->NextFile) {
    if (e->IsFolder()) subs.push_back(e->DirRecord);
  }
  return subs;
}

// Path-table order: the root, then the folders by their parent's number and, under one
// parent, by long name in the locale's order. Taking the folders level by level with each
// parent's children sorted yields that order in one pass.
void OrderPathTable(TLayoutTree& cd) {
  std::vector<pDirEntry> order;
  order.reserve(cd.Dirs.size());
  order.push_back(cd.RootDir);
  for (std::size_t i = 0; i < order.size(); ++i) {
    const pDirEntry parent = order[i];
    parent->number = static_cast<uint16_t>(i + 1);
    std::vector<pDirEntry> subs = SubfoldersOf(*parent);
    std::stable_sort(subs.begin(), subs.end(), [](const TDirEntry* a, const TDirEntry* b) {
      return platform::CompareLocale(a->LongName.View(), b->LongName.View()) < 0;
    });
    order.insert(order.end(), subs.begin(), subs.end());
  }
  cd.PathTableEntries = std::move(order);
}

// Byte order of short names with a to z taken as A to Z.
bool ShortNameLess(const TFileEntry* a, const TFileEntry* b) {
  for (std::size_t i = 0; i < kShortNameSize; ++i) {
    auto x = static_cast<unsigned char>(a->ShortName[i]);
    auto y = static_cast<unsigned char>(b->ShortName[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 'a' + 'A');
    if (x != y) return x < y;
    if (x == 0) return false;
  }
  return false;
}

// Files and folders together, by short name. Entries of equal short names keep their
// order, so that preparing twice gives the same image.
void SortFolderList(TDirEntry& dir) {
  std::vector<pFileEntry> entries;
  for (pFileEntry e = dir.Files; e != nullptr; e = e->NextFile) entries.push_back(e);
  if (entries.size() < 2) return;
  std::stable_sort(entries.begin(), entries.end(), ShortNameLess);
  for (std::size_t i = 0; i + 1 < entries.size(); ++i) entries[i]->NextFile = entries[i + 1];
  entries.back()->NextFile = nullptr;
  dir.Files = entries.front();
  dir.LastFile = entries.back();
}

}  // namespace

void AssignDepths(TLayoutTree& cd) {
  std::vector<pDirEntry> pending{cd.RootDir};
  cd.RootDir->depth = 0;
  while (!pending.empty()) {
    const pDirEntry d = pending.back();
    pending.pop_back();
    for (const pDirEntry sub : SubfoldersOf(*d)) {
      sub->depth = static_cast<uint16_t>(d->depth + 1);
      pending.push_back(sub);
    }
  }
}

uint32_t AssignFileAddresses(TLayoutTree& cd) {
  uint32_t r = 0;
  bool references = false;
  for (const pFileEntry e : cd.Files) {
    if (e->IsFolder()) continue;
    if (e->FileSize == 0) {
      e->Address = 0;
    } else if (e->ReferenceEntry != nullptr) {
      references = true;
    } else if (!e->Imported) {
      e->Address = r;
      r += static_cast<uint32_t>(SectorsOf(static_cast<uint64_t>(e->FileSize)));
    }
  }
  if (references) {
    for (const pFileEntry e : cd.Files) {
      if (!e->IsFolder() && e->FileSize != 0 && e->ReferenceEntry != nullptr) {
        e->Address = e->ReferenceEntry->Address;
        e->Imported = e->ReferenceEntry->Imported;
      }
    }
  }
  return r;
}

void SortLayout(TLayoutTree& cd) {
  if (cd.Dirs.size() < 2) return;
  OrderPathTable(cd);
  for (const pDirEntry d : cd.Dirs) SortFolderList(*d);
}

}  // namespace kbp
