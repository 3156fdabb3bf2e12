// Path tables and directory records of the ISO 9660 and Joliet hierarchies, and their
// sizing. Sizing and writing walk the same records through the same placement rule.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/iso9660/kbpISO9660.h"
#include "engine/iso9660/kbpRockRidge.h"
#include "engine/layout/kbpHeaderArea.h"
#include "engine/layout/kbpNames.h"
#include "engine/layout/kbpSysUtilsW.h"

namespace kbp {

namespace {

// Made of 33 fixed bytes plus a one-byte identifier (0 or 1). One byte is odd, so no pad is
// needed, and PutSelfRecord writes this same 34 into byte 0.
constexpr uint32_t kSelfRecordBytes = 34;  // the "." and ".." records without System Use
// The number of whole sectors within one extent's byte limit; the k-th extent of a file starts k
// times this many sectors after the file's first.
constexpr uint32_t kMaxExtentSectors = static_cast<uint32_t>(kMaxExtentBytes / kSectorSize);

// A record is 33 fixed bytes, then the identifier, then a pad byte when the identifier's length is
// even, so the total comes out even: 8 bytes give 33+8+1=42, and 7 bytes give 40.
uint32_t RecordLength(std::size_t identifierLength) {
  return static_cast<uint32_t>(33 + identifierLength + (identifierLength % 2 == 0 ? 1 : 0));
}

// A path table record is 8 fixed bytes, then the identifier, then a pad byte when the identifier's
// length is odd: the root's one-byte identifier gives 8+1+1=10, and a 4-byte one gives 12.
uint32_t PathRecordLength(std::size_t identifierLength) {
  return static_cast<uint32_t>(8 + identifierLength + (identifierLength % 2 == 1 ? 1 : 0));
}

// Places records in the sectors of one directory extent: a record never crosses a sector
// end; one that does not fit starts the next sector, and the rest of the sector is zero.
class SectorPlacer {
 public:
  // The first sector already holds the "." and ".." records, so only the rest of it is free;
  // sectors_ starts at 1, so a folder with no entries still takes one sector.
  explicit SectorPlacer(uint32_t selfAndParentBytes) : free_(kSectorSize - selfAndParentBytes) {}
  // The zero bytes to emit before a record of `length` bytes.
  uint32_t Place(uint32_t length) {
    // Worked case: with 10 bytes free and a 40-byte record, 10 is returned as padding, a sector is
    // counted, and kSectorSize-40 bytes remain free. A record that exactly fills the free bytes
    // stays in the current sector.
    if (length > free_) {
      const uint32_t gap = free_;
      ++sectors_;
      free_ = kSectorSize - length;
      return gap;
    }
    free_ -= length;
    return 0;
  }
  [[nodiscard]] uint32_t Sectors() const { return sectors_; }

