// morvik-vrecorder as people and test scripts use it: discs put in and taken out, images put on
// discs and read back, faults and settings changed, and the one line it prints when it refuses.
#include "tools/vrecorder/vrTool.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Capture.h"
#include "tests/support/Layouts.h"
#include "tests/support/TempTree.h"
#include "tools/vrecorder/vrAttach.h"
#include "tools/vrecorder/vrDisc.h"
#include "tools/vrecorder/vrDrives.h"
#include "tools/vrecorder/vrFaults.h"
#include "tools/vrecorder/vrMedia.h"
#include "tools/vrecorder/vrStore.h"

namespace vrecorder {
namespace {

namespace fs = std::filesystem;
using ToolRun = morvik::test::CapturedRun;

// Size in bytes of one block; every block count below (image lengths, track sizes, extract sizes)
// is multiplied by it to get file bytes.
constexpr std::size_t kBlock = 2048;

// Runs the tool's entry point in this process with `args` and hands back the exit status, stdout
// and stderr that the tests check as status, out and err.
ToolRun Tool(const std::vector<std::string>& args) { return morvik::test::RunCapturing(RunTool, args); }

// Joins the arguments with single spaces. Failure messages use it, and so does the fault test,
// which rebuilds a rule given as several tokens into one string; for example {"notready=2",
// "opcode=28"} becomes "notready=2 opcode=28".
std::string Joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& a : args) text += (text.empty() ? "" : " ") + a;
  return text;
}

// The lines of `show` by what comes before their ": " ("medium", "track 2").
std::map<std::string, std::string> Fields(const std::string& show) {
  // Each line is split at its first ": ", so a value may hold further ": ". Lines without one are
  // skipped, and a key seen twice keeps its last value.
  std::map<std::string, std::string> fields;
  std::istringstream in(show);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t colon = line.find(": ");
    if (colon != std::string::npos) fields[line.substr(0, colon)] = line.substr(colon + 2);
  }
  return fields;
}

using morvik::test::ReadFile;

// `count` blocks of bytes that differ from block to block and are never zero, so that a block
// read from the wrong place, or a hole where data was, shows.
std::string Blocks(std::size_t count, unsigned position) { return morvik::test::PatternText(count * kBlock, position); }

// Bytes the file system has really allocated: st_blocks counts 512-byte units, so a sparse file
// reports less than its size. It reads 0 when stat fails.
uint64_t AllocatedBytes(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_blocks) * 512 : 0;
}

// Each test gets a fresh TempTree, so drives, images and extracted files never carry over from one
// test to the next.
class VrToolTest : public ::testing::Test {
 protected:
  // Points both the tool and the library calls made directly from the tests at this test's state
  // folder; the 1 overwrites any value already in the environment.
  void SetUp() override { ::setenv("MORVIK_VRECORDER_DIR", StateFolder().c_str(), 1); }
  // Removed again so that nothing after this test reads a folder that is about to disappear.
  void TearDown() override { ::unsetenv("MORVIK_VRECORDER_DIR"); }

  // Only a path: the folder does not exist until a command creates it, which
  // NothingButAddAndDemoCreatesTheStateFolder relies on.
  std::string StateFolder() const { return tree.Path("state"); }
  // A file inside one drive's folder, such as "attached" or "sectors", for checking what commands
  // leave on disk.
  std::string DriveFile(char letter, const char* name) const { return DriveFolder(StateFolder(), letter) + "/" + name; }

  // Runs the tool where it must succeed.
  ToolRun Ok(const std::vector<std::string>& args) {
    ToolRun run = Tool(args);
    // EXPECT rather than ASSERT, so a failing command is reported and the test still goes on to
    // check the rest; the message names the command and its stderr.
    EXPECT_EQ(run.status, kExitOk) << Joined(args) << ": " << run.err;
    return run;
  }
  // Runs the tool where it must refuse, with one line on stderr that holds `phrase`.
  void Refused(const std::vector<std::string>& args, int status, const std::string& phrase) {
    // Every refusal is checked the same way: the given status, stderr starting with the program's
    // name (rfind at 0 only matches at the start), exactly one newline, and the phrase somewhere
    // in it.
    const ToolRun run = Tool(args);
    EXPECT_EQ(run.status, status) << Joined(args) << ": " << run.err;
    EXPECT_EQ(run.err.rfind("morvik-vrecorder: ", 0), 0u) << Joined(args) << ": " << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << Joined(args) << ": " << run.err;
    EXPECT_NE(run.err.find(phrase), std::string::npos) << Joined(args) << ": " << run.err;
  }
  // Parses `show LETTER` into fields and requires the command to succeed, so a failing show also
  // fails the test.
  std::map<std::string, std::string> Show(char letter) { return Fields(Ok({"show", std::string(1, letter)}).out); }

  // The drive as its file holds it, as the library reads it.
  TDriveConfig Drive(char letter) {
    // Reads the drive files through the library itself, so the tests see what the library would
    // see rather than what the tool prints.
    for (const TDriveConfig& d : LoadDrives(StateFolder())) {
      if (d.Letter == letter) return d;
    }
    // A missing drive fails the test, and a default config is returned so the caller can still
    // compare something.
    ADD_FAILURE() << "no drive " << letter;
    return {};
  }
  // The disc as the library sees it.
  std::optional<TDisc> Disc(char letter) {
    // A fresh store over the drive's folder. The disc is returned as a copy, and nullopt covers
    // both an empty drive and any other state that is not Loaded.
    TDriveStore store(DriveFolder(StateFolder(), letter));
    TDisc* disc = nullptr;
    std::string error;
    if (store.Medium(disc, error) != TDriveStore::TMediumState::Loaded) return std::nullopt;
    return *disc;
  }

