// What the selected drive allows, worked out after every drive change: which action groups
// are usable, the message list's colour and the lines that describe the drive.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/logic/DiscQueries.h"
#include "app/logic/ListColour.h"

namespace morvik::app {

enum class DriveCase {
  NoOpticalDrive,
  DriveGone,   // the selected drive was there at start and is not any more (unplugged, removed)
  NotAccessible,  // the selected drive is the machine's, but this user may not open it
  NotAWriter,  // cannot test-write: a virtual or unsupported drive
  NotReady,    // no disc, or the tray is out
  BlankWritable,
  BlankNotWritable,
  WrittenErasable,
  WrittenNotErasable,
};

// A line for the message list. The status line is the component's status text, added only
// when the list does not already end with it (StatusLineToAdd).
struct StateLine {
  bool statusLine = false;
  std::string text;  // empty for the status line
  bool operator==(const StateLine&) const = default;
};

// The abort group and its menu item are disabled in every case.
struct DriveState {
  DriveCase driveCase = DriveCase::NoOpticalDrive;
  // Empty the list first even when the refresh keeps it (after an operation).
  bool clearList = false;
  bool ejectEnabled = false;  // the tray buttons
  // The image buttons, "AddFiles to BurnList" and "BuildISOImageFile".
  bool imageEnabled = false;
  // The erase and burn buttons, "QuickEraseDisc", "BurnISOImage to Disc", "TestWrite to Disc"
  // and "BurnFiles to Disc".
  bool othersEnabled = false;
  bool onlyImagePossible = false;  // the drive can serve image building only; informational
  ListColour colour = ListColour::Red;
  std::vector<StateLine> lines;
};

// Decides the case in the order of its tests, asking the drive only what that order needs:
// no question at all without an optical drive or when the selected one has gone, only the
// capability for a drive that cannot write, never Erasable for a blank disc nor Writable for a
// written one. A drive that has gone keeps the tray buttons, so that "Close drive/Update drive
// status." can look again, and image building. A drive that this user may not open
// (`notAccessibleLine` not empty: NotAccessibleLine) is not asked either; the line says why.
DriveState DecideDriveState(bool hasOpticalDrive, const DiscQueries& ask, bool selectedDrivePresent = true,
                            std::string_view notAccessibleLine = {});

// The texts to append for `state` to a list whose last line is `lastLine` ("" when empty, or
// when the list is emptied first), the status line taken from `componentStatus`.
std::vector<std::string> LinesToAppend(const DriveState& state, std::string_view lastLine, uint16_t componentStatus);

// The optical drive list's entries: "Optical drive  (D)", the letter at the 17th character.
std::string OpticalDriveEntry(char letter);
// The letter of an entry; '\0' when the entry is too short to hold one.
char DriveLetterOfEntry(std::string_view entry);

// The device list's last entry, which stands for writing an image file instead of a disc.
inline constexpr std::string_view kSaveImageEntry = "Save ISO image";

}  // namespace morvik::app
