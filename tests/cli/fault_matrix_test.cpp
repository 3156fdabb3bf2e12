// Every fault a virtual drive can show, on every kind of write-once and rewritable disc, during a
// real `morvik-cli burn` process: what the user is told, how the disc is left, and that nothing
// waits beyond its bound. Then a burn killed part-way, and what the drive allows after it.
//
// Each cell runs in its own state folder, so the cells run side by side as separate processes.
// The not-ready polls are shortened through MORVIK_NOT_READY_POLL_MS / MORVIK_NOT_READY_LIMIT_MS,
// which morvik-cli documents for this.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Capture.h"
#include "tests/support/Layouts.h"
#include "tests/support/TempTree.h"
#include "tools/morvik-cli/commands.h"
#include "tools/morvik-cli/driveargs.h"
#include "tools/vrecorder/vrDisc.h"
#include "tools/vrecorder/vrDrives.h"
#include "tools/vrecorder/vrFaults.h"
#include "tools/vrecorder/vrStore.h"

namespace morvik::cli {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using vrecorder::TMediumKind;

constexpr char kDrive = 'E';
constexpr milliseconds kCellBound{30000};  // a burn of 2 MiB ends in a few seconds, whatever fails
constexpr std::size_t kSourceBytes = 2u << 20;
constexpr int kSideBySide = 6;

// --- A morvik-cli process ------------------------------------------------------------------------

struct TProcessEnd {
  int status = -1;  // the exit status; -1 when it was killed
  milliseconds took{0};
  bool overBound = false;  // killed at the bound
  std::string out, err;
};

// The environment of a cell's processes: its own drives, the not-ready polls shortened.
std::vector<std::string> CellEnvironment(const std::string& drives) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("MORVIK_VRECORDER_DIR=", 0) != 0 && entry.rfind("MORVIK_NOT_READY_", 0) != 0) env.push_back(entry);
  }
  env.push_back("MORVIK_VRECORDER_DIR=" + drives);
  env.push_back("MORVIK_NOT_READY_POLL_MS=50");
  env.push_back("MORVIK_NOT_READY_LIMIT_MS=3000");
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Starts morvik-cli with `args` on drive E of the library; its output goes to the two files.
pid_t StartCli(const std::vector<std::string>& args, std::vector<std::string> env, const std::string& out,
               const std::string& err) {
  std::vector<std::string> line{MORVIK_CLI_PATH, args.front(), "-d", std::string(1, kDrive)};
  line.insert(line.end(), args.begin() + 1, args.end());
  line.push_back(std::string("--aspi=") + MORVIK_VRECORDER_LIBRARY);
  std::vector<char*> argv = Pointers(line);
  std::vector<char*> envp = Pointers(env);
  const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t pid = ::fork();
  if (pid == 0) {  // only calls that are safe between fork and exec in a threaded program
    ::dup2(nullFd, STDIN_FILENO);
    ::dup2(outFd, STDOUT_FILENO);
    ::dup2(errFd, STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(outFd);
  ::close(errFd);
  ::close(nullFd);
  return pid;
}

// Waits for the process, killing it at `bound`.
TProcessEnd Finish(pid_t pid, steady_clock::time_point started, milliseconds bound, const std::string& out,
                   const std::string& err) {
  TProcessEnd end;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (steady_clock::now() - started >= bound) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      end.overBound = true;
      break;
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
  end.took = std::chrono::duration_cast<milliseconds>(steady_clock::now() - started);
  end.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  end.out = morvik::test::ReadFile(out);
  end.err = morvik::test::ReadFile(err);
  return end;
}

TProcessEnd RunCli(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   const std::string& folder, milliseconds bound) {
  const std::string out = folder + "/out", err = folder + "/err";
  const auto started = steady_clock::now();
  return Finish(StartCli(args, env, out, err), started, bound, out, err);
}

// --- A drive of the cell --------------------------------------------------------------------------

// Drive E in `drives`, quick (closing takes no time), with a blank disc of `kind` and `rule` armed.
void MakeDrive(const std::string& drives, TMediumKind kind, const char* rule,
               const std::function<void(vrecorder::TDriveConfig&)>& change = {}) {
  vrecorder::TDriveConfig config;
  config.Letter = kDrive;
  config.OperationMs = 0;
  config.CloseMs = 0;
  if (rule != nullptr) {
    std::string error;
    const std::optional<vrecorder::TFaultRule> parsed = vrecorder::ParseFaultRule(rule, error);
    if (!parsed) throw std::runtime_error(error);
    config.Faults = {*parsed};
  }
  if (change) change(config);
  std::string error;
  if (!vrecorder::SaveDrive(drives, config, error)) throw std::runtime_error(error);
  vrecorder::TDriveStore store(vrecorder::DriveFolder(drives, kDrive));
  if (!store.Lock(2000, error) || !store.ClearSectors(error) ||
      !store.SaveMedium(vrecorder::BlankDisc(kind, 0), error)) {
    throw std::runtime_error(error);
  }
  store.Unlock();
}

// --- What `info` says of the disc -----------------------------------------------------------------

struct TInfo {
  bool answered = false;  // info ran and reported
  bool ready = false;
  std::string medium;
  bool writable = false;
  int sessions = 0;
  bool track1Closed = false;  // no next writable address
};

std::string LineStarting(const std::string& text, const std::string& start) {
  const std::size_t at = text.find("\n" + start);
  if (at == std::string::npos) return text.rfind(start, 0) == 0 ? text.substr(0, text.find('\n')) : "";
  return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

TInfo ReadInfo(const TProcessEnd& info) {
  TInfo i;
  i.answered = info.status == kExitOk && !info.overBound;
  i.ready = LineStarting(info.out, "Is TestUnitReady?") == "Is TestUnitReady? True";
  const std::string medium = LineStarting(info.out, "DISC IN DRIVE IS ");
  i.medium = medium.empty() ? "" : medium.substr(17);
  i.writable = LineStarting(info.out, "IS DISC Writable?") == "IS DISC Writable? True";
  const std::string sessions = LineStarting(info.out, "SessionsOnDisc: ");
  i.sessions = sessions.empty() ? 0 : std::atoi(sessions.c_str() + 16);
  i.track1Closed = LineStarting(info.out, "Track 1: ").find("next writable -") != std::string::npos;
  return i;
}

// --- The matrix -------------------------------------------------------------------------------------

// How the disc should be left, as `info` reads it.
enum class TDiscAfter {
  Closed,        // finalized: the written session closed and nothing more can be added
  SessionClosed, // the written session closed; whether the disc takes another is the medium's rule
  Rewritable,    // an overwritable disc, ready to be written again
  NoDisc,        // the disc went away during the burn
};

const char* DiscAfterText(TDiscAfter a) {
  switch (a) {
    case TDiscAfter::Closed: return "closed";
    case TDiscAfter::SessionClosed: return "session closed";
    case TDiscAfter::Rewritable: return "rewritable";
    case TDiscAfter::NoDisc: return "no disc";
  }
  return "";
}

bool DiscIsLeft(TDiscAfter expected, const TInfo& i) {
  if (!i.answered) return false;
  switch (expected) {
    case TDiscAfter::Closed: return i.ready && i.sessions == 1 && i.track1Closed && !i.writable;
    case TDiscAfter::SessionClosed: return i.ready && i.sessions >= 1 && i.track1Closed;
    case TDiscAfter::Rewritable: return i.ready && i.writable && i.medium == "DVD+RW";
    case TDiscAfter::NoDisc: return !i.ready;
  }
  return false;
}

struct TRule {
  const char* name;
  const char* text;       // as `morvik-vrecorder fault` takes it
  const char* sense;      // the first failing sense the message names; nullptr: the burn succeeds
  bool takesDisc = false; // the disc is gone afterwards
};

// Faults fire at a burn's third WRITE (10) or at sector 200, well inside the 1024 blocks written.
const TRule kRules[] = {
    {"medium error", "answer=3/0C/00 opcode=2A nth=3", "3/0C/00"},
    // Three busy answers are retried and the burn goes on; the 5000 attempts are not spent here.
    {"busy x3", "answer=busy opcode=2A nth=3 times=3", nullptr},
    {"not ready x3", "notready=3 opcode=2A nth=3", nullptr},
    {"reset", "reset opcode=2A nth=3", "6/29/00"},
    {"disc vanishes", "vanish lba=200", "2/3A/00", true},
    {"drive dies", "dead lba=200", "2/04/01"},
    {"refused at LBA", "answer=3/0C/00 lba=200 times=always", "3/0C/00"},
};

struct TMediumRow {
  TMediumKind kind;
  const char* name;
  TDiscAfter after;
};

// DVD-R and BD-R are closed with close session, which leaves them open for another session.
const TMediumRow kMedia[] = {
    {TMediumKind::CdR, "CD-R", TDiscAfter::Closed},
    {TMediumKind::DvdR, "DVD-R", TDiscAfter::SessionClosed},
    {TMediumKind::DvdPlusR, "DVD+R", TDiscAfter::Closed},
    {TMediumKind::BdR, "BD-R", TDiscAfter::SessionClosed},
    {TMediumKind::DvdPlusRw, "DVD+RW", TDiscAfter::Rewritable},
};

enum TCheck { kStatus, kMessage, kOnce, kDisc, kBound, kChecks };
const char* const kCheckNames[kChecks] = {"status", "message", "one end", "disc", "bound"};

struct TCellOutcome {
  bool passed[kChecks] = {};
  TProcessEnd burn;
  TInfo info;
};

TCellOutcome RunCell(const std::string& folder, const std::string& source, const TRule& rule, const TMediumRow& medium) {
  const std::string drives = folder + "/drives";
  MakeDrive(drives, medium.kind, rule.text);
  const std::vector<std::string> env = CellEnvironment(drives);
  TCellOutcome o;
  o.burn = RunCli({"burn", source}, env, folder, kCellBound);
  const TProcessEnd info = RunCli({"info"}, env, folder, kCellBound);
  o.info = ReadInfo(info);
  const bool succeeds = rule.sense == nullptr;
  o.passed[kStatus] = o.burn.status == (succeeds ? kExitOk : kExitFailed);
  o.passed[kMessage] = succeeds ? o.burn.err.find("failed") == std::string::npos
                                : o.burn.err.find(std::string("sense ") + rule.sense) != std::string::npos;
  o.passed[kOnce] = o.burn.err.find("reported its end") == std::string::npos;
  o.passed[kDisc] = DiscIsLeft(rule.takesDisc ? TDiscAfter::NoDisc : medium.after, o.info);
  o.passed[kBound] = !o.burn.overBound;
  return o;
}

std::string LastLine(const std::string& text) {
  std::string t = text;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  const std::size_t at = t.rfind('\n');
  return at == std::string::npos ? t : t.substr(at + 1);
}

TEST(FaultMatrix, EveryFaultOnEveryMediumEndsTheBurnAsTheUserIsTold) {
  morvik::test::TempTree tree;
  const std::string source = tree.Dir("photos");
  tree.File("photos/album.bin", morvik::test::PatternText(kSourceBytes));

  struct TCell {
    const TRule* rule;
    const TMediumRow* medium;
    TCellOutcome outcome;
    std::string error;
  };
  std::vector<TCell> cells;
  for (const TRule& rule : kRules) {
    for (const TMediumRow& medium : kMedia) cells.push_back({&rule, &medium, {}, {}});
  }
  std::counting_semaphore<kSideBySide> slots(kSideBySide);
  std::vector<std::thread> workers;
  for (std::size_t n = 0; n < cells.size(); ++n) {
    workers.emplace_back([&, n] {
      slots.acquire();
      TCell& cell = cells[n];
      try {
        cell.outcome = RunCell(tree.Dir("cell" + std::to_string(n)), source, *cell.rule, *cell.medium);
      } catch (const std::exception& e) {
        cell.error = e.what();
      }
      slots.release();
    });
  }
  for (std::thread& w : workers) w.join();

  // The table, to be quoted: each check of each cell ok or FAIL.
  std::string table = "rule           medium  expected                     status   message  one end  disc     bound    took    burn's last line\n";
  for (const TCell& cell : cells) {
    SCOPED_TRACE(std::string(cell.rule->name) + " on " + cell.medium->name);
    ASSERT_EQ(cell.error, "");
    const std::string expected =
        std::string(cell.rule->sense ? std::string("fails ") + cell.rule->sense : "burns") + ", " +
        DiscAfterText(cell.rule->takesDisc ? TDiscAfter::NoDisc : cell.medium->after);
    char row[160];
    std::snprintf(row, sizeof row, "%-14s %-7s %-28s", cell.rule->name, cell.medium->name, expected.c_str());
    table += row;
    for (int c = 0; c < kChecks; ++c) {
      const bool passed = cell.outcome.passed[c];
      std::snprintf(row, sizeof row, " %-8s", passed ? "ok" : "FAIL");
      table += row;
      EXPECT_TRUE(passed) << kCheckNames[c] << " failed\nburn exit " << cell.outcome.burn.status << ", stderr:\n"
                          << cell.outcome.burn.err;
    }
    std::snprintf(row, sizeof row, " %5.1fs  ", std::chrono::duration<double>(cell.outcome.burn.took).count());
    table += row + LastLine(cell.outcome.burn.err) + "\n";
  }
  std::printf("%s", table.c_str());
}

// --- A burn killed part-way -------------------------------------------------------------------------

bool FileHasData(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

// Writes at 1000 kB/s into a small buffer: a burn is still writing when the test stops it.
void MakeSlowDrive(const std::string& drives, TMediumKind kind) {
  MakeDrive(drives, kind, nullptr, [](vrecorder::TDriveConfig& d) {
    d.RealtimeWrites = true;
    d.WriteSpeed = 1000;
    d.BufferKiB = 256;
  });
}

// Returns once the drive's sectors file holds the burn's first writes, and a little more.
void WaitForWrites(const std::string& sectors, steady_clock::time_point started) {
  while (!FileHasData(sectors) && steady_clock::now() - started < kCellBound) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  std::this_thread::sleep_for(milliseconds(300));
}

TEST(FaultMatrix, ABurnKilledPartWayLeavesTheDriveUsable) {
  const struct {
    TMediumKind kind;
    const char* name;
    std::vector<std::string> next;  // the burn tried next
    std::string refusal;            // what it is told
  } cases[] = {
      {TMediumKind::CdR, "CD-R", {"burn"}, "was never closed (a burn stopped part-way)"},
      {TMediumKind::CdR, "CD-R", {"burn", "--append"}, "was never closed (a burn stopped part-way)"},
      {TMediumKind::DvdPlusR, "DVD+R", {"burn", "--append"}, "was never closed (a burn stopped part-way)"},
      {TMediumKind::DvdPlusRw, "DVD+RW", {"burn"}, "already holds data; add to it with --append or erase it first"},
  };
  morvik::test::TempTree tree;
  const std::string source = tree.Dir("photos");
  tree.File("photos/album.bin", morvik::test::PatternText(kSourceBytes));
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", then " + c.next.back());
    const std::string folder = tree.Dir("kill" + std::to_string(n++));
    const std::string drives = folder + "/drives";
    MakeSlowDrive(drives, c.kind);
    const std::vector<std::string> env = CellEnvironment(drives);
    const std::string sectors = vrecorder::DriveFolder(drives, kDrive) + "/sectors";
    const auto started = steady_clock::now();
    const pid_t burn = StartCli({"burn", source}, env, folder + "/out", folder + "/err");
    WaitForWrites(sectors, started);
    ASSERT_EQ(::kill(burn, SIGKILL), 0);
    const TProcessEnd killed = Finish(burn, started, kCellBound, folder + "/out", folder + "/err");
    ASSERT_EQ(killed.status, -1) << "the burn ended before it was killed:\n" << killed.err;

    vrecorder::TDriveStore store(vrecorder::DriveFolder(drives, kDrive));
    std::string error;
    EXPECT_TRUE(store.Lock(0, error)) << "the killed burn still holds the drive: " << error;
    store.Unlock();

    const TInfo before = ReadInfo(RunCli({"info"}, env, folder, kCellBound));
    EXPECT_TRUE(before.answered && before.ready) << "info answers after the kill";
    std::vector<std::string> next = c.next;
    next.push_back(source);
    const TProcessEnd again = RunCli(next, env, folder, kCellBound);
    EXPECT_EQ(again.status, kExitFailed) << again.out;
    EXPECT_NE(again.err.find(c.refusal), std::string::npos) << again.err;
    const TInfo after = ReadInfo(RunCli({"info"}, env, folder, kCellBound));
    EXPECT_EQ(after.sessions, before.sessions) << "the refused burn left the disc as it was";
    EXPECT_EQ(after.track1Closed, before.track1Closed);
  }
}

// --- A burn stopped by a signal ---------------------------------------------------------------------

// Ctrl-C or a polite kill while the drive writes: the burn is stopped, the user is told what became
// of the disc, and the command exits as a shell tool that the signal ended (128 + its number).
TEST(FaultMatrix, ABurnStoppedByASignalSaysWhatTheDiscHoldsAndExitsAsShellToolsDo) {
  const struct {
    TMediumKind kind;
    const char* name;
    const char* command;
    int signal;
    int status;
    std::string said;
    TDiscAfter after;
  } cases[] = {
      {TMediumKind::CdR, "CD-R", "burn", SIGINT, 130, "morvik-cli burn: stopped; the disc is closed with what was written\n",
       TDiscAfter::SessionClosed},
      {TMediumKind::DvdPlusR, "DVD+R", "burn", SIGTERM, 143,
       "morvik-cli burn: stopped; the disc is closed with what was written\n", TDiscAfter::Closed},
      {TMediumKind::CdRw, "CD-RW", "burn-image", SIGINT, 130,
       "morvik-cli burn-image: stopped; the disc is closed with what was written; erase it to use it again\n",
       TDiscAfter::SessionClosed},
      {TMediumKind::DvdPlusRw, "DVD+RW", "burn", SIGTERM, 143,
       "morvik-cli burn: stopped; the disc holds part of the volume; erase it before burning it again\n",
       TDiscAfter::Rewritable},
  };
  morvik::test::TempTree tree;
  const std::string source = tree.Dir("photos");
  tree.File("photos/album.bin", morvik::test::PatternText(kSourceBytes));
  const std::string image = tree.Path("photos.iso");
  ASSERT_EQ(morvik::test::RunCapturing(RunImage, {"-o", image, source}).status, kExitOk);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " on a " + c.name + ", signal " + std::to_string(c.signal));
    const std::string folder = tree.Dir("stop" + std::to_string(n++));
    const std::string drives = folder + "/drives";
    MakeSlowDrive(drives, c.kind);
    const std::vector<std::string> env = CellEnvironment(drives);
    const std::string sectors = vrecorder::DriveFolder(drives, kDrive) + "/sectors";
    const auto started = steady_clock::now();
    const pid_t burn = StartCli({c.command, std::string(c.command) == "burn" ? source : image}, env, folder + "/out",
                                folder + "/err");
    WaitForWrites(sectors, started);
    ASSERT_EQ(::kill(burn, c.signal), 0);
    const TProcessEnd stopped = Finish(burn, started, kCellBound, folder + "/out", folder + "/err");
    EXPECT_FALSE(stopped.overBound) << "the stopped burn did not end";
    EXPECT_EQ(stopped.status, c.status) << stopped.err;
    EXPECT_TRUE(stopped.err.ends_with(c.said)) << stopped.err;
    EXPECT_EQ(stopped.out, "") << "nothing says the burn was done";
    const TInfo after = ReadInfo(RunCli({"info"}, env, folder, kCellBound));
    EXPECT_TRUE(DiscIsLeft(c.after, after)) << "the disc is not left " << DiscAfterText(c.after);
  }
}