  // An image of data, a hole of 64 blocks, and data (69 blocks); its content in `content`.
  std::string HoledImage(std::string& content) const {
    // Three blocks of data, then 64 blocks never written, then two blocks: 3 + 64 + 2 = 69 blocks,
    // which is the size the extract tests expect from a cd-rom.
    const std::string head = Blocks(3, 1), tail = Blocks(2, 2);
    const std::size_t hole = 64 * kBlock;
    const std::string path = tree.Path("image.iso");
    std::ofstream file(path, std::ios::binary);
    file << head;
    // Seeking past the end before writing the tail leaves the gap unwritten, so a file system that
    // supports it keeps a hole there; reading the hole gives zeros, which is why `content` spells
    // it out as '\0'.
    file.seekp(static_cast<std::streamoff>(head.size() + hole));
    file << tail;
    content = head + std::string(hole, '\0') + tail;
    return path;
  }

  // Root of every path the tests use; the state folder, images and extracted files all live under
  // it.
  morvik::test::TempTree tree;
};

TEST_F(VrToolTest, EveryMistakeGetsItsExitStatusAndOneLineAndChangesNothing) {
  Ok({"add", "E"});
  // Snapshot of the drive file taken before any refusal, so the test can later prove that none of
  // them changed it.
  const std::string driveText = DriveText(Drive('E'));
  const std::string out = tree.Path("out.iso");
  // An image file that holds nothing, for the "empty" refusal.
  const std::string empty = tree.File("empty.iso");
  // Opening a pipe for reading waits for a writer: the image must not be waited for.
  const std::string pipe = tree.Path("pipe.iso");
  // The insert of this fifo must be refused without the tool opening it; opening it for reading
  // would block the test forever.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const struct {
    std::vector<std::string> args;
    int status;
    const char* phrase;  // what the message must say
  } cases[] = {
      {{}, kExitUsage, "give a command"},
      {{"frobnicate"}, kExitUsage, "unknown command 'frobnicate'"},
      {{"list", "E"}, kExitUsage, "no operands"},
      {{"demo", "now"}, kExitUsage, "no operands"},
      {{"add"}, kExitUsage, "LETTER"},
      {{"add", "5"}, kExitFailed, "no drive letter"},
      {{"add", "e"}, kExitFailed, "drive E exists already"},
      {{"add", "G", "--speed", "0"}, kExitUsage, "--speed"},
      {{"add", "G", "--speed", "65535"}, kExitUsage, "--speed"},
      {{"add", "G", "--media", "cd-r,floppy"}, kExitFailed, "'floppy'"},
      {{"add", "G", "--vendor"}, kExitUsage, "needs a value"},
      {{"add", "G", "--vendor", "A\nletter=B"}, kExitFailed, "printable"},
      {{"add", "G", "--colour", "red"}, kExitUsage, "unknown option '--colour'"},
      {{"remove", "Q"}, kExitFailed, "no drive Q"},
      {{"show", "Q"}, kExitFailed, "no drive Q"},
      {{"show", "E", "now"}, kExitUsage, "too many operands"},
      {{"insert", "E"}, kExitUsage, "too few operands"},
      {{"insert", "Q", "cd-r"}, kExitFailed, "no drive Q"},
      {{"insert", "E", "floppy"}, kExitFailed, "unknown medium 'floppy'"},
      {{"insert", "E", "cd-r", "--sectors", "many"}, kExitUsage, "--sectors"},
      {{"insert", "E", "cd-r", "--sectors", "0"}, kExitUsage, "--sectors"},
      {{"insert", "E", "cd-r", "--sectors", "5", "--sectors", "6"}, kExitUsage, "given twice"},
      {{"insert", "E", "dvd+rw", "--formatted", "--unformatted"}, kExitUsage, "exclude each other"},
      {{"insert", "E", "cd-r", "--formatted"}, kExitFailed, "never formatted"},
      {{"insert", "E", "cd-r", "--finalized"}, kExitFailed, "--finalized"},
      {{"insert", "E", "bd-rom"}, kExitFailed, "pressed"},
      {{"insert", "E", "cd-r", "--image", tree.Path("missing.iso")}, kExitFailed, "cannot open"},
      {{"insert", "E", "cd-r", "--image", empty}, kExitFailed, "empty"},
      {{"insert", "E", "cd-r", "--image", tree.Root().string()}, kExitFailed, "not a regular file"},
      {{"insert", "E", "cd-r", "--image", pipe}, kExitFailed, "not a regular file"},
      {{"eject"}, kExitUsage, "LETTER"},
      {{"eject", "Q"}, kExitFailed, "no drive Q"},
      {{"extract", "E"}, kExitUsage, "-o FILE"},
      {{"extract", "E", "-o", out}, kExitFailed, "drive E is empty"},
      {{"extract", "E", "-o", out, "--session", "last"}, kExitUsage, "--session"},
      {{"fault", "E"}, kExitUsage, "too few operands"},
      {{"fault", "E", "bogus=1"}, kExitFailed, "bad fault rule"},
      {{"faults", "E", "--all"}, kExitUsage, "unknown option '--all'"},
      {{"trace", "E", "maybe"}, kExitUsage, "on, off or show"},
      {{"set", "E"}, kExitUsage, "too few operands"},
      {{"set", "E", "write-speed"}, kExitUsage, "KEY=VALUE"},
      {{"set", "E", "colour=red"}, kExitFailed, "unknown setting 'colour'"},
      {{"set", "E", "trace=1"}, kExitFailed, "unknown setting 'trace'"},
      {{"set", "E", "write-speed=fast"}, kExitFailed, "write-speed=fast"},
      {{"set", "E", "write-speed=65535"}, kExitFailed, "write-speed=65535"},
      {{"set", "E", "media=cd-r,floppy"}, kExitFailed, "'floppy'"},
      {{"set", "E", "media=cd-r\nletter=Q"}, kExitFailed, "printable"},
      {{"clock", "E", "advance"}, kExitUsage, "too few operands"},
      {{"clock", "E", "rewind", "5"}, kExitUsage, "advance or set"},
      {{"clock", "E", "advance", "soon"}, kExitUsage, "MS"},
      {{"clock", "E", "advance", "5"}, kExitFailed, "clock=virtual"},  // the drive runs on the real clock
  };
  // Each case is run twice, once to check its status and message and once to check that it prints
  // nothing on stdout, so every refusal must also be repeatable.
  for (const auto& c : cases) {
    Refused(c.args, c.status, c.phrase);
    EXPECT_TRUE(Tool(c.args).out.empty()) << Joined(c.args);
  }
  // After all the refusals above, E is still the only drive and still has its first address and
  // default identity.
  EXPECT_EQ(Ok({"list"}).out, "E\t0:0:0\tMORVIK\tVIRTUAL RECORDER\t1.00\n");
  EXPECT_EQ(DriveText(Drive('E')), driveText);
  EXPECT_EQ(Show('E')["medium"], "none");
  // No refused extract left an output file behind.
  EXPECT_FALSE(fs::exists(out));
  // --help works even after the failures and begins with the usage line.
  EXPECT_EQ(Ok({"--help"}).out.find("Usage: morvik-vrecorder"), 0u);
}

