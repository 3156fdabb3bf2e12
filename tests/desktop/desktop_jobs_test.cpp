// What the jobs ask of the desktop: the machine kept awake from an operation's start to the
// job's return to idle, whatever the end; a mounted disc unmounted before a write or an erase,
// or the operation refused with its mount point named.
#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "jobs/BurnJob.h"
#include "jobs/MountedDisc.h"
#include "platform/desktop/Mounts.h"
#include "tests/jobs/JobsDrive.h"
#include "tests/support/PrivateDesktop.h"
#include "tests/support/TempTree.h"
#include "tools/vrecorder/vrDisc.h"
#include "tools/vrecorder/vrFaults.h"

namespace morvik::jobs {
namespace {

namespace fs = std::filesystem;
using morvik::test::PrivateDesktop;
using morvik::test::TempTree;
using morvik::test::WaitUntil;
using vrecorder::TMediumKind;

std::string Block(const std::string& reason) { return "sleep:idle|Morvik|" + reason + "|block"; }

class KeepAwakeTest : public morvik::test::ComponentOnDriveTest {
 protected:
  void Open(std::optional<vrecorder::TDisc> disc, const std::function<void(vrecorder::TDriveConfig&)>& change = {}) {
    OpenComponent(drives, std::move(disc), change);
    burner->SetOnWriteDone([this](kbp::TObject*, uint8_t, bool failed) { writeDone = failed; });
    burner->SetOnEraseDone([this](kbp::TObject*, uint8_t, bool failed) { eraseDone = failed; });
    burner->SetOnVerifyDone([this](kbp::TObject*, uint8_t, int32_t id, bool failed) {
      if (id == -1) verifyDone = failed;
    });
    job.emplace(*burner);
    ASSERT_TRUE(job->SelectDrive('E'));
    burner->ErrorNumber();
  }
  // The block for `reason` was taken once and is held now.
  void ExpectHeld(const std::string& reason) {
    EXPECT_TRUE(job->KeepsAwake());
    EXPECT_EQ(desktop.Lines("inhibit"), std::vector<std::string>{"inhibit " + Block(reason)});
    EXPECT_TRUE(desktop.Lines("released").empty());
  }
  void ExpectReleased(const std::string& reason) {
    EXPECT_FALSE(job->KeepsAwake());
    EXPECT_TRUE(WaitUntil([&] { return desktop.Has("released " + Block(reason)); }));
  }

  PrivateDesktop desktop;
  std::optional<BurnJob> job;
  std::optional<bool> writeDone, eraseDone, verifyDone;
};

// One block for the whole burn: the sizing pass, the write, the flush and the tray at its end.
TEST_F(KeepAwakeTest, ABurnIsKeptAwakeFromItsFirstPassToItsFinish) {
  Open(vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0));
  const std::vector<std::string> paths = Photos();
  job->Checking();
  job->Checked();
  EXPECT_FALSE(job->KeepsAwake()) << "checking the drive is no operation";
  ASSERT_TRUE(job->StartSizingPass(paths, false).started);
  ExpectHeld("Writing a disc");
  ASSERT_TRUE(WaitFor([&] { return writeDone.has_value(); }));
  ASSERT_EQ(job->WriteDone(false), AfterWrite::SecondPass);
  ASSERT_EQ(job->CheckBeforeWrite(), WriteCheck::Write);
  writeDone.reset();
  ASSERT_TRUE(job->StartWrite(paths).started);
  ASSERT_TRUE(WaitFor([&] { return writeDone.has_value(); }));
  ASSERT_EQ(job->WriteDone(false), AfterWrite::Finish);
  ExpectHeld("Writing a disc");
  job->Finished();
  ExpectReleased("Writing a disc");

