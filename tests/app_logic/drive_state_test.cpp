// The drive-state decision: each case of the table, and only the drive questions it needs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/logic/DriveState.h"
#include "app/logic/Messages.h"

namespace morvik::app {
namespace {

using Strings = std::vector<std::string>;

// A drive's answers; the questions asked are recorded in order.
struct Drive {
  // The defaults answer as a ready writer holding a blank, writable disc; asked gets one letter
  // per question, C, T, S, W, E or F, in the order asked.
  explicit Drive(bool canTestWrite_ = true, bool ready_ = true, int sessions_ = 0, bool writable_ = true,
                 bool erasable_ = true)
      : canTestWrite(canTestWrite_), ready(ready_), sessions(sessions_), writable(writable_), erasable(erasable_) {}
  bool canTestWrite, ready;
  int sessions;
  bool writable, erasable;
  std::string asked;

  DiscQueries Queries() {
    DiscQueries ask;
    // The comma operator records the question before returning the answer; the lambdas capture
    // this, so the Drive must outlive its DiscQueries.
    ask.canTestWrite = [this] { return asked += "C", canTestWrite; };
    ask.testUnitReady = [this] { return asked += "T", ready; };
    ask.sessionsOnDisc = [this] { return asked += "S", sessions; };
    ask.writable = [this] { return asked += "W", writable; };
    ask.erasable = [this] { return asked += "E", erasable; };
    ask.freeBlocksOnDisc = [this] { return asked += "F", 0u; };
    return ask;
  }
};

// kStatus stands for the status line, flagged by its first field and carrying no text; Line makes
// a line of fixed text.
const StateLine kStatus{true, {}};
StateLine Line(const char* text) { return StateLine{false, text}; }

// Each question is asked only when needed, in a fixed order: a drive that is not a writer stops at
// C, and one not ready stops at T. No sessions asks W; some sessions ask E instead. Two sessions,
// not writable but erasable, asks CTSE and gives WrittenErasable.
TEST(DriveState, TheCasesInTheOrderOfTheirTests) {
  const struct {
    Drive drive;
    DriveCase expected;
    bool othersEnabled;
    ListColour colour;
    std::vector<StateLine> lines;
    const char* asked;
  } cases[] = {
      {Drive(false), DriveCase::NotAWriter, false, ListColour::Red,
       {kStatus, Line("Virtual or not supported optical drive."), Line("Only ISO image file building possible.")}, "C"},
      {Drive(true, false), DriveCase::NotReady, true, ListColour::Red,
       {kStatus, Line("Drive empty or tray ejected."), Line("Only ISO image file building possible.")}, "CT"},
      {Drive(true, true, 0, true), DriveCase::BlankWritable, true, ListColour::Maroon, {kStatus}, "CTSW"},
      {Drive(true, true, 0, false), DriveCase::BlankNotWritable, true, ListColour::Red,
       {Line("The inserted disc is not writable."), Line("Only ISO image file building is possible.")}, "CTSW"},
      {Drive(true, true, 2, false, true), DriveCase::WrittenErasable, true, ListColour::Maroon, {kStatus}, "CTSE"},
      {Drive(true, true, 1, true, false), DriveCase::WrittenNotErasable, true, ListColour::Red,
       {Line("The inserted disc is not writable."), Line("Only ISO image file building is possible.")}, "CTSE"},
  };
  // c is a copy, so the queries point at this copy's drive and its asked record starts empty; row
  // only labels failures.
  for (auto c : cases) {
    const DriveState state = DecideDriveState(true, c.drive.Queries());
    const int row = static_cast<int>(c.expected);
    EXPECT_EQ(state.driveCase, c.expected);
    EXPECT_EQ(state.othersEnabled, c.othersEnabled) << row;
    // Every case with a drive keeps eject and image building on and leaves the list as it is.
    EXPECT_TRUE(state.ejectEnabled && state.imageEnabled && !state.clearList) << row;
    EXPECT_EQ(state.onlyImagePossible, c.expected == DriveCase::NotAWriter) << row;
    EXPECT_EQ(state.colour, c.colour) << row;
    EXPECT_EQ(state.lines, c.lines) << row;
    EXPECT_EQ(c.drive.asked, c.asked) << row;
  }
}

TEST(DriveState, WithoutAnOpticalDriveNothingIsAskedAndEverythingDisabled) {
  Drive drive;
  // false says there is no optical drive: nothing is asked, the list is cleared and its lines end
  // with "Burner is not ready!".
  const DriveState state = DecideDriveState(false, drive.Queries());
  EXPECT_EQ(state.driveCase, DriveCase::NoOpticalDrive);
  EXPECT_EQ(drive.asked, "");
  EXPECT_TRUE(state.clearList);
  EXPECT_FALSE(state.ejectEnabled || state.imageEnabled || state.othersEnabled);
  EXPECT_EQ(state.colour, ListColour::Red);
  EXPECT_EQ(LinesToAppend(state, "", 0),
            (Strings{"There is no optical disc drive installed on your computer.", "Burner is not ready!"}));
}

// A drive of the machine that this user may not open is in the list of optical drives, but the
// component has no drive for it: it must not pass for a virtual or unsupported one, and nothing
// is asked of it.
TEST(DriveState, ADriveThisUserMayNotOpenSaysWhichAndHowToGetIn) {
  Drive drive(false);
  const std::string line = NotAccessibleLine(jobs::InaccessibleDrive{
      'D', "/dev/sr0", "permission denied; add yourself to the cdrom group, then log in again"});
  // Given true and the drive's line, the case is NotAccessible even though the drive cannot
  // test-write, and the drive is never asked.
  const DriveState state = DecideDriveState(true, drive.Queries(), true, line);
  EXPECT_EQ(state.driveCase, DriveCase::NotAccessible);
  EXPECT_EQ(drive.asked, "");
  EXPECT_FALSE(state.othersEnabled);
  EXPECT_TRUE(state.imageEnabled && state.onlyImagePossible);
  EXPECT_EQ(state.colour, ListColour::Red);
  EXPECT_EQ(LinesToAppend(state, "", 0),
            (Strings{"Drive D (/dev/sr0) is not accessible: permission denied; add yourself to the cdrom group, "
                     "then log in again.",
                     "Only ISO image file building possible."}));
}

TEST(DriveState, TheStatusLineIsAddedOnlyWhenTheListDoesNotEndWithIt) {
  Drive tray(true, false);
  const DriveState state = DecideDriveState(true, tray.Queries());
  // The second argument is the list's last line: when that is already "Burner is ready.", no
  // second copy is added.
  EXPECT_EQ(LinesToAppend(state, "", 0),
            (Strings{"Burner is ready.", "Drive empty or tray ejected.", "Only ISO image file building possible."}));
  EXPECT_EQ(LinesToAppend(state, "Burner is ready.", 0),
            (Strings{"Drive empty or tray ejected.", "Only ISO image file building possible."}));
}

TEST(DriveState, DriveEntries) {
  // The entry puts two spaces before the letter in brackets; a text without a letter gives '\0'.
  EXPECT_EQ(OpticalDriveEntry('E'), "Optical drive  (E)");
  EXPECT_EQ(DriveLetterOfEntry(OpticalDriveEntry('E')), 'E');
  EXPECT_EQ(DriveLetterOfEntry("Optical"), '\0');
}

}  // namespace
}  // namespace morvik::app