TEST_F(VrToolTest, TheHelpNamesEveryCommand) {
  const std::string help = Ok({"--help"}).out;
  // Each command must appear in the help at the start of a line indented by two spaces, followed
  // by a space or a newline, so a name that is only part of a longer word does not count.
  for (const char* command : {"add", "list", "show", "remove", "insert", "eject", "extract", "fault", "faults", "trace",
                              "set", "clock", "attach", "detach", "demo"}) {
    const std::string line = std::string("\n  ") + command;
    EXPECT_TRUE(help.find(line + " ") != std::string::npos || help.find(line + "\n") != std::string::npos) << command;
    // Every command, including those that take no operands, rejects an unknown option with the
    // usage status.
    EXPECT_EQ(Tool({command, "--no-such-option"}).status, kExitUsage) << command;
  }
}

TEST_F(VrToolTest, TheVersionIsOneLineWithTheProgramsName) {
  for (const char* option : {"-V", "--version"}) {
    // Both spellings print a single line: the program's name, a space, then something starting
    // with a digit, and one newline at the very end.
    const std::string out = Ok({option}).out;
    EXPECT_EQ(out.rfind("morvik-vrecorder ", 0), 0u) << out;
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(out.at(std::string("morvik-vrecorder ").size())))) << out;
    EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
  }
}

// A process serving drive E as the kernel's device, as far as the drive's folder shows it: it
// holds the lock of the "attached" record for as long as it lives, and ends on SIGTERM.
pid_t StartServing(const std::string& record) {
  // The pipe lets the parent wait until the child holds the lock and has written the record; until
  // then a test could see the file without its lock.
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    // The child creates the record if needed and takes an exclusive flock. The lock lasts as long
    // as the descriptor stays open, which means as long as the process lives.
    const int fd = ::open(record.c_str(), O_RDWR | O_CREAT, 0644);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(90);
    // The record holds the pid and the two device paths, and `list` and the refusals repeat them.
    const std::string text = "pid=" + std::to_string(::getpid()) + "\nsr=/dev/sr7\nsg=/dev/sg9\n";
    // The file is truncated first so that a longer earlier record leaves no trailing text; the
    // exit codes 90 and 91 only tell the two failures apart.
    if (::ftruncate(fd, 0) != 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ::_exit(91);
    (void)!::write(ready[1], "x", 1);
    // The child sleeps in pause() until a signal comes; SIGTERM's default action ends it, which
    // the test checks with waitpid.
    for (;;) ::pause();
  }
  char x = 0;
  ::close(ready[1]);
  const bool started = ::read(ready[0], &x, 1) == 1;
  ::close(ready[0]);
  return started ? child : -1;
}

TEST_F(VrToolTest, AnAttachedDriveIsListedKeptAndDetachedFromAnotherProcess) {
  Ok({"add", "E"});
  Ok({"add", "F"});
  const pid_t server = StartServing(DriveFile('E', "attached"));
  ASSERT_GT(server, 0);
  const std::string pid = std::to_string(server);
  // The attached drive's line gains the two device paths and the server's pid; F, which nobody
  // serves, stays plain.
  EXPECT_EQ(Ok({"list"}).out, "E\t0:0:0\tMORVIK\tVIRTUAL RECORDER\t1.00\tattached /dev/sr7 /dev/sg9 pid " + pid +
                                  "\nF\t0:1:0\tMORVIK\tVIRTUAL RECORDER\t1.00\n");
  Refused({"remove", "E"}, kExitFailed, "drive E is attached as /dev/sr7; 'morvik-vrecorder detach E' first");
  // As root the refusal is that E is attached already; otherwise it is refused for not being root
  // before the record is looked at.
  Refused({"attach", "E"}, kExitFailed, ::geteuid() == 0 ? "drive E is attached already as /dev/sr7 by pid " + pid : "root");
  Refused({"detach", "F"}, kExitFailed, "drive F is not attached");
  Refused({"detach", "Q"}, kExitFailed, "there is no drive Q");
  Refused({"attach", "Q"}, kExitFailed, "there is no drive Q");

  // Detach ends the serving process: the waitpid below shows it was killed by SIGTERM.
  Ok({"detach", "E"});
  int status = 0;
  ASSERT_EQ(::waitpid(server, &status, 0), server);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  // The record of a process that is gone counts for nothing.
  EXPECT_TRUE(fs::exists(DriveFile('E', "attached")));
  // The file is still there, but with its lock released it no longer names an attachment.
  EXPECT_FALSE(AttachmentOf(DriveFolder(StateFolder(), 'E')).has_value());
  EXPECT_EQ(Ok({"list"}).out.find("attached"), std::string::npos);
  Refused({"detach", "E"}, kExitFailed, "drive E is not attached");
  // Remove, refused while E was attached, now succeeds.
  Ok({"remove", "E"});
}

