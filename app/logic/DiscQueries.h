// The questions the window's decisions put to the selected drive. Each one is a drive command,
// so the decisions ask them one at a time, only when the answer matters; tests answer them
// with plain values.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/component/kbpKilnBPro.h"

namespace morvik::app {

struct DiscQueries {
  std::function<bool()> canTestWrite;  // DeviceCan(DC_TEST_WRITE)
  std::function<bool()> testUnitReady;
  std::function<int()> sessionsOnDisc;
  std::function<bool()> writable;
  std::function<bool()> erasable;
  std::function<uint32_t()> freeBlocksOnDisc;
};

// The questions as the component answers them; the component must outlive the result.
DiscQueries QueriesOf(kbp::TKilnBurnerPro& burner);

}  // namespace morvik::app
