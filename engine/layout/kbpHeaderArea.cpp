/*
 * Keeps the header area as one zero-filled buffer, isom, with IsoHeaderSize as its write position.
 * StartHeader must come first; appends then fill it in order, never past its capacity, and set
 * IsoHeaderOverrun instead of growing it.
 */
#include "engine/layout/kbpHeaderArea.h"

#include <algorithm>
#include <cstring>

#include "engine/layout/kbpSysUtilsW.h"

namespace kbp {

namespace {

// Zero until StartHeader has allocated isom, so any non-empty append before it copies nothing and
// flags an overrun.
std::size_t Capacity(const TLayout& cd) {
  return cd.isom ? static_cast<std::size_t>(cd.HeaderAreaSectors) * kSectorSize : 0;
}

}  // namespace

void StartHeader(TLayout& cd, uint32_t sectors) {
  cd.HeaderAreaSectors = sectors;
  cd.isom = std::make_unique<uint8_t[]>(static_cast<std::size_t>(sectors) * kSectorSize);
  cd.IsoHeaderSize = 0;
  cd.IsoHeaderOverrun = false;
}

void AppendToHeader(const void* buffer, std::size_t count, TLayout& cd) {
  const auto used = static_cast<std::size_t>(cd.IsoHeaderSize);
  // Room is clamped at zero, so an append with the buffer already full copies nothing and leaves
  // IsoHeaderSize unchanged.
  const std::size_t room = Capacity(cd) - std::min(used, Capacity(cd));
  if (count > room) cd.IsoHeaderOverrun = true;
  const std::size_t n = std::min(count, room);
  if (n > 0) std::memcpy(cd.isom.get() + used, buffer, n);
  cd.IsoHeaderSize = static_cast<int32_t>(used + n);
}

void AppendZeroSectors(uint32_t count, TLayout& cd) {
  // isom starts zero-filled and is written strictly in order, so skipping is zeroing.
  const std::size_t bytes = static_cast<std::size_t>(count) * kSectorSize;
  const auto used = static_cast<std::size_t>(cd.IsoHeaderSize);
  const std::size_t room = Capacity(cd) - std::min(used, Capacity(cd));
  if (bytes > room) cd.IsoHeaderOverrun = true;
  cd.IsoHeaderSize = static_cast<int32_t>(used + std::min(bytes, room));
}

}  // namespace kbp
