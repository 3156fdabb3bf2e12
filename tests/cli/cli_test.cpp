// morvik-cli: the plan, image and ls commands in-process, their help, and the program's exit
// statuses.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TempTree.h"
#include "tests/support/Text.h"
#include "tools/morvik-cli/commands.h"

namespace morvik::cli {
namespace {

std::string ReadAll(std::FILE* f) {
  std::rewind(f);
  std::string text;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  return text;
}

struct Result {
  int status;
  std::string out;
  std::string err;
};

using Command = int (*)(const std::vector<std::string>&, std::FILE*, std::FILE*);

Result RunCommand(Command command, const std::vector<std::string>& args) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  const int status = command(args, out, err);
  Result r{status, ReadAll(out), ReadAll(err)};
  std::fclose(out);
  std::fclose(err);
  return r;
}

Result Plan(const std::vector<std::string>& args) { return RunCommand(RunPlan, args); }

class PlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    morvik::test::UseUtf8Locale();
    tree.File("Photos/Annual Report 2014.docx", "12345");
    tree.File("Photos/notes.txt", "abc");
    tree.Dir("Photos/Empty");
    tree.File("makefile", "all:");
  }
  morvik::test::TempTree tree;
};

TEST_F(PlanTest, PrintsEveryEntryUnderItsIsoAndJolietNames) {
  const Result r = Plan({tree.Path("Photos"), tree.Path("makefile")});
  ASSERT_EQ(r.status, kExitOk) << r.err;
  EXPECT_EQ(r.out,
            "KIND\tSIZE\tISO 9660\tJOLIET\n"
            "folder\t0\t\\EMPTY\t\\Empty\n"
            "file\t5\t\\ANNUAL~1.DOC\t\\Annual Report 2014.docx\n"
            "file\t3\t\\NOTES.TXT\t\\notes.txt\n"
            "file\t4\t\\MAKEFILE.\t\\makefile\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(PlanTest, OptionsChangeTheNamesShown) {
  const Result r = Plan({"--no-joliet", "--iso1999", tree.Path("Photos")});
  ASSERT_EQ(r.status, kExitOk) << r.err;
  EXPECT_NE(r.out.find("file\t5\t\\Annual Report 2014.docx\t-\n"), std::string::npos) << r.out;
}

TEST_F(PlanTest, FailuresAndBadArgumentsHaveTheirExitStatus) {
  const Result missing = Plan({tree.Path("Photos"), tree.Path("gone.txt")});
  EXPECT_EQ(missing.status, kExitFailed);
  EXPECT_EQ(missing.err, "morvik-cli: cannot add '" + tree.Path("gone.txt") + "': Error opening file \\" +
                             tree.Path("gone.txt") + "\\\n");
  EXPECT_EQ(missing.out, "") << "no tree is printed for a layout that lacks a path";

  const std::string longName = tree.File(std::string(218, 'n'), "x");
  const Result tooLong = Plan({longName});
  EXPECT_EQ(tooLong.status, kExitFailed);
  EXPECT_NE(tooLong.err.find("217"), std::string::npos) << tooLong.err;

  EXPECT_EQ(Plan({}).status, kExitUsage);
  EXPECT_EQ(Plan({"--bogus", tree.Path("makefile")}).status, kExitUsage);
}

int RunProgram(const std::string& args) {
  const int status = std::system((std::string(MORVIK_CLI_PATH) + " " + args + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(PlanTest, ProgramExitStatuses) {
  EXPECT_EQ(RunProgram("--help"), 0);
  EXPECT_EQ(RunProgram("--version"), 0);
  EXPECT_EQ(RunProgram("plan '" + tree.Path("Photos") + "'"), 0);
  EXPECT_EQ(RunProgram("plan '" + tree.Path("nothing-here") + "'"), 1);
  EXPECT_EQ(RunProgram(""), 2);
  EXPECT_EQ(RunProgram("frobnicate"), 2);
  EXPECT_EQ(RunProgram("plan"), 2);
  EXPECT_EQ(RunProgram("help image"), 0);
  EXPECT_EQ(RunProgram("help frobnicate"), 2);
}

class HelpTest : public PlanTest {};

// The help option comes after arguments that would otherwise fail or build something.
TEST_F(HelpTest, EveryCommandAnswersHelpWithItsOwnUsageAndDoesNothingElse) {
  const std::string image = tree.Path("out.iso");
  const struct {
    Command command;
    std::vector<std::string> before;
    const char* usageLine;
  } commands[] = {
      {RunPlan, {"--no-joliet", tree.Path("gone")},
       "Usage: morvik-cli plan [--joliet|--no-joliet] [--iso1999] PATH...\n"},
      {RunImage, {"-o", image, "--udf", tree.Path("Photos")},
       "Usage: morvik-cli image -o OUT.iso [OPTIONS] PATH...\n"},
      {RunLs, {tree.Path("missing.iso")}, "Usage: morvik-cli ls IMAGE\n"},
  };
  for (const auto& c : commands) {
    for (const char* spelling : {"-h", "--help"}) {
      std::vector<std::string> args = c.before;
      args.push_back(spelling);
      const Result r = RunCommand(c.command, args);
      EXPECT_EQ(r.status, kExitOk) << c.usageLine << spelling;
      EXPECT_TRUE(r.out.starts_with(c.usageLine)) << r.out;
      EXPECT_NE(r.out.find("-h, --help"), std::string::npos) << "the options are listed: " << r.out;
      EXPECT_EQ(r.err, "");
    }
  }
  EXPECT_FALSE(std::filesystem::exists(image)) << "asking for help builds no image";
  EXPECT_EQ(Plan({"--", "--help"}).status, kExitFailed) << "after --, --help is a path";
}

class ImageTest : public PlanTest {};

TEST_F(ImageTest, BuildsAnImageThatLsReadsBack) {
  const std::string image = tree.Path("out.iso");
  const Result built = RunCommand(RunImage, {"-o", image, "--udf", "--volume", "Holiday", tree.Path("Photos"),
                                      tree.Path("makefile")});
  ASSERT_EQ(built.status, kExitOk) << built.err;
  const Result listed = RunCommand(RunLs, {image});
  ASSERT_EQ(listed.status, kExitOk) << listed.err;
  EXPECT_EQ(listed.out,
            "f\t5\t/Annual Report 2014.docx\n"
            "d\t-\t/Empty\n"
            "f\t4\t/makefile\n"
            "f\t3\t/notes.txt\n");
}

TEST_F(ImageTest, FailuresAndBadArguments) {
  const std::string image = tree.Path("out.iso");
  const struct {
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {{tree.Path("Photos")}, kExitUsage, "no output file"},
      {{"-o", image}, kExitUsage, "no PATH"},
      {{"-o", image, "--cache", "1", tree.Path("Photos")}, kExitUsage, "--cache"},
      {{"-o", image, "--frobnicate", tree.Path("Photos")}, kExitUsage, "unknown option"},
      {{"-o", image, tree.Path("missing")}, kExitFailed, "cannot add"},
      {{"-o", image, "--boot", tree.Path("makefile"), tree.Path("Photos")}, kExitFailed, "boot image"},
      {{"-o", tree.Path("no/such/folder/out.iso"), tree.Path("Photos")}, kExitFailed, "Error creating file"},
  };
  for (const auto& c : cases) {
    const Result r = RunCommand(RunImage, c.args);
    EXPECT_EQ(r.status, c.status) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_EQ(RunCommand(RunLs, {tree.Path("missing.iso")}).status, kExitFailed);
  EXPECT_EQ(RunCommand(RunLs, {}).status, kExitUsage);
}

}  // namespace
}  // namespace morvik::cli
