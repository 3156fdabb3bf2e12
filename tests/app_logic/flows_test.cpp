// The window's flows without the window: the flows in the program's words over a stand-in for
// the window (its message list, colour and pending steps) and scripted message boxes, with the
// engine and the virtual recorder real. What is checked is what the user would see: boxes,
// questions, the list's lines and colour, and what the drive holds afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/logic/Flows.h"
#include "app/logic/Messages.h"
#include "app/logic/ProgressText.h"
#include "app/logic/SpaceLines.h"
#include "app/logic/StatusText.h"
#include "tests/jobs/JobsDrive.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/VirtualDrives.h"
#include "tools/vrecorder/vrDisc.h"
#include "tools/vrecorder/vrFaults.h"

namespace morvik::app {
namespace {

using vrecorder::TMediumKind;

constexpr char kDrive[] = "Optical drive  (E)";
constexpr int64_t kMiB = 1024 * 1024;
// What the window's timers counted by a flow's end: 75.3 s of writing, 67 s of erasing.
constexpr uint32_t kWriteTicks = 753;
constexpr uint32_t kEraseTicks = 67 * 20;

// The window as the flows see it: its message list and colour, and the steps it was asked to
// run later, which the test runs when it chooses.
class WindowStandIn : public FlowView {
 public:
  void ClearMessages() override { lines.clear(); }
  void AddMessage(const std::string& line) override { lines.push_back(line); }
  std::string LastMessage() const override { return lines.empty() ? std::string() : lines.back(); }
  void SetColour(ListColour listColour) override { colour = listColour; }

  std::string DriveText() const override { return kDrive; }
  std::function<bool()> DiscInDriveQuestion() override {
    return [this] { return systemSeesVolume; };
  }
  // The drive answers at once, or, while the test holds the questions, when it runs the pending
  // steps.
  void AskDrive(std::function<void()> question, std::function<void()> then) override {
    auto asked = [question = std::move(question), then = std::move(then)] {
      question();
      then();
    };
    if (holdQuestions) {
      pending.push_back(std::move(asked));
    } else {
      asked();
    }
  }
  bool RefreshIfDriveGone() override { return false; }
  bool SelectedDriveGone() const override { return false; }
  // The window shows a refresh when the drive's answer comes; the flow's next step follows it.
  void RefreshDriveState(bool, std::function<void()> then) override {
    ++refreshes;
    if (then) pending.push_back(std::move(then));
  }
  void ReselectDrive(std::function<void()> then) override {
    if (then) pending.push_back(std::move(then));
  }

  void ShowRunning(Rgb, bool canAbort) override {
    running = true;
    abortable = canAbort;
  }
  void ShowErasing() override { running = true; }
  void ShowEnded() override { running = false; }
  void ShowAborting() override {}
  void SetBusyCursor(bool) override {}
  void SetMaxSpeedLabel(const std::string&) override {}
  uint32_t WriteTicks() const override { return kWriteTicks; }
  uint32_t EraseTicks() const override { return kEraseTicks; }

  void EnableTrayButtons() override {}
  void Later(int, std::function<void()> then) override { pending.push_back(std::move(then)); }
  void OpenTray(bool keepLines) override {
    if (!keepLines) lines.clear();
    lines.push_back(kTrayEjected);
    ++trayOpened;
  }
  void EnableVerify() override {}

  // Runs the steps the flows left for later, as the window's timer would.
  void RunPending() {
    std::vector<std::function<void()>> steps;
    steps.swap(pending);
    for (const auto& step : steps) step();
  }

