// Where the sources go on the disc: --map puts a file or a folder at a chosen path, --exclude
// leaves entries of the folders given out; plan, image and burn take both.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Capture.h"
#include "tests/support/TempTree.h"
#include "tests/support/Text.h"
#include "tools/morvik-cli/commands.h"

namespace morvik::cli {
namespace {

using morvik::test::CapturedRun;
using morvik::test::CommandFunction;
using morvik::test::RunCapturing;

// Splits text at each newline with getline, so a final "\n" adds no empty last line and empty text
// gives an empty vector.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Each test gets a fresh tree: folders a and b both hold sub/x.txt ("from a" is 6 bytes, "from b
// too" is 10), plus notes.txt (5 bytes) and top/readme.txt (7 bytes). These sizes are the ones the
// listings expect.
class PlacementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    morvik::test::UseUtf8Locale();
    tree.File("a/sub/x.txt", "from a");
    tree.File("b/sub/x.txt", "from b too");
    tree.File("notes.txt", "notes");
    tree.File("top/readme.txt", "read me");
  }

  // What ls lists of an image built with `args` (sorted lines "f\tSIZE\t/path", "d\t-\t/path").
  std::vector<std::string> ImageOf(std::vector<std::string> args) const {
    // Every build writes the same out.iso, so --force is needed for a second build in one test to
    // replace the first. Callers pass only placement options and sources.
    args.insert(args.begin(), {"--force", "-o", image});
    const CapturedRun built = RunCapturing(RunImage, args);
    EXPECT_EQ(built.status, kExitOk) << built.err;
    const CapturedRun listed = RunCapturing(RunLs, {image});
    EXPECT_EQ(listed.status, kExitOk) << listed.err;
    // Sorting is byte-wise, so "f\t10\t..." sorts before "f\t6\t...". That is why the expected
    // lists put the 10-byte file ahead of the 6-byte one.
    std::vector<std::string> lines = Lines(listed.out);
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  // "--map", "SOURCE=/disc/path" with the source in the tree.
  std::string Map(const std::string& source, const std::string& onDisc) const { return tree.Path(source) + "=" + onDisc; }

  // The tree must be declared before image: members are built in declaration order, and image's
  // initializer calls tree.Path.
  morvik::test::TempTree tree;
  const std::string image = tree.Path("out.iso");
};

// Two folders given as plain paths merge at the root and their sub/x.txt clash; mapped, each
// keeps its own place.
TEST_F(PlacementTest, MapPutsAFileOrAFolderAtItsPlaceOnTheDisc) {
  // The cases cover several spellings of the disc path. A trailing '/' keeps the source's own name
  // inside that folder, "/" behaves like a plain path, and "//one//" lands the same as "/one".
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> listed;  // sorted
  } cases[] = {
      {"two folders, each in its own",
       {"--map", Map("a", "/one"), "--map", Map("b", "/two/deep")},
       {"d\t-\t/one", "d\t-\t/one/sub", "d\t-\t/two", "d\t-\t/two/deep", "d\t-\t/two/deep/sub",
        "f\t10\t/two/deep/sub/x.txt", "f\t6\t/one/sub/x.txt"}},
      {"a file under another name", {"--map", Map("notes.txt", "/docs/2014/n.txt")},
       {"d\t-\t/docs", "d\t-\t/docs/2014", "f\t5\t/docs/2014/n.txt"}},
      {"a file into a folder, under its own name", {"--map", Map("notes.txt", "/docs/")},
       {"d\t-\t/docs", "f\t5\t/docs/notes.txt"}},
      {"a folder to the root, as a plain path", {"--map", Map("a", "/")}, {"d\t-\t/sub", "f\t6\t/sub/x.txt"}},
      {"beside a plain path", {tree.Path("top"), "--map", Map("a", "/a")},
       {"d\t-\t/a", "d\t-\t/a/sub", "f\t6\t/a/sub/x.txt", "f\t7\t/readme.txt"}},
      {"two folders to one merge", {"--map", Map("a", "/m"), "--map", Map("top", "/m")},
       {"d\t-\t/m", "d\t-\t/m/sub", "f\t6\t/m/sub/x.txt", "f\t7\t/m/readme.txt"}},
      {"a disc path spelt loosely", {"--map", Map("a", "//one//")}, {"d\t-\t/one", "d\t-\t/one/sub", "f\t6\t/one/sub/x.txt"}},
  };
  // SCOPED_TRACE tags any failure with the case's label, since all cases share one EXPECT.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ImageOf(c.args), c.listed);
  }
}

