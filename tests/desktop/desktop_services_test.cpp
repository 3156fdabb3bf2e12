// The desktop's services one by one, each against its stand-in on the tests' private bus: the
// sleep block taken and given back (also by a process's death), the mounts found by device
// number, udisks2 asked to unmount, a notification and the task bar's progress sent; and what
// the kernel's uevents tell of the optical drives.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/desktop/BlockDeviceMonitor.h"
#include "platform/desktop/DesktopNotice.h"
#include "platform/desktop/Mounts.h"
#include "platform/desktop/SleepInhibitor.h"
#include "tests/support/PrivateDesktop.h"
#include "tests/support/TempTree.h"

namespace platform {
namespace {

using morvik::test::PrivateDesktop;
using morvik::test::TempTree;
using morvik::test::WaitUntil;

constexpr const char* kBlock = "sleep:idle|Morvik|Writing a disc|block";

TEST(SleepInhibitorTest, TakesLogindsBlockForTheOperationAndGivesItBack) {
  PrivateDesktop desktop;
  SleepInhibitor inhibitor;
  ASSERT_TRUE(inhibitor.Take("Writing a disc"));
  EXPECT_TRUE(inhibitor.Held());
  EXPECT_EQ(desktop.Lines(), std::vector<std::string>{std::string("inhibit ") + kBlock});
  inhibitor.Release();
  EXPECT_FALSE(inhibitor.Held());
  EXPECT_TRUE(WaitUntil([&] { return desktop.Has(std::string("released ") + kBlock); }));
  inhibitor.Release();  // nothing held: nothing happens
  EXPECT_EQ(desktop.Lines("inhibit").size(), 1U);
}

TEST(SleepInhibitorTest, GivesTheBlockBackWhenItGoesAndWhenATakeReplacesIt) {
  PrivateDesktop desktop;
  {
    SleepInhibitor inhibitor;
    ASSERT_TRUE(inhibitor.Take("Erasing a disc"));
    ASSERT_TRUE(inhibitor.Take("Verifying a disc"));
    EXPECT_TRUE(WaitUntil([&] { return desktop.Has("released sleep:idle|Morvik|Erasing a disc|block"); }));
  }
  EXPECT_TRUE(WaitUntil([&] { return desktop.Has("released sleep:idle|Morvik|Verifying a disc|block"); }));
}

// The program the next test kills: run on its own, since a forked copy of a process that has
// spoken on the bus has lost Qt's thread for it.
TEST(SleepInhibitorTest, DISABLED_HoldsTheBlockUntilKilled) {
  SleepInhibitor inhibitor;
  ASSERT_TRUE(inhibitor.Take("Writing a disc"));
  pause();
}

// A program killed in the middle of a burn holds no block: the descriptor goes with it.
TEST(SleepInhibitorTest, AKilledProgramHoldsNoBlock) {
  PrivateDesktop desktop;
  const pid_t child = morvik::test::StartProgram({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                                                  "--gtest_filter=SleepInhibitorTest.DISABLED_HoldsTheBlockUntilKilled"});
  ASSERT_TRUE(WaitUntil([&] { return desktop.Has(std::string("inhibit ") + kBlock); }));
  EXPECT_FALSE(desktop.Has(std::string("released ") + kBlock));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(WaitUntil([&] { return desktop.Has(std::string("released ") + kBlock); }));
}

TEST(SleepInhibitorTest, WithoutLogindTheOperationRunsAndNothingIsSaid) {
  PrivateDesktop::Bus();  // a bus with nothing on it
  SleepInhibitor inhibitor;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(inhibitor.Take("Writing a disc"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(inhibitor.Held());
}

// The kernel's table: id, parent, major:minor, root, mount point, options...
TEST(MountsTest, FindsTheMountPointsOfADeviceByItsNumber) {
  TempTree tree;
  const std::string table = tree.File("mountinfo",
                                      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                                      "40 22 11:0 / /media/ann/PHOTOS\\0402014 ro,nosuid shared:9 - iso9660 /dev/sr0 ro\n"
                                      "41 22 11:1 / /media/ann/OTHER ro shared:10 - udf /dev/sr1 ro\n"
                                      "42 22 11:0 /sub /srv/bound\\134dir ro shared:9 - iso9660 /dev/sr0 ro\n"
                                      "broken line\n");
  struct Case {
    dev_t device;
    std::vector<std::string> points;
  };
  for (const Case& c : std::vector<Case>{{makedev(11, 0), {"/media/ann/PHOTOS 2014", "/srv/bound\\dir"}},
                                         {makedev(11, 1), {"/media/ann/OTHER"}},
                                         {makedev(11, 2), {}},
                                         {makedev(1, 1), {}}}) {
    EXPECT_EQ(MountPointsOf(c.device, table), c.points) << major(c.device) << ":" << minor(c.device);
  }
  EXPECT_TRUE(MountPointsOf(makedev(11, 0), tree.Path("missing")).empty());
}

TEST(MountsTest, TheDeviceNumberIsTheNodesNotTheFilesOwn) {
  struct stat null {};
  ASSERT_EQ(stat("/dev/null", &null), 0);
  EXPECT_EQ(BlockDeviceNumber("/dev/null"), null.st_rdev);
  TempTree tree;
  EXPECT_EQ(BlockDeviceNumber(tree.File("plain")), dev_t{0});
  EXPECT_EQ(BlockDeviceNumber(tree.Path("missing")), dev_t{0});
}

TEST(MountsTest, AsksUDisksToUnmountTheDeviceByItsName) {
  {
    PrivateDesktop desktop;
    EXPECT_TRUE(UnmountThroughUDisks("sr0"));
    EXPECT_EQ(desktop.Lines(), std::vector<std::string>{"unmount sr0"});
  }
  {
    PrivateDesktop desktop({"--refuse-unmount"});
    EXPECT_FALSE(UnmountThroughUDisks("sr1"));
    EXPECT_EQ(desktop.Lines(), std::vector<std::string>{"unmount sr1 refused"});
  }
  PrivateDesktop::Bus();
  EXPECT_FALSE(UnmountThroughUDisks("sr0")) << "no udisks2 on the bus";
}

TEST(DesktopNoticeTest, SendsTheNotificationAndTheTaskBarsProgress) {
  PrivateDesktop desktop;
  EXPECT_TRUE(Notify("The disc is written", "Writing done in 00:41:07"));
  ShowLauncherProgress(0.5, true);
  ShowLauncherProgress(0, false);
  EXPECT_TRUE(WaitUntil([&] { return desktop.Lines("launcher").size() == 2; }));
  EXPECT_EQ(desktop.Lines(), (std::vector<std::string>{"notify Morvik|The disc is written|Writing done in 00:41:07",
                                                       "launcher application://morvik.desktop 0.5 visible",
                                                       "launcher application://morvik.desktop 0 hidden"}));
}

TEST(DesktopNoticeTest, NothingBreaksWhereNoServerAnswers) {
  PrivateDesktop::Bus();
  EXPECT_FALSE(Notify("The disc is written", ""));
  ShowLauncherProgress(0.5, true);
}

TEST(BlockDeviceMonitorTest, TellsTheOpticalDrivesNewsOnly) {
  struct Case {
    const char* action;
    const char* name;
    bool mediaChange;
    bool ejectRequest;
    std::vector<DriveEvent> news;
  };
  const std::vector<Case> cases{
      {"add", "sr0", false, false, {{DriveNews::Added, "sr0"}}},
      {"remove", "sr12", false, false, {{DriveNews::Removed, "sr12"}}},
      {"change", "sr0", true, false, {{DriveNews::MediaChanged, "sr0"}}},
      {"change", "sr1", false, true, {{DriveNews::EjectRequested, "sr1"}}},
      {"change", "sr1", true, true, {{DriveNews::EjectRequested, "sr1"}, {DriveNews::MediaChanged, "sr1"}}},
      {"change", "sr0", false, false, {}},  // another property changed
      {"change", "sda", true, false, {}},   // a disk's media
      {"add", "sr", false, false, {}},
      {"add", "srx1", false, false, {}},
      {"bind", "sr0", false, false, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DriveNewsOf(c.action, c.name, c.mediaChange, c.ejectRequest), c.news) << c.action << " " << c.name;
  }
}

}  // namespace
}  // namespace platform
