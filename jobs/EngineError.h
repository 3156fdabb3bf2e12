// The component's pending error as data, for a front end that words it itself: its number, the
// component's own text (the window shows that), and for an error about a file the file and the
// system's reason, which the component's text leaves out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/component/kbpKilnBPro.h"

namespace morvik::jobs {

struct EngineError {
  uint32_t number = kbp::kErrorNone;
  std::string text;                 // the component's text; empty when no error was pending
  std::optional<std::string> file;  // errors 2 (opening, reading) and 3 (creating, writing): the file
  int osError = 0;                  // the system's reason for a file error (errno); 0 when it gave none
};

// Takes the pending error, consuming it.
EngineError TakeEngineError(kbp::TKilnBurnerPro& burner);

}  // namespace morvik::jobs