TEST_F(VrToolTest, AttachIsRefusedToAUserWhoIsNotRoot) {
  Ok({"add", "E"});
  if (::geteuid() == 0) {
    // Checked in a child that gives root up, so that the refusal comes before anything is touched.
    const pid_t child = ::fork();
    if (child == 0) {
      // The group is changed before the user, since after giving up uid 0 the process could no
      // longer change its group.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
      std::string error;
      // AttachDrive is called directly here; the child exits 0 only if it was refused with the
      // "takes root" reason.
      const bool attached = AttachDrive('E', DriveFolder(StateFolder(), 'E'), false, stdout, error);
      ::_exit(!attached && error.find("takes root") != std::string::npos ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  } else {
    Refused({"attach", "E"}, kExitFailed, "takes root");
  }
  // Neither path created an "attached" record.
  EXPECT_FALSE(fs::exists(DriveFile('E', "attached")));
}

TEST_F(VrToolTest, AddTakesTheMediaAndTheWriteSpeedOfTheDrive) {
  // The list is given out of order and with a duplicate; the drive keeps each medium once, in a
  // fixed order, as the next two checks show.
  Ok({"add", "G", "--media", "dvd+r,cd-r,dvd+r", "--speed", "4155"});
  const TDriveConfig drive = Drive('G');
  EXPECT_EQ(drive.Media, (std::vector<TMediumKind>{TMediumKind::CdR, TMediumKind::DvdPlusR}));
  EXPECT_EQ(drive.WriteSpeed, 4155);
  EXPECT_EQ(Show('G')["media"], "cd-r,dvd+r");
  Ok({"add", "H"});
  // Without --media a drive takes every medium.
  EXPECT_EQ(Drive('H').Media, AllMedia());
  // G, the first drive, took target 0, so H gets 1.
  EXPECT_EQ(Drive('H').Target, 1) << "the next free target";
}

TEST_F(VrToolTest, DiscsGoInShowAsTheyAreAndComeOut) {
  Ok({"add", "E"});
  // BD-RE spares: 100000 × 393216 / 12219392 = 3217.9 blocks, cut to whole clusters of 32.
  const struct {
    std::vector<std::string> insert;  // after "insert E"
    // The expected `show` lines. For bd-re, 3217.9 spare blocks are cut to 3200 (100 clusters of
    // 32), leaving 100000 − 3200 = 96800 blocks for the track.
    std::string medium, disc, track, free;
  } cases[] = {
      {{"cd-r", "--sectors", "1000"},
       "cd-r, 1000 blocks",
       "empty, sessions 1, last session empty",
       "session 1, start 0, size 1000, next 0, blank",
       "1000 blocks"},
      {{"dvd+r"},
       "dvd+r, " + std::to_string(InfoOf(TMediumKind::DvdPlusR).Capacity) + " blocks",
       "empty, sessions 1, last session empty",
       "session 1, start 0, size " + std::to_string(InfoOf(TMediumKind::DvdPlusR).Capacity) + ", next 0, blank",
       std::to_string(InfoOf(TMediumKind::DvdPlusR).Capacity) + " blocks"},
      // As sold: unformatted, yet writable, since it formats itself at its first write.
      {{"dvd+rw", "--sectors", "4096"},
       "dvd+rw, 4096 blocks",
       "empty, sessions 1, last session empty",
       "session 1, start 0, size 4096, next 0, blank",
       "4096 blocks"},
      {{"dvd+rw", "--sectors", "4096", "--formatted"},
       "dvd+rw, 4096 blocks",
       "complete, sessions 1, last session complete",
       "session 1, start 0, size 4096, next -, closed",
       "4096 blocks"},
      {{"dvd-ram", "--sectors", "4096", "--unformatted"},
       "dvd-ram, 4096 blocks",
       "other, sessions 1, last session complete",
       "session 1, start 0, size 4096, next 0, blank",
       "0 blocks"},
      {{"bd-re", "--sectors", "100000"},
       "bd-re, 100000 blocks",
       "other, sessions 1, last session complete",
       "session 1, start 0, size 96800, next -, closed",
       "96800 blocks"},
  };
  // Serials seen so far; every insert must produce one not seen before.
  std::set<uint32_t> serials;
  for (const auto& c : cases) {
    SCOPED_TRACE(Joined(c.insert));
    {  // a program opened the tray; a disc put in closes it
      // The tray is opened through the library before each insert, so "tray: closed" afterwards
      // proves the insert closed it.
      TDriveStore store(DriveFolder(StateFolder(), 'E'));
      std::string error;
      ASSERT_NE(store.Config(error), nullptr) << error;
      store.Config(error)->TrayOpen = true;
      ASSERT_TRUE(store.SaveConfig(error)) << error;
    }
    std::vector<std::string> args{"insert", "E"};
    args.insert(args.end(), c.insert.begin(), c.insert.end());
    // A successful insert prints nothing.
    EXPECT_EQ(Ok(args).out, "");
    std::map<std::string, std::string> show = Show('E');
    EXPECT_EQ(show["tray"], "closed");
    EXPECT_EQ(show["medium"], c.medium);
    EXPECT_EQ(show["disc"], c.disc);
    EXPECT_EQ(show["track 1"], c.track);
    EXPECT_EQ(show.count("track 2"), 0u);
    EXPECT_EQ(show["free"], c.free);
    EXPECT_EQ(show["operation"], "none");
    const std::optional<TDisc> disc = Disc('E');
    ASSERT_TRUE(disc);
    // A repeat serial would make a new disc look like the one taken out.
    EXPECT_TRUE(serials.insert(disc->Serial).second) << "each disc put in is a new one to programs";

    EXPECT_EQ(Ok({"eject", "E"}).out, "");
    show = Show('E');
    EXPECT_EQ(show["medium"], "none");
    EXPECT_EQ(show["tray"], "closed");
    // Eject also deletes the disc's sector data.
    EXPECT_FALSE(fs::exists(DriveFile('E', "sectors")));
  }
  // Ejecting an empty drive still succeeds, but says so on stdout.
  EXPECT_EQ(Ok({"eject", "E"}).out, "drive E was empty\n");
}

TEST_F(VrToolTest, ShowTellsTheProgressOfARunningOperation) {
  Ok({"add", "E"});
  // With the virtual clock, time moves only on `clock` commands, so the percentages below come out
  // exact.
  Ok({"set", "E", "clock=virtual"});
  Ok({"insert", "E", "dvd-ram", "--sectors", "4096"});
  Ok({"clock", "E", "set", "1000"});
  {  // a format started at 1000 ms for 4000 ms, as the library records it
    TDriveStore store(DriveFolder(StateFolder(), 'E'));
    TDisc* disc = nullptr;
    std::string error;
    ASSERT_EQ(store.Medium(disc, error), TDriveStore::TMediumState::Loaded) << error;
    disc->Operation = TLongOperation::Format;
    disc->OperationStartMs = 1000;
    disc->OperationMs = 4000;
    ASSERT_TRUE(store.SaveMedium(*disc, error)) << error;
  }
  const struct {
    const char* advance;
    const char* operation;
  } steps[] = {{"0", "format, 0% done"}, {"1000", "format, 25% done"}, {"1999", "format, 74% done"}, {"1001", "none"}};
  for (const auto& s : steps) {
    Ok({"clock", "E", "advance", s.advance});
    EXPECT_EQ(Show('E')["operation"], s.operation) << s.advance;
  }
}

TEST_F(VrToolTest, ImagesComeBackAsTheyWentIn) {
  Ok({"add", "E"});
  // The hole must come back as zeros, and stay a hole.
  std::string content;
  const std::string image = HoledImage(content);
  // If the file system filled the hole in, allocated bytes reach the full size, and the sparseness
  // check below is skipped.
  const bool filesKeepHoles = AllocatedBytes(image) < content.size();
  const struct {
    std::vector<std::string> insert;  // after "insert E"
    std::size_t blocks;               // what the disc holds: the image and the padding of its track
    std::string disc;
    std::size_t sessions;  // with data
  } cases[] = {
      {{"cd-rom"}, 69, "complete, sessions 1, last session complete", 1},
      {{"cd-rom", "--sectors", "10"}, 69, "complete, sessions 1, last session complete", 1},  // the image decides
      // A DVD track closes on a whole ECC block of 16 sectors; the next session stays open.
      {{"dvd-r"}, 80, "incomplete, sessions 2, last session empty", 1},
      {{"dvd-r", "--finalized"}, 80, "complete, sessions 1, last session complete", 1},
      // Overwritable media read back all of their formatted size.
      {{"dvd+rw", "--sectors", "256"}, 256, "complete, sessions 1, last session complete", 1},
  };
  // Each case inserts the same 69-block image. dvd-r pads it to 80 blocks (five ECC blocks of 16),
  // dvd+rw reads back its whole 256 formatted blocks, and cd-rom adds nothing, even when --sectors
  // asks for 10.
  for (const auto& c : cases) {
    SCOPED_TRACE(Joined(c.insert));
    std::vector<std::string> args{"insert", "E", "--image", image};
    args.insert(args.end(), c.insert.begin(), c.insert.end());
    Ok(args);
    EXPECT_EQ(Show('E')["disc"], c.disc);
    // The expected file is the image followed by zeros up to the disc's size; for dvd-r that is 80
    // − 69 = 11 blocks of zeros.
    const std::string expected = content + std::string(c.blocks * kBlock - content.size(), '\0');

    const std::string whole = tree.Path("whole.iso");
    // An existing file at the output path checks that extract replaces it rather than refusing or
    // appending.
    tree.File("whole.iso", "an older file that the extract replaces");
    Ok({"extract", "E", "-o", whole});
    // Compared with == so that a mismatch prints only the size, not both contents.
    EXPECT_TRUE(ReadFile(whole) == expected) << "whole disc: " << ReadFile(whole).size() << " bytes";
    if (filesKeepHoles) {
      // Only 5 blocks hold data, so under 32 blocks allocated means neither the 64-block hole nor
      // the padding was written out.
      EXPECT_LT(AllocatedBytes(whole), 32 * kBlock) << "the hole and the padding stay holes";
    }
    const std::string first = tree.Path("session1.iso");
    Ok({"extract", "E", "-o", first, "--session", "1"});
    EXPECT_TRUE(ReadFile(first) == expected) << "session 1: " << ReadFile(first).size() << " bytes";
    // Only session 1 holds data. The open second session on a plain dvd-r is refused, and so is
    // session 0.
    Refused({"extract", "E", "-o", tree.Path("session2.iso"), "--session", "2"}, kExitFailed, "session 2");
    Refused({"extract", "E", "-o", tree.Path("session0.iso"), "--session", "0"}, kExitFailed, "session 0");
    EXPECT_FALSE(fs::exists(tree.Path("session2.iso")));
    Ok({"eject", "E"});
  }
  // Apart from the three files the test made and the state folder, the tree must be empty, so no
  // extract or insert left a temporary file.
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(tree.Root()))
    names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"state", "image.iso", "whole.iso", "session1.iso"}))
      << "no temporary file left";
}

