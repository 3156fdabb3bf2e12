// A Linux tree burned with morvik-cli's defaults comes back as it was: an independent reader
// (xorriso, restoring hard links) extracts the image, and every entry of the copy is compared
// with the source's lstat, field by field. Without Rock Ridge, what a disc cannot hold is left
// out and named.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/integration/Readers.h"
#include "tests/support/TempTree.h"

namespace morvik::integration {
namespace {

namespace fs = std::filesystem;
using morvik::test::TempTree;

// What a Linux copy keeps of an entry, as lstat says.
struct Seen {
  uint32_t type = 0;
  uint32_t mode = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
  uint64_t size = 0;  // regular files
  uint32_t links = 0;  // regular files: names of the file
  std::string target;  // symbolic links
  int64_t mtime = 0;   // seconds; not for links, whose times no reader restores
  friend bool operator==(const Seen&, const Seen&) = default;
};

void PrintTo(const Seen& s, std::ostream* os) {
  *os << std::oct << "type " << s.type << " mode " << s.mode << std::dec << " uid " << s.uid << " gid " << s.gid
      << " size " << s.size << " links " << s.links << " target '" << s.target << "' mtime " << s.mtime;
}

// Every entry below `root` by its path's bytes, root excluded.
std::map<std::string, Seen> Walk(const std::string& root) {
  std::map<std::string, Seen> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string path = it->path().string();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    Seen s;
    s.type = st.st_mode & S_IFMT;
    s.mode = st.st_mode & 07777;
    s.uid = st.st_uid;
    s.gid = st.st_gid;
    if (S_ISREG(st.st_mode)) {
      s.size = static_cast<uint64_t>(st.st_size);
      s.links = static_cast<uint32_t>(st.st_nlink);
    }
    if (S_ISLNK(st.st_mode)) {
      s.target = fs::read_symlink(it->path()).string();
    } else {
      s.mtime = st.st_mtim.tv_sec;
    }
    out[path.substr(root.size())] = s;
  }
  return out;
}

// The tree of the issue: modes, two owners (as root), links of every kind, three names of one
// file, a pipe, a name of 255 bytes and one of 210 that begins alike, one that is not UTF-8,
// and ten levels of folders.
void MakeFixture(const TempTree& tree) {
  const auto mode = [&](const std::string& rel, fs::perms p) { fs::permissions(tree.Path(rel), p); };
  tree.File("src/private", "p");
  mode("src/private", fs::perms(0600));
  tree.File("src/plain", "plain");
  tree.File("src/program", "#!/bin/sh\n");
  mode("src/program", fs::perms(0755));
  tree.File("src/setuid", "s");
  ::chmod(tree.Path("src/setuid").c_str(), 04755);
  if (::geteuid() == 0) {
    ASSERT_EQ(::lchown(tree.Path("src/plain").c_str(), 1234, 5678), 0);
  }
  tree.Link("src/relative", "plain");
  tree.Link("src/absolute", "/etc/hostname");
  tree.File("src/folder/inside", "in");
  tree.Link("src/folder-link", "folder");
  tree.Link("src/broken", "nowhere");
  tree.Link("src/loop", "loop");
  tree.Link("src/folder/up", "..");
  tree.File("src/hard1", "one file, three names");
  ASSERT_EQ(::link(tree.Path("src/hard1").c_str(), tree.Path("src/hard2").c_str()), 0);
  ASSERT_EQ(::link(tree.Path("src/hard1").c_str(), tree.Path("src/folder/hard3").c_str()), 0);
  ASSERT_EQ(::mkfifo(tree.Path("src/pipe").c_str(), 0640), 0);
  tree.File("src/" + std::string(255, 'n'), "long");
  tree.File("src/" + std::string(200, 'n') + "-also long", "also long");
  tree.File("src/latin1-\xe9t\xe9", "not UTF-8");
  tree.File("src/1/2/3/4/5/6/7/8/9/10/deep", "deep");
}

class RockRidgeTest : public ::testing::Test {
 protected:
  void SetUp() override { MakeFixture(tree); }

  CommandResult Image(std::vector<std::string> options) {
    std::vector<std::string> args{MORVIK_CLI_PATH, "image", "--force", "-o", image};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(tree.Path("src"));
    return RunCommand(args);
  }