 private:
  uint32_t sectors_ = 1;
  uint32_t free_;
};

// The System Use bytes of a record in hierarchy `h`: Rock Ridge's in the ISO 9660 one when the
// layout has it, else none. `placer` places the continuation areas in record order.
std::vector<uint8_t> SystemUse(const TLayout& cd, Hierarchy h, const TFileEntry& e, std::size_t idLength,
                               TContinuationPlacer& placer, bool keep) {
  // Joliet records, and layouts without Rock Ridge, carry no System Use, so their records are
  // exactly RecordLength bytes long.
  if (h != Hierarchy::Iso9660 || !cd.RockRidge) return {};
  // A scratch record receives the entry's date at bytes 18 to 24, and the Rock Ridge subject is
  // built from that date.
  uint8_t record[34] = {};
  SetRecordDate(cd, e, record);
  return RockRidgeSystemUse(cd, RockRidgeSubjectOf(cd, e, record + 18), RecordLength(idLength), placer, keep);
}

// The length of SystemUse's bytes, for sizing, placing the same continuation areas.
std::size_t SystemUseLength(const TLayout& cd, Hierarchy h, const TFileEntry& e, std::size_t idLength,
                            TContinuationPlacer& placer) {
  // Must follow the same path as SystemUse, so that sizing and writing ask the placer for the same
  // continuation areas in the same order.
  if (h != Hierarchy::Iso9660 || !cd.RockRidge) return 0;
  uint8_t record[34] = {};
  SetRecordDate(cd, e, record);
  return RockRidgeSystemUseLength(cd, RockRidgeSubjectOf(cd, e, record + 18), RecordLength(idLength), placer);
}

std::vector<uint8_t> SelfSystemUse(const TLayout& cd, Hierarchy h, const TDirEntry& dir, bool parent,
                                   TContinuationPlacer& placer, bool keep) {
  // These records are kSelfRecordBytes long before their System Use, so the Rock Ridge bytes are
  // measured from that offset.
  if (h != Hierarchy::Iso9660 || !cd.RockRidge) return {};
  return RockRidgeSystemUse(cd, RockRidgeSelfSubject(cd, dir, parent), kSelfRecordBytes, placer, keep);
}

// Calls f(entry, identifier, extentIndex, extentCount) for every record of a folder's
// extent after "." and "..", in list order.
template <typename F>
void ForEachRecord(const TLayout& cd, const TDirEntry& dir, Hierarchy h, F&& f) {
  // Entries come in the folder's own list order. Both sizing and writing walk through here, which
  // keeps their placements identical.
  for (const TFileEntry* e = dir.Files; e != nullptr; e = e->NextFile) {
    // An entry left out of Joliet takes no record there, but still takes one in the ISO 9660
    // hierarchy.
    if (h == Hierarchy::Joliet && LeftOutOfJoliet(*e)) continue;
    const std::string id = EntryIdentifier(cd, *e, h);
    // A folder has one record; a file has one record per extent that ExtentCount gives for its
    // size, each repeating the same identifier.
    const uint32_t count = e->IsFolder() ? 1 : ExtentCount(e->FileSize);
    for (uint32_t k = 0; k < count; ++k) f(*e, id, k, count);
  }
}

// The length of SelfSystemUse's bytes, for sizing.
std::size_t SelfSystemUseLength(const TLayout& cd, Hierarchy h, const TDirEntry& dir, bool parent,
                                TContinuationPlacer& placer) {
  if (h != Hierarchy::Iso9660 || !cd.RockRidge) return 0;
  return RockRidgeSystemUseLength(cd, RockRidgeSelfSubject(cd, dir, parent), kSelfRecordBytes, placer);
}

// The "." record is asked before the ".." one, matching WriteDirectoryExtent, so continuation
// areas are placed in the same order.
uint32_t SelfAndParentBytes(const TLayout& cd, const TDirEntry& dir, Hierarchy h, TContinuationPlacer& ce) {
  const std::size_t self = SelfSystemUseLength(cd, h, dir, false, ce);
  const std::size_t parent = SelfSystemUseLength(cd, h, dir, true, ce);
  return static_cast<uint32_t>(2 * kSelfRecordBytes + self + parent);
}

// Sectors of a folder's extent; `ce` places the continuation areas its records need.
uint32_t ExtentSectors(const TLayout& cd, const TDirEntry& dir, Hierarchy h, TContinuationPlacer& ce) {
  // Record lengths include their System Use, so a long Rock Ridge entry can push a later record
  // into the next sector.
  SectorPlacer placer(SelfAndParentBytes(cd, dir, h, ce));
  ForEachRecord(cd, dir, h, [&](const TFileEntry& e, const std::string& id, uint32_t, uint32_t) {
    placer.Place(RecordLength(id.size()) + static_cast<uint32_t>(SystemUseLength(cd, h, e, id.size(), ce)));
  });
  return placer.Sectors();
}

uint32_t ExtentSectors(const TLayout& cd, const TDirEntry& dir, Hierarchy h) {
  // A fresh placer: the sector count is correct for this folder alone, but the continuation areas
  // it places are discarded. AssignExtents, by contrast, shares one placer across all folders.
  TContinuationPlacer ce;
  return ExtentSectors(cd, dir, h, ce);
}

uint32_t PathTableBytes(const TLayout& cd, Hierarchy h) {
  // Entry 0 is not read: the root's record is always counted here, and later written, on its own.
  uint32_t size = 10;  // the root's record
  for (std::size_t i = 1; i < cd.PathTableEntries.size(); ++i) {
    size += PathRecordLength(DirIdentifier(cd, *cd.PathTableEntries[i], h).size());
  }
  return size;
}

// The start of a hierarchy's directory area and a folder's place and size in it.
uint32_t AreaStart(const TLayout& cd, Hierarchy h) {
  return h == Hierarchy::Iso9660 ? cd.FileDirDescriptorExtent : cd.file_and_dir_descriptor_extent_j;
}
uint32_t DirAddress(const TDirEntry& d, Hierarchy h) { return h == Hierarchy::Iso9660 ? d.Address : d.AddressJ; }
uint32_t DirBytes(const TDirEntry& d, Hierarchy h) {
  return static_cast<uint32_t>(h == Hierarchy::Iso9660 ? d.DirSize : d.DirSizeJ);
}
uint32_t DirExtent(const TLayout& cd, const TDirEntry& d, Hierarchy h) {
  // Addresses are kept relative to the hierarchy's directory area, and the area is relative to the
  // image; adding FirstWritableSector gives the sector written into records. With the area at 20,
  // a folder at 3 and FirstWritableSector 0, the extent is 23.
  return AreaStart(cd, h) + DirAddress(d, h) + cd.FirstWritableSector;
}

void WritePathTableOf(TLayout& cd, Hierarchy h, bool mOrder) {
  const uint32_t size = h == Hierarchy::Iso9660 ? cd.PathTableWidth : cd.PathTableWidthJ;
  // The table is zero-filled and rounded up to whole sectors, so the bytes after the last record,
  // and byte 1 of each record, stay zero.
  std::vector<uint8_t> table(SectorsOf(size) * kSectorSize, 0);
  uint8_t* p = table.data();
  const auto putRecord = [&](const std::string& id, uint32_t extent, uint16_t parent) {
    p[0] = static_cast<uint8_t>(id.size());
    // The M table stores the extent and parent number big-endian, the L table little-endian; the
    // identifier is the same in both.
    if (mOrder) {
      PutBE32(p + 2, extent);
      PutBE16(p + 6, parent);
    } else {
      PutLE32(p + 2, extent);
      PutLE16(p + 6, parent);
    }
    std::memcpy(p + 8, id.data(), id.size());
    p += PathRecordLength(id.size());
  };
  // The root's identifier is a single zero byte, and its parent number is 1, which is its own
  // number.
  putRecord(std::string(1, '\0'), DirExtent(cd, *cd.RootDir, h), 1);
  for (std::size_t i = 1; i < cd.PathTableEntries.size(); ++i) {
    const TDirEntry& d = *cd.PathTableEntries[i];
    // Records follow PathTableEntries order and name their parent by its number field.
    putRecord(DirIdentifier(cd, d, h), DirExtent(cd, d, h), d.Parent->number);
  }
  AppendToHeader(table.data(), table.size(), cd);
}

// A "." or ".." record followed by its System Use bytes; returns the bytes written.
std::size_t PutSelfRecordWith(uint8_t* r, uint32_t extent, uint32_t length, uint8_t identifier,
                              const std::vector<uint8_t>& systemUse) {
  // PutSelfRecord sets the length to 34; the length is then raised to cover the System Use copied
  // in after byte 34, and that raised length is what the caller advances by.
  PutSelfRecord(r, extent, length, identifier);
  r[0] = static_cast<uint8_t>(kSelfRecordBytes + systemUse.size());
  std::copy(systemUse.begin(), systemUse.end(), r + kSelfRecordBytes);
  return r[0];
}

void WriteDirectoryExtent(TLayout& cd, const TDirEntry& dir, Hierarchy h, TContinuationPlacer& ce) {
  // Sized from the DirSize or DirSizeJ that AssignExtents set, which is always whole sectors.
  std::vector<uint8_t> extent(DirBytes(dir, h), 0);
  if (extent.size() < kSectorSize) extent.resize(kSectorSize, 0);  // a fault; keeps the writes in bounds
  // Asked in the same order as SelfAndParentBytes, "." before "..", with a placer shared across
  // all folders.
  const std::vector<uint8_t> selfUse = SelfSystemUse(cd, h, dir, false, ce, true);
  const std::vector<uint8_t> parentUse = SelfSystemUse(cd, h, dir, true, ce, true);
  std::size_t offset = PutSelfRecordWith(&extent[0], DirExtent(cd, dir, h), DirBytes(dir, h), 0, selfUse);
  const std::size_t parentAt = offset;
  offset += PutSelfRecordWith(&extent[offset], DirExtent(cd, *dir.Parent, h), DirBytes(*dir.Parent, h), 1, parentUse);
  if (cd.RockRidge) {
    PutFolderRecordDate(dir, &extent[0]);
    PutFolderRecordDate(*dir.Parent, &extent[parentAt]);
  }

  // Starts from the bytes the "." and ".." records actually took, which is what SelfAndParentBytes
  // counted during sizing.
  SectorPlacer placer(static_cast<uint32_t>(offset));
  ForEachRecord(cd, dir, h, [&](const TFileEntry& e, const std::string& id, uint32_t k, uint32_t count) {
    const std::vector<uint8_t> systemUse = SystemUse(cd, h, e, id.size(), ce, true);
    const uint32_t length = RecordLength(id.size()) + static_cast<uint32_t>(systemUse.size());
    // The gap skips to the start of the next sector; the skipped bytes stay zero from the vector's
    // initial fill.
    offset += placer.Place(length);
    if (offset + length > extent.size()) extent.resize(offset + length, 0);  // a fault, as above
    uint8_t* r = &extent[offset];
    r[0] = static_cast<uint8_t>(length);
    SetRecordDate(cd, e, r);
    uint8_t flags = 0;
    if (e.IsFolder()) {
      flags = kRecordDirectory;
      // A folder's record points at that folder's own extent and size in this hierarchy.
      PutBothEndian32(r + 2, DirExtent(cd, *e.DirRecord, h));
      PutBothEndian32(r + 10, DirBytes(*e.DirRecord, h));
    } else if (e.FileSize > 0) {
      // An imported file's address is already its sector on disc; any other file's address is
      // relative to the data area, so FirstDataSector and FirstWritableSector are added. A
      // zero-sized file skips this branch, leaving its extent and length zero.
      const uint32_t base = e.Imported ? e.Address : cd.FirstDataSector + e.Address + cd.FirstWritableSector;
      const uint64_t before = static_cast<uint64_t>(k) * kMaxExtentBytes;
      // Worked case: a file of 1.5 times kMaxExtentBytes has count 2. For k=0 the length is the
      // full limit; for k=1 the length is the remaining half.
      const uint64_t length64 = std::min<uint64_t>(kMaxExtentBytes, static_cast<uint64_t>(e.FileSize) - before);
      PutBothEndian32(r + 2, base + k * kMaxExtentSectors);
      PutBothEndian32(r + 10, static_cast<uint32_t>(length64));
      // Every extent except the last is flagged, so readers keep joining extents until they reach
      // an unflagged one.
      if (k + 1 < count) flags |= kRecordMultiExtent;
    }
    // The hidden flag follows only the entry's hidden attribute bit, and is combined with any
    // directory or multi-extent flag already set.
    if ((static_cast<uint32_t>(e.attributes) & platform::FILE_ATTRIBUTE_HIDDEN) != 0) flags |= kRecordHidden;
    r[25] = flags;
    // Volume sequence number 1, in both byte orders; bytes not set here, such as byte 1, stay zero
    // from the fill.
    PutBothEndian16(r + 28, 1);
    r[32] = static_cast<uint8_t>(id.size());
    std::memcpy(r + 33, id.data(), id.size());
    // System Use starts at RecordLength, after the pad byte, and the length in byte 0 already
    // counts it.
    std::copy(systemUse.begin(), systemUse.end(), r + RecordLength(id.size()));
    offset += length;
  });
  AppendToHeader(extent.data(), extent.size(), cd);
}

void WriteAllDirectoryExtents(TLayout& cd, Hierarchy h) {
  // The placer starts at the continuation area's absolute sector, which
  // ReserveRockRidgeContinuation set after AssignExtents sized it, so the pointers written into
  // records match where the bytes land.
  TContinuationPlacer ce(cd.RockRidgeContinuationExtent + cd.FirstWritableSector);
  // Dirs order must match the order AssignExtents used, or record addresses and continuation
  // offsets would drift apart.
  for (const pDirEntry d : cd.Dirs) WriteDirectoryExtent(cd, *d, h, ce);
  // The continuation areas follow in their own sectors, written next.
  if (h == Hierarchy::Iso9660) cd.RockRidgeContinuation = std::move(ce.Bytes);
}

uint32_t AssignExtents(TLayout& cd, Hierarchy h) {
  uint32_t total = 0;
  TContinuationPlacer ce;
  // Folders are laid out back to back in Dirs order, and each address is the running sector total
  // relative to the area start. Three folders of 1, 2 and 1 sectors get addresses 0, 1 and 3, and
  // 4 is returned.
  for (const pDirEntry d : cd.Dirs) {
    const uint32_t sectors = ExtentSectors(cd, *d, h, ce);
    // The stored size is whole sectors, so DirSize is always a multiple of kSectorSize.
    const auto bytes = static_cast<int32_t>(sectors * kSectorSize);
    if (h == Hierarchy::Iso9660) {
      d->Address = total;
      d->DirSize = bytes;
    } else {
      d->AddressJ = total;
      d->DirSizeJ = bytes;
    }
    total += sectors;
  }
  // Only the ISO 9660 pass records continuation sectors; the Joliet pass places none, because its
  // records carry no System Use.
  if (h == Hierarchy::Iso9660) cd.RockRidgeContinuationSectors = ce.Sectors();
  return total;
}

}  // namespace

// Byte 0 holds the length, 2 the extent and 10 the data length (both byte orders), 25 the
// directory flag, 28 the volume sequence number, 32 the identifier length and 33 the identifier.
// Every other byte is left as the caller had it.
void PutSelfRecord(uint8_t* r, uint32_t extent, uint32_t length, uint8_t identifier) {
  r[0] = 34;
  PutBothEndian32(r + 2, extent);
  PutBothEndian32(r + 10, length);
  r[25] = kRecordDirectory;
  PutBothEndian16(r + 28, 1);
  r[32] = 1;
  r[33] = identifier;
}

std::string DirIdentifier(const TLayout& cd, const TDirEntry& dir, Hierarchy h) {
  // The ISO9660v1999FS flag is passed to IsoIdentifier, which builds the name under that setting.
  return h == Hierarchy::Iso9660 ? IsoIdentifier(dir, cd.ISO9660v1999FS) : JolietIdentifier(dir);
}

std::string EntryIdentifier(const TLayout& cd, const TFileEntry& entry, Hierarchy h) {
  // A folder's record carries the folder's own name, as its path table record does.
  if (entry.IsFolder()) return DirIdentifier(cd, *entry.DirRecord, h);
  return h == Hierarchy::Iso9660 ? IsoIdentifier(entry, cd.ISO9660v1999FS) : JolietIdentifier(entry);
}

uint32_t PathTableSize(const TLayout& cd) { return PathTableBytes(cd, Hierarchy::Iso9660); }
uint32_t JolietPathTableSize(const TLayout& cd) { return PathTableBytes(cd, Hierarchy::Joliet); }

uint32_t DirectorySectors(const TLayout& cd, const TDirEntry& dir) {
  return ExtentSectors(cd, dir, Hierarchy::Iso9660);
}
uint32_t JolietDirectorySectors(const TLayout& cd, const TDirEntry& dir) {
  return ExtentSectors(cd, dir, Hierarchy::Joliet);
}

// Must run before the path tables or any record is written, because DirExtent reads the addresses
// and sizes set here.
uint32_t AssignDirectoryExtents(TLayout& cd) { return AssignExtents(cd, Hierarchy::Iso9660); }
uint32_t AssignJolietDirectoryExtents(TLayout& cd) { return AssignExtents(cd, Hierarchy::Joliet); }

void WritePathTable(TLayout& cd, bool MOrder) { WritePathTableOf(cd, Hierarchy::Iso9660, MOrder); }
void WriteJolietPathTable(TLayout& cd, bool MOrder) { WritePathTableOf(cd, Hierarchy::Joliet, MOrder); }
void WriteDirectoryRecords(TLayout& cd) { WriteAllDirectoryExtents(cd, Hierarchy::Iso9660); }
void WriteJolietDirectoryRecords(TLayout& cd) { WriteAllDirectoryExtents(cd, Hierarchy::Joliet); }

void SetRecordDate(const TLayout& cd, const TFileEntry& entry, uint8_t* record) {
  const SYSTEMTIME& t = entry.Time;
  // wYear minus 1900, kept to its low 8 bits, so a year 256 or more past 1900 wraps around.
  record[18] = static_cast<uint8_t>(static_cast<unsigned>(t.wYear - 1900) & 0xFFu);  // mod 256
  record[19] = static_cast<uint8_t>(t.wMonth);
  record[20] = static_cast<uint8_t>(t.wDay);
  record[21] = static_cast<uint8_t>(t.wHour);
  record[22] = static_cast<uint8_t>(t.wMinute);
  record[23] = static_cast<uint8_t>(t.wSecond);
  // Only the low byte of the time zone difference is stored, so a negative value lands as its
  // two's complement.
  record[24] = static_cast<uint8_t>(cd.TimeZoneDifference & 0xFF);
}

}  // namespace kbp
