// The drive-letter table over a device folder and a recorder state folder made for each test:
// which names are optical drives, the order of their letters, the recorders' letters, and what
// a letter is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/drives.h"
#include "tests/platform/scoped_env.h"
#include "tests/support/TempTree.h"

namespace platform {
namespace {

std::string Letters(const std::vector<OpticalDrive>& drives) {
  std::string letters;
  for (const OpticalDrive& drive : drives) letters += drive.Letter;
  return letters;
}

TEST(OpticalDrives, NodesTakeLettersFromDInNumericOrderAndOtherEntriesAreIgnored) {
  morvik::test::TempTree tree;
  const std::string dev = tree.Dir("dev");
  // Made out of order, so that the order of the folder's listing cannot pass for the rule.
  for (const char* name : {"sr10", "sda", "sr2", "sg0", "sr", "srx", "sr1a", "sr01", "scd0", "xsr3", "sr0"}) {
    tree.File(std::string("dev/") + name);
  }
  tree.Link("dev/cdrom", "sr0");

  const std::vector<OpticalDrive> drives = OpticalDrives(dev);
  ASSERT_EQ(Letters(drives), "DEF");
  EXPECT_EQ(drives[0].Node, tree.Path("dev/sr0"));
  EXPECT_EQ(drives[1].Node, tree.Path("dev/sr2"));
  EXPECT_EQ(drives[2].Node, tree.Path("dev/sr10"));
}

TEST(OpticalDrives, LettersEndAtZAndAMissingFolderHasNone) {
  morvik::test::TempTree tree;
  const std::string dev = tree.Dir("dev");
  for (int number = 0; number < 30; ++number) tree.File("dev/sr" + std::to_string(number));

  const std::vector<OpticalDrive> drives = OpticalDrives(dev);
  ASSERT_EQ(Letters(drives), "DEFGHIJKLMNOPQRSTUVWXYZ");
  EXPECT_EQ(drives.back().Node, tree.Path("dev/sr22"));
  EXPECT_TRUE(OpticalDrives(tree.Path("nothing")).empty());
}

// A drive named by its node: the srN itself or a link to it, or the generic sgN that sysfs ties
// to an srN. Anything else is refused with the reason.
TEST(OpticalDrives, ANodeIsTheDriveItResolvesTo) {
  morvik::test::TempTree tree;
  const std::string dev = tree.Dir("dev");
  const std::string sys = tree.Dir("sys");
  for (const char* name : {"sr0", "sr1", "sg0", "sg1", "sg2", "sda"}) tree.File(std::string("dev/") + name);
  tree.Link("dev/cdrom", "sr1");
  // sg0 is a disk's, sg1 the second optical drive's, sg2 a device without a block node.
  tree.Dir("sys/class/scsi_generic/sg0/device/block/sda");
  tree.Dir("sys/class/scsi_generic/sg1/device/block/sr1");
  tree.Dir("sys/class/scsi_generic/sg2/device");
  const struct {
    std::string node;
    char letter;  // '\0': refused
    std::string why;
  } cases[] = {
      {tree.Path("dev/sr0"), 'D', ""},
      {tree.Path("dev/sr1"), 'E', ""},
      {tree.Path("dev/cdrom"), 'E', ""},
      {tree.Path("dev/sg1"), 'E', ""},
      {tree.Path("dev/sg0"), '\0', tree.Path("dev/sg0") + " is no optical drive"},
      {tree.Path("dev/sg2"), '\0', tree.Path("dev/sg2") + " is no optical drive"},
      {tree.Path("dev/sda"), '\0', tree.Path("dev/sda") + " is no optical drive"},
      {tree.Path("dev/sr7"), '\0', tree.Path("dev/sr7") + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.node);
    std::string why;
    const std::optional<OpticalDrive> drive = OpticalDriveOfNode(c.node, why, dev, sys);
    EXPECT_EQ(drive ? drive->Letter : '\0', c.letter);
    EXPECT_EQ(why, c.why);
  }
}

TEST(VirtualRecorder, TheStateFolderFollowsTheRecordersOwnRule) {
  const struct {
    const char* what;
    const char* recorderDir;
    const char* configHome;
    const char* home;
    std::string expected;
  } cases[] = {
      {"the recorder's variable first", "/srv/recorders", "/cfg", "/home/u", "/srv/recorders"},
      {"then the configuration folder", nullptr, "/cfg", "/home/u", "/cfg/morvik/vrecorder"},
      {"an empty variable counts as unset", "", "", "/home/u", "/home/u/.config/morvik/vrecorder"},
      {"then the home folder", nullptr, nullptr, "/home/u", "/home/u/.config/morvik/vrecorder"},
      {"no home at all", nullptr, nullptr, nullptr, "//.config/morvik/vrecorder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform_test::ScopedEnv env;
    env.Set("MORVIK_VRECORDER_DIR", c.recorderDir);
    env.Set("XDG_CONFIG_HOME", c.configHome);
    env.Set("HOME", c.home);
    EXPECT_EQ(VirtualRecorderFolder(), c.expected);
  }
}

TEST(VirtualRecorder, OnlyLetterFoldersHoldingADriveFileCount) {
  morvik::test::TempTree tree;
  const std::string folder = tree.Dir("vrecorder");
  tree.File("vrecorder/E/drive", "letter=E\n");
  tree.File("vrecorder/B/drive", "letter=B\n");
  tree.Dir("vrecorder/Q");                      // a drive being made or removed
  tree.File("vrecorder/R/trace", "");           // something else of a drive's folder
  tree.Dir("vrecorder/S/drive");                // a folder is no drive file
  tree.File("vrecorder/a/drive", "letter=a\n");  // not a letter the recorder gives
  tree.File("vrecorder/AB/drive", "letter=A\n");

  EXPECT_EQ(VirtualRecorderLetters(folder), (std::vector<char>{'B', 'E'}));
  EXPECT_TRUE(VirtualRecorderLetters(tree.Path("nothing")).empty());
}

TEST(DriveLetters, ALetterIsACdRomWhenARealDriveOrARecorderHoldsIt) {
  morvik::test::TempTree tree;
  const std::string dev = tree.Dir("dev");
  tree.File("dev/sr0");
  tree.File("dev/sr1");
  tree.File("dev/sda");
  const std::string recorders = tree.Dir("vrecorder");
  tree.File("vrecorder/G/drive", "letter=G\n");
  tree.File("vrecorder/E/drive", "letter=E\n");  // the same letter as a real drive
  tree.Dir("vrecorder/Q");

  const struct {
    char letter;
    unsigned type;
    std::string node;
  } cases[] = {
      {'D', kDriveCdRom, tree.Path("dev/sr0")},
      {'d', kDriveCdRom, tree.Path("dev/sr0")},
      {'E', kDriveCdRom, tree.Path("dev/sr1")},
      {'G', kDriveCdRom, ""},
      {'g', kDriveCdRom, ""},
      {'Q', kDriveNoRootDir, ""},
      {'F', kDriveNoRootDir, ""},
      {'C', kDriveNoRootDir, ""},
      {'Z', kDriveNoRootDir, ""},
      {'1', kDriveNoRootDir, ""},
      {'\0', kDriveNoRootDir, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("letter '") + c.letter + "'");
    EXPECT_EQ(DriveTypeOf(c.letter, dev, recorders), c.type);
    EXPECT_EQ(DeviceNodeOf(c.letter, dev), c.node);
  }
}

TEST(DriveLetters, TheRecorderFolderDefaultsToTheStateFolder) {
  morvik::test::TempTree tree;
  tree.File("state/H/drive", "letter=H\n");
  platform_test::ScopedEnv env;
  env.Set("MORVIK_VRECORDER_DIR", tree.Path("state").c_str());
  EXPECT_EQ(DriveTypeOf('H', tree.Path("no-dev")), kDriveCdRom);
  EXPECT_EQ(DriveTypeOf('I', tree.Path("no-dev")), kDriveNoRootDir);
}

}  // namespace
}  // namespace platform
