// The file that -o names: an existing one is replaced only with --force and only by a complete
// image; "-" is standard output, written in order and never a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/Capture.h"
#include "tests/support/FifoReader.h"
#include "tests/support/Layouts.h"
#include "tests/support/TempTree.h"
#include "tests/support/Text.h"
#include "tools/morvik-cli/commands.h"

namespace morvik::cli {
namespace {

using morvik::test::CapturedRun;
using morvik::test::CommandFunction;
using morvik::test::ReadFile;
using morvik::test::RunCapturing;

// While it lives, this process cannot write a regular file beyond `bytes`: a write there fails
// (EFBIG, the signal that would end the process ignored), as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved_;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

// What a shell command prints, and its exit status.
struct Shell {
  int status;
  std::string out;
};
Shell RunShell(const std::string& command) {
  std::FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// Runs a command with `out` as its standard output and returns what it printed on its error
// stream.
CapturedRun RunWithOutput(CommandFunction command, const std::vector<std::string>& args, std::FILE* out) {
  std::FILE* err = std::tmpfile();
  const int status = command(args, out, err);
  CapturedRun run{status, "", morvik::test::ReadAllOf(err)};
  std::fclose(err);
  return run;
}

class OutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    morvik::test::UseUtf8Locale();
    tree.File("src/docs/readme.txt", "read me");
    tree.File("src/data.bin", morvik::test::PatternText(300000));
  }