TEST_F(VrToolTest, SectorsLeftBehindByACrashAreNotPartOfTheNextDisc) {
  Ok({"add", "E"});
  // Sector data of 100 non-zero blocks, as a crash might leave it, written straight into the
  // drive's folder before any disc is inserted.
  tree.File("state/E/sectors", Blocks(100, 9));
  std::string content;
  const std::string image = HoledImage(content);
  Ok({"insert", "E", "cd-rom", "--image", image});
  Ok({"extract", "E", "-o", tree.Path("out.iso")});
  // The extract must equal the image exactly, so the hole reads as zeros rather than the leftover
  // pattern, and nothing from blocks 69 to 99 is appended.
  EXPECT_TRUE(ReadFile(tree.Path("out.iso")) == content) << "zeros in the image's hole, nothing past its end";
}

TEST_F(VrToolTest, TracksBeingWrittenShowWhatTheyHoldAndWhatIsLeft) {
  Ok({"add", "E"});
  Ok({"insert", "E", "cd-r", "--sectors", "1000"});
  {  // as the library records a reservation of 64 blocks, 20 blocks written behind it and 10 into it
    TDriveStore store(DriveFolder(StateFolder(), 'E'));
    TDisc* disc = nullptr;
    std::string error;
    ASSERT_EQ(store.Medium(disc, error), TDriveStore::TMediumState::Loaded) << error;
    // A 64-block reservation splits the blank track: track 1 covers 0–63 and track 2 starts at 64
    // with the remaining 936.
    ASSERT_FALSE(ReserveTrack(*disc, 64));
    ASSERT_EQ(disc->Tracks.size(), 2u);
    // Twenty blocks written into track 2 move its next block from 64 to 84.
    disc->Tracks[1].Next += 20;
    ASSERT_TRUE(store.SaveMedium(*disc, error)) << error;
    // Progress of 10 blocks recorded for track 0, which `show` reports as next 10 in track 1.
    store.SaveProgress(0, 10);
  }
  const std::map<std::string, std::string> show = Show('E');
  EXPECT_EQ(show.at("disc"), "incomplete, sessions 1, last session incomplete");
  EXPECT_EQ(show.at("track 1"), "session 1, start 0, size 64, next 10, reserved");
  EXPECT_EQ(show.at("track 2"), "session 1, start 64, size 936, next 84, open");
  // Free space is what is left in the open track: 936 − 20 = 916.
  EXPECT_EQ(show.at("free"), "916 blocks");
  for (const std::vector<std::string>& extract :
       {std::vector<std::string>{}, std::vector<std::string>{"--session", "1"}}) {
    std::vector<std::string> args{"extract", "E", "-o", tree.Path("written.iso")};
    args.insert(args.end(), extract.begin(), extract.end());
    Ok(args);
    // Both forms of extract end at block 84, the last written block, even though the reservation
    // below it is only 10 blocks in.
    EXPECT_EQ(fs::file_size(tree.Path("written.iso")), 84 * kBlock) << Joined(args) << ": up to the last block written";
  }
}

