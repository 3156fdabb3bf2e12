// Discs burned by morvik-cli onto the virtual recorder's drives, taken off with the recorder's
// tool and read by readers we did not write: every writable medium, an image burned as it is,
// and a disc written in two sessions whose second lists the files of both.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "tests/integration/Readers.h"
#include "tests/integration/SourceTree.h"
#include "tests/support/TempTree.h"

namespace morvik::integration {
namespace {

namespace fs = std::filesystem;

const std::string kAspi = std::string("--aspi=") + MORVIK_VRECORDER_LIBRARY;

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A state folder of the recorder's drives of its own, and the programs run over it.
class DiscRig {
 public:
  DiscRig() { ::setenv("MORVIK_VRECORDER_DIR", tree.Path("drives").c_str(), 1); }
  ~DiscRig() { ::unsetenv("MORVIK_VRECORDER_DIR"); }
  DiscRig(const DiscRig&) = delete;
  DiscRig& operator=(const DiscRig&) = delete;

  static CommandResult Tool(std::vector<std::string> args) {
    args.insert(args.begin(), MORVIK_VRECORDER_TOOL);
    return RunCommand(args);
  }
  // A command of morvik-cli; those that speak to a drive find the recorder's.
  static CommandResult Cli(std::vector<std::string> args) {
    if (args.front() != "image") args.push_back(kAspi);
    args.insert(args.begin(), MORVIK_CLI_PATH);
    return RunCommand(args);
  }
  // The disc in drive E as a file: every recorded sector, or session N's.
  std::string Extract(const std::string& name, int session = 0) const {
    const std::string path = tree.Path(name);
    std::vector<std::string> args{"extract", "E", "-o", path};
    if (session != 0) {
      args.push_back("--session");
      args.push_back(std::to_string(session));
    }
    const CommandResult run = Tool(args);
    EXPECT_EQ(run.status, 0) << run.err;
    return path;
  }

  // The disc's sectors as the drive keeps them, from sector 0 to the last one written: on an
  // overwritable disc, whose every sector counts as recorded, the disc image to read.
  std::string Sectors() const { return tree.Path("drives/E/sectors"); }

