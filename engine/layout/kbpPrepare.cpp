#include "engine/layout/kbpPrepare.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "engine/iso9660/kbpISO9660.h"
#include "engine/layout/kbpSysUtilsW.h"
#include "engine/udf/kbpUDFBridge.h"
#include "platform/textcompare.h"

namespace kbp {

namespace {

constexpr uint32_t kFirstDescriptorSector = 16;
constexpr uint32_t kHeaderAreaEnd = 150;   // nothing after the header starts before this sector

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
void OrderPathTable(TCDFiles& cd) {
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

// Depth of every folder, whether or not the lists get sorted.
void AssignDepths(TCDFiles& cd) {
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

// File addresses relative to the data area, in creation order; returns the area's sectors.
uint32_t AssignFileAddresses(TCDFiles& cd) {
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

// The L and the M table of one hierarchy, each in whole sectors, at the cursor.
void PlacePathTables(TCDFiles& cd, uint32_t bytes, uint32_t& tableL, uint32_t& tableM) {
  const auto sectors = static_cast<uint32_t>(SectorsOf(bytes));
  tableL = cd.Cursor;
  tableM = tableL + sectors;
  cd.Cursor = tableM + sectors;
}

}  // namespace

void SortLayout(TCDFiles& cd) {
  if (cd.Dirs.size() < 2) return;
  OrderPathTable(cd);
  for (const pDirEntry d : cd.Dirs) SortFolderList(*d);
}

uint32_t Prepare(TCDFiles& cd) {
  cd.ComponentStatus = 6;
  AssignDepths(cd);
  cd.ISO9660FS = true;
  cd.UDF12 = false;
  SortLayout(cd);
  cd.FileDirDescriptorWidth = 0;

  const bool boot = !cd.BootImage.empty();
  cd.Cursor = kFirstDescriptorSector + 1;  // the primary descriptor
  if (cd.ISO9660v1999FS) ++cd.Cursor;
  if (boot) ++cd.Cursor;
  if (cd.JolietFS) ++cd.Cursor;
  const uint32_t terminator = cd.Cursor;
  cd.Cursor = terminator + 1;

  if (cd.UDFBridge) {
    InitUDFBridge(cd, terminator + 1);
    cd.Cursor = cd.UDFBridgeInfo.FileSetDescriptor_LSAWRTSession + 2;
  }

  cd.PathTableWidth = PathTableSize(cd);
  PlacePathTables(cd, cd.PathTableWidth, cd.PathTableExtentL, cd.path_table_extent_m);
  if (cd.JolietFS) {
    cd.PathTableWidthJ = JolietPathTableSize(cd);
    PlacePathTables(cd, cd.PathTableWidthJ, cd.path_table_extent_j_l, cd.path_table_extent_j_m);
  }

  cd.FileDirDescriptorExtent = cd.Cursor;
  cd.FileDirDescriptorWidth = AssignDirectoryExtents(cd);
  cd.Cursor += cd.FileDirDescriptorWidth;

  if (cd.JolietFS) {
    cd.file_and_dir_descriptor_extent_j = cd.Cursor;
    cd.file_and_dir_descriptor_width_j = AssignJolietDirectoryExtents(cd);
    cd.Cursor += cd.file_and_dir_descriptor_width_j;
  }

  if (boot) {
    cd.BootCatalogLocation = cd.Cursor;
    cd.Cursor += 1;
  }

  cd.Blank = static_cast<int32_t>(kHeaderAreaEnd) - static_cast<int32_t>(cd.Cursor);
  cd.Cursor = std::max(cd.Cursor, kHeaderAreaEnd);
  cd.HeaderAreaSectors = cd.Cursor;

  cd.FilesSize = AssignFileAddresses(cd);

  if (boot) {
    cd.BootImageLocation = cd.Cursor;
    cd.Cursor += static_cast<uint32_t>(SectorsOf(static_cast<uint64_t>(cd.BootImageSize)));
  }

  if (cd.UDFBridge) {
    StartUDFLayout(cd, cd.Cursor);
    cd.Cursor += cd.UDFBridgeInfo.NumberOfBlocksRequiredForFileDirStructures;
  }

  cd.FirstDataSector = cd.Cursor;
  cd.TotalImageSize = cd.Cursor + cd.FilesSize;
  if (cd.UDFBridge) {
    cd.UDFBridgeInfo.IsNewPacketRequiredForLastAVDP = cd.TotalImageSize % kPacketSectors == 0;
    cd.TotalImageSize += 1;  // the closing anchor
  }
  if (cd.TotalImageSize % kPacketSectors != 0) {
    cd.TotalImageSize += kPacketSectors - cd.TotalImageSize % kPacketSectors;
  }
  if (cd.UDFBridge) SetUDFSessionEnd(cd, cd.FirstDataSector, cd.TotalImageSize - 1);

  cd.Prepared = true;
  cd.ComponentStatus = 0;
  return cd.FirstDataSector + cd.FilesSize + (cd.UDFBridge ? 1 : 0);
}

}  // namespace kbp
