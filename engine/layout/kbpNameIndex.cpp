/*
 * Finds an entry by folder and name through an open-addressing table of indices into the caller's
 * file list. The same list must be passed to every call, since a slot holds only an index and the
 * hash's high 32 bits as a tag. Insert grows the table to keep it at most half full, and nothing
 * is removed, so a probe run ends only at an empty slot.
 */
#include "engine/layout/kbpNameIndex.h"

#include "engine/layout/kbpTreeTypes.h"
#include "platform/textcompare.h"

namespace kbp {

namespace {
constexpr std::size_t kInitialSlots = 64;

uint64_t Mix(uint64_t x) {
  // Final mix of splitmix64: spreads the folder pointer's bits over the whole word.
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ULL;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBULL;
  x ^= x >> 31;
  return x;
}
}  // namespace

void TNameIndex::Clear() {
  slots_.clear();
  slots_.shrink_to_fit();
  used_ = 0;
}

uint64_t TNameIndex::KeyHash(const TDirEntry* dir, std::u16string_view name) {
  // The name is hashed without case so that a case-insensitive lookup lands on the same run; the
  // folder pointer is mixed in so that equal names in different folders spread apart.
  return Mix(platform::HashIgnoreCase(name) ^ Mix(reinterpret_cast<uintptr_t>(dir)));
}

TFileEntry* TNameIndex::Find(const std::vector<TFileEntry*>& files, const TDirEntry* dir,
                             std::u16string_view name, bool exactCase) const {
  if (slots_.empty()) return nullptr;
  const uint64_t hash = KeyHash(dir, name);
  const auto tag = static_cast<uint32_t>(hash >> 32);
  const std::size_t mask = slots_.size() - 1;
  // Names equal but for case share a key: the whole run of slots is looked at, and of the
  // entries that match, the one added first is the answer.
  uint32_t found = kEmpty;
  for (std::size_t i = hash & mask; slots_[i].index != kEmpty; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    // An index at or above the best match so far belongs to a later entry and is skipped.
    if (slot.tag != tag || slot.index >= found) continue;
    const TFileEntry* entry = files[slot.index];
    if (entry->Folder != dir) continue;
    const std::u16string_view candidate = entry->LongName.View();
    if (exactCase ? candidate == name : platform::EqualIgnoreCase(candidate, name)) found = slot.index;
  }
  return found == kEmpty ? nullptr : files[found];
}

void TNameIndex::Insert(const std::vector<TFileEntry*>& files, uint32_t fileIndex) {
  if ((used_ + 1) * 2 > slots_.size()) Grow(files);
  const TFileEntry* entry = files[fileIndex];
  Place(KeyHash(entry->Folder, entry->LongName.View()), fileIndex);
  ++used_;
}

void TNameIndex::Place(uint64_t hash, uint32_t index) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash & mask;
  while (slots_[i].index != kEmpty) i = (i + 1) & mask;
  slots_[i] = Slot{static_cast<uint32_t>(hash >> 32), index};
}

void TNameIndex::Grow(const std::vector<TFileEntry*>& files) {
  std::vector<Slot> old = std::move(slots_);
  // Each entry is re-hashed from its folder and name, because a slot's tag keeps only the upper
  // half of the hash.
  slots_.assign(old.empty() ? kInitialSlots : old.size() * 2, Slot{0, kEmpty});
  for (const Slot& slot : old) {
    if (slot.index == kEmpty) continue;
    const TFileEntry* entry = files[slot.index];
    Place(KeyHash(entry->Folder, entry->LongName.View()), slot.index);
  }
}

}  // namespace kbp