TEST_F(VrToolTest, ABlankDiscHasNothingToExtract) {
  Ok({"add", "E"});
  Ok({"insert", "E", "cd-r"});
  // The whole-disc and the session-1 extract refuse with different wording, and neither leaves a
  // file.
  Refused({"extract", "E", "-o", tree.Path("blank.iso")}, kExitFailed, "the cd-r in drive E is blank");
  Refused({"extract", "E", "-o", tree.Path("blank.iso"), "--session", "1"}, kExitFailed, "holds nothing");
  EXPECT_FALSE(fs::exists(tree.Path("blank.iso")));
}

TEST_F(VrToolTest, InsertRefusesWhatTheDriveCannotHold) {
  Ok({"add", "E"});
  Ok({"add", "F", "--media", "cd-r,dvd+r,dvd+rw"});
  Ok({"insert", "E", "cd-r"});
  // Serial of E's disc, to prove later that the refused insert into E did not replace it.
  const uint32_t serial = Disc('E').value().Serial;
  const std::string fiveBlocks = tree.File("five.iso", Blocks(5, 3));
  const struct {
    std::vector<std::string> args;
    const char* phrase;
  } cases[] = {
      {{"insert", "F", "dvd-ram"}, "drive F does not take a dvd-ram (it takes cd-r,dvd+r,dvd+rw)"},
      {{"insert", "E", "dvd+r"}, "drive E holds a cd-r; eject it first"},
      {{"insert", "F", "dvd+r", "--sectors", "4", "--image", fiveBlocks}, "does not fit on a dvd+r of 4 blocks"},
      {{"insert", "F", "dvd+rw", "--sectors", "4", "--image", fiveBlocks}, "does not fit"},
      {{"insert", "F", "dvd+rw", "--image", fiveBlocks, "--unformatted"}, "leave out --unformatted"},
      {{"insert", "F", "dvd+rw", "--image", fiveBlocks, "--finalized"}, "--finalized"},
  };
  // All of these fail with the failure status, and F stays empty after every one.
  for (const auto& c : cases) Refused(c.args, kExitFailed, c.phrase);
  EXPECT_EQ(Show('F')["medium"], "none");
  EXPECT_FALSE(fs::exists(DriveFile('F', "sectors")));
  ASSERT_TRUE(Disc('E'));
  EXPECT_EQ(Disc('E')->Serial, serial) << "the disc in E is untouched";
  // With 5 sectors the 5-block image fits, and the track closes at 16, a whole ECC block.
  Ok({"insert", "F", "dvd+r", "--sectors", "5", "--image", fiveBlocks});
  EXPECT_EQ(Show('F')["track 1"], "session 1, start 0, size 16, next -, closed");
}

