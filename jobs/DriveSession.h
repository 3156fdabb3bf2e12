// A drive to work on: finding the drives, choosing one by its letter, whether it holds a
// disc, and what its last refusal said, in data and in words. Both front ends speak to drives
// through this, so a letter means the same drive in the window and on the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/component/kbpKilnBPro.h"

namespace morvik::jobs {

// One drive as the engine lists it.
struct DriveEntry {
  uint8_t index = 0;
  char letter = '?';
  std::string name;
  bool writes = false;
};

// The drives the engine found, each asked whether it writes (which selects it in turn).
std::vector<DriveEntry> ListDrives(kbp::TKilnBurnerPro& burner);

// Selects the drive with `letter` (upper case). False when no drive has it; a drive that is
// there but does not answer is selected all the same, so that it can be reported on.
bool SelectDriveByLetter(kbp::TKilnBurnerPro& burner, char letter);

enum class DiscPresence { Present, NoDisc, NotReady };

// Whether the selected drive holds a disc it can work with. A drive tells of a disc put in
// since it was last asked with a unit attention, once, possibly behind other attentions: those
// answers are taken and the drive asked again. On NotReady, the component's LastSense tells why.
DiscPresence TakeDiscPresence(kbp::TKilnBurnerPro& burner);

// A sense as "K/AS/AQ" (hex).
std::string SenseText(const kbp::TSENSE& sense);
// A sense key's name as SCSI names it, in lower case ("medium error").
const char* SenseKeyName(uint8_t key);

// What ended a failed write, in words: the drive that no longer answers, or the sense of the
// first command whose failure ended the data phase ("the drive answered sense 3/0C/00, medium
// error"). Empty when the drive reported no such failure (an abort, a source that failed).
std::string WriteFailureCause(const kbp::TKilnBurnerPro& burner, char letter);

// Whether a failed test write was the drive refusing to simulate on this medium: it answered
// the write parameters with "invalid field in parameter list" before any block was written.
bool TestWriteRefused(const kbp::TKilnBurnerPro& burner);

// Opens (eject) or closes (load) the selected drive's tray; false when the drive refused.
bool MoveTray(kbp::TKilnBurnerPro& burner, bool open);

}  // namespace morvik::jobs
