// morvik-cli copy between the virtual recorder's drives: what the copy holds, what is refused
// before anything is written, the private image gone whatever happens, Ctrl-C during the write,
// and one drive whose disc is swapped from another process while the terminal asks for it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Capture.h"
#include "tests/support/Layouts.h"
#include "tests/support/TempTree.h"
#include "tests/support/Text.h"
#include "tests/support/VirtualDrives.h"
#include "tools/morvik-cli/commands.h"
#include "tools/vrecorder/vrDisc.h"
#include "tools/vrecorder/vrFaults.h"
#include "tools/vrecorder/vrStore.h"

namespace morvik::cli {
namespace {

using morvik::test::CapturedRun;
using morvik::test::CommandFunction;
using std::chrono::milliseconds;
using std::chrono::steady_clock;
using vrecorder::TMediumKind;

const std::string kAspi = std::string("--aspi=") + MORVIK_VRECORDER_LIBRARY;
constexpr milliseconds kBound{60000};

// Source drive E and target drive F, a temporary folder of the test's own for the copy's image,
// and the files burned onto the sources.
class CopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    morvik::test::UseUtf8Locale();
    ::setenv("TMPDIR", temporary.c_str(), 1);
    // The drive is asked again at once while it closes a CD.
    ::setenv("MORVIK_NOT_READY_POLL_MS", "20", 1);
    tree.File("first/old.txt", "the first session");
    tree.File("first/photos/p1.jpg", morvik::test::PatternText(300000));
    tree.File("second/new.txt", morvik::test::PatternText(70000));
    drives.Add('E');
    drives.Add('F');
  }
  void TearDown() override {
    ::unsetenv("TMPDIR");
    ::unsetenv("MORVIK_NOT_READY_POLL_MS");
  }

  static CapturedRun Cli(CommandFunction command, std::vector<std::string> args) {
    args.push_back(kAspi);
    return morvik::test::RunCapturing(command, args);
  }
  // A disc of `kind` in drive E holding the first folder, and with `twoSessions` the second
  // appended to it.
  void BurnSource(TMediumKind kind, bool twoSessions) {
    drives.Insert('E', vrecorder::BlankDisc(kind, 0));
    CapturedRun run = Cli(RunBurn, {"-d", "E", "--multisession", tree.Path("first")});
    ASSERT_EQ(run.status, kExitOk) << run.err;
    if (!twoSessions) return;
    run = Cli(RunBurn, {"-d", "E", "--append", tree.Path("second")});
    ASSERT_EQ(run.status, kExitOk) << run.err;
  }
  std::string Listing(char letter) {
    const CapturedRun run = Cli(RunLs, {"-d", std::string(1, letter)});
    EXPECT_EQ(run.status, kExitOk) << run.err;
    return run.out;
  }
  // The entries of the temporary folder: the copy leaves none behind.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(temporary)) names.push_back(entry.path().filename());
    return names;
  }
  bool TargetBlank() {
    const CapturedRun info = Cli(RunInfo, {"-d", "F"});
    return info.out.find("SessionsOnDisc: 0") != std::string::npos;
  }

  morvik::test::TempTree tree;
  const std::string temporary = tree.Dir("tmp");
  morvik::test::VirtualDrives drives;
};

TEST_F(CopyTest, TheCopyHoldsEveryFileOfEverySessionAndIsVerified) {
  const struct {
    const char* what;
    TMediumKind source;
    bool twoSessions;
    TMediumKind target;
  } cases[] = {
      {"CD-R onto CD-R", TMediumKind::CdR, false, TMediumKind::CdR},
      {"DVD+R of two sessions onto DVD+R", TMediumKind::DvdPlusR, true, TMediumKind::DvdPlusR},
      {"CD-R of two sessions onto BD-RE", TMediumKind::CdR, true, TMediumKind::BdRe},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(BurnSource(c.source, c.twoSessions));
    drives.Insert('F', vrecorder::BlankDisc(c.target, 0));
    const CapturedRun copied = Cli(RunCopy, {"-d", "E", "-t", "F"});
    ASSERT_EQ(copied.status, kExitOk) << copied.err;
    EXPECT_TRUE(copied.out.starts_with("Copied ")) << copied.out;
    EXPECT_NE(copied.out.find("verified: every sector matches"), std::string::npos) << copied.out;
    const std::string listed = Listing('F');
    EXPECT_EQ(listed, Listing('E'));
    EXPECT_NE(listed.find("/photos/p1.jpg"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("/new.txt") != std::string::npos, c.twoSessions) << listed;
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }
}

// With --session 1 the first session alone is copied, as it was before the second was added.
TEST_F(CopyTest, ASessionAskedForIsCopiedAsItWasMounted) {
  ASSERT_NO_FATAL_FAILURE(BurnSource(TMediumKind::DvdPlusR, true));
  drives.Insert('F', vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0));
  const CapturedRun copied = Cli(RunCopy, {"-d", "E", "-t", "F", "--session", "1"});
  ASSERT_EQ(copied.status, kExitOk) << copied.err;
  const std::string listed = Listing('F');
  EXPECT_NE(listed.find("/old.txt"), std::string::npos) << listed;
  EXPECT_EQ(listed.find("/new.txt"), std::string::npos) << listed;
}

