#include "app/logic/DiscQueries.h"

#include "engine/component/kbpKilnBPro.h"

namespace morvik::app {

bool MediumTakesTestWrite(kbp::TMedium medium) {
  switch (medium) {
    case kbp::mtCDR:
    case kbp::mtCDRW:
    case kbp::mtDVDR:
    case kbp::mtDVDRW:
    case kbp::mtDVDRWSR:
    case kbp::mtDDCDR:
    case kbp::mtDDCDRW:
      return true;
    default:
      return false;
  }
}

DiscQueries QueriesOf(kbp::TKilnBurnerPro& burner) {
  DiscQueries ask;
  ask.canTestWrite = [&burner] { return burner.DeviceCan(kDcTestWrite); };
  ask.testUnitReady = [&burner] { return burner.TestUnitReady(); };
  ask.sessionsOnDisc = [&burner] { return burner.SessionsOnDisc(); };
  ask.writable = [&burner] { return burner.Writable(); };
  ask.erasable = [&burner] { return burner.Erasable(); };
  ask.freeBlocksOnDisc = [&burner] { return burner.FreeBlocksOnDisc(); };
  return ask;
}

}  // namespace morvik::app
