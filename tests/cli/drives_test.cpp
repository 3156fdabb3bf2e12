// morvik-cli's drive commands against the virtual recorder's drives.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/Capture.h"
#include "tests/support/VirtualDrives.h"
#include "tools/morvik-cli/commands.h"

namespace morvik::cli {
namespace {

using morvik::test::CapturedRun;
using morvik::test::CommandFunction;
using vrecorder::TMediumKind;

// Appended to every RunOn call, so the commands reach the drives of the virtual recorder library
// and not the drives of the machine.
const std::string kAspi = std::string("--aspi=") + MORVIK_VRECORDER_LIBRARY;

// The library option goes after the caller's arguments, so in the {"-d"} case below it follows a
// bare -d, and that run must still be a usage error rather than taking the option as the drive.
CapturedRun RunOn(CommandFunction command, std::vector<std::string> args) {
  args.push_back(kAspi);
  return morvik::test::RunCapturing(command, args);
}

// The report line that starts with `label`, or "" when there is none.
std::string LineOf(const std::string& report, const std::string& label) {
  // Searching for "\n" + label matches only at the start of a line; a report whose first line
  // starts with label is caught by the rfind check instead. For "A x\nB y" and label "B": at is 3,
  // and the result runs from 4 to the end, giving "B y".
  const std::size_t at = report.find("\n" + label);
  if (at == std::string::npos) return report.rfind(label, 0) == 0 ? report.substr(0, report.find('\n')) : "";
  // When the matched line is the last one and has no newline, find returns npos, and substr clamps
  // the huge length to the end of the report.
  return report.substr(at + 1, report.find('\n', at + 1) - at - 1);
}

// 512 blocks print as 1.00 MB; for example, 1000 blocks give 1.953125, printed as "1.95 MB".
std::string Megabytes(uint32_t blocks) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f MB", blocks / 512.0);
  return text;
}

// Drives get their index and address in the order they are added. F's media list holds only CD-ROM
// and DVD-ROM, so it is listed as "reads only", while E with the default configuration "writes".
TEST(DriveCommands, DrivesListsTheRecordersDrives) {
  morvik::test::VirtualDrives drives;
  drives.Add('E');
  drives.Add('F', [](vrecorder::TDriveConfig& d) { d.Media = {TMediumKind::CdRom, TMediumKind::DvdRom}; });
  const CapturedRun run = RunOn(RunDrives, {});
  EXPECT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(run.out,
            "0\tE\t0:0:0,E: MORVIK   VIRTUAL RECORDER 1.00 \twrites\n"
            "1\tF\t0:1:0,F: MORVIK   VIRTUAL RECORDER 1.00 \treads only\n");
}

TEST(DriveCommands, InfoReportsTheDriveAndTheDisc) {
  morvik::test::VirtualDrives drives;
  // A drive of every medium but HD DVD, whose capabilities are then reported absent.
  drives.Add('E', [](vrecorder::TDriveConfig& d) {
    // The configured speed comes back unchanged as "GetMaxWriteSpeed:  5540 KB/s".
    d.WriteSpeed = 5540;
    std::erase_if(d.Media, vrecorder::IsHdDvd);
  });
  const vrecorder::TDisc disc = vrecorder::RecordedDisc(TMediumKind::CdR, 0, 1000, false);
  drives.Insert('E', disc);
  const CapturedRun run = RunOn(RunInfo, {"-d", "e"});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  // The disc's size is derived from its second track's start and limit, not hard-coded. The
  // total-blocks line, and the blank second track's size and free blocks, are all checked against
  // it.
  const uint32_t total = disc.Tracks[1].Start + vrecorder::TrackLimit(disc, disc.Tracks[1]);
  const struct {
    const char* label;
    std::string line;
  } expected[] = {
      {"Is TestUnitReady?", "Is TestUnitReady? True"},
      {"DISC IN DRIVE IS", "DISC IN DRIVE IS CD-R"},
      {"IS DISC Erasable?", "IS DISC Erasable? False"},
      {"IS DISC Writable?", "IS DISC Writable? True"},
      {"SessionsOnDisc:", "SessionsOnDisc: 1"},
      {"GetTotalBlocksOnDisc:", "GetTotalBlocksOnDisc: " + Megabytes(total)},
      {"GetMaxWriteSpeed:", "GetMaxWriteSpeed:  5540 KB/s"},
      {"DEVICE CAPABLE OF WRITE_CDR?", "DEVICE CAPABLE OF WRITE_CDR? True"},
      {"DEVICE CAPABLE OF READ_HDDVDR?", "DEVICE CAPABLE OF READ_HDDVDR? False"},
      {"Track 1:", "Track 1: session 1, start 0, size 1002, next writable -, free 0"},
      {"Track 2:", "Track 2: session 2, start " + std::to_string(disc.Tracks[1].Start) + ", size " +
                       std::to_string(total - disc.Tracks[1].Start) + ", next writable " +
                       std::to_string(disc.Tracks[1].Start) + ", free " + std::to_string(total - disc.Tracks[1].Start) +
                       ", blank"},
  };
  // A line that is missing yields "", so the failure names its label.
  for (const auto& e : expected) EXPECT_EQ(LineOf(run.out, e.label), e.line) << e.label;
  // Three lines are questions about the unit and the disc; the other 28 question marks must come
  // from one line per capability, so a capability that is left out or printed twice changes the
  // count.
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '?'), 3 + 28) << "three questions, then every capability once";
}