// Two sources that land on one disc path fail the build and name both, in the order given. With
// --replace the later one wins: b's 10-byte file in the first case, a's 6-byte file in the second,
// where notes.txt is mapped before the plain folder.
TEST_F(PlacementTest, MappedFilesThatLandOnOnePathClashAsPlainOnesDo) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string first, later, onDisc;
    const char* kept;  // the size ls shows of the file --replace keeps
  } cases[] = {
      {"two folders to one", {"--map", Map("a", "/d"), "--map", Map("b", "/d")}, "a/sub/x.txt", "b/sub/x.txt",
       "/d/sub/x.txt", "10"},
      {"a file onto a plain folder's file", {"--map", Map("notes.txt", "/sub/x.txt"), tree.Path("a")}, "notes.txt",
       "a/sub/x.txt", "/sub/x.txt", "6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The args are built here rather than through ImageOf so the refused run's status and message
    // can be checked directly.
    std::vector<std::string> args = {"--force", "-o", image};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CapturedRun refused = RunCapturing(RunImage, args);
    EXPECT_EQ(refused.status, kExitFailed);
    EXPECT_EQ(refused.err, "morvik-cli: '" + tree.Path(c.first) + "' and '" + tree.Path(c.later) + "' both land on '" +
                               c.onDisc + "' on the disc (--replace keeps the later)\n");

    // --replace is appended, and the first three elements (--force, -o, image) are then dropped,
    // because ImageOf prepends them itself and they would otherwise appear twice.
    args.push_back("--replace");
    args.erase(args.begin(), args.begin() + 3);
    const std::vector<std::string> listed = ImageOf(args);
    // Only the one kept line is looked for, not the whole listing.
    EXPECT_NE(std::find(listed.begin(), listed.end(), std::string("f\t") + c.kept + "\t" + c.onDisc), listed.end());
  }
}

