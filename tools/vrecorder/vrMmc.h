// The commands a virtual drive answers, as a real one would: a reply cut to the allocation
// length, CHECK CONDITION with fixed-format sense data for what it refuses, and a unit
// attention that the first command after power-on (other than INQUIRY and REQUEST SENSE)
// reports once.
#pragma once

#include <array>
#include <cstdint>

#include "tools/vrecorder/vrDrives.h"

namespace vrecorder {

// Fixed-format sense data: 18 bytes, response code 70h.
using TSenseBytes = std::array<uint8_t, 18>;

TSenseBytes MakeSense(uint8_t key, uint8_t asc, uint8_t ascq);

struct TCommandOutcome {
  uint8_t TargetStatus = 0;     // GOOD or CHECK CONDITION
  uint32_t Transferred = 0;     // bytes of the reply written to the buffer
  TSenseBytes Sense{};          // what CHECK CONDITION reports
};

// What a drive keeps between commands while the library is loaded.
struct TDriveSession {
  bool PowerOnReported = false;
  TSenseBytes LastSense{};  // for REQUEST SENSE: the sense of the last command that failed
};

// Runs one command. `cdb` holds at least 16 bytes; `buffer` holds `length` bytes.
TCommandOutcome Execute(const TDriveConfig& drive, TDriveSession& session, const uint8_t* cdb, uint8_t* buffer,
                        uint32_t length);

}  // namespace vrecorder