  test::TempTree tree;
};

// What the readers find in a disc of the source tree, burned with Joliet and UDF.
void ExpectReadersFindTheSource(const std::string& disc, const std::string& reference, const fs::path& source,
                                const test::TempTree& tree) {
  const CommandResult volume = RunCommand({"isoinfo", "-d", "-i", disc});
  ASSERT_EQ(volume.status, 0) << volume.err;
  EXPECT_EQ(ParseIsoinfoVolume(volume.out).volumeId, "BURNED");
  const CommandResult listed = RunCommand({"isoinfo", "-J", "-j", "iso8859-1", "-l", "-i", disc});
  const CommandResult expected = RunCommand({"isoinfo", "-J", "-j", "iso8859-1", "-l", "-i", reference});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(ToListing(ParseIsoinfoListing(listed.out, true)), ToListing(ParseIsoinfoListing(expected.out, true)));

  const XorrisoReport report = ParseXorrisoReport(RunCommand(
      {"xorriso", "-in_charset", "UTF-8", "-indev", disc, "-find", "/", "-exec", "lsdl", "--"}));
  EXPECT_EQ(UnexpectedXorrisoProblems(report), std::vector<std::string>{});
  EXPECT_EQ(report.tree.size(), ListTree(source).size());

  for (const auto& [type, units] : {std::pair<std::string, std::size_t>{"iso", kJolietNameUnits},
                                    std::pair<std::string, std::size_t>{"udf", kUdfNameUnits}}) {
    const fs::path into = tree.Path("7z-" + type);
    fs::remove_all(into);
    const CommandResult run = RunCommand({"7z", "x", "-t" + type, "-y", "-o" + into.string(), disc});
    ASSERT_EQ(run.status, 0) << type << ": " << run.out << run.err;
    EXPECT_EQ(CompareExtractedFiles(into, source, units), std::vector<std::string>{}) << type;
  }

  const CommandResult udf = RunCommand({"udfinfo", disc});
  ASSERT_EQ(udf.status, 0) << udf.err;
  const std::map<std::string, std::string> info = ParseUdfinfo(udf.out);
  EXPECT_EQ(info.at("udfrev"), "1.50");
  EXPECT_EQ(info.at("integrity"), "closed");
}

// A test's name for the medium it burns, as the recorder names it: "dvd+rw" is dvdprw.
std::string MediumTestName(const ::testing::TestParamInfo<const char*>& param) {
  std::string name = param.param;
  std::replace(name.begin(), name.end(), '-', '_');
  std::replace(name.begin(), name.end(), '+', 'p');
  return name;
}

// One medium per test, so that the media's burns, which spend most of their time waiting on the
// drive's closing, run side by side.
class DiscBurnMedia : public ::testing::TestWithParam<const char*> {};

TEST_P(DiscBurnMedia, ReadsBackInIndependentReaders) {
  REQUIRE_PROGRAM("isoinfo", "genisoimage");
  REQUIRE_PROGRAM("xorriso", "xorriso");
  REQUIRE_PROGRAM("7z", "p7zip-full");
  REQUIRE_PROGRAM("udfinfo", "udftools");
  {
    const char* medium = GetParam();
    DiscRig rig;
    const fs::path source = rig.tree.Dir("source");
    MakeSourceTree(source);
    const std::string reference = rig.tree.Path("reference.iso");
    const CommandResult built =
        DiscRig::Cli({"image", "-o", reference, "--udf", "--volume", "BURNED", source.string()});
    ASSERT_EQ(built.status, 0) << built.err;

    ASSERT_EQ(DiscRig::Tool({"add", "E"}).status, 0);
    // A small disc: a disc written in place is written up to its last sector.
    ASSERT_EQ(DiscRig::Tool({"insert", "E", medium, "--sectors", "40000"}).status, 0);
    const CommandResult burned = DiscRig::Cli({"burn", "-d", "E", "--udf", "--volume", "BURNED", source.string()});
    ASSERT_EQ(burned.status, 0) << burned.out << burned.err;

    // The names and sizes the readers list are those of the same tree made into an image file;
    // the bytes of every file are compared with the sources below. (The two volumes are not
    // byte for byte the same: each carries the second it was made in.)
    const std::string disc = rig.Sectors();
    ExpectReadersFindTheSource(disc, reference, source, rig.tree);

    // A reader of the drive takes the disc's last sector from the medium, which on a disc
    // written in place lies far behind the volume: the anchors are found from there as well.
    const std::set<std::string> inPlace = {"dvd-rw", "dvd-rw-ro", "dvd+rw", "dvd-ram", "bd-re"};
    if (inPlace.contains(medium)) {
      const CommandResult whole = RunCommand({"udfinfo", rig.Extract("whole.iso")});
      ASSERT_EQ(whole.status, 0) << whole.err;
      EXPECT_EQ(whole.err.find("Anchor Volume Descriptor Pointer not found"), std::string::npos) << whole.err;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Writable, DiscBurnMedia,
                         ::testing::Values("cd-r", "cd-rw", "dvd-r", "dvd-rw", "dvd-rw-ro", "dvd+r", "dvd+r-dl",
                                           "dvd+rw", "dvd-ram", "bd-r", "bd-r-rrm", "bd-re", "hd-dvd-r", "hd-dvd-ram"),
                         MediumTestName);

TEST(DiscBurn, ImagesOfOursAndOfXorrisoAreBurnedAsTheyAre) {
  REQUIRE_PROGRAM("xorriso", "xorriso");
  DiscRig rig;
  const fs::path source = rig.tree.Dir("source");
  MakeSourceTree(source);
  const std::string ours = rig.tree.Path("ours.iso");
  ASSERT_EQ(DiscRig::Cli({"image", "-o", ours, "--udf", source.string()}).status, 0);
  const std::string theirs = rig.tree.Path("theirs.iso");
  const CommandResult made =
      RunCommand({"xorriso", "-as", "mkisofs", "-J", "-R", "-o", theirs, source.string()});
  ASSERT_EQ(made.status, 0) << made.err;

  for (const std::string& image : {ours, theirs}) {
    SCOPED_TRACE(image);
    ASSERT_EQ(DiscRig::Tool({"add", "E"}).status, 0);
    ASSERT_EQ(DiscRig::Tool({"insert", "E", "dvd+r"}).status, 0);
    const CommandResult burned = DiscRig::Cli({"burn-image", "-d", "E", "--verify", image});
    ASSERT_EQ(burned.status, 0) << burned.out << burned.err;
    EXPECT_NE(burned.out.find("Verified"), std::string::npos) << burned.out;
    const std::string bytes = ReadWholeFile(rig.Extract("disc.iso"));
    const std::string expected = ReadWholeFile(image);
    ASSERT_GE(bytes.size(), expected.size());
    EXPECT_TRUE(bytes.compare(0, expected.size(), expected) == 0);
    ASSERT_EQ(DiscRig::Tool({"remove", "E"}).status, 0);
  }
}

// The sector where session `n` starts, from the tool's track lines ("track T: session S, start X, ...").
uint32_t SessionStart(const std::string& shown, unsigned n) {
  std::istringstream lines(shown);
  for (std::string line; std::getline(lines, line);) {
    unsigned session = 0;
    unsigned start = 0;
    if (std::sscanf(line.c_str(), "track %*u: session %u, start %u", &session, &start) == 2 && session == n) {
      return start;
    }
  }
  return 0;
}

// The sources of a disc of two sessions (old.txt and photos/p1.jpg in the first, new.txt in
// the second), and drive E with a blank `medium` to burn them to.
void PrepareTwoSessions(DiscRig& rig, const char* medium, fs::path& first, fs::path& second) {
  first = rig.tree.Dir("first");
  rig.tree.File("first/old.txt", PatternBytes(5000, 1));
  rig.tree.File("first/photos/p1.jpg", PatternBytes(300000, 2));
  second = rig.tree.Dir("second");
  rig.tree.File("second/new.txt", PatternBytes(7000, 3));
  ASSERT_EQ(DiscRig::Tool({"add", "E"}).status, 0);
  ASSERT_EQ(DiscRig::Tool({"insert", "E", medium}).status, 0);
}

TEST(DiscBurn, AnAppendedSessionListsTheFilesOfBothSessions) {
  REQUIRE_PROGRAM("isoinfo", "genisoimage");
  REQUIRE_PROGRAM("xorriso", "xorriso");
  REQUIRE_PROGRAM("udfinfo", "udftools");
  for (const char* medium : {"cd-r", "dvd+r", "hd-dvd-r", "bd-r-rrm"}) {
    SCOPED_TRACE(medium);
    DiscRig rig;
    fs::path first, second;
    ASSERT_NO_FATAL_FAILURE(PrepareTwoSessions(rig, medium, first, second));

    CommandResult run = DiscRig::Cli({"burn", "-d", "E", "--udf", "--multisession", first.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    run = DiscRig::Cli({"burn", "-d", "E", second.string()});
    EXPECT_EQ(run.status, 1) << "a disc holding data is not burned over without --append";
    run = DiscRig::Cli({"burn", "-d", "E", "--udf", "--append", second.string()});
    ASSERT_EQ(run.status, 0) << run.out << run.err;

    const CommandResult shown = DiscRig::Tool({"show", "E"});
    const uint32_t start = SessionStart(shown.out, 2);
    ASSERT_GT(start, 0u) << shown.out;
    const std::string disc = rig.Extract("disc.iso");

    // isoinfo and xorriso at the second session see the old files and the new one.
    const CommandResult listed =
        RunCommand({"isoinfo", "-T", std::to_string(start), "-J", "-j", "iso8859-1", "-l", "-i", disc});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const Listing iso = ToListing(ParseIsoinfoListing(listed.out, true));
    for (const char* path : {"/old.txt", "/photos/p1.jpg", "/new.txt"}) EXPECT_EQ(iso.count(path), 1u) << path;
    const XorrisoReport report = ParseXorrisoReport(RunCommand(
        {"xorriso", "-load", "sbsector", std::to_string(start), "-indev", disc, "-find", "/", "-exec", "lsdl", "--",
         "-find", "/", "-exec", "report_lba", "--"}));
    for (const char* path : {"/old.txt", "/photos/p1.jpg", "/new.txt"}) {
      EXPECT_EQ(report.tree.count(path), 1u) << path;
    }
    // The old files' data stays where the first session wrote it.
    ASSERT_EQ(report.extents.count("/photos/p1.jpg"), 1u);
    EXPECT_LT(report.extents.at("/photos/p1.jpg").front().first, start);
    EXPECT_GE(report.extents.at("/new.txt").front().first, start);

    // The UDF view of the second session.
    const CommandResult udf = RunCommand({"udfinfo", "--startblock=" + std::to_string(start), disc});
    ASSERT_EQ(udf.status, 0) << udf.err;
    EXPECT_EQ(ParseUdfinfo(udf.out).at("numfiles"), "3");
  }
}

// An image read from a disc of two sessions stands on its own. The last session, which read-image,
// ls -d and label all take when not told otherwise (as the system mounts it), lists the files of
// the first beside its own: its image holds the blocks of both, with its descriptors where a reader
// of an image looks, and readers that know nothing of sessions list and extract every file. The
// first session's image holds its own files.
TEST(DiscBurn, AnImageReadFromASessionHoldsEveryFileItLists) {
  REQUIRE_PROGRAM("isoinfo", "genisoimage");
  REQUIRE_PROGRAM("xorriso", "xorriso");
  for (const char* medium : {"cd-r", "dvd+r"}) {
    SCOPED_TRACE(medium);
    DiscRig rig;
    fs::path first, second;
    ASSERT_NO_FATAL_FAILURE(PrepareTwoSessions(rig, medium, first, second));
    // What the second session lists: the files of both.
    const fs::path both = rig.tree.Dir("both");
    fs::copy(first, both, fs::copy_options::recursive);
    fs::copy(second, both, fs::copy_options::recursive);
    CommandResult run =
        DiscRig::Cli({"burn", "-d", "E", "--udf", "--multisession", "--volume", "First", first.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    run = DiscRig::Cli({"burn", "-d", "E", "--udf", "--append", "--volume", "Second", second.string()});
    ASSERT_EQ(run.status, 0) << run.out << run.err;

    const struct {
      std::vector<std::string> session;  // the option given, if any
      fs::path lists;
      std::string label;
    } cases[] = {
        {{}, both, "Second"},
        {{"--session", "0"}, both, "Second"},
        {{"--session", "2"}, both, "Second"},
        {{"--session", "1"}, first, "First"},
    };
    for (const auto& c : cases) {
      const std::string given = c.session.empty() ? "no --session" : c.session.back();
      SCOPED_TRACE(given);
      const std::string image = rig.tree.Path("copy " + given + ".iso");
      std::vector<std::string> args{"read-image", "-d", "E", "-o", image};
      args.insert(args.end(), c.session.begin(), c.session.end());
      run = DiscRig::Cli(args);
      ASSERT_EQ(run.status, 0) << run.err;

      const CommandResult listed = RunCommand({"isoinfo", "-J", "-j", "iso8859-1", "-l", "-i", image});
      ASSERT_EQ(listed.status, 0) << listed.err;
      EXPECT_EQ(ToListing(ParseIsoinfoListing(listed.out, true)), ListTree(c.lists));
      const XorrisoReport report =
          ParseXorrisoReport(RunCommand({"xorriso", "-indev", image, "-find", "/", "-exec", "lsdl", "--"}));
      EXPECT_EQ(UnexpectedXorrisoProblems(report), std::vector<std::string>{});
      EXPECT_EQ(report.tree, ListTree(c.lists));
      const fs::path into = rig.tree.Path("extracted " + given);
      const CommandResult extracted =
          RunCommand({"xorriso", "-osirrox", "on", "-indev", image, "-extract", "/", into.string()});
      ASSERT_EQ(extracted.status, 0) << extracted.err;
      EXPECT_EQ(CompareExtractedFiles(into, c.lists, kJolietNameUnits), std::vector<std::string>{});

      // ls -d and label read the same session for the same option.
      std::vector<std::string> ls{"ls", "-d", "E"};
      ls.insert(ls.end(), c.session.begin(), c.session.end());
      const CommandResult onDisc = DiscRig::Cli(ls);
      ASSERT_EQ(onDisc.status, 0) << onDisc.err;
      const std::vector<std::pair<std::string, Entry>> entries = ParseCliListing(onDisc.out);
      EXPECT_EQ(Listing(entries.begin(), entries.end()), ListTree(c.lists));
      std::vector<std::string> label{"label", "-d", "E"};
      label.insert(label.end(), c.session.begin(), c.session.end());
      const CommandResult named = DiscRig::Cli(label);
      EXPECT_EQ(named.out, c.label + "\n") << named.err;
    }
  }
}

uint32_t LE32At(const std::string& bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) { return uint32_t{static_cast<uint8_t>(bytes.at(at + i))}; };
  return byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
}

// The sectors an overwritable disc holds after `burn --udf` of one folder and `burn --append
// --udf` of a second, and the files of both, as folders to compare with.
struct AppendedDisc {
  std::string disc;
  uint32_t sessionStart = 0;  // where the second volume begins
  fs::path all;               // every file of both sessions
};

void BurnTwoSessions(const DiscRig& rig, const char* medium, AppendedDisc& out) {
  const struct {
    const char* path;
    std::size_t size;
    bool second;
  } files[] = {
      {"old.txt", 5000, false},
      {"photos/p1.jpg", 300000, false},
      {"new.txt", 7000, true},
      {"later/p2.jpg", 90000, true},
  };
  uint32_t variant = 1;
  for (const auto& f : files) {
    const std::string bytes = PatternBytes(f.size, variant++);
    rig.tree.File(std::string(f.second ? "second/" : "first/") + f.path, bytes);
    rig.tree.File(std::string("all/") + f.path, bytes);
  }
  out.all = rig.tree.Path("all");
  ASSERT_EQ(DiscRig::Tool({"add", "E"}).status, 0);
  // A DVD-RAM's drive goes on closing after the burn; the second burn needs it ready at once.
  ASSERT_EQ(DiscRig::Tool({"set", "E", "close-ms=0"}).status, 0);
  ASSERT_EQ(DiscRig::Tool({"insert", "E", medium, "--sectors", "40000"}).status, 0);
  CommandResult run =
      DiscRig::Cli({"burn", "-d", "E", "--udf", "--volume", "Holiday Photos 2024", rig.tree.Path("first")});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  unsigned firstVolume = 0;
  ASSERT_EQ(std::sscanf(run.out.c_str(), "Burned %u sectors", &firstVolume), 1) << run.out;
  run = DiscRig::Cli({"burn", "-d", "E", "--udf", "--append", "--volume", "Holiday Photos 2024",
                      rig.tree.Path("second")});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  out.sessionStart = firstVolume;
  out.disc = rig.Sectors();
}

// An overwritable disc holds one volume at a time: a session appended to it is written behind
// the earlier volume and then made the disc's volume, whose entry points every reader uses
// (the descriptors from sector 16, the UDF anchor at 256) lead to the new volume with the old
// files beside the new ones.
class AppendOverwritable : public ::testing::TestWithParam<const char*> {};

TEST_P(AppendOverwritable, EveryReaderFindsTheFilesOfBothSessions) {
  REQUIRE_PROGRAM("isoinfo", "genisoimage");
  REQUIRE_PROGRAM("7z", "p7zip-full");
  REQUIRE_PROGRAM("udfinfo", "udftools");
  DiscRig rig;
  AppendedDisc appended;
  ASSERT_NO_FATAL_FAILURE(BurnTwoSessions(rig, GetParam(), appended));
  const std::string& disc = appended.disc;
  const uint32_t start = appended.sessionStart;

  const CommandResult listed = RunCommand({"isoinfo", "-J", "-j", "iso8859-1", "-l", "-i", disc});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(ToListing(ParseIsoinfoListing(listed.out, true)), ListTree(appended.all));

  for (const std::string type : {"iso", "udf"}) {
    const fs::path into = rig.tree.Path("7z-" + type);
    const CommandResult run = RunCommand({"7z", "x", "-t" + type, "-y", "-o" + into.string(), disc});
    ASSERT_EQ(run.status, 0) << type << ": " << run.out << run.err;
    EXPECT_EQ(CompareExtractedFiles(into, appended.all, kUdfNameUnits), std::vector<std::string>{}) << type;
  }

  const CommandResult udf = RunCommand({"udfinfo", disc});
  ASSERT_EQ(udf.status, 0) << udf.err;
  const std::map<std::string, std::string> info = ParseUdfinfo(udf.out);
  EXPECT_EQ(info.at("numfiles"), "4");
  EXPECT_EQ(info.at("label"), "Holiday Photos 2024");
  EXPECT_EQ(info.at("integrity"), "closed");

  // Each anchor carries the sector it lies in, and all lead to the new session's sequences: the
  // disc's, the session's own, and those at the end of the disc (N - 256 and N, N its last
  // sector, as a reader of the drive finds it).
  const std::string wholeDisc = rig.Extract("whole.iso");
  const std::string bytes = ReadWholeFile(wholeDisc);
  const auto discEnd = static_cast<uint32_t>(bytes.size() / 2048);
  const uint32_t volumeEnd = LE32At(bytes, 16 * 2048 + 80);
  ASSERT_GT(discEnd, volumeEnd + 256);
  const CommandResult whole = RunCommand({"udfinfo", wholeDisc});
  ASSERT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(whole.err.find("Anchor Volume Descriptor Pointer not found"), std::string::npos) << whole.err;
  for (const uint32_t anchor : {256u, start + 256, volumeEnd - 1, discEnd - 257, discEnd - 1}) {
    SCOPED_TRACE(anchor);
    ASSERT_LE((anchor + 1) * std::size_t{2048}, bytes.size());
    EXPECT_EQ(LE32At(bytes, anchor * std::size_t{2048}) & 0xFFFF, 2u) << "an anchor";
    EXPECT_EQ(LE32At(bytes, anchor * std::size_t{2048} + 12), anchor) << "its tag location";
    EXPECT_EQ(LE32At(bytes, anchor * std::size_t{2048} + 20), start + 32) << "the main sequence";
    EXPECT_EQ(LE32At(bytes, anchor * std::size_t{2048} + 28), start + 48) << "the reserve sequence";
  }
}

INSTANTIATE_TEST_SUITE_P(Media, AppendOverwritable,
                         ::testing::Values("dvd+rw", "dvd-ram", "bd-re", "dvd-rw-ro", "hd-dvd-ram"),
                         MediumTestName);

}  // namespace
}  // namespace morvik::integration