// The tree every exclusion is taken from: what plan lists without --exclude, less `removed`.
TEST_F(PlacementTest, ExcludeLeavesOutWhatItsPatternMatches) {
  // Ten files under src, all holding "data". Their folders are chosen so that name, path, anchored
  // and non-crossing patterns each match something different.
  for (const char* file : {"src/keep.c", "src/notes.tmp", "src/.git/config", "src/build/x/y.o", "src/build/keep.txt",
                           "src/docs/a.tmp", "src/docs/deep/b.tmp", "src/docs/readme.txt", "src/cache/c.txt",
                           "src/deep/cache/z.txt"}) {
    tree.File(file, "data");
  }
  // Takes the text after each line's last tab as its path; a line with no tab gives npos+1, which
  // is 0, so the whole line. The "JOLIET" field is dropped so that only paths remain.
  const auto planned = [&](std::vector<std::string> args) {
    args.push_back(tree.Path("src"));
    args.insert(args.begin(), "--no-rock");  // the Joliet path closes each line
    const CapturedRun r = RunCapturing(RunPlan, args);
    EXPECT_EQ(r.status, kExitOk) << r.err;
    std::set<std::string> paths;
    for (const std::string& line : Lines(r.out)) paths.insert(line.substr(line.rfind('\t') + 1));
    paths.erase("JOLIET");
    return paths;
  };
  const std::set<std::string> everything = planned({});
  // Ten files and eight folders below src (.git, build, build/x, docs, docs/deep, cache, deep,
  // deep/cache) make 18. A different count means the baseline itself changed.
  ASSERT_EQ(everything.size(), 18u);
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::set<std::string> removed;
  } cases[] = {
      {"files by name", {"--exclude", "*.tmp"}, {"/notes.tmp", "/docs/a.tmp", "/docs/deep/b.tmp"}},
      {"a folder by name, with what it holds", {"--exclude", ".git"}, {"/.git", "/.git/config"}},
      {"files by their path below the folder given, * not crossing /", {"--exclude", "docs/*.tmp"}, {"/docs/a.tmp"}},
      {"a folder by its path", {"--exclude", "build/x"}, {"/build/x", "/build/x/y.o"}},
      {"a folder by its path from the top only", {"--exclude", "/cache"}, {"/cache", "/cache/c.txt"}},
      {"several patterns", {"--exclude", "cache", "--exclude", "*.c"},
       {"/cache", "/cache/c.txt", "/deep/cache", "/deep/cache/z.txt", "/keep.c"}},
      {"nothing that matches", {"--exclude", "*.jpg", "--exclude", "docs/*/*.txt"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::set<std::string> expected = everything;
    for (const std::string& gone : c.removed) ASSERT_EQ(expected.erase(gone), 1u) << gone;
    EXPECT_EQ(planned(c.args), expected);
  }
}

// Patterns match below the sources: not the folders made on the disc for them, nor a source
// given itself.
TEST_F(PlacementTest, ExcludeMatchesBelowTheSourceWhereverItIsPutAndNeverTheSourceItself) {
  tree.File("src/docs/a.tmp", "tmp");
  tree.File("src/docs/keep.txt", "keep");
  tree.File("loose.tmp", "given");
  EXPECT_EQ(ImageOf({"--exclude", "docs/*.tmp", "--exclude", "loose.*", "--exclude", "s", "--map", Map("src", "/s"),
                     tree.Path("loose.tmp")}),
            (std::vector<std::string>{"d\t-\t/s", "d\t-\t/s/docs", "f\t4\t/s/docs/keep.txt", "f\t5\t/loose.tmp"}));
}

// Every bad value is tried with each of the three commands. The message is checked only as a
// prefix of the error stream, and nothing may reach standard output.
TEST_F(PlacementTest, ABadMapOrExcludeIsAUsageErrorOfEveryCommandThatLaysOut) {
  const struct {
    std::vector<std::string> option;
    const char* message;
  } values[] = {
      {{"--map", "notes.txt"}, "--map takes SRC=/DISC/PATH, not 'notes.txt'"},
      {{"--map", "notes.txt="}, "--map 'notes.txt=': the path on the disc must start with '/'"},
      {{"--map", "notes.txt=docs/n.txt"}, "--map 'notes.txt=docs/n.txt': the path on the disc must start with '/'"},
      {{"--map", "notes.txt=/docs/../n.txt"}, "--map 'notes.txt=/docs/../n.txt': the path on the disc may not hold '.' or '..'"},
      {{"--map", "notes.txt=/./n.txt"}, "--map 'notes.txt=/./n.txt': the path on the disc may not hold '.' or '..'"},
      {{"--map", "notes.txt=/a\\b"}, "--map 'notes.txt=/a\\b': names on a disc cannot hold a backslash"},
      {{"--map", "=/n.txt"}, "--map '=/n.txt': no source before '='"},
      {{"--map"}, "option '--map' needs a value"},
      {{"--exclude", ""}, "--exclude needs a pattern"},
  };
  const struct {
    const char* name;
    CommandFunction command;
    std::vector<std::string> before;
  } commands[] = {
      {"plan", RunPlan, {}},
      {"image", RunImage, {"-o", image}},
      {"burn", RunBurn, {"-d", "E"}},
  };
  for (const auto& v : values) {
    for (const auto& c : commands) {
      SCOPED_TRACE(std::string(c.name) + " " + v.message);
      std::vector<std::string> args = c.before;
      // The source comes before the option, so in the {"--map"} case the option is the last
      // argument and has no value.
      args.push_back(tree.Path("top"));
      args.insert(args.end(), v.option.begin(), v.option.end());
      const CapturedRun r = RunCapturing(c.command, args);
      EXPECT_EQ(r.status, kExitUsage);
      EXPECT_TRUE(r.err.starts_with(std::string("morvik-cli ") + c.name + ": " + v.message)) << r.err;
      EXPECT_EQ(r.out, "");
    }
  }
  // None of the refused image runs may create the output file.
  EXPECT_FALSE(std::filesystem::exists(image));
}

}  // namespace
}  // namespace morvik::cli