  std::vector<std::string> lines;
  ListColour colour = ListColour::Maroon;
  bool systemSeesVolume = true;
  bool holdQuestions = false;
  int refreshes = 0;
  bool running = false;
  bool abortable = false;
  int trayOpened = 0;
  std::vector<std::function<void()>> pending;
};

class FlowsTest : public morvik::test::ComponentOnDriveTest {
 protected:
  // Drive E with `disc` in it (none: empty), selected, the flows over it afresh.
  void Open(std::optional<vrecorder::TDisc> disc, const std::function<void(vrecorder::TDriveConfig&)>& change = {}) {
    OpenOn(drives, std::move(disc), change);
  }
  void OpenOn(morvik::test::VirtualDrives& on, std::optional<vrecorder::TDisc> disc,
              const std::function<void(vrecorder::TDriveConfig&)>& change = {}) {
    flows.reset();
    job.reset();
    view = {};
    dialogs = {};
    OpenComponent(on, std::move(disc), change);
    burner->SetOnWriteDone([this](kbp::TObject*, uint8_t, bool failed) {
      testWriteAtReport.push_back(burner->TestWrite());
      flows->WriteDone(failed, paths);
    });
    burner->SetOnEraseDone([this](kbp::TObject*, uint8_t, bool failed) { flows->EraseDone(failed); });
    job.emplace(*burner);
    flows.emplace(*job, *burner, dialogs, view);
    ASSERT_TRUE(job->SelectDrive('E'));
    burner->ErrorNumber();  // the power-on attention the selection took
  }
  void AddFault(morvik::test::VirtualDrives& on, const std::string& text) {
    on.Configure('E', [&](vrecorder::TDriveConfig& d) {
      std::string error;
      d.Faults.push_back(*vrecorder::ParseFaultRule(text, error));
    });
  }
  // Runs a started flow to its end: the component's reports, then the window's pending steps.
  bool RunToEnd() {
    return WaitFor([&] {
      if (!burner->WorkersRunning()) view.RunPending();
      return !job->Busy() && view.pending.empty();
    });
  }
  bool Shows(const std::string& line) const {
    return std::find(view.lines.begin(), view.lines.end(), line) != view.lines.end();
  }

