// The drive session: drives chosen by letter, a disc taken past its attention, the words of a
// sense.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "jobs/DriveSession.h"
#include "tests/jobs/JobsDrive.h"

namespace morvik::jobs {
namespace {

using vrecorder::TMediumKind;

// The list's order is the recorder's (by target), not the letters': a letter must still reach
// its own drive, and a command sent after choosing it must reach that drive's disc.
TEST(DriveSession, ADriveIsChosenByItsLetterNotByItsPlaceInTheList) {
  morvik::test::BurnerOnDrives on;
  for (const char letter : {'G', 'E', 'F'}) on.drives.Add(letter);
  on.drives.Insert('F', vrecorder::RecordedDisc(TMediumKind::CdR, 0, 1000, true));
  ASSERT_TRUE(on.Open('E'));
  std::string listed;
  for (const DriveEntry& d : ListDrives(*on.burner)) listed += d.letter;
  EXPECT_EQ(listed, "GEF");

  const struct {
    char letter;
    DiscPresence presence;
  } cases[] = {{'F', DiscPresence::Present}, {'G', DiscPresence::NoDisc}, {'E', DiscPresence::NoDisc}};
  for (const auto& c : cases) {
    ASSERT_TRUE(SelectDriveByLetter(*on.burner, c.letter)) << c.letter;
    EXPECT_EQ(on.burner->SelectedDriveLetter(), c.letter);
    EXPECT_EQ(TakeDiscPresence(*on.burner), c.presence) << c.letter;
  }
  EXPECT_FALSE(SelectDriveByLetter(*on.burner, 'H'));
  EXPECT_FALSE(SelectDriveByLetter(*on.burner, 'f')) << "letters are upper case";
}

TEST(DriveSession, ADiscIsTakenPastItsAttentionAndADriveWithoutOneSaysWhy) {
  const struct {
    const char* what;
    bool insertAfterOpening;
    const char* fault;  // a rule for TEST UNIT READY, or none; it answers before the drive does
    DiscPresence presence;
    const char* sense;  // LastSense afterwards
  } cases[] = {
      {"a disc put in since the drive was last asked", true, nullptr, DiscPresence::Present, "0/00/00"},
      // Another program changed the mode pages, then the disc went in: two attentions, each once.
      {"a disc put in behind another attention", true, "answer=6/2A/01 opcode=00 times=1", DiscPresence::Present,
       "0/00/00"},
      {"a drive that answers nothing but attentions", true, "answer=6/29/00 opcode=00 times=always",
       DiscPresence::NotReady, "6/29/00"},
      {"an empty tray", false, nullptr, DiscPresence::NoDisc, "2/3A/01"},
      {"a drive that stays not ready", true, "answer=2/04/01 opcode=00 times=always", DiscPresence::NotReady,
       "2/04/01"},
  };
  for (const auto& c : cases) {
    morvik::test::BurnerOnDrives on;
    on.drives.Add('E');
    ASSERT_TRUE(on.Open('E'));
    // The power-on attention is the drive's first answer to anyone.
    on.burner->TestUnitReady();
    if (c.insertAfterOpening) on.drives.Insert('E', vrecorder::RecordedDisc(TMediumKind::CdR, 0, 1000, true));
    if (c.fault != nullptr) on.AddFault('E', c.fault);
    EXPECT_EQ(TakeDiscPresence(*on.burner), c.presence) << c.what;
    if (c.presence != DiscPresence::Present) {
      EXPECT_EQ(SenseText(on.burner->LastSense()), c.sense) << c.what;
    }
  }
}

// The sense key byte carries flags above the key (filemark, end of medium, length): a sense is
// named by its key alone.
TEST(DriveSession, ASenseIsWrittenAndNamedByItsKey) {
  const struct {
    uint8_t key, asc, ascq;
    const char* text;
    const char* name;
  } cases[] = {
      {0x03, 0x0C, 0x00, "3/0C/00", "medium error"},
      {0x23, 0x11, 0x05, "3/11/05", "medium error"},
      {0x06, 0x28, 0x00, "6/28/00", "unit attention"},
      {0x05, 0x26, 0x00, "5/26/00", "illegal request"},
      {0x0F, 0x00, 0x00, "F/00/00", "reserved"},
  };
  for (const auto& c : cases) {
    kbp::TSENSE sense{};
    sense.SenseKey = c.key;
    sense.AddSenseCode = c.asc;
    sense.AddSenQual = c.ascq;
    EXPECT_EQ(SenseText(sense), c.text);
    EXPECT_STREQ(SenseKeyName(c.key), c.name) << c.text;
  }
}

// A drive that is there but would not open is told of only when the refusal is this user's (the
// system's permission check); what the user can do about it is said in the same words everywhere.
TEST(DriveSession, ADriveRefusedToThisUserIsToldWithTheWayIn) {
  const std::vector<kbp::TUnopenedDrive> unopened = {
      {'D', "/dev/sr0", EACCES},  // outside the drive's group
      {'E', "/dev/sr1", ENXIO},   // the node is left but the drive has gone
      {'F', "/dev/sr2", EPERM},   // refused by a rule above the file's mode
      {'G', "/dev/sr3", EBUSY},   // held by another program
      {'H', "/dev/sr4", ENOENT},  // removed between the listing and the open
  };
  const std::vector<InaccessibleDrive> refused = InaccessibleDrives(unopened);
  const struct {
    char letter;
    const char* node;
    const char* text;
  } expected[] = {
      {'D', "/dev/sr0",
       "drive D (/dev/sr0) is not accessible: permission denied; add yourself to the cdrom group, then log in again"},
      {'F', "/dev/sr2",
       "drive F (/dev/sr2) is not accessible: operation not permitted; add yourself to the cdrom group, then log in "
       "again"},
  };
  ASSERT_EQ(refused.size(), std::size(expected));
  for (std::size_t i = 0; i < refused.size(); ++i) {
    EXPECT_EQ(refused[i].letter, expected[i].letter);
    EXPECT_EQ(refused[i].node, expected[i].node);
    EXPECT_EQ(NotAccessibleText(refused[i]), expected[i].text);
  }
  EXPECT_EQ(AccessText(refused[0]),
            "not accessible: permission denied; add yourself to the cdrom group, then log in again");
}

}  // namespace
}  // namespace morvik::jobs