  verifyDone.reset();
  ASSERT_TRUE(job->StartVerify());
  EXPECT_TRUE(WaitUntil([&] { return desktop.Has("inhibit " + Block("Verifying a disc")); }));
  ASSERT_TRUE(WaitFor([&] { return verifyDone.has_value(); }));
  job->VerifyDone();
  ExpectReleased("Verifying a disc");
}

TEST_F(KeepAwakeTest, AnAbortedImageBuildGivesTheBlockBackAtItsEnd) {
  Open(vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0));
  std::vector<std::string> paths = Photos();
  paths.push_back(tree.SparseFile("large.bin", int64_t{4} << 30));
  ASSERT_TRUE(job->StartImageBuild(paths, tree.Path("out.iso")).started);
  ExpectHeld("Building a disc image");
  job->Abort();
  ASSERT_TRUE(WaitFor([&] { return writeDone.has_value(); }));
  job->WriteDone(*writeDone);
  job->Finished();
  ExpectReleased("Building a disc image");
}

TEST_F(KeepAwakeTest, AFailedEraseAndARefusedStartGiveTheBlockBack) {
  Open(vrecorder::RecordedDisc(TMediumKind::CdRw, 0, 400, true), [](vrecorder::TDriveConfig& d) {
    std::string error;
    d.Faults.push_back(*vrecorder::ParseFaultRule("answer=3/0C/00 opcode=A1 times=always", error));
  });
  ASSERT_TRUE(job->StartErase(true));
  ExpectHeld("Erasing a disc");
  ASSERT_TRUE(WaitFor([&] { return eraseDone.has_value(); }));
  EXPECT_TRUE(*eraseDone);
  job->EraseDone();
  job->Finished();
  ExpectReleased("Erasing a disc");

  // A write the component refuses to start (its image is missing) ends at once.
  ASSERT_FALSE(job->StartImageWrite(tree.Path("missing.iso")).started);
  ExpectReleased("Writing a disc");
}

// Drive D is /dev/sr0 under the test's device folder: a link to a device node whose number the
// test's mount table lists as a mounted disc.
class MountedDiscTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_symlink("/dev/null", tree.Dir("dev") + "/sr0");
    paths.devRoot = tree.Path("dev");
    paths.mountInfo = tree.File("mountinfo", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n" + MountLine() + "\n");
  }
  static std::string MountLine() {
    const dev_t null = platform::BlockDeviceNumber("/dev/null");
    return "40 22 " + std::to_string(major(null)) + ":" + std::to_string(minor(null)) +
           " / /media/ann/PHOTOS ro shared:9 - iso9660 /dev/sr0 ro";
  }

  TempTree tree;
  MountPaths paths;
};

TEST_F(MountedDiscTest, AMountedDiscIsUnmountedThroughUDisks) {
  PrivateDesktop desktop({"--mountinfo", paths.mountInfo});
  EXPECT_EQ(FreeMountedDisc('D', paths), std::nullopt);
  EXPECT_EQ(desktop.Lines(), std::vector<std::string>{"unmount sr0"});
}

TEST_F(MountedDiscTest, ADiscThatStaysMountedIsRefusedWithItsMountPoint) {
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"--refuse-unmount"}, std::vector<std::string>{}}) {  // refused; said done, not done
    PrivateDesktop desktop(options);
    EXPECT_EQ(FreeMountedDisc('D', paths),
              "The disc in drive D is mounted at /media/ann/PHOTOS and could not be unmounted; unmount it first.");
    EXPECT_EQ(desktop.Lines("unmount").size(), 1U);
  }
  PrivateDesktop::Bus();
  EXPECT_NE(FreeMountedDisc('D', paths), std::nullopt) << "no udisks2: the disc stays mounted";
}

TEST_F(MountedDiscTest, ADiscMountedNowhereOrADriveWithoutANodeIsLeftAlone) {
  PrivateDesktop desktop;
  MountPaths unmounted = paths;
  unmounted.mountInfo = tree.File("empty-mountinfo", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
  EXPECT_EQ(FreeMountedDisc('D', unmounted), std::nullopt);
  EXPECT_EQ(FreeMountedDisc('V', paths), std::nullopt) << "the recorder's drive has no node";
  EXPECT_TRUE(desktop.Lines().empty()) << "udisks2 was not asked";
}

}  // namespace
}  // namespace morvik::jobs
