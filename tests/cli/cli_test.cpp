// morvik-cli: the plan, image and ls commands in-process, their help, and the program's exit
// statuses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/iso9660/kbpPrepare.h"
#include "platform/codepage.h"
#include "platform/textcompare.h"
#include "tests/support/Capture.h"
#include "tests/support/TempTree.h"
#include "tests/support/Text.h"
#include "tools/morvik-cli/commands.h"
#include "tools/morvik-cli/layoutargs.h"
#include "tools/morvik-cli/sources.h"

namespace morvik::cli {
namespace {

using Result = morvik::test::CapturedRun;
using Command = morvik::test::CommandFunction;

// Runs one of the tool's command functions in-process through the shared capture helper and gives
// back its exit status with what it wrote to stdout and stderr; every in-process test below goes
// through it.
Result RunCommand(morvik::test::CommandFunction command, const std::vector<std::string>& args) {
  return morvik::test::RunCapturing(command, args);
}

// The plan of the ISO 9660 and Joliet names alone, as the tests of names compare it.
Result Plan(std::vector<std::string> args) {
  // Without "--no-rock" the plan adds a ROCK RIDGE column, and the name tables these tests compare
  // would not match. It goes first, so the options and paths a test gives still follow it as a
  // user would type them.
  args.insert(args.begin(), "--no-rock");
  return RunCommand(RunPlan, args);
}

// Every test of this file starts from this tree: a folder holding a long mixed-case name, a short
// file and an empty folder, plus a top-level name with no extension. HelpTest, ImageTest and
// LsTest derive from it and share it.
class PlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before any file is made, so the names the tests write and the names the commands print
    // are compared as UTF-8.
    morvik::test::UseUtf8Locale();
    // The sizes the tables expect come from these contents: 5 bytes here, 3 for notes.txt and 4
    // for "all:".
    tree.File("Photos/Annual Report 2014.docx", "12345");
    tree.File("Photos/notes.txt", "abc");
    tree.Dir("Photos/Empty");
    tree.File("makefile", "all:");
  }
  morvik::test::TempTree tree;
};

// In the order the disc lists them, as prepared.
TEST_F(PlanTest, PrintsEveryEntryUnderItsIsoAndJolietNames) {
  // Photos' contents land at the disc's root beside makefile, which is why the rows show
  // /ANNUAL~1.DOC and not a path under /PHOTOS.
  const Result r = Plan({tree.Path("Photos"), tree.Path("makefile")});
  ASSERT_EQ(r.status, kExitOk) << r.err;
  // Rows follow the ISO names' order (ANNUAL, EMPTY, MAKEFILE, NOTES), not the sources' order. The
  // long name is cut to an eight-plus-three form with "~1", a name without an extension keeps its
  // dot, and a folder's size is 0.
  EXPECT_EQ(r.out,
            "KIND\tSIZE\tISO 9660\tJOLIET\n"
            "file\t5\t/ANNUAL~1.DOC\t/Annual Report 2014.docx\n"
            "folder\t0\t/EMPTY\t/Empty\n"
            "file\t4\t/MAKEFILE.\t/makefile\n"
            "file\t3\t/NOTES.TXT\t/notes.txt\n");
  EXPECT_EQ(r.err, "");
}

// With Rock Ridge (the default) each line adds what Linux readers see; a link and a pipe are
// what they are, and Joliet, which has no form for them, leaves them out.
TEST_F(PlanTest, ShowsTheRockRidgeViewByDefault) {
  // Mode 0600 sets makefile's row apart from the others' rw-r--r--. That shows the Rock Ridge
  // column carries each source's own permission bits.
  std::filesystem::permissions(tree.Path("makefile"), std::filesystem::perms(0600));
  // The link's target is kept as written, relative, and shows as "-> notes.txt". Neither it nor
  // the pipe has a Joliet name, hence the "-" in that column.
  tree.Link("Photos/to-notes", "notes.txt");
  // mkfifo returns 0 on success. The 0640 mode comes back as prw-r----- in the pipe's row.
  ASSERT_EQ(::mkfifo(tree.Path("Photos/pipe").c_str(), 0640), 0);
  const Result r = RunCommand(RunPlan, {tree.Path("Photos"), tree.Path("makefile")});
  ASSERT_EQ(r.status, kExitOk) << r.err;
  // The files were made by this process, so the owner column holds the running user's uid and gid.
  const std::string owner = std::to_string(::getuid()) + " " + std::to_string(::getgid());
  EXPECT_EQ(r.out,
            "KIND\tSIZE\tISO 9660\tJOLIET\tROCK RIDGE\n"
            "file\t5\t/ANNUAL~1.DOC\t/Annual Report 2014.docx\t-rw-r--r-- " + owner + " /Annual Report 2014.docx\n"
            "folder\t0\t/EMPTY\t/Empty\tdrwxr-xr-x " + owner + " /Empty\n"
            "file\t4\t/MAKEFILE.\t/makefile\t-rw------- " + owner + " /makefile\n"
            "file\t3\t/NOTES.TXT\t/notes.txt\t-rw-r--r-- " + owner + " /notes.txt\n"
            "pipe\t0\t/PIPE.\t-\tprw-r----- " + owner + " /pipe\n"
            "link\t0\t/TO-NOTES.\t-\tlrwxrwxrwx " + owner + " /to-notes -> notes.txt\n");
  // makefile's own mode is 0600, yet the row shows -r--r--r-- and 0 0. So --owner-root replaces
  // both the owner and the permission bits.
  const Result root = RunCommand(RunPlan, {"--owner-root", tree.Path("makefile")});
  EXPECT_NE(root.out.find("-r--r--r-- 0 0 /makefile"), std::string::npos) << root.out;
}