TEST_F(CopyTest, WhatCannotBeCopiedIsRefusedBeforeAnythingIsWritten) {
  const struct {
    const char* what;
    std::optional<vrecorder::TDisc> target;  // none: drive F is empty
    const char* fault;                       // on drive E
    std::string err;
  } cases[] = {
      {"a target too small", vrecorder::BlankDisc(TMediumKind::CdR, 100), nullptr,
       "morvik-cli copy: the disc in drive F has room for 100 sectors (0.2 MiB); the copy needs "},
      {"a target that is not blank", vrecorder::RecordedDisc(TMediumKind::DvdPlusR, 0, 400, false), nullptr,
       "morvik-cli copy: the disc in drive F is not blank\n"},
      {"a target that cannot be written", vrecorder::RecordedDisc(TMediumKind::DvdRom, 0, 400, true), nullptr,
       "morvik-cli copy: the disc in drive F (DVD-ROM) cannot be written: it is closed\n"},
      {"no target disc", std::nullopt, nullptr, "morvik-cli copy: there is no disc in drive F; nothing was written\n"},
      {"a sector of the source that does not read", vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0),
       "answer=3/11/00 opcode=28 lba=100 times=always",
       "morvik-cli copy: 1 sector of the disc in drive E cannot be read, the first at sector 100; nothing was "
       "written\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(BurnSource(TMediumKind::CdR, false));
    drives.Configure('E', [&](vrecorder::TDriveConfig& d) {
      std::string error;
      d.Faults.clear();
      if (c.fault != nullptr) d.Faults = {*vrecorder::ParseFaultRule(c.fault, error)};
    });
    if (c.target) {
      drives.Insert('F', *c.target);
    } else {
      drives.Eject('F');
    }
    const std::string before = c.target ? drives.ReadSectors('F', 0, 400) : "";
    const CapturedRun run = Cli(RunCopy, {"-d", "E", "-t", "F"});
    EXPECT_EQ(run.status, kExitFailed);
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    if (c.target) {
      EXPECT_TRUE(drives.ReadSectors('F', 0, 400) == before) << "the target is as it was";
    }
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }
}

TEST_F(CopyTest, OneDriveWithoutATerminalNeedsTheTarget) {
  ASSERT_NO_FATAL_FAILURE(BurnSource(TMediumKind::CdR, false));
  const int saved = ::dup(STDIN_FILENO);
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ::dup2(null, STDIN_FILENO);
  const CapturedRun run = Cli(RunCopy, {"-d", "E"});
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  ::close(null);
  EXPECT_EQ(run.status, kExitUsage);
  EXPECT_EQ(run.err,
            "morvik-cli copy: with one drive the blank disc is asked for on a terminal, and there is none; give the "
            "drive holding the blank disc with -t\n");
}

TEST(CopyArguments, HelpAndBadArguments) {
  const struct {
    std::vector<std::string> args;
    int status;
    std::string start;
  } cases[] = {
      {{"--help"}, kExitOk, "Usage: morvik-cli copy -d SOURCE [-t TARGET]"},
      {{}, kExitUsage, "morvik-cli copy: give the drive with -d LETTER"},
      {{"-d", "E", "-t", "7"}, kExitUsage, "morvik-cli copy: -t: '7' is no drive letter"},
      {{"-d", "E", "--session", "x"}, kExitUsage, "morvik-cli copy: --session takes a session number"},
  };
  for (const auto& c : cases) {
    const CapturedRun run = morvik::test::RunCapturing(RunCopy, c.args);
    EXPECT_EQ(run.status, c.status) << c.start;
    EXPECT_TRUE((c.status == kExitOk ? run.out : run.err).starts_with(c.start)) << run.out << run.err;
  }
}

