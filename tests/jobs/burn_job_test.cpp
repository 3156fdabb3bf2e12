// The burn job over the virtual recorder, through the component: the checks before each pass,
// the state through a flow's end, the sizing pass's target, the drive reached by its letter and
// the clashes of the burn list's entries on the disc.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/logic/Messages.h"
#include "app/logic/ProgressText.h"
#include "jobs/BurnJob.h"
#include "tests/jobs/JobsDrive.h"
#include "tests/support/TempTree.h"
#include "tests/support/VirtualDrives.h"
#include "tools/vrecorder/vrDisc.h"
#include "tools/vrecorder/vrFaults.h"

namespace morvik::jobs {
namespace {

namespace fs = std::filesystem;
using morvik::test::PrimaryDescriptor;
using vrecorder::TMediumKind;

class BurnJobTest : public morvik::test::ComponentOnDriveTest {
 protected:
  // Drive E with `disc` in it (none: empty), selected.
  void Open(std::optional<vrecorder::TDisc> disc, const std::function<void(vrecorder::TDriveConfig&)>& change = {}) {
    OpenOn(drives, std::move(disc), change);
  }
  void OpenOn(morvik::test::VirtualDrives& on, std::optional<vrecorder::TDisc> disc,
              const std::function<void(vrecorder::TDriveConfig&)>& change = {}) {
    OpenComponent(on, std::move(disc), change);
    burner->SetOnWriteDone([this](kbp::TObject*, uint8_t, bool failed) { writeDone = failed; });
    burner->SetOnEraseDone([this](kbp::TObject*, uint8_t, bool failed) { eraseDone = failed; });
    burner->SetOnVerifyDone([this](kbp::TObject*, uint8_t, int32_t id, bool failed) {
      if (id == -1) verifyDone = failed;
    });
    job.emplace(*burner);
    ASSERT_TRUE(job->SelectDrive('E'));
    burner->ErrorNumber();  // the power-on attention the selection took
  }
  // Runs the sizing pass of `paths` to its report.
  AfterWrite Size(const std::vector<std::string>& paths) {
    writeDone.reset();
    const StartOutcome start = job->StartSizingPass(paths, false);
    EXPECT_TRUE(start.started) << start.error;
    EXPECT_TRUE(WaitFor([&] { return writeDone.has_value(); }));
    EXPECT_FALSE(*writeDone) << burner->ErrorString();
    return job->WriteDone(*writeDone);
  }

  std::optional<BurnJob> job;
  std::optional<bool> writeDone, eraseDone, verifyDone;
};

// The sizing pass must work for any list that fits the disc, whatever room the temporary folder
// has: it builds to a target that keeps no byte, and learns the size a real build has.
TEST_F(BurnJobTest, TheSizingPassKeepsNoImageAndLearnsTheSizeOfARealBuild) {
  Open(vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0));
  std::vector<std::string> paths = Photos();
  // A large file costs the test nothing on disk; the pass reads it whole all the same.
  paths.push_back(tree.SparseFile("large.bin", int64_t{1} << 30));
  ASSERT_EQ(Size(paths), AfterWrite::SecondPass);
  EXPECT_TRUE(job->Sizing()) << "the pass's result waits for the write's checks";
  EXPECT_TRUE(fs::is_empty(runtime_)) << "nothing was written to the temporary folder";

  // The same list built to a real file.
  writeDone.reset();
  job->Dropped();
  const std::string real = tree.Path("real.iso");
  ASSERT_TRUE(job->StartImageBuild(paths, real).started);
  ASSERT_TRUE(WaitFor([&] { return writeDone.has_value(); }));
  ASSERT_FALSE(*writeDone);
  EXPECT_EQ(job->WriteDone(false), AfterWrite::Done);
  EXPECT_EQ(job->SizeMiB() * 1024 * 1024, static_cast<double>(fs::file_size(real)));
  EXPECT_GT(job->SizeMiB(), 1024.0);
}

// A drive is reached by its letter; a letter the engine has no drive for selects none, so no
// command reaches another drive.
TEST_F(BurnJobTest, ADriveIsSelectedByItsLetter) {
  Open(vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0));
  EXPECT_EQ(burner->SelectedDriveLetter(), 'E');
  EXPECT_FALSE(job->SelectDrive('D'));
  EXPECT_NE(burner->SelectedDriveLetter(), 'E');
  EXPECT_FALSE(burner->TestUnitReady());
  EXPECT_TRUE(job->SelectDrive('E'));
  EXPECT_EQ(burner->SelectedDriveLetter(), 'E');
}