  TempTree tree;
  TempTree output;  // out of reach of the links that lead out of src
  const std::string image = output.Path("rr.iso");
};

// With ISO 9660:1999 the long names are cut shorter than its identifiers hold, so that their
// records keep room for the Rock Ridge fields; cut alike, they take distinct tails.
TEST_F(RockRidgeTest, XorrisoExtractsTheTreeAsItWasFieldByField) {
  REQUIRE_PROGRAM("xorriso", "xorriso");
  const std::vector<std::string> optionSets[] = {{}, {"--iso1999"}};
  for (const std::vector<std::string>& options : optionSets) {
    const std::string label = options.empty() ? "defaults" : options.front();
    const CommandResult built = Image(options);
    ASSERT_EQ(built.status, 0) << label << ": " << built.err;
    EXPECT_EQ(built.err, "") << label << ": nothing is left out with Rock Ridge";

    const std::string copy = output.Path("copy " + label);
    const CommandResult extracted = RunCommand({"xorriso", "-osirrox", "on", "-hardlinks", "on", "-indev", image,
                                                "-extract", "/", copy});
    ASSERT_EQ(extracted.status, 0) << label << ": " << extracted.err;
    std::map<std::string, Seen> source = Walk(tree.Path("src"));
    std::map<std::string, Seen> back = Walk(copy);
    // Extracting makes the copy's root; only what is below it is the disc's.
    EXPECT_EQ(back.size(), source.size()) << label;
    for (const auto& [path, seen] : source) {
      ASSERT_TRUE(back.count(path)) << label << ": missing on the disc: " << path;
      EXPECT_EQ(back[path], seen) << label << ": " << path;
    }
  }
}

TEST_F(RockRidgeTest, IsoinfoAndIsovfyReadTheRockRidgeFields) {
  REQUIRE_PROGRAM("isoinfo", "genisoimage");
  ASSERT_EQ(Image({}).status, 0);
  const CommandResult listed = RunCommand({"isoinfo", "-R", "-l", "-i", image});
  ASSERT_EQ(listed.status, 0) << listed.err;
  for (const std::string& line : std::vector<std::string>{"relative -> plain", "absolute -> /etc/hostname", "folder-link -> folder",
                                 "broken -> nowhere", "up -> ..", std::string(255, 'n')}) {
    EXPECT_NE(listed.out.find(line), std::string::npos) << line << "\n" << listed.out;
  }
  EXPECT_NE(listed.out.find("-rw-------"), std::string::npos);
  // isoinfo marks a pipe 'f' where ls marks it 'p'.
  EXPECT_NE(listed.out.find("rw-r-----   1    0    0               0"), std::string::npos) << "the pipe keeps its mode";
  if (HaveProgram("isovfy")) {
    const CommandResult checked = RunCommand({"isovfy", image});
    EXPECT_NE(checked.out.find("No errors found"), std::string::npos) << checked.out;
  }
}

// Without Rock Ridge a disc holds no link and no pipe: each is named with its reason, and the
// rest goes on the disc. --follow-links copies what links reach and names the loops.
TEST_F(RockRidgeTest, WithoutRockRidgeWhatCannotGoOnIsNamedOnStderr) {
  const std::string src = tree.Path("src");
  const struct {
    std::vector<std::string> options;
    std::vector<std::string> named;
    std::vector<std::string> notNamed;
  } cases[] = {
      // The name of 255 bytes is more than a disc without Rock Ridge takes.
      {{"--no-rock", "--exclude", std::string(255, 'n')},
       {"left out '" + src + "/relative': symbolic link, not followed",
        "left out '" + src + "/folder-link': symbolic link, not followed",
        "left out '" + src + "/pipe': pipe, socket or device"},
       {}},
      {{"--no-rock", "--follow-links", "--exclude", std::string(255, 'n')},
       {"left out '" + src + "/broken': broken symbolic link", "left out '" + src + "/loop': symbolic link loop",
        "left out '" + src + "/folder/up': symbolic link loop",
        "left out '" + src + "/pipe': pipe, socket or device"},
       {"'" + src + "/relative'", "'" + src + "/folder-link'"}},
      {{"--follow-links"},
       {"left out '" + src + "/loop': symbolic link loop"},
       {"'" + src + "/pipe'", "'" + src + "/relative'"}},
  };
  for (const auto& c : cases) {
    const CommandResult built = Image(c.options);
    ASSERT_EQ(built.status, 0) << built.err;
    for (const std::string& text : c.named) EXPECT_NE(built.err.find(text), std::string::npos) << text << "\n" << built.err;
    for (const std::string& text : c.notNamed) EXPECT_EQ(built.err.find(text), std::string::npos) << text << "\n" << built.err;
  }
}

// --- Sessions appended to a disc with Rock Ridge --------------------------------------------

// Drive E of a virtual recorder of its own, and the programs run over it.
class RockRidgeDisc {
 public:
  RockRidgeDisc() {
    ::setenv("MORVIK_VRECORDER_DIR", drives.Path("drives").c_str(), 1);
    Expect(Tool({"add", "E"}));
  }
  ~RockRidgeDisc() { ::unsetenv("MORVIK_VRECORDER_DIR"); }
  RockRidgeDisc(const RockRidgeDisc&) = delete;
  RockRidgeDisc& operator=(const RockRidgeDisc&) = delete;

  static CommandResult Tool(std::vector<std::string> args) {
    args.insert(args.begin(), MORVIK_VRECORDER_TOOL);
    return RunCommand(args);
  }
  static CommandResult Burn(std::vector<std::string> args) {
    args.insert(args.begin(), {MORVIK_CLI_PATH, "burn", "-d", "E"});
    args.push_back(std::string("--aspi=") + MORVIK_VRECORDER_LIBRARY);
    return RunCommand(args);
  }
  static void Expect(const CommandResult& run) { EXPECT_EQ(run.status, 0) << run.out << run.err; }

