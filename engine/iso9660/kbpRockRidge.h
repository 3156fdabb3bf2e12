// Rock Ridge on the ISO 9660 records (System Use Sharing Protocol 1.12, Rock Ridge Interchange
// Protocol 1.12): what lets Linux readers see a tree as it was, whole names, modes, owners,
// times, symbolic links, device nodes and hard links. Every record of the ISO 9660 hierarchy
// gets its fields in its System Use area when the layout's RockRidge is on; the Joliet
// hierarchy never does.
//
// Choices, as genisoimage -R and xorriso make them where they agree:
// - the root's "." record starts with SP and carries ER ("RRIP_1991A", the identifier both
//   write and Linux looks for); every record has PX (44 bytes, with the serial number), TF
//   (modification, access and attribute change), NM (the name bytes as Linux has them; none
//   on "." and ".."), and as needed SL (a symbolic link's target) and PN (a device node);
// - fields that do not fit in the 255 bytes of a record go, from the first that does not fit,
//   to a continuation area pointed at by CE; the continuation areas of all records share one
//   run of sectors after the ISO 9660 directory records, in the order the records are written;
// - every record of a file of 4 GiB and more carries the fields: Linux takes the attributes
//   from the first record and the name from the last;
// - folders deeper than eight levels stay where they are (no CL/PL/RE relocation): Linux,
//   xorriso and libisofs readers take them as they are, as the ISO 9660 side already does;
// - a hard link is another record pointing at the same data with the same PX serial number
//   and link count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/layout/kbpTreeTypes.h"

namespace kbp {

// With Rock Ridge on, an ISO 9660:1999 identifier holds at most this many bytes, so that its
// record (33 bytes and the identifier, of an even length up to 254) keeps room for a CE field
// (28 bytes) to the rest: a record without that room would carry no Rock Ridge at all, and
// readers would show the entry without its mode, owner or whole name.
inline constexpr std::size_t kMaxIso1999IdentifierBytesWithRockRidge = 254 - 33 - 28;

// The Rock Ridge view of one directory record.
struct TRockRidgeSubject {
  const TPosixAttributes* Posix = nullptr;  // nil: an entry without a Linux source (defaults)
  bool Folder = false;
  std::u16string_view Name;    // the name NM carries, in its bytes as the system has them; empty for "." and ".."
  uint32_t Links = 1;          // PX link count
  uint32_t Serial = 0;         // PX serial number
  const uint8_t* RecordDate = nullptr;  // the record's own 7 date bytes, for an entry without Posix
  bool RootSelf = false;       // the root's "." record: SP and ER
};

// Where continuation areas go while the records are sized or written, in record order.
class TContinuationPlacer {
 public:
  explicit TContinuationPlacer(uint32_t firstSector = 0) : first_(firstSector) {}
  // The sector (absolute, from the first given) and offset of a piece of `length` bytes; a
  // piece never crosses a sector end.
  std::pair<uint32_t, uint32_t> Place(uint32_t length);
  // Keeps the bytes of a piece placed at `sector` and `offset` (as Place gave them).
  void Put(uint32_t sector, uint32_t offset, const std::vector<uint8_t>& piece);
  [[nodiscard]] uint32_t Sectors() const { return used_ == 0 && sector_ == 0 ? 0 : sector_ + 1; }
  // The bytes placed so far (when writing), zero-filled to whole sectors by the caller.
  std::vector<uint8_t> Bytes;

 private:
  uint32_t first_;
  uint32_t sector_ = 0;
  uint32_t used_ = 0;
};

// The bytes of a record's System Use area for `subject` in a record whose other bytes take
// `recordBytes` (33 + identifier + pad): those that fit there, ending with CE when the rest
// goes to a continuation area placed by `placer` (its bytes appended to placer.Bytes when
// `keepBytes`). The result has even length.
std::vector<uint8_t> RockRidgeSystemUse(const TLayout& cd, const TRockRidgeSubject& subject, uint32_t recordBytes,
                                        TContinuationPlacer& placer, bool keepBytes);

// The length RockRidgeSystemUse gives, placing the same continuation areas, without making
// the fields of a record whose fields all fit: what sizing the folders' extents needs.
std::size_t RockRidgeSystemUseLength(const TLayout& cd, const TRockRidgeSubject& subject, uint32_t recordBytes,
                                     TContinuationPlacer& placer);

// What a record shows of its entry (or folder) to Rock Ridge readers.
TRockRidgeSubject RockRidgeSubjectOf(const TLayout& cd, const TFileEntry& entry, const uint8_t* recordDate);
TRockRidgeSubject RockRidgeSelfSubject(const TLayout& cd, const TDirEntry& dir, bool parent);

// What Rock Ridge readers are shown of an entry: the PX and SL fields' content and the name.
struct TRockRidgeView {
  uint32_t Mode = 0;  // type and permission bits, OwnerRoot applied
  uint32_t Uid = 0;
  uint32_t Gid = 0;
  uint32_t Links = 1;
  std::string Name;
  std::string LinkTarget;  // empty unless a symbolic link
  bool InJoliet = true;    // false: the Joliet hierarchy leaves it out
};
TRockRidgeView RockRidgeViewOf(const TLayout& cd, const TFileEntry& entry);

// With Rock Ridge on, a folder's "." and ".." records carry the modification time of the folder
// they stand for, as genisoimage and xorriso write them, where the image without it leaves them
// zero: Linux mounted with norock, like every reader that ignores Rock Ridge, takes a folder's
// time from its "." record. A folder without a Linux source keeps the zero date.
void PutFolderRecordDate(const TDirEntry& dir, uint8_t* record);

// Sets the link count of every folder that has attributes (2 and one per sub-folder), which
// its records and its sub-folders' ".." records show: once, before the records are sized,
// rather than a walk of the folder's list for each of them.
void CountFolderLinks(TLayout& cd);

// Whether the Joliet hierarchy leaves this entry out: symbolic links, pipes, sockets and
// devices have no form there, as genisoimage and xorriso do.
bool LeftOutOfJoliet(const TFileEntry& entry);

}  // namespace kbp