// The window and the command line judge a disc by one rule: data on it is never written over,
// a formatted overwritable disc without a volume is blank, and a disc just put in is there.
TEST_F(BurnJobTest, TheChecksBeforeTheSizingPassNameWhatIsInTheWay) {
  const auto volume = [](morvik::test::VirtualDrives& d) { d.WriteSectors('E', 16, PrimaryDescriptor(500)); };
  vrecorder::TDisc interrupted = vrecorder::BlankDisc(TMediumKind::CdR, 0);
  interrupted.Tracks.front().Next = 100;
  const struct {
    const char* name;
    std::optional<vrecorder::TDisc> disc;
    std::function<void(morvik::test::VirtualDrives&)> meanwhile;  // after the drive was selected
    SizingCheck files, image;
  } cases[] = {
      {"blank DVD+R", vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0), {}, SizingCheck::Ready, SizingCheck::Ready},
      {"no disc", std::nullopt, {}, SizingCheck::NoMedium, SizingCheck::NoMedium},
      {"closed CD-R", vrecorder::RecordedDisc(TMediumKind::CdR, 0, 400, true), {}, SizingCheck::WrittenDisc,
       SizingCheck::WrittenDisc},
      {"appendable CD-R", vrecorder::RecordedDisc(TMediumKind::CdR, 0, 400, false), {}, SizingCheck::WrittenDisc,
       SizingCheck::WrittenDisc},
      {"CD-R whose burn stopped part-way", interrupted, {}, SizingCheck::WrittenDisc, SizingCheck::WrittenDisc},
      {"formatted blank DVD+RW", vrecorder::BlankDisc(TMediumKind::DvdPlusRw, 0), {}, SizingCheck::Ready,
       SizingCheck::Ready},
      {"formatted blank DVD-RW", vrecorder::BlankDisc(TMediumKind::DvdRwRo, 0), {}, SizingCheck::Ready,
       SizingCheck::Ready},
      {"DVD+RW holding a volume", vrecorder::BlankDisc(TMediumKind::DvdPlusRw, 0), volume, SizingCheck::WrittenDisc,
       SizingCheck::WrittenDisc},
      {"blank DVD+R just put in", std::nullopt,
       [](morvik::test::VirtualDrives& d) { d.Insert('E', vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0)); },
       SizingCheck::Ready, SizingCheck::Ready},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool image : {false, true}) {
      morvik::test::VirtualDrives own;
      OpenOn(own, c.disc);
      if (c.meanwhile) c.meanwhile(own);
      kbp::TMedium medium = kbp::mtUNKNOWN;
      const SizingCheck expected = image ? c.image : c.files;
      EXPECT_EQ(image ? job->CheckBeforeImageWrite(medium) : job->CheckBeforeSizing(medium), expected) << image;
      EXPECT_EQ(medium == kbp::mtUNKNOWN, expected == SizingCheck::NoMedium);
      EXPECT_FALSE(job->Busy()) << "a check starts nothing";
    }
  }
}

// The not-writable report: a disc with something on it is "not empty"; an empty drive is not.
TEST_F(BurnJobTest, ANotWritableDiscIsNamedNotEmptyWhenItHoldsAVolume) {
  Open(vrecorder::RecordedDisc(TMediumKind::CdR, 0, 400, true));
  EXPECT_FALSE(burner->Writable());
  EXPECT_EQ(job->NotWritableCauseOf(true), NotWritableCause::DiscNotEmpty);
  EXPECT_EQ(std::string(app::kDiscIsNotEmpty), "The disc is not empty!");
  EXPECT_EQ(job->NotWritableCauseOf(false), NotWritableCause::EmptyOrNotWritable);
}

// After the sizing pass the disc is asked again: what changed in the meantime is named, and the
// write does not start silently.
TEST_F(BurnJobTest, TheWritesChecksAfterTheSizingPassSeeTheDiscAsItIsNow) {
  const struct {
    const char* name;
    std::function<void(morvik::test::VirtualDrives&)> meanwhile;
    uint32_t capacity;
    WriteCheck expected;
    TMediumKind kind = TMediumKind::CdR;
  } cases[] = {
      {"unchanged", {}, 0, WriteCheck::Write},
      {"taken out", [](morvik::test::VirtualDrives& d) { d.Eject('E'); }, 0, WriteCheck::NotWritable},
      {"swapped for a written one",
       [](morvik::test::VirtualDrives& d) { d.Insert('E', vrecorder::RecordedDisc(TMediumKind::CdR, 0, 400, false)); },
       0, WriteCheck::NotEmpty},
      {"too small", {}, 64, WriteCheck::NotEnoughSpace},
      {"a formatted blank DVD+RW, unchanged", {}, 0, WriteCheck::Write, TMediumKind::DvdPlusRw},
      {"a DVD+RW given a volume meanwhile",
       [](morvik::test::VirtualDrives& d) { d.WriteSectors('E', 16, PrimaryDescriptor(500)); }, 0,
       WriteCheck::NotEmpty, TMediumKind::DvdPlusRw},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    morvik::test::VirtualDrives own;
    OpenOn(own, vrecorder::BlankDisc(c.kind, c.capacity));
    ASSERT_EQ(Size(Photos()), AfterWrite::SecondPass);
    if (c.meanwhile) c.meanwhile(own);
    EXPECT_EQ(job->CheckBeforeWrite(), c.expected);
  }
}

