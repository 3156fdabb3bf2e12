// The questions the window's decisions put to the selected drive. Each one is a drive command,
// so the decisions ask them one at a time, only when the answer matters; tests answer them
// with plain values.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/device/kbpSCSIDefs.h"

namespace kbp {
class TKilnBurnerPro;
}

namespace morvik::app {

struct DiscQueries {
  std::function<bool()> canTestWrite;  // DeviceCan(DC_TEST_WRITE)
  std::function<bool()> testUnitReady;
  std::function<int()> sessionsOnDisc;
  std::function<bool()> writable;
  std::function<bool()> erasable;
  std::function<uint32_t()> freeBlocksOnDisc;
};

inline constexpr uint8_t kDcTestWrite = 41;
inline constexpr uint8_t kDcUnderrunProtection = 42;

// Whether a write can be simulated on the medium: CD-R/RW and DVD-R/RW in sequential recording
// (and their double-density kin) take the test-write bit of the write parameters. DVD+R,
// DVD+RW, DVD-RAM and BD have no simulation: a drive refuses the bit there, or ignores it and
// records for real, whatever its capability page says of test writes on CD.
bool MediumTakesTestWrite(kbp::TMedium medium);

// The questions as the component answers them; the component must outlive the result.
DiscQueries QueriesOf(kbp::TKilnBurnerPro& burner);

}  // namespace morvik::app
