// The drive and disc report as data: the drive's answers about the disc, its speeds and every
// capability, in the order the report asks them, and the tracks of the disc. The window and
// the command line turn it into their lines.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/component/kbpKilnBPro.h"

namespace morvik::jobs {

// The kind of disc as people call it and print it on the box ("DVD+R", "BD-RE"); "unknown" for
// no disc or one the drive names by no profile the engine knows. The report's own line keeps
// the component's name for it (kbp::MediumName).
const char* DiscKindName(kbp::TMedium medium);

// The drive's answers, in the order the report asks for them.
struct DriveReport {
  bool testUnitReady = false;
  kbp::TMedium medium = kbp::mtUNKNOWN;
  bool erasable = false;
  bool writable = false;
  int sessionsOnDisc = 0;
  uint32_t totalBlocks = 0;
  uint32_t freeBlocks = 0;
  uint32_t maxWriteSpeed = 0;
  uint32_t readSpeed = 0;
  uint32_t writeSpeed = 0;
  uint32_t deviceMaxReadSpeed = 0;
  uint32_t deviceMaxWriteSpeed = 0;
  std::array<bool, kbp::kReportedCapabilities.size()> capable{};  // in kbp::kReportedCapabilities' order
};

// Asks the selected drive, question by question in the report's order.
DriveReport AskDrive(kbp::TKilnBurnerPro& burner);

// One track of the disc as the drive describes it.
struct TrackReport {
  uint8_t number = 0;
  uint16_t session = 0;
  uint32_t start = 0;
  uint32_t size = 0;
  std::optional<uint32_t> nextWritable;  // when the drive gives one
  uint32_t freeBlocks = 0;
  bool blank = false;
};

// The tracks of the disc in the selected drive, up to the first the drive will not describe.
std::vector<TrackReport> AskTracks(kbp::TKilnBurnerPro& burner);

}  // namespace morvik::jobs