// --- morvik-cli as a process of its own ------------------------------------------------------

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  return pointers;
}

std::vector<std::string> CopyCommand(std::vector<std::string> args) {
  args.insert(args.begin(), {MORVIK_CLI_PATH, "copy"});
  args.push_back(kAspi);
  return args;
}

// Waits for the process; -1 when it did not end within the bound (it is killed then) or a
// signal ended it.
int WaitFor(pid_t pid) {
  const auto started = steady_clock::now();
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (steady_clock::now() - started > kBound) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool FileHasData(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && st.st_blocks > 0;
}

// Ctrl-C while the copy is written: the target is closed with what was written, the command
// exits as a tool that Ctrl-C ended, and the private image is gone.
TEST_F(CopyTest, CtrlCDuringTheWriteLeavesNoImageBehind) {
  tree.File("first/big.bin", morvik::test::PatternText(3u << 20));
  ASSERT_NO_FATAL_FAILURE(BurnSource(TMediumKind::CdR, false));
  drives.Configure('F', [](vrecorder::TDriveConfig& d) {
    d.RealtimeWrites = true;
    d.WriteSpeed = 1000;
    d.BufferKiB = 256;
  });
  drives.Insert('F', vrecorder::BlankDisc(TMediumKind::CdR, 0));
  std::vector<std::string> line = CopyCommand({"-d", "E", "-t", "F"});
  std::vector<char*> argv = Pointers(line);
  const std::string out = tree.Path("out"), err = tree.Path("err");
  const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(nullFd, STDIN_FILENO);
    ::dup2(outFd, STDOUT_FILENO);
    ::dup2(errFd, STDERR_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(outFd);
  ::close(errFd);
  ::close(nullFd);
  const std::string sectors = vrecorder::DriveFolder(drives.Folder(), 'F') + "/sectors";
  const auto started = steady_clock::now();
  while (!FileHasData(sectors) && steady_clock::now() - started < kBound) std::this_thread::sleep_for(milliseconds(10));
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(Leftovers().size(), 1u) << "the image is there while it is written";
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  EXPECT_EQ(WaitFor(pid), 130);
  const std::string said = morvik::test::ReadFile(err);
  EXPECT_TRUE(said.ends_with("morvik-cli copy: stopped; the disc in drive F is closed with what was written\n")) << said;
  EXPECT_EQ(morvik::test::ReadFile(out), "");
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// One drive: once the source is read the tray opens and the terminal asks for the blank disc;
// the disc is swapped by another process (here the test, as the recorder's tool would), and the
// answer comes from the terminal.
TEST_F(CopyTest, OneDriveAsksForTheBlankDiscOnTheTerminal) {
  ASSERT_NO_FATAL_FAILURE(BurnSource(TMediumKind::DvdPlusR, true));
  const std::string source = Listing('E');
  std::vector<std::string> line = CopyCommand({"-d", "E"});
  std::vector<char*> argv = Pointers(line);
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  std::string shown;
  const auto started = steady_clock::now();
  const auto readUntil = [&](const std::string& text) {
    while (shown.find(text) == std::string::npos && steady_clock::now() - started < kBound) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[512];
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      shown.append(buffer, static_cast<std::size_t>(n));
    }
    return shown.find(text) != std::string::npos;
  };
  ASSERT_TRUE(readUntil("Go on? [y/N] ")) << shown;
  EXPECT_NE(shown.find("Take it out of drive E, put in the blank disc"), std::string::npos) << shown;
  drives.Eject('E');
  drives.Insert('E', vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0));
  ASSERT_EQ(::write(master, "y\n", 2), 2);
  readUntil("Copied ");
  readUntil("\n");
  EXPECT_EQ(WaitFor(pid), 0) << shown;
  ::close(master);
  EXPECT_EQ(Listing('E'), source) << "the blank disc holds what the source held";
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

}  // namespace
}  // namespace morvik::cli