  std::optional<jobs::BurnJob> job;
  WindowStandIn view;
  morvik::test::ScriptedDialogs dialogs;
  std::optional<Flows> flows;
  std::vector<std::string> paths;
  std::vector<bool> testWriteAtReport;  // whether each write report ended a simulation
};

// A drive that formats a DVD-RW before writing it and is still at it when the wait for it ends:
// the component does not start the write, and the window says why in red.
TEST_F(FlowsTest, AWriteTheComponentDoesNotStartIsReportedWithItsError) {
  Open(vrecorder::BlankDisc(TMediumKind::DvdRw, 0), [](vrecorder::TDriveConfig& d) { d.OperationMs = 600000; });
  burner->SetNotReadyWaits(5, 300);
  paths = Photos();
  flows->BurnFiles(paths, false);
  ASSERT_TRUE(job->Sizing());
  ASSERT_TRUE(RunToEnd());

  ASSERT_FALSE(view.lines.empty());
  EXPECT_TRUE(view.lines.back().starts_with(kWritingDiscFailedError)) << view.lines.back();
  EXPECT_GT(view.lines.back().size(), std::string(kWritingDiscFailedError).size()) << "the component's error follows";
  EXPECT_FALSE(Shows(kWritingDiscStart));
  EXPECT_EQ(view.colour, ListColour::Red);
  EXPECT_FALSE(view.running);
  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_TRUE(flows->MayClose());
}

// What is in the way once the sizing pass has ended is said, in the order the checks ask.
TEST_F(FlowsTest, TheSecondPassSaysWhatStandsInItsWay) {
  const struct {
    const char* name;
    uint32_t capacity;                                            // of the blank DVD+R put in first
    std::function<void(morvik::test::VirtualDrives&)> meanwhile;  // while the sizing pass runs
    bool systemSeesVolume;
    std::vector<std::string> lines;  // from the first line the second pass adds
    std::vector<std::string> shown;
  } cases[] = {
      {"swapped for a closed disc",
       0,
       [](morvik::test::VirtualDrives& d) { d.Insert('E', vrecorder::RecordedDisc(TMediumKind::CdR, 0, 400, true)); },
       true,
       {kUnableToWrite, DriveSelectedLine(kDrive), kDiscIsNotEmpty},
       {}},
      {"taken out",
       0,
       [](morvik::test::VirtualDrives& d) { d.Eject('E'); },
       false,
       {kUnableToWrite, DriveSelectedLine(kDrive), DriveEmptyOrNotWritableLine(kDrive), kTrayEjected},
       {}},
      {"too small for the image", 1024, {}, true, {}, {kNotEnoughSpace}},
  };
  tree.SparseFile("big/data.bin", 3 * kMiB);  // more than 1024 blocks
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    morvik::test::VirtualDrives own;
    OpenOn(own, vrecorder::BlankDisc(TMediumKind::DvdPlusR, c.capacity));
    view.systemSeesVolume = c.systemSeesVolume;
    paths = {tree.Path("big")};
    flows->BurnFiles(paths, false);
    ASSERT_TRUE(job->Sizing());
    EXPECT_EQ(view.lines, (std::vector<std::string>{kGettingFreeSpace, kPrepareForWriting}));
    if (c.meanwhile) c.meanwhile(own);
    ASSERT_TRUE(RunToEnd());

    // The two start lines, then the size lines of the measured image, then the second pass's.
    ASSERT_GE(view.lines.size(), 2 + c.lines.size());
    EXPECT_EQ(std::vector<std::string>(view.lines.end() - static_cast<std::ptrdiff_t>(c.lines.size()),
                                       view.lines.end()),
              c.lines);
    EXPECT_EQ(dialogs.shown, c.shown);
    EXPECT_FALSE(Shows(kWritingDiscStart));
    EXPECT_EQ(view.colour, c.lines.empty() ? ListColour::Teal : ListColour::Red);
    EXPECT_GT(view.refreshes, 0) << "the actions follow the drive again";
    EXPECT_FALSE(job->Busy());
  }
}

// An image file is weighed against the room on the disc in the drive, by the rule of the burn
// list's write (the free MiB strictly above the image's size). Only an image the disc cannot hold
// is refused, and then one of 4701 MiB or more as too large: a BD-R takes what a DVD+R cannot.
TEST(ImageFileRefusal, AnImageIsRefusedOnlyWhenTheDiscCannotHoldIt) {
  const uint32_t dvdPlusR = vrecorder::InfoOf(TMediumKind::DvdPlusR).Capacity;  // 4482.625 MiB
  const uint32_t bdR = vrecorder::InfoOf(TMediumKind::BdR).Capacity;            // 23866 MiB
  const struct {
    const char* name;
    double sizeMiB;
    uint32_t freeBlocks;
    std::optional<std::string> refusal;
  } cases[] = {
      {"4000 MiB on a DVD+R", 4000, dvdPlusR, std::nullopt},
      {"just under the DVD+R's room", 4482.62, dvdPlusR, std::nullopt},
      {"the DVD+R's room exactly", 4482.625, dvdPlusR, kNotEnoughSpace},
      {"just under 4701 MiB on a DVD+R", 4700.99, dvdPlusR, kNotEnoughSpace},
      {"4701 MiB on a DVD+R", 4701, dvdPlusR, kImageTooLarge},
      {"8000 MiB on a DVD+R", 8000, dvdPlusR, kImageTooLarge},
      {"just under 4701 MiB on a BD-R", 4700.99, bdR, std::nullopt},
      {"4701 MiB on a BD-R", 4701, bdR, std::nullopt},
      {"23865.99 MiB on a BD-R", 23865.99, bdR, std::nullopt},
      {"the BD-R's room exactly", 23866, bdR, kImageTooLarge},
      {"30000 MiB on a BD-R", 30000, bdR, kImageTooLarge},
      {"4701 MiB on a full BD-R", 4701, 0, kImageTooLarge},
      {"1 MiB on a full disc", 1, 0, kNotEnoughSpace},
  };
  ASSERT_EQ(FreeMiB(bdR), 23866.0) << "the room the BD-R in the drive offers";
  for (const auto& c : cases) {
    EXPECT_EQ(ImageFileRefusal(c.sizeMiB, c.freeBlocks), c.refusal) << c.name;
  }
}

// The same image of 4701 MiB in the flow: refused as too large on a DVD+R, written to a BD-R (and
// stopped at once: its bytes are not the point).
TEST_F(FlowsTest, AnImageTooLargeForADvdGoesOntoABdR) {
  const std::string image = tree.SparseFile("large.iso", 4701 * kMiB);
  const struct {
    TMediumKind kind;
    std::vector<std::string> shown;
    bool started;
  } cases[] = {
      {TMediumKind::DvdPlusR, {kImageTooLarge}, false},
      {TMediumKind::BdR, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(vrecorder::InfoOf(c.kind).Name);
    morvik::test::VirtualDrives own;
    OpenOn(own, vrecorder::BlankDisc(c.kind, 0));
    dialogs.openFile = image;
    flows->BurnImageFile();
    EXPECT_EQ(dialogs.shown, c.shown);
    EXPECT_EQ(Shows(kWritingImageStart), c.started);
    EXPECT_EQ(view.running, c.started);
    if (view.running) flows->Abort();
    EXPECT_TRUE(RunToEnd());
  }
}

// A formatted DVD+RW reports a session whether it holds a volume or not: it is judged by its
// volume, so that a blank one is burned and one holding files is not written over.
TEST_F(FlowsTest, ADvdPlusRwIsBurnedWhenBlankAndKeptWhenItHoldsFiles) {
  constexpr uint32_t kVolumeBlocks = 500;
  const struct {
    const char* name;
    bool holdsVolume;
    std::vector<std::string> shown;
    std::string last;
  } cases[] = {
      {"blank", false, {}, kTrayEjected},
      {"holding a volume", true, {NoDiscWrittenDiscMessage(kDrive)}, kTrayEjected},
  };
  paths = Photos();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    morvik::test::VirtualDrives own;
    OpenOn(own, vrecorder::BlankDisc(TMediumKind::DvdPlusRw, 0));
    if (c.holdsVolume) own.WriteSectors('E', 16, morvik::test::PrimaryDescriptor(kVolumeBlocks));
    flows->BurnFiles(paths, false);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(dialogs.shown, c.shown);
    EXPECT_EQ(Shows(WritingDoneLine(false, kWriteTicks)), !c.holdsVolume);
    EXPECT_EQ(view.lines.back(), c.last);
    const std::string descriptor = own.ReadSectors('E', 16, 1);
    EXPECT_EQ(descriptor.substr(1, 5), "CD001");
    EXPECT_EQ(descriptor == morvik::test::PrimaryDescriptor(kVolumeBlocks), c.holdsVolume)
        << "the volume there is kept, a blank disc gets the new one";
  }
}

// A test write needs a drive and a medium that simulate; a busy window answers only the burn.
TEST_F(FlowsTest, ATestWriteRunsOnlyWhereItCanAndNeverBesideAnotherFlow) {
  Open(vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0));
  paths = Photos();
  flows->BurnFiles(paths, true);
  EXPECT_EQ(dialogs.shown, std::vector<std::string>{kNoTestWrite});
  EXPECT_FALSE(job->Busy());