TEST_F(PlanTest, OptionsChangeTheNamesShown) {
  // --no-joliet puts "-" in the Joliet column. With --iso1999 the ISO column keeps the long name
  // whole, spaces and case included.
  const Result r = Plan({"--no-joliet", "--iso1999", tree.Path("Photos")});
  ASSERT_EQ(r.status, kExitOk) << r.err;
  EXPECT_NE(r.out.find("file\t5\t/Annual Report 2014.docx\t-\n"), std::string::npos) << r.out;
}

TEST_F(PlanTest, FailuresAndBadArgumentsHaveTheirExitStatus) {
  // One missing path among good ones fails the whole command. The message quotes the path as given
  // and ends with the system's reason.
  const Result missing = Plan({tree.Path("Photos"), tree.Path("gone.txt")});
  EXPECT_EQ(missing.status, kExitFailed);
  EXPECT_EQ(missing.err, "morvik-cli: cannot add '" + tree.Path("gone.txt") + "': No such file or directory\n");
  EXPECT_EQ(missing.out, "") << "no tree is printed for a layout that lacks a path";

  // The name has 218 characters, one more than the 217 the error message is expected to quote.
  const std::string longName = tree.File(std::string(218, 'n'), "x");
  const Result tooLong = Plan({longName});
  EXPECT_EQ(tooLong.status, kExitFailed);
  EXPECT_NE(tooLong.err.find("217"), std::string::npos) << tooLong.err;

  // No path at all, or an unknown option, is a usage error, a status apart from a failure to read.
  EXPECT_EQ(Plan({}).status, kExitUsage);
  EXPECT_EQ(Plan({"--bogus", tree.Path("makefile")}).status, kExitUsage);
}

