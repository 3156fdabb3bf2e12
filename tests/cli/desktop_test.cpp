// morvik-cli on the desktop: its writes, erases and image builds keep the machine awake for
// their length (logind's stand-in on the tests' private bus tells each block and its end), and
// `watch` takes only what it knows.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "tests/support/Capture.h"
#include "tests/support/PrivateDesktop.h"
#include "tests/support/TempTree.h"
#include "tests/support/VirtualDrives.h"
#include "tools/morvik-cli/commands.h"
#include "tools/vrecorder/vrDisc.h"

namespace morvik::cli {
namespace {

using morvik::test::CapturedRun;
using morvik::test::PrivateDesktop;
using vrecorder::TMediumKind;

const std::string kAspi = std::string("--aspi=") + MORVIK_VRECORDER_LIBRARY;

// Each case gives the command, its arguments, the disc put in drive E before it runs, and the
// reason the single inhibit request must carry. The image case uses no drive, yet a disc is still
// inserted.
TEST(CliDesktopTest, EachOperationKeepsTheMachineAwakeForItsLength) {
  morvik::test::TempTree tree;
  tree.File("docs/a.txt", std::string(70000, 'a'));
  morvik::test::VirtualDrives drives;
  // An OperationMs of zero lets each drive operation finish at once, so the cases run quickly
  // while the block must still be taken and released around them.
  drives.Add('E', [](vrecorder::TDriveConfig& d) { d.OperationMs = 0; });
  const struct {
    const char* name;
    morvik::test::CommandFunction command;
    std::vector<std::string> args;
    vrecorder::TDisc disc;
    const char* reason;
  } cases[] = {
      {"image", RunImage, {"-o", tree.Path("out.iso"), tree.Path("docs")}, vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0),
       "Building a disc image"},
      {"burn", RunBurn, {"-d", "E", kAspi, "--verify", tree.Path("docs")}, vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0),
       "Writing a disc"},
      {"erase", RunErase, {"-d", "E", kAspi, "--yes"}, vrecorder::RecordedDisc(TMediumKind::CdRw, 0, 400, true),
       "Erasing a disc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new desktop for each case, so Lines("inhibit") holds only this command's requests and the
    // expectation of exactly one holds per command.
    PrivateDesktop desktop;
    // The disc is inserted afresh for each case: erase finds a recorded CD-RW, burn a blank DVD+R.
    drives.Insert('E', c.disc);
    const CapturedRun run = morvik::test::RunCapturing(c.command, c.args);
    ASSERT_EQ(run.status, kExitOk) << run.err;
    // The block as the private desktop records it, with what, who, why and mode joined by '|'. For
    // burn this is "sleep:idle|Morvik|Writing a disc|block".
    const std::string block = std::string("sleep:idle|Morvik|") + c.reason + "|block";
    EXPECT_EQ(desktop.Lines("inhibit"), std::vector<std::string>{"inhibit " + block});
    // The release is polled with WaitUntil instead of checked once, allowing it to reach the
    // private bus after the command has returned.
    EXPECT_TRUE(morvik::test::WaitUntil([&] { return desktop.Has("released " + block); }));
  }
}

// Killed in the middle of an erase, the program holds no block: the descriptor goes with it.
TEST(CliDesktopTest, AKilledEraseHoldsTheMachineNoLonger) {
  morvik::test::VirtualDrives drives;
  // Sixty seconds per operation keeps the erase running long enough to be killed while its block
  // is held.
  drives.Add('E', [](vrecorder::TDriveConfig& d) { d.OperationMs = 60000; });
  drives.Insert('E', vrecorder::RecordedDisc(TMediumKind::CdRw, 0, 400, true));
  PrivateDesktop desktop;
  // Started as a separate process, not through RunCapturing, so SIGKILL ends the erase and not the
  // test.
  const pid_t erase = morvik::test::StartProgram({MORVIK_CLI_PATH, "erase", "-d", "E", kAspi, "--yes"});
  const std::string block = "sleep:idle|Morvik|Erasing a disc|block";
  // The inhibit line showing up is the sign that the erase is underway.
  ASSERT_TRUE(morvik::test::WaitUntil([&] { return desktop.Has("inhibit " + block); }));
  EXPECT_FALSE(desktop.Has("released " + block));
  kill(erase, SIGKILL);
  // Reaping the child makes sure it has exited before the release is looked for.
  waitpid(erase, nullptr, 0);
  EXPECT_TRUE(morvik::test::WaitUntil([&] { return desktop.Has("released " + block); }));
}

// Zero, a trailing non-digit, a missing value and another command's option are all usage errors; a
// missing value is reported as an unknown option.
TEST(CliDesktopTest, WatchTakesOnlyACountAboveZero) {
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"--count", "0"}, kExitUsage, "morvik-cli watch: --count takes a number above 0, not '0'"},
      {{"--count", "2x"}, kExitUsage, "morvik-cli watch: --count takes a number above 0, not '2x'"},
      {{"--count"}, kExitUsage, "morvik-cli watch: unknown option '--count'"},
      {{"-d", "E"}, kExitUsage, "morvik-cli watch: unknown option '-d'"},
      {{"--help"}, kExitOk, ""},
  };
  for (const auto& c : cases) {
    const CapturedRun run = morvik::test::RunCapturing(RunWatch, c.args);
    EXPECT_EQ(run.status, c.status) << c.args.front();
    // Only the start of stderr is compared, so text after the message may follow. For --help the
    // expected text is empty, so any stderr passes.
    EXPECT_EQ(run.err.substr(0, c.err.size()), c.err);
  }
}

}  // namespace
}  // namespace morvik::cli