// A disc write keeps the job busy through its end: nothing may start until the drive has been
// flushed and its tray opened.
TEST_F(BurnJobTest, ADiscWriteStaysBusyUntilItHasFinished) {
  Open(vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0));
  const std::vector<std::string> paths = Photos();
  ASSERT_EQ(Size(paths), AfterWrite::SecondPass);
  ASSERT_EQ(job->CheckBeforeWrite(), WriteCheck::Write);
  writeDone.reset();
  ASSERT_TRUE(job->StartWrite(paths).started);
  EXPECT_EQ(job->State(), BurnState::WritingDisc);
  ASSERT_TRUE(WaitFor([&] { return writeDone.has_value(); }));
  EXPECT_FALSE(*writeDone);
  EXPECT_EQ(job->WriteDone(false), AfterWrite::Finish);
  EXPECT_EQ(job->State(), BurnState::Finishing);
  EXPECT_TRUE(job->Busy());
  job->Finished();
  EXPECT_FALSE(job->Busy());

  // A verify reads the disc on a worker: busy until its final report.
  verifyDone.reset();
  ASSERT_TRUE(job->StartVerify());
  EXPECT_TRUE(job->Busy());
  ASSERT_TRUE(WaitFor([&] { return verifyDone.has_value(); }));
  EXPECT_FALSE(*verifyDone);
  job->VerifyDone();
  EXPECT_FALSE(job->Busy());
  EXPECT_FALSE(burner->WorkersRunning());
}

// A failed sizing pass or an aborted one ends the flow without a second pass, with the tray.
TEST_F(BurnJobTest, AnAbortedSizingPassEndsWithoutASecondPass) {
  Open(vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0));
  std::vector<std::string> paths = Photos();
  paths.push_back(tree.SparseFile("large.bin", int64_t{4} << 30));
  writeDone.reset();
  ASSERT_TRUE(job->StartSizingPass(paths, false).started);
  job->Abort();
  ASSERT_TRUE(WaitFor([&] { return writeDone.has_value(); }));
  EXPECT_EQ(job->WriteDone(*writeDone), AfterWrite::Finish);
  EXPECT_TRUE(job->Busy());
  EXPECT_FALSE(job->Sizing());
}

// An erase the drive fails ends busy too, and is reported as failed.
TEST_F(BurnJobTest, AFailedEraseIsReportedAndFinishes) {
  Open(vrecorder::RecordedDisc(TMediumKind::CdRw, 0, 400, true), [](vrecorder::TDriveConfig& d) {
    std::string error;
    d.Faults.push_back(*vrecorder::ParseFaultRule("answer=3/0C/00 opcode=A1 times=always", error));
  });
  ASSERT_TRUE(job->StartErase(true));
  EXPECT_EQ(job->State(), BurnState::Erasing);
  ASSERT_TRUE(WaitFor([&] { return eraseDone.has_value(); }));
  EXPECT_TRUE(*eraseDone);
  job->EraseDone();
  EXPECT_TRUE(job->Busy());
  EXPECT_EQ(app::ErasingDoneLine(true, 67 * 20), "Erasing done with error! Elapsed time: 1min 7s.");
}

// Two entries whose files would land on one path on the disc: the layout would keep one.
TEST_F(BurnJobTest, EntriesThatLandOnOnePathAreNamed) {
  Open(vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0));
  tree.File("one/notes.txt", "first");
  tree.File("one/sub/x.txt", "x1");
  tree.File("two/notes.txt", "second");
  tree.File("two/sub/x.txt", "x2");
  tree.File("three/other.txt", "other");
  tree.File("loose/notes.txt", "third");
  const struct {
    const char* name;
    std::vector<std::string> entries;
    std::vector<std::string> onDisc;
  } cases[] = {
      {"two folders", {tree.Path("one"), tree.Path("two")}, {"/notes.txt", "/sub/x.txt"}},
      {"a folder given with trailing slashes", {tree.Path("one") + "//", tree.Path("two")},
       {"/notes.txt", "/sub/x.txt"}},
      {"a folder and a file", {tree.Path("one"), tree.Path("loose/notes.txt")}, {"/notes.txt"}},
      {"one file twice", {tree.Path("loose/notes.txt"), tree.Path("loose/notes.txt")}, {}},
      {"different names", {tree.Path("one"), tree.Path("three")}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FillResult fill = FillLayout(*burner, c.entries);
    std::vector<std::string> onDisc;
    for (const LayoutClash& clash : fill.clashes) onDisc.push_back(clash.onDisc);
    std::sort(onDisc.begin(), onDisc.end());
    EXPECT_EQ(onDisc, c.onDisc);
    EXPECT_EQ(fill.Complete(), c.onDisc.empty());
  }
  const FillResult fill = FillLayout(*burner, {tree.Path("one"), tree.Path("loose/notes.txt")});
  ASSERT_EQ(fill.clashes.size(), 1u);
  EXPECT_EQ(fill.clashes[0].first, tree.Path("one/notes.txt"));
  EXPECT_EQ(fill.clashes[0].later, tree.Path("loose/notes.txt"));

  // A job with a clash in its list starts nothing.
  const StartOutcome start = job->StartSizingPass({tree.Path("one"), tree.Path("two")}, false);
  EXPECT_FALSE(start.started);
  EXPECT_FALSE(job->Busy());
  EXPECT_EQ(start.fill.clashes.size(), 2u);
}

}  // namespace
}  // namespace morvik::jobs