TEST_F(VrToolTest, ADamagedDiscStateIsNamedAndEjectRepairsIt) {
  Ok({"add", "E"});
  Ok({"insert", "E", "cd-r"});
  // A medium file the tool cannot read: the capacity is not a number.
  tree.File("state/E/medium", "medium=cd-r\ncapacity=lots\n");
  const ToolRun show = Tool({"show", "E"});
  EXPECT_EQ(show.status, kExitFailed);
  // Even while failing, show still prints its fields and reports the medium as damaged.
  EXPECT_EQ(Fields(show.out)["medium"], "damaged");
  const std::string repair = "run 'morvik-vrecorder eject E' to discard it";
  EXPECT_NE(show.err.find(repair), std::string::npos) << show.err;
  // The error names the offending line as well as how to recover.
  EXPECT_NE(show.err.find("capacity=lots"), std::string::npos) << "what is wrong: " << show.err;
  Refused({"insert", "E", "cd-r"}, kExitFailed, repair);
  Refused({"extract", "E", "-o", tree.Path("out.iso")}, kExitFailed, repair);
  // None of the refusals rewrote the damaged file.
  EXPECT_EQ(ReadFile(DriveFile('E', "medium")), "medium=cd-r\ncapacity=lots\n") << "never written over";

  // Eject discards the damaged state without a message, after which a new disc behaves as a fresh
  // one.
  EXPECT_EQ(Ok({"eject", "E"}).out, "");
  EXPECT_EQ(Show('E')["medium"], "none");
  Ok({"insert", "E", "cd-r"});
  EXPECT_EQ(Show('E')["disc"], "empty, sessions 1, last session empty");
}

TEST_F(VrToolTest, FaultRulesAreArmedListedAndCleared) {
  Ok({"add", "E"});
  // The same kinds of rule given as one argument, as separate tokens, and with fired=1 already
  // set.
  const std::vector<std::vector<std::string>> rules = {
      {"answer=3/0C/00 opcode=2A nth=3"},  // one argument
      {"notready=2", "opcode=28"},         // or one token each
      {"reset", "fired=1"},                // spent already
  };
  std::string listed;
  for (const std::vector<std::string>& rule : rules) {
    std::vector<std::string> args{"fault", "E"};
    args.insert(args.end(), rule.begin(), rule.end());
    Ok(args);
    std::string error;
    // The expected listing is built with the library's own parser and formatter from the rule
    // joined with spaces, so the tokenised form must list exactly as the one-argument form would.
    const std::optional<TFaultRule> parsed = ParseFaultRule(Joined(rule), error);
    ASSERT_TRUE(parsed) << error;
    listed += FaultRuleText(*parsed) + (IsSpent(*parsed) ? " (spent)" : "") + "\n";
  }
  EXPECT_NE(listed.find("(spent)"), std::string::npos);
  EXPECT_EQ(Ok({"faults", "E"}).out, listed);
  EXPECT_EQ(Drive('E').Faults.size(), rules.size()) << "the drive file holds them for the library";

  std::string error;
  // The expected error text is taken from the parser itself, so the tool must pass the parser's
  // message through unchanged.
  ASSERT_FALSE(ParseFaultRule("answer=3/0C", error));
  Refused({"fault", "E", "answer=3/0C"}, kExitFailed, error);
  // The refused rule was not added.
  EXPECT_EQ(Ok({"faults", "E"}).out, listed);

  // Clearing prints nothing and leaves the drive file with no rules.
  EXPECT_EQ(Ok({"faults", "E", "--clear"}).out, "");
  EXPECT_EQ(Ok({"faults", "E"}).out, "");
  EXPECT_TRUE(Drive('E').Faults.empty());
}

TEST_F(VrToolTest, TraceIsTurnedOnShownAndTurnedOff) {
  Ok({"add", "E"});
  // Showing a trace that was never recorded prints nothing and still succeeds.
  EXPECT_EQ(Ok({"trace", "E", "show"}).out, "") << "no trace yet";
  Ok({"trace", "E", "on"});
  EXPECT_TRUE(Drive('E').Trace);
  EXPECT_EQ(Show('E')["trace"], "on");
  const std::string lines = "00000000000000000000 len=0 CHECK 6/29/00\n00000000000000000000 len=0 GOOD\n";
  // A temporary store appends the lines the way the library would during commands.
  TDriveStore(DriveFolder(StateFolder(), 'E')).AppendTrace(lines);  // as the library records commands
  EXPECT_EQ(Ok({"trace", "E", "show"}).out, lines);
  Ok({"trace", "E", "off"});
  EXPECT_FALSE(Drive('E').Trace);
  // Turning trace off stops recording but keeps what was already recorded.
  EXPECT_EQ(Ok({"trace", "E", "show"}).out, lines) << "what was recorded stays";
}

