#include "jobs/DiscChecks.h"

namespace morvik::jobs {

namespace {

constexpr uint8_t kSessionIncomplete = 1;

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
  DiscCheck check = CheckWritable(burner);
  if (check.refusal != WriteRefusal::None) return check;
  if (LastSessionInterrupted(burner, check.medium)) {
    check.refusal = WriteRefusal::LastSessionOpen;
    return check;
  }
  check.holdsData = DiscHoldsData(burner, check.medium);
  if (check.holdsData && !append) {
    check.refusal = WriteRefusal::HoldsData;
    check.erasable = burner.Erasable();
  }
  return check;
}

DiscCheck CheckForImage(kbp::TKilnBurnerPro& burner) {
  DiscCheck check = CheckWritable(burner);
  if (check.refusal != WriteRefusal::None) return check;
  // An image is written from the disc's first sector: over an overwritable disc's contents,
  // and only onto a blank disc otherwise.
  if (!kbp::TraitsOf(check.medium).IsOverwritable() && burner.SessionsOnDisc() > 0) {
    check.refusal = WriteRefusal::NotBlank;
    check.erasable = burner.Erasable();
  }
  return check;
}

}  // namespace morvik::jobs
