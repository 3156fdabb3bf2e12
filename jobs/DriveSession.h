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

// Whether a drive's refusal says that it holds no disc (now: taken out, or never put in).
bool SaysNoDisc(const kbp::TSENSE& sense);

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

// A drive of the machine that is there but that this user may not open (the system refused
// the open with EACCES or EPERM): on Debian, a user outside the cdrom group.
struct InaccessibleDrive {
  char letter = '?';   // the letter it would have had
  std::string node;    // its device node
  std::string reason;  // "permission denied; add yourself to the cdrom group, then log in again"
};

// The drives among `unopened` that are refused to this user, in their order; drives that failed
// to open for another reason (gone, busy) are not this user's to mend and are left out.
std::vector<InaccessibleDrive> InaccessibleDrives(const std::vector<kbp::TUnopenedDrive>& unopened);
// Those of the component's last search for drives.
std::vector<InaccessibleDrive> InaccessibleDrives(const kbp::TKilnBurnerPro& burner);
// The one among them with `letter`, unless a drive in the list has that letter too.
std::optional<InaccessibleDrive> InaccessibleDriveOf(const kbp::TKilnBurnerPro& burner, char letter);

// "not accessible: " and the reason, as a drive list shows it.
std::string AccessText(const InaccessibleDrive& drive);
// "drive D (/dev/sr0) is not accessible: " and the reason.
std::string NotAccessibleText(const InaccessibleDrive& drive);

}  // namespace morvik::jobs