TEST_F(VrToolTest, SettingsChangeTogetherOrNotAtAll) {
  Ok({"add", "E"});
  TDriveConfig expected = Drive('E');
  expected.ReadSpeed = 8310;
  expected.WriteSpeed = 4155;
  expected.BufferKiB = 4096;
  expected.OperationMs = 500;
  expected.CloseMs = 50;
  expected.VirtualClock = true;
  expected.ClockStepMs = 7;
  expected.RealtimeWrites = true;
  expected.VendorPage = false;
  expected.Media = {TMediumKind::CdR, TMediumKind::DvdR};
  // The lowercase letter is accepted, and media given as dvd-r,cd-r is stored as CdR, DvdR, the
  // order set in `expected`.
  Ok({"set", "e", "read-speed=8310", "write-speed=4155", "buffer-kib=4096", "operation-ms=500", "close-ms=50",
      "clock=virtual", "clock-step-ms=7", "realtime-writes=1", "vendor-page=0", "media=dvd-r,cd-r"});
  // The whole drive file is compared as text, so an unintended change to any other field also
  // fails.
  EXPECT_EQ(DriveText(Drive('E')), DriveText(expected));

  // The good write-speed comes before the bad realtime-writes; the whole command is refused and
  // neither value is stored.
  Refused({"set", "E", "write-speed=2770", "realtime-writes=yes"}, kExitFailed, "realtime-writes=yes");
  EXPECT_EQ(DriveText(Drive('E')), DriveText(expected)) << "the good setting before the bad one is not kept";
  Ok({"set", "E", "write-speed=2770", "write-speed=1385"});
  EXPECT_EQ(Drive('E').WriteSpeed, 1385) << "the last one wins";

  // The virtual clock moves only when told.
  const auto now = [&] {
    TDriveStore store(DriveFolder(StateFolder(), 'E'));
    std::string error;
    const TDriveConfig* config = store.Config(error);
    return config != nullptr ? store.NowMs(*config) : ~uint64_t{0};
  };
  Ok({"clock", "E", "set", "1000"});
  EXPECT_EQ(now(), 1000u);
  Ok({"clock", "E", "advance", "250"});
  EXPECT_EQ(now(), 1250u);
  // The two reads through NowMs above left the clock at 1250, so reading it does not move it by
  // the step.
  EXPECT_EQ(Show('E')["clock"], "virtual at 1250 ms, step 7 ms");
  Ok({"set", "E", "clock=real"});
  // Once the drive is back on the real clock, advancing is refused again.
  Refused({"clock", "E", "advance", "1"}, kExitFailed, "clock=virtual");
}

TEST_F(VrToolTest, TheDemoDriveIsMadeOnce) {
  const ToolRun demo = Ok({"demo"});
  // Demo names the drive it made on stdout.
  EXPECT_NE(demo.out.find("drive V"), std::string::npos);
  const TDriveConfig drive = Drive('V');
  EXPECT_EQ(drive.Vendor, "MORVIK");
  EXPECT_EQ(drive.Product, "DEMO RECORDER");
  EXPECT_EQ(drive.WriteSpeed, 5540);
  EXPECT_TRUE(drive.RealtimeWrites);
  std::map<std::string, std::string> show = Show('V');
  // The demo drive comes with a blank dvd+r of the library's default capacity already inserted.
  EXPECT_EQ(show["medium"], "dvd+r, " + std::to_string(InfoOf(TMediumKind::DvdPlusR).Capacity) + " blocks");
  EXPECT_EQ(show["disc"], "empty, sessions 1, last session empty");
  const uint32_t serial = Disc('V').value().Serial;

  // A second demo refuses rather than rebuilding V, so the disc keeps its serial.
  Refused({"demo"}, kExitFailed, "drive V exists already");
  EXPECT_EQ(Disc('V').value().Serial, serial) << "the disc in V is left alone";
}

TEST_F(VrToolTest, NothingButAddAndDemoCreatesTheStateFolder) {
  // Listing with no state folder prints nothing and succeeds.
  EXPECT_EQ(Ok({"list"}).out, "");
  Refused({"show", "E"}, kExitFailed, "no drive E");
  Refused({"insert", "E", "cd-r"}, kExitFailed, "no drive E");
  Refused({"eject", "E"}, kExitFailed, "no drive E");
  // None of the commands above created the folder, whether they succeeded or were refused.
  EXPECT_FALSE(fs::exists(StateFolder()));
}

TEST_F(VrToolTest, ListNamesDamagedDriveFilesAndGoesOn) {
  Ok({"add", "E"});
  Ok({"add", "F"});
  // F's drive file is replaced by one the tool cannot load.
  tree.File("state/F/drive", "letter=F\ntarget=9\n");
  const ToolRun list = Tool({"list"});
  // List still succeeds: it prints the good drives and names the bad one on stderr with the
  // command that removes it.
  EXPECT_EQ(list.status, kExitOk);
  EXPECT_EQ(list.out, "E\t0:0:0\tMORVIK\tVIRTUAL RECORDER\t1.00\n");
  EXPECT_EQ(list.err.rfind("morvik-vrecorder: drive F is left out", 0), 0u) << list.err;
  EXPECT_NE(list.err.find("morvik-vrecorder remove F"), std::string::npos) << list.err;
  // Show of the damaged drive fails, with the same hint.
  Refused({"show", "F"}, kExitFailed, "morvik-vrecorder remove F");
}

}  // namespace
}  // namespace vrecorder