  // The last session of the disc, extracted by xorriso (hard links restored) into `into`.
  void ExtractLastSession(const std::string& into) {
    const CommandResult shown = Tool({"show", "E"});
    unsigned start = 0;
    std::istringstream lines(shown.out);
    for (std::string line; std::getline(lines, line);) {
      unsigned session = 0, at = 0;
      if (std::sscanf(line.c_str(), "track %*u: session %u, start %u", &session, &at) == 2) start = at;
    }
    const std::string disc = drives.Path("disc.iso");
    Expect(Tool({"extract", "E", "-o", disc}));
    Expect(RunCommand({"xorriso", "-load", "sbsector", std::to_string(start), "-osirrox", "on", "-hardlinks", "on",
                       "-indev", disc, "-extract", "/", into}));
  }

  TempTree drives;
};

// Every entry of `expected` as `got` has it.
void ExpectSameEntries(const std::map<std::string, Seen>& got, const std::map<std::string, Seen>& expected) {
  EXPECT_EQ(got.size(), expected.size());
  for (const auto& [path, seen] : expected) {
    const auto it = got.find(path);
    if (it == got.end()) {
      ADD_FAILURE() << "missing: " << path;
    } else {
      EXPECT_EQ(it->second, seen) << path;
    }
  }
}

// A second session: a file, a link and a folder of its own beside the first session's tree.
std::string MakeSecondSource(const TempTree& tree) {
  tree.File("second/added", "new");
  ::chmod(tree.Path("second/added").c_str(), 0640);
  tree.Link("second/added-link", "program");
  tree.File("second/newfolder/inner", "inner");
  return tree.Path("second");
}

std::map<std::string, Seen> Both(const std::map<std::string, Seen>& first, const std::map<std::string, Seen>& second) {
  std::map<std::string, Seen> all = first;
  all.insert(second.begin(), second.end());
  return all;
}

TEST_F(RockRidgeTest, AnAppendedSessionKeepsEveryFieldOfBothSessions) {
  REQUIRE_PROGRAM("xorriso", "xorriso");
  RockRidgeDisc disc;
  RockRidgeDisc::Expect(RockRidgeDisc::Tool({"insert", "E", "dvd+r"}));
  const std::string second = MakeSecondSource(tree);
  const CommandResult first = RockRidgeDisc::Burn({"--multisession", tree.Path("src")});
  ASSERT_EQ(first.status, 0) << first.err;
  const CommandResult appended = RockRidgeDisc::Burn({"--append", second});
  ASSERT_EQ(appended.status, 0) << appended.err;

  const std::string copy = output.Path("copy");
  disc.ExtractLastSession(copy);
  ExpectSameEntries(Walk(copy), Both(Walk(tree.Path("src")), Walk(second)));
}

// xorriso wrote the first session (Rock Ridge 1.10: no serial numbers, a file's names known by
// their shared extent and link count): the appended session gives back the source tree as it
// was, its hard links restored.
TEST_F(RockRidgeTest, AnAppendedSessionKeepsTheRockRidgeOfAFirstSessionXorrisoWrote) {
  REQUIRE_PROGRAM("xorriso", "xorriso");
  const std::string theirs = output.Path("theirs.iso");
  const CommandResult made = RunCommand({"xorriso", "-as", "mkisofs", "-R", "-J", "-o", theirs, tree.Path("src")});
  ASSERT_EQ(made.status, 0) << made.err;

  RockRidgeDisc disc;
  RockRidgeDisc::Expect(RockRidgeDisc::Tool({"insert", "E", "dvd+r", "--image", theirs}));
  const std::string second = MakeSecondSource(tree);
  const CommandResult appended = RockRidgeDisc::Burn({"--append", second});
  ASSERT_EQ(appended.status, 0) << appended.err;

  const std::string copy = output.Path("copy");
  disc.ExtractLastSession(copy);
  ExpectSameEntries(Walk(copy), Both(Walk(tree.Path("src")), Walk(second)));
}

// ls reads an image as Linux does when it has Rock Ridge: whole names, their bytes as they are.
TEST_F(RockRidgeTest, LsShowsTheRockRidgeNames) {
  ASSERT_EQ(Image({}).status, 0);
  const CommandResult listed = RunCommand({MORVIK_CLI_PATH, "ls", image});
  ASSERT_EQ(listed.status, 0) << listed.err;
  for (const std::string& path : {"/" + std::string(255, 'n'), std::string("/latin1-\xe9t\xe9"), std::string("/folder/hard3"),
                                  std::string("/1/2/3/4/5/6/7/8/9/10/deep")}) {
    EXPECT_NE(listed.out.find("\t" + path + "\n"), std::string::npos) << path << "\n" << listed.out;
  }
}

}  // namespace
}  // namespace morvik::integration