// The kind of disc under the name on its box, not the component's enumerator.
TEST(DriveCommands, InfoNamesTheDiscAsPeopleKnowIt) {
  morvik::test::VirtualDrives drives;
  drives.Add('E');
  const struct {
    TMediumKind kind;
    const char* name;
  } cases[] = {
      {TMediumKind::CdR, "CD-R"},           {TMediumKind::CdRw, "CD-RW"},     {TMediumKind::DvdRom, "DVD-ROM"},
      {TMediumKind::DvdRw, "DVD-RW"},       {TMediumKind::DvdPlusR, "DVD+R"}, {TMediumKind::DvdPlusRDl, "DVD+R DL"},
      {TMediumKind::DvdRam, "DVD-RAM"},     {TMediumKind::BdR, "BD-R"},       {TMediumKind::BdRe, "BD-RE"},
      {TMediumKind::DvdRwRo, "DVD-RW (restricted overwrite)"}, {TMediumKind::BdRRrm, "BD-R (random recording)"},
      {TMediumKind::HdDvdR, "HD DVD-R"},    {TMediumKind::HdDvdRam, "HD DVD-RAM"},
  };
  for (const auto& c : cases) {
    // Each pass puts a blank disc of the next kind into the same drive; the test relies on the new
    // disc being the one reported.
    drives.Insert('E', vrecorder::BlankDisc(c.kind, 0));
    const CapturedRun run = RunOn(RunInfo, {"-d", "E"});
    EXPECT_EQ(LineOf(run.out, "DISC IN DRIVE IS"), std::string("DISC IN DRIVE IS ") + c.name) << run.err;
  }
}

TEST(DriveCommands, TheTrayOpensAndClosesAndARefusalIsReported) {
  morvik::test::VirtualDrives drives;
  drives.Add('E');
  drives.Insert('E', vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0));
  // The tray's state outlives a single run: after eject the next info finds the unit not ready,
  // and after load it is ready again.
  EXPECT_EQ(RunOn(RunEject, {"-d", "E"}).status, kExitOk);
  EXPECT_EQ(LineOf(RunOn(RunInfo, {"-d", "E"}).out, "Is TestUnitReady?"), "Is TestUnitReady? False");
  EXPECT_EQ(RunOn(RunLoad, {"-d", "E"}).status, kExitOk);
  EXPECT_EQ(LineOf(RunOn(RunInfo, {"-d", "E"}).out, "Is TestUnitReady?"), "Is TestUnitReady? True");
  // Every command with opcode 1B now answers sense 5/53/02. The next eject must fail and quote
  // that sense in its message.
  drives.Configure('E', [](vrecorder::TDriveConfig& d) {
    std::string error;
    d.Faults = {*vrecorder::ParseFaultRule("answer=5/53/02 opcode=1B times=always", error)};
  });
  const CapturedRun refused = RunOn(RunEject, {"-d", "E"});
  EXPECT_EQ(refused.status, kExitFailed);
  EXPECT_NE(refused.err.find("drive E refused (sense 5/53/02)"), std::string::npos) << refused.err;
}