  dialogs.shown.clear();
  flows->BurnFiles(paths, false);
  ASSERT_TRUE(job->Sizing());
  const struct {
    bool testWrite;
    std::vector<std::string> shown;
  } whileBusy[] = {{false, {kBusy}}, {true, {}}};
  for (const auto& c : whileBusy) {
    dialogs.shown.clear();
    flows->BurnFiles(paths, c.testWrite);
    EXPECT_EQ(dialogs.shown, c.shown) << c.testWrite;
  }
  EXPECT_TRUE(RunToEnd());
}

TEST_F(FlowsTest, ATestWriteGoesThroughBothPassesAndLeavesTheDiscBlank) {
  Open(vrecorder::BlankDisc(TMediumKind::DvdR, 0));
  paths = Photos();
  flows->BurnFiles(paths, true);
  ASSERT_TRUE(job->SizingTestWrite());
  ASSERT_TRUE(RunToEnd());
  EXPECT_EQ(testWriteAtReport, (std::vector<bool>{false, true})) << "the sizing pass builds, the write simulates";
  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_TRUE(Shows(kWritingDiscStart));
  EXPECT_TRUE(Shows(WritingDoneLine(false, kWriteTicks)));
  EXPECT_FALSE(view.abortable) << "a disc write cannot be stopped part-way";
  EXPECT_EQ(view.lines.back(), kTrayEjected);
  EXPECT_FALSE(burner->TestWrite());
  EXPECT_EQ(burner->SessionsOnDisc(), 0) << "a test write records nothing";
}

// An erase asked for while the drive is not ready: a volume the system still sees is named in the
// list; without one the drive is empty, and its tray opens for a disc.
TEST_F(FlowsTest, AnEraseOnADriveNotReadySaysWhy) {
  const struct {
    bool systemSeesVolume;
    std::vector<std::string> lines;
    std::vector<std::string> shown;
    int trayOpened;
  } cases[] = {
      {true, {kDriveNotReady}, {}, 0},
      {false, {kTrayEjected}, {kDriveEmpty}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.systemSeesVolume);
    morvik::test::VirtualDrives own;
    OpenOn(own, vrecorder::RecordedDisc(TMediumKind::CdRw, 0, 400, true));
    AddFault(own, "notready=1 opcode=00");
    view.systemSeesVolume = c.systemSeesVolume;
    dialogs.answers = {Answer::Yes, Answer::Yes};
    flows->Erase(true);
    EXPECT_EQ(view.lines, c.lines);
    EXPECT_EQ(dialogs.shown, c.shown);
    EXPECT_EQ(view.trayOpened, c.trayOpened);
    EXPECT_EQ(view.colour, ListColour::Red);
    EXPECT_TRUE(dialogs.asked.empty());
    EXPECT_FALSE(job->Busy());
  }
}

