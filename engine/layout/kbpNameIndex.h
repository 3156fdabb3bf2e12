// Lookup of a folder's entries by long name, in constant time. Adding 50,000 files to one
// folder must not compare each new name with all the earlier ones, so the layout keeps one
// open-addressing table over all its entries, keyed by the folder and the case-folded name:
// it answers both the lookups that ignore case (paths on disc) and the exact ones (names
// that differ only in case are different files).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kbp {

struct TFileEntry;
struct TDirEntry;

class TNameIndex {
 public:
  void Clear();

  // The first entry added to `dir` whose long name equals `name`, ignoring case or exactly;
  // nullptr when there is none.
  [[nodiscard]] TFileEntry* Find(const std::vector<TFileEntry*>& files, const TDirEntry* dir,
                                 std::u16string_view name, bool exactCase) const;

  // Indexes files[fileIndex] under its Folder and LongName, which must not change their
  // folded value afterwards.
  void Insert(const std::vector<TFileEntry*>& files, uint32_t fileIndex);

  [[nodiscard]] std::size_t Capacity() const { return slots_.size(); }

 private:
  struct Slot {
    uint32_t tag;    // high half of the key's hash
    uint32_t index;  // into the layout's Files table; kEmpty when unused
  };
  static constexpr uint32_t kEmpty = 0xFFFFFFFFu;

  static uint64_t KeyHash(const TDirEntry* dir, std::u16string_view name);
  void Grow(const std::vector<TFileEntry*>& files);
  void Place(uint64_t hash, uint32_t index);

  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

}  // namespace kbp