  // The files of the output folder, temporary ones included.
  std::vector<std::string> FilesIn(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(tree.Path(folder))) {
      names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The paths an independent reader finds in an image's Joliet tree.
  static std::string Listing(const std::string& image) {
    const Shell listed = RunShell("isoinfo -J -f -i " + Quoted(image) + " | sort");
    EXPECT_EQ(listed.status, 0);
    return listed.out;
  }

  morvik::test::TempTree tree;
};

TEST_F(OutputTest, AnExistingFileIsReplacedOnlyWithForce) {
  const std::string older = "an older image";
  const struct {
    const char* what;
    CommandFunction command;
    std::vector<std::string> args;  // -o follows
  } commands[] = {
      {"image", RunImage, {tree.Path("src")}},
      {"read-image", RunReadImage, {"-d", "E"}},
  };
  for (const auto& c : commands) {
    SCOPED_TRACE(c.what);
    const std::string existing = tree.File("out/existing.iso", older);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", existing});
    const CapturedRun refused = RunCapturing(c.command, args);
    EXPECT_EQ(refused.status, kExitUsage);
    EXPECT_EQ(refused.err, std::string("morvik-cli ") + c.what + ": '" + existing + "' exists; give --force to replace it\n");
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(ReadFile(existing), older);
  }

  const std::string existing = tree.Path("out/existing.iso");
  const CapturedRun replaced = RunCapturing(RunImage, {"--force", "-o", existing, tree.Path("src")});
  ASSERT_EQ(replaced.status, kExitOk) << replaced.err;
  EXPECT_EQ(Listing(existing), "/data.bin\n/docs\n/docs/readme.txt\n");
  EXPECT_EQ(FilesIn("out"), std::vector<std::string>{"existing.iso"}) << "nothing is left beside it";
}

// A link is written through: the file it leads to is replaced, the link stays.
TEST_F(OutputTest, ALinkToAFileNeedsForceAndKeepsLeadingToTheImage) {
  const std::string real = tree.File("out/real.iso", "older");
  const std::string link = tree.Path("out/link.iso");
  std::filesystem::create_symlink(real, link);
  EXPECT_EQ(RunCapturing(RunImage, {"-o", link, tree.Path("src")}).status, kExitUsage);
  EXPECT_EQ(ReadFile(real), "older");

  const CapturedRun replaced = RunCapturing(RunImage, {"--force", "-o", link, tree.Path("src")});
  ASSERT_EQ(replaced.status, kExitOk) << replaced.err;
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(Listing(real), "/data.bin\n/docs\n/docs/readme.txt\n");
  EXPECT_EQ(FilesIn("out"), (std::vector<std::string>{"link.iso", "real.iso"}));
}

// The image would carry the file it replaces, read while it is written.
TEST_F(OutputTest, AFileAmongTheSourcesCannotHoldTheImage) {
  const std::string inside = tree.File("src/inside.iso", "an older image, in the tree");
  const CapturedRun r = RunCapturing(RunImage, {"--force", "-o", inside, tree.Path("src")});
  EXPECT_EQ(r.status, kExitFailed);
  EXPECT_EQ(r.err, "morvik-cli image: '" + inside + "' is one of the sources; it cannot hold the image\n");
  EXPECT_EQ(ReadFile(inside), "an older image, in the tree");
  EXPECT_EQ(FilesIn("src"), (std::vector<std::string>{"data.bin", "docs", "inside.iso"}));
}

// A character device or a pipe keeps nothing a write would destroy: written as it is, in
// order, without --force.
TEST_F(OutputTest, ADeviceOrANamedPipeIsWrittenInOrderWithoutForce) {
  const CapturedRun null = RunCapturing(RunImage, {"-o", "/dev/null", tree.Path("src")});
  EXPECT_EQ(null.status, kExitOk) << null.err;
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null")) << "the device is still a device";

  tree.Dir("out");
  morvik::test::FifoReader pipe(tree.Path("out/pipe"));
  const CapturedRun piped = RunCapturing(RunImage, {"-o", pipe.Path(), tree.Path("src")});
  EXPECT_EQ(piped.status, kExitOk) << piped.err;
  const std::string image = tree.File("from-pipe.iso", pipe.Take());
  EXPECT_EQ(Listing(image), "/data.bin\n/docs\n/docs/readme.txt\n");
  EXPECT_TRUE(std::filesystem::is_fifo(pipe.Path())) << "the pipe is still a pipe";
}

// A write that fails part-way (the disk full) with --force leaves the older file as it was
// and nothing beside it; without an older file, the partial image is deleted as before.
TEST_F(OutputTest, AFailedImageNeverCostsTheOlderFile) {
  const std::string older = "the older image, kept";
  const std::string existing = tree.File("out/existing.iso", older);
  {
    const FileSizeLimit full(128 * 1024);
    const CapturedRun replacing = RunCapturing(RunImage, {"--force", "-o", existing, tree.Path("src")});
    EXPECT_EQ(replacing.status, kExitFailed);
    EXPECT_EQ(replacing.err, "morvik-cli: building the image failed: cannot write '" + existing + "': File too large\n")
        << "the error names the file asked for, not the one beside it";
    const CapturedRun fresh = RunCapturing(RunImage, {"-o", tree.Path("out/fresh.iso"), tree.Path("src")});
    EXPECT_EQ(fresh.status, kExitFailed);
  }
  EXPECT_EQ(ReadFile(existing), older);
  EXPECT_EQ(FilesIn("out"), std::vector<std::string>{"existing.iso"});
}

// Standard output as a file that already holds something: the image follows it, and the
// summary goes to the error stream. The same bytes come out of a pipe.
TEST_F(OutputTest, DashWritesTheImageToStandardOutputInOrder) {
  const std::string captured = tree.File("stdout.bin");
  std::FILE* out = std::fopen(captured.c_str(), "w");
  std::fputs("HEADER", out);
  const CapturedRun r = RunWithOutput(RunImage, {"-o", "-", tree.Path("src")}, out);
  std::fclose(out);
  ASSERT_EQ(r.status, kExitOk) << r.err;
  const std::string written = ReadFile(captured);
  ASSERT_TRUE(written.starts_with("HEADER"));
  const std::string image = written.substr(6);
  EXPECT_EQ(image.size() % 2048, 0u);
  EXPECT_TRUE(r.err.starts_with("-: " + std::to_string(image.size() / 2048) + " sectors (")) << r.err;
  const std::string fromStdout = tree.File("from-stdout.iso", image);
  EXPECT_EQ(Listing(fromStdout), "/data.bin\n/docs\n/docs/readme.txt\n");

  const std::string piped = tree.Path("piped.iso");
  const std::string status = tree.Path("status");
  RunShell("{ " + std::string(MORVIK_CLI_PATH) + " image -o - " + Quoted(tree.Path("src")) + " 2>/dev/null; echo $? > " +
           Quoted(status) + "; } | cat > " + Quoted(piped));
  EXPECT_EQ(ReadFile(status), "0\n");
  EXPECT_EQ(Listing(piped), Listing(fromStdout));
  const Shell readme = RunShell("isoinfo -J -x /docs/readme.txt -i " + Quoted(piped));
  EXPECT_EQ(readme.out, "read me");
  EXPECT_EQ(std::filesystem::file_size(piped), image.size());
  EXPECT_FALSE(std::filesystem::exists(tree.Path("-"))) << "no file named -";
}

// What standard output is sent to is the user's: a failed build neither deletes nor empties it.
TEST_F(OutputTest, AFailedImageOnStandardOutputLeavesWhatItIsSentTo) {
  const std::string captured = tree.File("stdout.bin");
  std::FILE* out = std::fopen(captured.c_str(), "w");
  std::fputs("HEADER", out);
  CapturedRun r;
  {
    const FileSizeLimit full(128 * 1024);
    r = RunWithOutput(RunImage, {"-o", "-", tree.Path("src")}, out);
  }
  std::fclose(out);
  EXPECT_EQ(r.status, kExitFailed);
  EXPECT_EQ(r.err, "morvik-cli: building the image failed: cannot write 'standard output': File too large\n");
  ASSERT_TRUE(std::filesystem::exists(captured));
  EXPECT_TRUE(ReadFile(captured).starts_with("HEADER"));
}

TEST_F(OutputTest, ATerminalTakesNoImage) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  std::FILE* terminal = std::fopen(::ptsname(master), "w");
  ASSERT_NE(terminal, nullptr);
  const struct {
    const char* what;
    CommandFunction command;
    std::vector<std::string> args;
  } commands[] = {
      {"image", RunImage, {"-o", "-", tree.Path("src")}},
      {"read-image", RunReadImage, {"-d", "E", "-o", "-"}},
  };
  for (const auto& c : commands) {
    const CapturedRun r = RunWithOutput(c.command, c.args, terminal);
    EXPECT_EQ(r.status, kExitUsage) << c.what;
    EXPECT_EQ(r.err, std::string("morvik-cli ") + c.what +
                         ": standard output is a terminal; send it to a file or a pipe (-o - > FILE.iso)\n");
  }
  std::fclose(terminal);
  ::close(master);
}

}  // namespace
}  // namespace morvik::cli