// --- The words of a failure, and the wait settings ----------------------------------------------------

TEST(FaultMatrix, AFailedWriteIsExplainedByItsFirstSenseOrTheLostDrive) {
  const struct {
    uint8_t key, asc, ascq;
    bool noDrive;
    std::string cause;
  } cases[] = {
      {0x3, 0x0C, 0x00, false, "the drive answered sense 3/0C/00, medium error"},
      {0x2, 0x3A, 0x00, false, "the drive answered sense 2/3A/00, not ready"},
      {0x6, 0x29, 0x00, false, "the drive answered sense 6/29/00, unit attention"},
      {0x3, 0x0C, 0x00, true, "drive E no longer answers: it was removed or disconnected"},
      {0x0, 0x00, 0x00, false, ""},  // an abort, or a source that could not be read
  };
  for (const auto& c : cases) {
    auto burner = std::make_unique<kbp::TKilnBurnerPro>(nullptr);
    burner->Device.FailureSense.SenseKey = c.key;
    burner->Device.FailureSense.AddSenseCode = c.asc;
    burner->Device.FailureSense.AddSenQual = c.ascq;
    burner->Device.NoDrive = c.noDrive;
    EXPECT_EQ(jobs::WriteFailureCause(*burner, kDrive), c.cause);
  }
}

TEST(FaultMatrix, AWaitSettingThatIsNoNumberIsRefused) {
  for (const char* value : {"abc", "0", "-5", "12ms", "86400001"}) {
    ::setenv("MORVIK_NOT_READY_POLL_MS", value, 1);
    const morvik::test::CapturedRun run = morvik::test::RunCapturing(RunInfo, {"-d", "E", "--aspi=/nonexistent.so"});
    ::unsetenv("MORVIK_NOT_READY_POLL_MS");
    EXPECT_EQ(run.status, kExitFailed) << value;
    EXPECT_EQ(run.err, std::string("morvik-cli info: MORVIK_NOT_READY_POLL_MS takes milliseconds from 1 to 86400000, not '") +
                           value + "'\n");
  }
}

}  // namespace
}  // namespace morvik::cli