// An erase runs to its end, failed or not, and the close waits for all of it: the report, the
// drive flushed and the tray opened.
TEST_F(FlowsTest, AnErasesEndIsSaidAndTheCloseWaitsForItsLastStep) {
  const struct {
    const char* fault;
    std::string done;
    ListColour colour;
  } cases[] = {
      {nullptr, ErasingDoneLine(false, kEraseTicks), ListColour::Maroon},
      {"answer=3/0C/00 opcode=A1 times=always", ErasingDoneLine(true, kEraseTicks), ListColour::Red},
  };
  ASSERT_EQ(ErasingDoneLine(true, kEraseTicks), "Erasing done with error! Elapsed time: 1min 7s.");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.done);
    morvik::test::VirtualDrives own;
    OpenOn(own, vrecorder::RecordedDisc(TMediumKind::CdRw, 0, 400, true));
    if (c.fault != nullptr) AddFault(own, c.fault);
    dialogs.answers = {Answer::Yes};
    EXPECT_TRUE(flows->MayClose());
    flows->Erase(true);
    EXPECT_EQ(dialogs.asked, std::vector<std::string>{kEraseQuestion});
    EXPECT_EQ(view.lines, std::vector<std::string>{kErasingStart});
    EXPECT_FALSE(flows->MayClose()) << "the erase runs";

    ASSERT_TRUE(WaitFor([&] { return !view.pending.empty(); }));
    EXPECT_EQ(view.lines,
              (std::vector<std::string>{kErasingStart, c.done, std::string(ComponentStatusText(kbp::csIdle))}));
    EXPECT_EQ(view.colour, c.colour);
    EXPECT_FALSE(flows->MayClose()) << "the tray is not open yet";
    view.RunPending();
    EXPECT_TRUE(flows->MayClose());
    EXPECT_EQ(view.lines.back(), kTrayEjected);
    EXPECT_EQ(view.colour, c.colour) << "the result stays above the tray's line";
  }
}

// The checks before an operation are the drive's to answer, off the window's thread. Until the
// answer is in nothing has started, and a second click starts nothing either; the answer then
// starts the one operation asked for, unless a close began meanwhile: then nothing starts and the
// close may go on.
TEST_F(FlowsTest, AFlowStartsOnceItsChecksAreAnsweredAndOnlyOnce) {
  const struct {
    const char* name;
    vrecorder::TDisc disc;
    std::function<void(Flows&, const std::vector<std::string>&)> click;
    std::vector<std::string> shownForSecondClick;
    std::string started;  // the list's last line once started
  } cases[] = {
      {"burn",
       vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0),
       [](Flows& f, const std::vector<std::string>& p) { f.BurnFiles(p, false); },
       {kBusy},
       kPrepareForWriting},
      {"erase",
       vrecorder::RecordedDisc(TMediumKind::CdRw, 0, 400, true),
       [](Flows& f, const std::vector<std::string>&) { f.Erase(true); },
       {},
       kErasingStart},
      {"burn image",
       vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0),
       [](Flows& f, const std::vector<std::string>&) { f.BurnImageFile(); },
       {},
       kWritingImageStart},
  };
  tree.SparseFile("disc.iso", 2 * kMiB);
  for (const auto& c : cases) {
    for (const bool closing : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (closing ? ", closing" : ""));
      morvik::test::VirtualDrives own;
      OpenOn(own, c.disc);
      paths = Photos();
      dialogs.answers = {Answer::Yes};
      dialogs.openFile = tree.Path("disc.iso");
      view.holdQuestions = true;
      c.click(*flows, paths);
      c.click(*flows, paths);
      EXPECT_EQ(view.pending.size(), 1U) << "one check out";
      EXPECT_FALSE(view.running);
      EXPECT_FALSE(flows->MayClose()) << "a close waits for the check's answer";
      EXPECT_EQ(dialogs.shown, c.shownForSecondClick);
      dialogs.shown.clear();

      if (closing) flows->Closing();
      view.holdQuestions = false;
      view.RunPending();
      EXPECT_EQ(view.running, !closing);
      EXPECT_EQ(Shows(c.started), !closing);
      EXPECT_TRUE(dialogs.shown.empty());
      EXPECT_TRUE(RunToEnd());
      EXPECT_TRUE(flows->MayClose());
    }
  }
}

}  // namespace
}  // namespace morvik::app
