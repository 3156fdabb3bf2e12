/*
 * Turns the answers about the selected drive into a DriveState. DecideDriveState tests in a fixed
 * order and returns at the first case that holds, so later drive questions are never asked.
 * Decided fills the fields shared by every case with a drive present. LinesToAppend then turns the
 * state's lines into texts and resolves the status line against what the list already ends with.
 */
#include "app/logic/DriveState.h"

#include "app/logic/Messages.h"
#include "app/logic/StatusText.h"

namespace morvik::app {

namespace {

// A placeholder for the status line; LinesToAppend fills in its text from the component's status.
const StateLine kStatus{true, {}};

StateLine Text(std::string_view text) { return StateLine{false, std::string(text)}; }

DriveState Decided(DriveCase driveCase, bool othersEnabled, ListColour colour, std::vector<StateLine> lines) {
  DriveState state;
  state.driveCase = driveCase;
  state.ejectEnabled = true;
  state.imageEnabled = true;
  state.othersEnabled = othersEnabled;
  // Every case that reaches Decided turns on the tray and image buttons. Only these three cases
  // mark the drive as good for images alone.
  state.onlyImagePossible =
      driveCase == DriveCase::NotAWriter || driveCase == DriveCase::DriveGone || driveCase == DriveCase::NotAccessible;
  state.colour = colour;
  state.lines = std::move(lines);
  return state;
}

}  // namespace

DriveState DecideDriveState(bool hasOpticalDrive, const DiscQueries& ask, bool selectedDrivePresent,
                            std::string_view notAccessibleLine) {
  if (!hasOpticalDrive) {
    // With no optical drive nothing is enabled and the list is emptied first.
    DriveState state;
    state.driveCase = DriveCase::NoOpticalDrive;
    state.clearList = true;
    state.onlyImagePossible = true;
    state.colour = ListColour::Red;
    state.lines = {Text(kNoOpticalDrive), Text(kBurnerNotReady)};
    return state;
  }
  if (!selectedDrivePresent) {
    return Decided(DriveCase::DriveGone, false, ListColour::Red,
                   {Text(kSelectedDriveGone), Text(kOnlyImageBuildingPossible)});
  }
  if (!notAccessibleLine.empty()) {
    return Decided(DriveCase::NotAccessible, false, ListColour::Red,
                   {Text(notAccessibleLine), Text(kOnlyImageBuildingPossible)});
  }
  if (!ask.canTestWrite()) {
    return Decided(DriveCase::NotAWriter, false, ListColour::Red,
                   {kStatus, Text(kVirtualOrUnsupportedDrive), Text(kOnlyImageBuildingPossible)});
  }
  if (!ask.testUnitReady()) {
    return Decided(DriveCase::NotReady, true, ListColour::Red,
                   {kStatus, Text(kDriveEmptyOrTrayEjected), Text(kOnlyImageBuildingPossible)});
  }
  // Shared by a blank disc that cannot be written and a written disc that cannot be erased.
  const std::vector<StateLine> notWritable = {Text(kDiscNotWritable), Text(kOnlyImageBuildingIsPossible)};
  if (ask.sessionsOnDisc() == 0) {
    return ask.writable() ? Decided(DriveCase::BlankWritable, true, ListColour::Maroon, {kStatus})
                          : Decided(DriveCase::BlankNotWritable, true, ListColour::Red, notWritable);
  }
  return ask.erasable() ? Decided(DriveCase::WrittenErasable, true, ListColour::Maroon, {kStatus})
                        : Decided(DriveCase::WrittenNotErasable, true, ListColour::Red, notWritable);
}

std::vector<std::string> LinesToAppend(const DriveState& state, std::string_view lastLine, uint16_t componentStatus) {
  std::vector<std::string> texts;
  for (const StateLine& line : state.lines) {
    if (!line.statusLine) {
      texts.push_back(line.text);
    } else if (const auto status = StatusLineToAdd(texts.empty() ? lastLine : texts.back(), componentStatus)) {
      texts.push_back(*status);
    }
  }
  return texts;
}

std::string OpticalDriveEntry(char letter) { return std::string("Optical drive  (") + letter + ")"; }

// Index 16 is the 17th character, the letter in "Optical drive  (D)"; a shorter entry gives '\0'.
char DriveLetterOfEntry(std::string_view entry) { return entry.size() > 16 ? entry[16] : '\0'; }

}  // namespace morvik::app
