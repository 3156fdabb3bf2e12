/*
 * Wraps each drive question of the component in a function that captures it by reference and asks
 * the drive only when that function is called, never while QueriesOf builds them.
 */
#include "app/logic/DiscQueries.h"

namespace morvik::app {

DiscQueries QueriesOf(kbp::TKilnBurnerPro& burner) {
  DiscQueries ask;
  ask.canTestWrite = [&burner] { return burner.DeviceCan(kbp::DC_TEST_WRITE); };
  ask.testUnitReady = [&burner] { return burner.TestUnitReady(); };
  ask.sessionsOnDisc = [&burner] { return burner.SessionsOnDisc(); };
  ask.writable = [&burner] { return burner.Writable(); };
  ask.erasable = [&burner] { return burner.Erasable(); };
  ask.freeBlocksOnDisc = [&burner] { return burner.FreeBlocksOnDisc(); };
  return ask;
}

}  // namespace morvik::app