// A missing, non-letter or valueless -d, or an unknown option, is a usage error. A well-formed
// letter naming no added drive (Q) is a failure. Either way something must go to stderr.
TEST(DriveCommands, BadUsageAndMissingDrivesAreTold) {
  morvik::test::VirtualDrives drives;
  drives.Add('E');
  const struct {
    CommandFunction command;
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {RunInfo, {}, kExitUsage},               {RunInfo, {"-d", "5"}, kExitUsage},
      {RunEject, {"-d"}, kExitUsage},          {RunDrives, {"--frobnicate"}, kExitUsage},
      {RunInfo, {"-d", "Q"}, kExitFailed},     {RunLoad, {"-d", "Q"}, kExitFailed},
  };
  for (const auto& c : cases) {
    const CapturedRun run = RunOn(c.command, c.args);
    EXPECT_EQ(run.status, c.status) << (c.args.empty() ? "" : c.args.front());
    EXPECT_FALSE(run.err.empty());
  }
  // Here the only library option names a file that does not exist, so listing drives fails instead
  // of being a usage error.
  const CapturedRun noLibrary = morvik::test::RunCapturing(RunDrives, {"--aspi=/nonexistent/lib.so"});
  EXPECT_EQ(noLibrary.status, kExitFailed);
  EXPECT_NE(noLibrary.err.find("no drives can be reached"), std::string::npos);
}

// -d takes a device node besides a letter; a node that is no optical drive is a bad argument
// with its reason. (Which drive a real node is comes from the platform's table, tested there.)
TEST(DriveCommands, ANodeThatIsNoOpticalDriveIsRefusedWithTheReason) {
  // RunCapturing is called directly, so each case carries its own --aspi or none. The machine-node
  // refusal must hold whether the library option comes before or after -d. Every refusal must
  // leave stdout empty.
  morvik::test::VirtualDrives drives;
  drives.Add('E');
  const struct {
    std::vector<std::string> args;
    const char* reason;
  } cases[] = {
      {{"-d", "/dev/null"}, "/dev/null is no optical drive"},
      {{"-d", "/nonexistent/sr0"}, "/nonexistent/sr0: No such file or directory"},
      {{"-d", "/dev/sr0", kAspi}, "-d /dev/sr0 names a drive of the machine; give a letter for the drives of --aspi"},
      {{kAspi, "-d", "/dev/sg1"}, "-d /dev/sg1 names a drive of the machine"},
      {{"-d", "EE"}, "'EE' is no drive letter (A to Z) nor device node (/dev/sr0)"},
  };
  for (const auto& c : cases) {
    const CapturedRun run = morvik::test::RunCapturing(RunInfo, c.args);
    EXPECT_EQ(run.status, kExitUsage) << c.reason;
    EXPECT_NE(run.err.find(std::string("morvik-cli info: ") + c.reason), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
  // The refused /dev/null is overridden by the later letter, so the run succeeds on drive E.
  EXPECT_EQ(RunOn(RunInfo, {"-d", "/dev/null", "-d", "e"}).status, kExitOk) << "the last -d counts";
}

// Without any drive, the way to one without hardware is told: a virtual recorder.
TEST(DriveCommands, WithoutAnyDriveTheVirtualRecorderIsPointedTo) {
  // No drive is added. A library with no drives and a library that cannot be found must both end
  // with the hint about the demo command.
  morvik::test::VirtualDrives none;
  const struct {
    const char* what;
    std::vector<std::string> args;
  } cases[] = {
      {"a library without drives", {kAspi}},
      {"no library", {"--aspi=/nonexistent/lib.so"}},
  };
  for (const auto& c : cases) {
    const CapturedRun run = morvik::test::RunCapturing(RunDrives, c.args);
    EXPECT_EQ(run.status, kExitFailed) << c.what;
    EXPECT_NE(run.err.find("'morvik-vrecorder demo' adds a virtual drive"), std::string::npos) << c.what << ": "
                                                                                                << run.err;
  }
}

}  // namespace
}  // namespace morvik::cli
