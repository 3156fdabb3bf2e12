#include "jobs/DiscChecks.h"

namespace morvik::jobs {

namespace {

constexpr uint8_t kSessionIncomplete = 1;

enum class WriteKind { Layout, LayoutAppending, Image };

// Writable or not, with the reason a refusal gives.
DiscCheck CheckWritable(kbp::TKilnBurnerPro& burner) {
  DiscCheck check;
  check.medium = burner.DiscIs();
  if (check.medium == kbp::mtUNKNOWN || !burner.Writable()) {
    check.refusal = WriteRefusal::NotWritable;
    check.closed = burner.SessionsOnDisc() > 0;
  }
  return check;
}

// One rule for every write: a disc that holds data is written to only when the new session is
// to be added to it. An image starts at the disc's first sector, so on an overwritable disc it
// would go over the volume there: its files are kept unless the user erases the disc first.
DiscCheck CheckForWrite(kbp::TKilnBurnerPro& burner, WriteKind kind) {
  DiscCheck check = CheckWritable(burner);
  if (check.refusal != WriteRefusal::None) return check;
  if (LastSessionInterrupted(burner, check.medium)) {
    check.refusal = WriteRefusal::LastSessionOpen;
    return check;
  }
  const bool holdsData = DiscHoldsData(burner, check.medium);
  // An image takes nothing of what is there in: there is nothing of it to add to.
  if (kind != WriteKind::Image) check.holdsData = holdsData;
  if (holdsData && kind != WriteKind::LayoutAppending) {
    check.refusal = kind == WriteKind::Image ? WriteRefusal::NotBlank : WriteRefusal::HoldsData;
    check.erasable = burner.Erasable();
  }
  return check;
}

}  // namespace

bool TestWritePossible(kbp::TKilnBurnerPro& burner, kbp::TMedium medium) {
  return burner.DeviceCan(kbp::DC_TEST_WRITE) && kbp::TraitsOf(medium).CanSimulate;
}

bool DiscHoldsData(kbp::TKilnBurnerPro& burner, kbp::TMedium medium) {
  if (kbp::TraitsOf(medium).IsOverwritable()) return burner.VolumeSizeOnDisc() > 0;
  return burner.SessionsOnDisc() > 0;
}

bool LastSessionInterrupted(kbp::TKilnBurnerPro& burner, kbp::TMedium medium) {
  if (kbp::TraitsOf(medium).IsOverwritable()) return false;
  kbp::TDiscInformation info{};
  if (!burner.ReadDiscInformation(info)) return false;
  return ((info.info >> 2) & 0x03) == kSessionIncomplete;
}

uint32_t RoomForImage(kbp::TKilnBurnerPro& burner, kbp::TMedium medium) {
  return kbp::TraitsOf(medium).IsOverwritable() ? burner.TotalBlocksOnDisc() : burner.FreeBlocksOnDisc();
}

DiscCheck CheckForBurn(kbp::TKilnBurnerPro& burner, bool append) {
  return CheckForWrite(burner, append ? WriteKind::LayoutAppending : WriteKind::Layout);
}

DiscCheck CheckForImage(kbp::TKilnBurnerPro& burner) { return CheckForWrite(burner, WriteKind::Image); }

}  // namespace morvik::jobs