// Runs the built program through the shell with all output discarded and returns its exit code, or
// -1 when it did not exit normally, for instance when killed by a signal. The arguments are pasted
// into the shell line as they are, so callers single-quote the paths themselves.
int RunProgram(const std::string& args) {
  const int status = std::system((std::string(MORVIK_CLI_PATH) + " " + args + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(PlanTest, ProgramExitStatuses) {
  // The real program keeps the split the in-process tests check: 0 for success and for help, 1 for
  // a path that cannot be added, 2 for a missing or unknown command or missing arguments.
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

// What the program writes to stderr, and its exit status.
struct ProgramRun {
  int status;
  std::string err;
};

// The order of the redirections matters. "2>&1" first points stderr at the pipe, which is stdout
// at that moment, and only then is stdout sent to /dev/null. In the other order both would be
// thrown away.
ProgramRun RunProgramForErrors(const std::string& args) {
  const std::string command = std::string(MORVIK_CLI_PATH) + " " + args + " 2>&1 >/dev/null";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  std::string err;
  char buffer[4096];
  // Reads until fread returns 0 at the end of the stream, so a message of any length is collected
  // whole.
  for (std::size_t n = 0; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) err.append(buffer, n);
  // pclose waits for the program to end and returns its wait status, which is decoded as in
  // RunProgram.
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, err};
}

// A mistyped command is told in one line with the usage line under it, not buried in the help.
TEST(ProgramTest, AnUnknownCommandGetsOneLineAndTheUsage) {
  // All three spellings, the bare word, the word with --help after it, and "help" with the word,
  // give the same three lines and the usage status. A --help after an unknown command does not
  // bring up the general help.
  for (const char* args : {"frobnicate", "frobnicate --help", "help frobnicate"}) {
    const ProgramRun run = RunProgramForErrors(args);
    EXPECT_EQ(run.status, kExitUsage) << args;
    EXPECT_EQ(run.err,
              "morvik-cli: unknown command 'frobnicate'\n"
              "Usage: morvik-cli COMMAND [OPTIONS] ARGS...\n"
              "Try 'morvik-cli --help' for the commands.\n")
        << args;
  }
}

class HelpTest : public PlanTest {};

// The help option comes after arguments that would otherwise fail or build something.
TEST_F(HelpTest, EveryCommandAnswersHelpWithItsOwnUsageAndDoesNothingElse) {
  // This path is given to the image command's help case below and must still not exist at the end.
  const std::string image = tree.Path("out.iso");
  // Each command is given arguments that would fail on their own (a missing path) or would build
  // something (-o with sources), together with the first line its help must print.
  const struct {
    Command command;
    std::vector<std::string> before;
    const char* usageLine;
  } commands[] = {
      {RunPlan, {"--no-joliet", tree.Path("gone")},
       "Usage: morvik-cli plan [OPTIONS] PATH...\n"},
      {RunImage, {"-o", image, "--udf", tree.Path("Photos")},
       "Usage: morvik-cli image -o OUT.iso [OPTIONS] PATH...\n"},
      {RunLs, {tree.Path("missing.iso")}, "Usage: morvik-cli ls IMAGE\n"},
  };
  for (const auto& c : commands) {
    // Each spelling is added after the other arguments, so help must win over whatever comes
    // before it.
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
  // After "--" every word is a path, so "--help" names a missing file and the plan fails instead
  // of printing help.
  EXPECT_EQ(Plan({"--", "--help"}).status, kExitFailed) << "after --, --help is a path";
}

class ImageTest : public PlanTest {};

TEST_F(ImageTest, BuildsAnImageThatLsReadsBack) {
  const std::string image = tree.Path("out.iso");
  // --udf and --volume come among the sources. The build must take options and paths in any order.
  const Result built = RunCommand(RunImage, {"-o", image, "--udf", "--volume", "Holiday", tree.Path("Photos"),
                                      tree.Path("makefile")});
  ASSERT_EQ(built.status, kExitOk) << built.err;
  const Result listed = RunCommand(RunLs, {image});
  ASSERT_EQ(listed.status, kExitOk) << listed.err;
  // ls prints a kind letter, the size ("-" for a folder) and the path. The names keep their case
  // and spaces, and Photos' contents sit at the root beside makefile.
  EXPECT_EQ(listed.out,
            "f\t5\t/Annual Report 2014.docx\n"
            "d\t-\t/Empty\n"
            "f\t4\t/makefile\n"
            "f\t3\t/notes.txt\n");
}

TEST_F(ImageTest, FailuresAndBadArguments) {
  const std::string image = tree.Path("out.iso");
  // Each case holds its arguments, the expected status, and a piece of text that stderr must
  // contain.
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
      {{"-o", tree.Path("no/such/folder/out.iso"), tree.Path("Photos")}, kExitFailed, "cannot write"},
  };
  for (const auto& c : cases) {
    const Result r = RunCommand(RunImage, c.args);
    EXPECT_EQ(r.status, c.status) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // A missing image is a failure. No argument at all is a usage error.
  EXPECT_EQ(RunCommand(RunLs, {tree.Path("missing.iso")}).status, kExitFailed);
  EXPECT_EQ(RunCommand(RunLs, {}).status, kExitUsage);
}

using morvik::test::ReadFile;

// Every file that cannot be read or written is named as the shell names it, with the system's
// reason: never the engine's backslash quoting, never without the why.
TEST_F(ImageTest, EveryFileErrorCarriesTheSystemsReason) {
  // A link that points at itself: opening it fails with "Too many levels of symbolic links", as
  // the plan case below expects.
  tree.Link("loop", "loop");
  const std::string photos = tree.Path("Photos");
  const std::string notes = tree.Path("Photos/notes.txt");
  const std::string missing = tree.Path("missing.iso");
  // A path under a regular file, so creating it fails with "Not a directory".
  const std::string throughFile = tree.Path("makefile/out.iso");
  const std::string noFolder = tree.Path("no/such/folder/out.iso");
  const struct {
    Command command;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {RunPlan, {tree.Path("gone.txt")}, "morvik-cli: cannot add '" + tree.Path("gone.txt") +
                                             "': No such file or directory\n"},
      {RunPlan, {tree.Path("loop")}, "morvik-cli: cannot add '" + tree.Path("loop") +
                                         "': Too many levels of symbolic links\n"},
      {RunImage, {"-o", throughFile, photos},
       "morvik-cli: cannot build the image: cannot write '" + throughFile + "': Not a directory\n"},
      {RunImage, {"-o", noFolder, photos},
       "morvik-cli: cannot build the image: cannot write '" + noFolder + "': No such file or directory\n"},
      {RunImage, {"--force", "-o", notes, photos},
       "morvik-cli image: '" + notes + "' is one of the sources; it cannot hold the image\n"},
      {RunImage, {"-o", tree.Path("out.iso"), "--boot", photos, photos},
       "morvik-cli: boot image refused: cannot read '" + photos + "': Is a directory\n"},
      {RunLs, {missing}, "morvik-cli ls: cannot read '" + missing + "': No such file or directory\n"},
      {RunLs, {photos}, "morvik-cli ls: cannot read '" + photos + "': Is a directory\n"},
      {RunBurnImage, {"-d", "E", missing},
       "morvik-cli burn-image: cannot read '" + missing + "': No such file or directory\n"},
      {RunDrives, {"--aspi", "--log", noFolder},
       "morvik-cli drives: --log: cannot write '" + noFolder + "': No such file or directory\n"},
  };
  // The whole of stderr is compared. Each message names the file single-quoted, as the shell would
  // write it, and ends with the system's reason.
  for (const auto& c : cases) {
    const Result r = RunCommand(c.command, c.args);
    EXPECT_EQ(r.status, kExitFailed) << c.message;
    EXPECT_EQ(r.err, c.message);
  }
  // The --force case named notes.txt as the output. It was refused before the file was written, so
  // the file still holds its three bytes.
  EXPECT_EQ(ReadFile(notes), "abc") << "the source asked to be written over is left alone";
}

// Splits text at newlines. A trailing newline adds no empty last line, and empty text gives an
// empty vector.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Shorthands for the image and ls commands, used by the tests below.
Result Image(const std::vector<std::string>& args) { return RunCommand(RunImage, args); }
Result Ls(const std::string& image) { return RunCommand(RunLs, {image}); }

// Two source files that land on one path on the disc: the image would silently lose one.
TEST_F(ImageTest, TwoSourcesOfOnePathOnTheDiscAreAnErrorUnlessReplaceKeepsTheLater) {
  // In each case two sources put a file on one disc path. In "a folder, then a file", mixed/a's
  // x.txt lands at the root, the same /x.txt as the file given after it.
  const struct {
    const char* what;
    std::vector<std::string> sources;  // relative to the tree
    std::string first, later;          // the two files, relative to the tree
    std::string onDisc;
  } cases[] = {
      {"two files", {"files/a/x.txt", "files/b/x.txt"}, "files/a/x.txt", "files/b/x.txt", "/x.txt"},
      {"two folders", {"folders/a", "folders/b"}, "folders/a/sub/x.txt", "folders/b/sub/x.txt", "/sub/x.txt"},
      {"a folder, then a file", {"mixed/a", "mixed/x.txt"}, "mixed/a/x.txt", "mixed/x.txt", "/x.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The two files get different contents, so the image's bytes show which one was stored.
    const std::string firstData = std::string("first of ") + c.what;
    const std::string laterData = std::string("the later one, of ") + c.what;
    tree.File(c.first, firstData);
    tree.File(c.later, laterData);
    std::vector<std::string> args = {"-o", tree.Path("out.iso")};
    for (const std::string& source : c.sources) args.push_back(tree.Path(source));

    // Without --replace the build stops, names both sources and the disc path, and leaves no image
    // file.
    const Result refused = Image(args);
    EXPECT_EQ(refused.status, kExitFailed);
    EXPECT_EQ(refused.err, "morvik-cli: '" + tree.Path(c.first) + "' and '" + tree.Path(c.later) +
                               "' both land on '" + c.onDisc + "' on the disc (--replace keeps the later)\n");
    EXPECT_FALSE(std::filesystem::exists(tree.Path("out.iso")));

    // --replace keeps the source given later on the command line: its bytes are in the image, the
    // first's are not, and ls shows the later file's size.
    args.insert(args.begin(), "--replace");
    const Result replaced = Image(args);
    ASSERT_EQ(replaced.status, kExitOk) << replaced.err;
    const std::string image = ReadFile(tree.Path("out.iso"));
    EXPECT_NE(image.find(laterData), std::string::npos) << "the later source is on the disc";
    EXPECT_EQ(image.find(firstData), std::string::npos) << "the first source is not";
    EXPECT_NE(Ls(tree.Path("out.iso")).out.find("f\t" + std::to_string(laterData.size()) + "\t" + c.onDisc + "\n"),
              std::string::npos);
    // Removed so that the next case's refusal can again be checked by the image being absent.
    std::filesystem::remove(tree.Path("out.iso"));
  }
}

TEST_F(ImageTest, CaseOnlyDifferentNamesMergedFoldersAndOneFileTwiceAreNoCollision) {
  tree.File("case/a/Report.txt", "upper");
  tree.File("case/b/report.txt", "lower");
  tree.File("merge/a/sub/one.txt", "1");
  tree.File("merge/b/sub/two.txt", "2");
  tree.File("twice/x.txt", "x");
  const struct {
    const char* what;
    std::vector<std::string> sources;
    // The number of ls lines. Report.txt and report.txt are 2. The merged folders give one sub
    // folder holding one.txt and two.txt, which is 3. x.txt given twice, once through "./", is 1.
    std::size_t entries;  // what the image holds
  } cases[] = {
      {"names that differ in case", {"case/a", "case/b"}, 2},
      {"folders of one name", {"merge/a", "merge/b"}, 3},
      {"one file given twice", {"twice/x.txt", "twice/./x.txt"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case after the first writes over the out.iso the one before left, and --force is given
    // for that.
    std::vector<std::string> args = {"--force", "-o", tree.Path("out.iso")};
    for (const std::string& source : c.sources) args.push_back(tree.Path(source));
    const Result built = Image(args);
    ASSERT_EQ(built.status, kExitOk) << built.err;
    EXPECT_EQ(built.err, "");
    const Result listed = Ls(tree.Path("out.iso"));
    EXPECT_EQ(Lines(listed.out).size(), c.entries) << listed.out;
  }
}

// The label in the primary volume descriptor (sector 16, bytes 40 to 71), without its padding.
std::string PrimaryVolumeLabel(const std::string& imagePath) {
  const std::string image = ReadFile(imagePath);
  // The primary descriptor starts at sector 16 (16 * 2048 = 32768), and its volume identifier is
  // the 32 bytes from offset 40, so 32808 to 32839.
  constexpr std::size_t kLabelAt = 16 * 2048 + 40;
  // An image too short to hold the field yields a marker that no expected label equals.
  if (image.size() < kLabelAt + 32) return "(no descriptor)";
  std::string label = image.substr(kLabelAt, 32);
  // The two-character string is needed: a plain " \0" literal would end at the NUL and trim spaces
  // only. A field of padding alone gives npos + 1, which wraps to 0 and leaves the label empty.
  label.erase(label.find_last_not_of(std::string(" \0", 2)) + 1);
  return label;
}

// A label longer than a field that names the volume is cut there; the warning says what each
// field of the image's file systems keeps, and the image holds just that.
TEST_F(ImageTest, ALabelLongerThanTheDiscsFieldsIsWarnedAsCut) {
  // With 40 ASCII letters, ISO 9660 keeps the first 31 in capitals, Joliet 16, the UDF volume
  // identifier 30 and the UDF logical volume identifier 31. The 20 Greek letters take 40 bytes of
  // UTF-8. ISO 9660 and the UDF volume identifier keep 30 bytes, which is 15 whole letters, and
  // Joliet keeps 32 bytes, which is 16 letters. The logical volume identifier is not named in that
  // warning.
  const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";  // 40
  const std::string greek = "\u0391\u0392\u0393\u0394\u0395\u0396\u0397\u0398\u0399\u039A"
                            "\u039B\u039C\u039D\u039E\u039F\u03A0\u03A1\u03A3\u03A4\u03A5";  // 20, two bytes each
  const struct {
    std::string label;
    std::vector<std::string> options;
    std::string warning;  // "" for none
    std::string primary;  // the primary descriptor's label
  } cases[] = {
      {"Holiday", {"--udf"}, "", "HOLIDAY"},
      {"Photos of the summer 2014", {}, "Joliet keeps 'Photos of the su'", "PHOTOS OF THE SUMMER 2014"},
      {"Photos of the summer 2014", {"--no-joliet", "--udf"}, "", "PHOTOS OF THE SUMMER 2014"},
      {letters, {"--udf"},
       "ISO 9660 keeps 'ABCDEFGHIJKLMNOPQRSTUVWXYZABCDE', Joliet keeps 'ABCDEFGHIJKLMNOP', the UDF volume "
       "identifier keeps 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcd', the UDF logical volume identifier keeps "
       "'ABCDEFGHIJKLMNOPQRSTUVWXYZabcde'",
       "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDE"},
      {greek, {"--udf"},
       "ISO 9660 keeps '" + greek.substr(0, 30) + "', Joliet keeps '" + greek.substr(0, 32) +
           "', the UDF volume identifier keeps '" + greek.substr(0, 30) + "'",
       greek.substr(0, 30)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> args = {"--force", "-o", tree.Path("out.iso"), "--volume", c.label};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(tree.Path("makefile"));
    const Result built = Image(args);
    ASSERT_EQ(built.status, kExitOk) << built.err;
    // Each field that cuts the label gets its own clause in one warning line, and a label that
    // fits everywhere gives no warning.
    EXPECT_EQ(built.err, c.warning.empty() ? "" : "morvik-cli: warning: the volume label is cut: " + c.warning + "\n");
    EXPECT_EQ(PrimaryVolumeLabel(tree.Path("out.iso")), c.primary);
  }
}

TEST_F(ImageTest, WithoutAVolumeOptionTheLabelIsTheOneFoldersNameElseMorvikDisc) {
  const struct {
    std::vector<std::string> args;
    // A single folder source, whether written with a trailing slash or reached through "..", gives
    // the folder's name. Two sources, or a single file, give MORVIKDISC.
    const char* label;  // as the primary descriptor carries it, in capitals
  } cases[] = {
      {{tree.Path("Photos")}, "PHOTOS"},
      {{tree.Path("Photos") + "/"}, "PHOTOS"},
      {{tree.Path("Photos/Empty/..")}, "PHOTOS"},
      {{tree.Path("Photos"), tree.Path("makefile")}, "MORVIKDISC"},
      {{tree.Path("makefile")}, "MORVIKDISC"},
      {{"--volume", "Holiday", tree.Path("Photos")}, "HOLIDAY"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--force", "-o", tree.Path("out.iso")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result built = Image(args);
    ASSERT_EQ(built.status, kExitOk) << built.err;
    // The case's last argument is printed to tell a failed case apart.
    EXPECT_EQ(PrimaryVolumeLabel(tree.Path("out.iso")), c.label) << c.args.back();
  }
}

TEST_F(ImageTest, ANameTooLongForADiscIsNamedWithItsLength) {
  const struct {
    std::string source;    // relative to the tree
    std::string overlong;  // the entry the message names
    std::size_t length;
  } cases[] = {
      {"file/" + std::string(230, 'f'), "file/" + std::string(230, 'f'), 230},
      {"deep", "deep/sub/" + std::string(218, 'n'), 218},
      {"folder", "folder/" + std::string(240, 'd'), 240},
  };
  // The third case's long name is a folder, so a file is made inside it.
  tree.File(cases[0].overlong);
  tree.File(cases[1].overlong);
  tree.File(cases[2].overlong + "/inside.txt");
  tree.File("deep/aaa.txt");  // a short name beside the long one stops nothing
  for (const auto& c : cases) {
    // Rock Ridge, on by default, records names of up to 255 bytes whole.
    const Result whole = Image({"-o", tree.Path("out.iso"), tree.Path(c.source)});
    EXPECT_EQ(whole.status, kExitOk) << whole.err;
    std::filesystem::remove(tree.Path("out.iso"));
    // Without Rock Ridge the build fails. The message names the source as given and the long entry
    // inside it, with its length, for instance 218 for deep/sub's name.
    const Result r = Image({"--no-rock", "-o", tree.Path("out.iso"), tree.Path(c.source)});
    EXPECT_EQ(r.status, kExitFailed);
    EXPECT_EQ(r.err, "morvik-cli: cannot add '" + tree.Path(c.source) + "': the name of '" + tree.Path(c.overlong) +
                         "' has " + std::to_string(c.length) + " characters; a disc holds at most " +
                         std::to_string(kbp::kMaxLongNameLength) + "\n");
    EXPECT_FALSE(std::filesystem::exists(tree.Path("out.iso")));
  }
}

// An ISO 9660 tree numbers its folders, the root included, in 16 bits: a tree of more is
// refused before anything is written; a tree of as many is not.
TEST_F(ImageTest, MoreFoldersThanPathTablesNumberAreRefused) {
  const std::filesystem::path many = tree.Dir("Many");
  // The root is one of the numbered folders, so one fewer subfolder than the limit makes exactly
  // the limit.
  const std::size_t fitting = kbp::kMaxPathTableFolders - 1;  // and the root
  for (std::size_t i = 0; i < fitting; ++i) std::filesystem::create_directory(many / std::to_string(i));
  const Result fits = Plan({many.string()});
  EXPECT_EQ(fits.status, kExitOk) << fits.err;
  // One line for the heading and one for each subfolder. The root has no row.
  EXPECT_EQ(Lines(fits.out).size(), fitting + 1) << "every folder under a heading";

  // One subfolder more brings the count, root included, to the limit plus one, the number the
  // message quotes.
  std::filesystem::create_directory(many / "one more");
  const std::string message = "morvik-cli: the tree has " + std::to_string(kbp::kMaxPathTableFolders + 1) +
                              " folders; an ISO 9660 volume holds at most " +
                              std::to_string(kbp::kMaxPathTableFolders) + "\n";
  const Result image = Image({"-o", tree.Path("out.iso"), many.string()});
  EXPECT_EQ(image.status, kExitFailed);
  EXPECT_EQ(image.err, message);
  EXPECT_FALSE(std::filesystem::exists(tree.Path("out.iso")));

  // The plan checks the same limit and gives the same message, and it prints no partial tree.
  const Result plan = Plan({many.string()});
  EXPECT_EQ(plan.status, kExitFailed);
  EXPECT_EQ(plan.err, message);
  EXPECT_EQ(plan.out, "");
}

class LsTest : public ImageTest {
 protected:
  // An image of a small file and of a larger one whose bytes can be found in it, stored
  // after the small one's.
  void SetUp() override {
    ImageTest::SetUp();
    // At least 200 KiB of numbered lines: contents that occur nowhere else in the image and fill
    // many sectors.
    for (int i = 0; bigData.size() < 200 * 1024; ++i) bigData += "big data line " + std::to_string(i) + "\n";
    tree.File("cut/small.txt", "small");
    tree.File("cut/tail.txt", bigData);
    const Result built = Image({"-o", image, tree.Path("cut")});
    ASSERT_EQ(built.status, kExitOk) << built.err;
  }

  // A copy of the image with only its first `bytes` bytes.
  std::string CutCopy(const std::string& name, std::size_t bytes) const {
    // Writes the cut copy into the tree and returns its path.
    return tree.File(name, ReadFile(image).substr(0, bytes));
  }

  // The sector after the volume descriptor set's terminator: the tree lies beyond it.
  std::size_t DescriptorSetEnd() const {
    const std::string bytes = ReadFile(image);
    // Descriptors start at sector 16, and a descriptor whose first byte, its type, is 255 ends the
    // set. The loop also stops when the next sector would run past the image.
    std::size_t sector = 16;
    while ((sector + 1) * 2048 <= bytes.size() && static_cast<uint8_t>(bytes[sector * 2048]) != 255) ++sector;
    return (sector + 1) * 2048;
  }

  std::string bigData;
  const std::string image = tree.Path("cut.iso");
};

TEST_F(LsTest, AFileWithoutAVolumeOrAnImageCutShortFails) {
  // At least 64 KiB of text with no volume descriptor in it, large enough to reach sector 16.
  std::string text;
  while (text.size() < 64 * 1024) text += "root:x:0:0:root:/root:/bin/bash\n";
  // The big file's offset in the image, so the copy can be cut halfway through its data.
  const std::size_t bigAt = ReadFile(image).find(bigData);
  ASSERT_NE(bigAt, std::string::npos);
  const std::string noVolume = "holds no ISO 9660 volume\n";
  const std::string cutShort = "1 entry lies beyond the end of the image; it is cut short\n";
  // With the data cut, small.txt is still listed and tail.txt is left out, and the run fails. With
  // the tree cut right after the descriptors, nothing is listed. Both report one entry that lies
  // beyond the end.
  const struct {
    const char* what;
    std::string path;
    int status;
    std::string err;               // after "morvik-cli ls: "
    std::vector<std::string> out;  // the lines listed
  } cases[] = {
      {"an empty file", tree.File("empty.iso"), kExitFailed, "'" + tree.Path("empty.iso") + "' " + noVolume, {}},
      {"a text file", tree.File("passwd", text), kExitFailed, "'" + tree.Path("passwd") + "' " + noVolume, {}},
      {"a file's data cut off", CutCopy("data-cut.iso", bigAt + bigData.size() / 2), kExitFailed, cutShort,
       {"f\t5\t/small.txt"}},
      {"the tree cut off", CutCopy("tree-cut.iso", DescriptorSetEnd()), kExitFailed, cutShort, {}},
      {"the whole image", image, kExitOk, "",
       {"f\t5\t/small.txt", "f\t" + std::to_string(bigData.size()) + "\t/tail.txt"}},
  };
  for (const auto& c : cases) {
    const Result r = Ls(c.path);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.err, c.err.empty() ? "" : "morvik-cli ls: " + c.err) << c.what;
    EXPECT_EQ(Lines(r.out), c.out) << c.what;
  }
}

// What plan shows is what the image carries: names made distinct in each folder included.
TEST_F(PlanTest, ShowsTheNamesTheDiscCarriesMadeDistinct) {
  // Names that differ only in case, Report.txt and report.txt, Sub and sub, come from two sources
  // that both land at the root.
  tree.File("clash/a/Report.txt", "upper");
  tree.File("clash/a/Sub/x.txt", "x");
  tree.File("clash/b/report.txt", "lower");
  tree.File("clash/b/sub/y.txt", "y");
  const std::vector<std::string> sources = {tree.Path("clash/a"), tree.Path("clash/b")};
  const Result plan = Plan(sources);
  ASSERT_EQ(plan.status, kExitOk) << plan.err;

  std::set<std::string> isoPaths;
  std::set<std::string> jolietPaths;
  std::vector<std::string> rows = Lines(plan.out);
  rows.erase(rows.begin());  // the heading
  for (const std::string& row : rows) {
    std::istringstream fields(row);
    std::string kind, size, iso, joliet;
    // The Joliet field is read to the end of the row, since it is the last column when Rock Ridge
    // is off.
    std::getline(fields, kind, '\t') && std::getline(fields, size, '\t') && std::getline(fields, iso, '\t') &&
        std::getline(fields, joliet);
    // Readers of both hierarchies may ignore case: names must differ beyond it.
    EXPECT_TRUE(isoPaths.insert(platform::WideToUtf8(platform::FoldCase(platform::Utf8ToWide(iso)))).second) << iso;
    EXPECT_TRUE(jolietPaths.insert(joliet).second) << joliet;
  }
  // Six rows: both report files, both sub folders, and x.txt and y.txt. None of them is merged or
  // dropped.
  EXPECT_EQ(rows.size(), 6u) << plan.out;

  // Without Rock Ridge, whose names ls would show, ls reads the Joliet names.
  std::vector<std::string> args = {"--no-rock", "-o", tree.Path("out.iso")};
  args.insert(args.end(), sources.begin(), sources.end());
  ASSERT_EQ(Image(args).status, kExitOk);
  std::set<std::string> listed;
  // The path is the field after the last tab of each ls line.
  for (const std::string& line : Lines(Ls(tree.Path("out.iso")).out)) listed.insert(line.substr(line.rfind('\t') + 1));
  EXPECT_EQ(listed, jolietPaths) << "the image carries the Joliet names plan shows";
}

// Deciding that a failed source had changed since it was added.
TEST_F(ImageTest, ASourceChangedSinceItWasAddedIsNamedAsSuch) {
  using std::filesystem::file_time_type;
  const struct {
    const char* what;
    void (*change)(const std::string& path);
    bool changed;
  } cases[] = {
      {"left alone", [](const std::string&) {}, false},
      {"grown", [](const std::string& p) { std::ofstream(p, std::ios::app) << "more"; }, true},
      {"rewritten, same size",
       [](const std::string& p) {
         // The same four bytes are written again and the write time is moved 5 seconds past the
         // old one, so the file differs in time but not in size.
         const file_time_type before = std::filesystem::last_write_time(p);
         std::ofstream(p, std::ios::binary) << "ABCD";
         std::filesystem::last_write_time(p, before + std::chrono::seconds(5));
       },
       true},
      {"removed", [](const std::string& p) { std::filesystem::remove(p); }, true},
      {"now a folder",
       [](const std::string& p) {
         std::filesystem::remove(p);
         std::filesystem::create_directory(p);
       },
       true},
  };
  for (const auto& c : cases) {
    const std::string path = tree.File(std::string("changes/") + c.what + ".txt", "abcd");
    kbp::TKilnBurnerPro burner(nullptr);
    burner.ClearAll();
    // A non-null result means the file was added. From here on it counts as a source of the
    // layout.
    ASSERT_NE(burner.InsertFileW(u"\\", morvik::test::W(path)), nullptr);
    c.change(path);
    // A note is expected only when the file was changed after it was added. Left alone, no note is
    // given.
    const std::optional<std::string> note =
        ChangedSourceText(burner, kbp::kErrorOpeningFile, morvik::test::W(path));
    EXPECT_EQ(note.has_value(), c.changed) << c.what;
    if (note) {
      EXPECT_EQ(*note, "'" + path + "' changed while being read");
    }
    // Only a source that could not be read is meant: not the image file, not a stranger.
    EXPECT_FALSE(ChangedSourceText(burner, kbp::kErrorCreatingFile, morvik::test::W(path))) << c.what;
    EXPECT_FALSE(ChangedSourceText(burner, kbp::kErrorOpeningFile, morvik::test::W(path + ".other")));
  }
}

// The engine fails an image whose source changed with its "Error opening file": the user is told
// of the change in its place, on the one line that says why the image failed.
TEST_F(ImageTest, AnImageFailedByAChangedSourceSaysSoFirst) {
  const std::string path = tree.File("changing/notes.txt", "first words");
  const std::string missing = tree.Path("changing/never.txt");
  kbp::TKilnBurnerPro burner(nullptr);
  burner.ClearAll();
  ASSERT_NE(burner.InsertFileW(u"\\", morvik::test::W(path)), nullptr);
  // Appended after the file was added, so the size the layout recorded no longer matches.
  std::ofstream(path, std::ios::app) << " and more written while the image is made";
  burner.Prepare();
  ASSERT_FALSE(burner.BuildISOImage(tree.Path("changing.iso")));
  // A temporary file takes the place of stderr, so the printed line can be read back whole.
  std::FILE* err = std::tmpfile();
  PrintEngineError(burner, "building the image failed", err);
  EXPECT_EQ(morvik::test::ReadAllOf(err), "morvik-cli: building the image failed: '" + path + "' changed while being read\n");
  std::fclose(err);

  // A file the engine could not open, and which is no source of the layout, is named with the
  // system's reason.
  kbp::TKilnBurnerPro other(nullptr);
  other.ClearAll();
  // A file that does not exist is not added, so the layout has no source of that name.
  ASSERT_EQ(other.InsertFileW(u"\\", morvik::test::W(missing)), nullptr);
  err = std::tmpfile();
  PrintEngineError(other, "building the image failed", err);
  // Here the message names the file and the system's reason instead of a changed source.
  EXPECT_EQ(morvik::test::ReadAllOf(err),
            "morvik-cli: building the image failed: cannot read '" + missing + "': No such file or directory\n");
  std::fclose(err);
}

}  // namespace
}  // namespace morvik::cli
