// Names that no hierarchy carries as they stand (see MakeNamesTree), in images of every
// combination of hierarchies, read back by readers that we did not write and by our own.
// Whatever names the engine chose, every source file must come back with its own bytes and no
// folder may hold a name twice: a reader that finds two entries of one name shows one of them,
// or overwrites one with the other when it extracts, and a file is lost.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/integration/Readers.h"
#include "tests/integration/SourceTree.h"
#include "tests/support/TempTree.h"

namespace morvik::integration {
namespace {

namespace fs = std::filesystem;

struct NamesCase {
  const char* name;
  bool joliet;
  bool udf;
  bool iso1999;
};

void PrintTo(const NamesCase& c, std::ostream* os) { *os << c.name; }

constexpr NamesCase kCases[] = {
    {"Plain", false, false, false},
    {"Joliet", true, false, false},
    {"Udf", false, true, false},
    {"JolietUdf", true, true, false},
    {"Iso1999", false, false, true},
    {"JolietIso1999", true, false, true},
    {"UdfIso1999", false, true, true},
    {"JolietUdfIso1999", true, true, true},
};

struct Counts {
  std::size_t files = 0;
  std::size_t folders = 0;
  friend bool operator==(const Counts&, const Counts&) = default;
};

void PrintTo(const Counts& c, std::ostream* os) { *os << c.files << " files, " << c.folders << " folders"; }

Counts CountsOfTree(const fs::path& root) {
  Counts counts;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (item.is_directory()) {
      ++counts.folders;
    } else if (item.is_regular_file()) {
      ++counts.files;
    }
  }
  return counts;
}

// A listing in the order a reader printed it: (path, record), the record telling a folder by
// its isDir.
template <typename Record>
Counts CountsOf(const std::vector<std::pair<std::string, Record>>& listing) {
  Counts counts;
  for (const auto& [path, record] : listing) ++(record.isDir ? counts.folders : counts.files);
  return counts;
}

// Paths a listing holds more than once: names that a folder holds twice.
template <typename Record>
std::vector<std::string> RepeatedPaths(const std::vector<std::pair<std::string, Record>>& listing) {
  std::set<std::string> seen;
  std::vector<std::string> repeated;
  for (const auto& [path, record] : listing) {
    if (!seen.insert(path).second) repeated.push_back(path);
  }
  return repeated;
}

// What the readers are held to: the source tree's counts, and each file's path by its bytes
// and by its size (no two files of the tree hold the same bytes or have the same size).
struct Source {
  Counts counts;
  std::multimap<std::string, std::string> pathByContents;
  std::multimap<uint64_t, std::string> pathBySize;
};

Source DescribeSource(const fs::path& root) {
  Source source;
  source.counts = CountsOfTree(root);
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (!item.is_regular_file()) continue;
    const std::string path = "/" + item.path().lexically_relative(root).string();
    source.pathByContents.emplace(ReadWholeFile(item.path()), path);
    source.pathBySize.emplace(item.file_size(), path);
  }
  return source;
}

// One line for every source file that did not come back, and for what came back twice or
// from no source file: names the files a reader lost. `Key` is what stands for a file.
template <typename Key>
std::vector<std::string> Unmatched(const std::vector<Key>& cameBack, const std::multimap<Key, std::string>& source) {
  std::multimap<Key, std::string> notBack = source;
  std::vector<std::string> lines;
  for (const Key& key : cameBack) {
    const auto match = notBack.find(key);
    if (match != notBack.end()) {
      notBack.erase(match);
      continue;
    }
    const auto known = source.find(key);
    lines.push_back(known != source.end() ? "came back twice: " + known->second : "came back from no source file");
  }
  for (const auto& [key, path] : notBack) lines.push_back("did not come back: " + path);
  return lines;
}

std::vector<uint64_t> FileSizes(const std::vector<std::pair<std::string, Entry>>& listing) {
  std::vector<uint64_t> sizes;
  for (const auto& [path, entry] : listing) {
    if (!entry.isDir) sizes.push_back(entry.size);
  }
  return sizes;
}

class NamesTest : public ::testing::TestWithParam<NamesCase> {
 protected:
  // The tree and the images are made once for the suite: reading them is what the tests do.
  static void SetUpTestSuite() {
    workspace_ = std::make_unique<morvik::test::TempTree>();
    sourceRoot_ = workspace_->Dir("source");
    MakeNamesTree(sourceRoot_);
    source_ = DescribeSource(sourceRoot_);
  }

  static void TearDownTestSuite() {
    images_.clear();
    workspace_.reset();
  }

  void SetUp() override { ASSERT_NO_FATAL_FAILURE(BuildImageOnce(GetParam(), &image_)); }

  static void BuildImageOnce(const NamesCase& c, std::string* image) {
    const auto built = images_.find(c.name);
    if (built != images_.end()) {
      *image = built->second;
      return;
    }
    const std::string path = workspace_->Path(std::string(c.name) + ".iso");
    // The hierarchies the names are made for, as readers see them without Rock Ridge, which
    // would show the names whole (rockridge_test.cpp reads that view).
    std::vector<std::string> args{MORVIK_CLI_PATH, "image", "--no-rock", "-o", path};
    if (!c.joliet) args.emplace_back("--no-joliet");
    if (c.udf) args.emplace_back("--udf");
    if (c.iso1999) args.emplace_back("--iso1999");
    args.push_back(sourceRoot_);
    const CommandResult run = RunCommand(args);
    ASSERT_EQ(run.status, 0) << run.err;
    images_.emplace(c.name, path);
    *image = path;
  }

  static const NamesCase& Case() { return GetParam(); }

  // `isoinfo -l` lists the hierarchy; `isoinfo -x` takes each file back by the path listed.
  void ExpectIsoinfoReadsEveryFile(const std::vector<std::string>& hierarchy) const {
    std::vector<std::string> list{"isoinfo"};
    list.insert(list.end(), hierarchy.begin(), hierarchy.end());
    list.insert(list.end(), {"-l", "-i", image_});
    const CommandResult listed = RunCommand(list);
    ASSERT_EQ(listed.status, 0) << listed.err;
    const IsoRecords records = ParseIsoinfoRecords(listed.out);
    EXPECT_EQ(RepeatedPaths(records), std::vector<std::string>{});
    EXPECT_EQ(CountsOf(records), source_.counts);

    std::vector<std::string> contents;
    for (const auto& [path, record] : records) {
      if (record.isDir) continue;
      std::vector<std::string> extract{"isoinfo"};
      extract.insert(extract.end(), hierarchy.begin(), hierarchy.end());
      extract.insert(extract.end(), {"-i", image_, "-x", path});
      const CommandResult file = RunCommand(extract);
      EXPECT_EQ(file.status, 0) << path << ": " << file.err;
      contents.push_back(file.out);
    }
    EXPECT_EQ(Unmatched(contents, source_.pathByContents), std::vector<std::string>{});
  }

  // 7z overwrites a file of a name it extracted before without a word: the count is what
  // shows a name that came out twice.
  void ExpectSevenZipExtractsEveryFile(const std::string& type) const {
    const fs::path into = scratch_.Path("7z-" + type);
    const CommandResult run = RunCommand({"7z", "x", "-t" + type, "-y", "-o" + into.string(), image_});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    ASSERT_TRUE(fs::is_directory(into)) << run.out << run.err;
    EXPECT_EQ(CountsOfTree(into), source_.counts);
    EXPECT_EQ(Unmatched(SortedContents(into), source_.pathByContents), std::vector<std::string>{});
  }

  inline static std::unique_ptr<morvik::test::TempTree> workspace_;
  inline static std::string sourceRoot_;
  inline static Source source_;
  inline static std::map<std::string, std::string> images_;  // by case name

  morvik::test::TempTree scratch_;
  std::string image_;
};

TEST_P(NamesTest, IsoinfoReadsEveryFileOfTheIsoHierarchy) {
  REQUIRE_PROGRAM("isoinfo", "genisoimage");
  ExpectIsoinfoReadsEveryFile({});
}

TEST_P(NamesTest, IsoinfoReadsEveryFileOfTheJolietHierarchy) {
  REQUIRE_PROGRAM("isoinfo", "genisoimage");
  if (!Case().joliet) GTEST_SKIP() << "no Joliet hierarchy in this image";
  // Latin-1 holds every character of the tree's names, so none comes out as '_'.
  ExpectIsoinfoReadsEveryFile({"-J", "-j", "iso8859-1"});
}

// xorriso reads the Joliet hierarchy when there is one, else ISO 9660 (the 1999 names when
// present); it resolves a name found twice by renaming, with a WARNING.
TEST_P(NamesTest, XorrisoExtractsEveryFile) {
  REQUIRE_PROGRAM("xorriso", "xorriso");
  const fs::path into = scratch_.Path("xorriso");
  const CommandResult run = RunCommand(
      {"xorriso", "-osirrox", "on", "-in_charset", "UTF-8", "-indev", image_, "-extract", "/", into.string()});
  EXPECT_EQ(UnexpectedXorrisoProblems(ParseXorrisoReport(run)), std::vector<std::string>{});
  ASSERT_TRUE(fs::is_directory(into)) << run.err;
  EXPECT_EQ(CountsOfTree(into), source_.counts);
  EXPECT_EQ(Unmatched(SortedContents(into), source_.pathByContents), std::vector<std::string>{});
}

TEST_P(NamesTest, SevenZipExtractsEveryFileOfTheIsoSide) {
  REQUIRE_PROGRAM("7z", "p7zip-full");
  ExpectSevenZipExtractsEveryFile("iso");
}

TEST_P(NamesTest, SevenZipExtractsEveryFileOfTheUdfSide) {
  REQUIRE_PROGRAM("7z", "p7zip-full");
  if (!Case().udf) GTEST_SKIP() << "no UDF volume in this image";
  ExpectSevenZipExtractsEveryFile("udf");
}

TEST_P(NamesTest, UdfinfoCountsEveryFileAndFolder) {
  REQUIRE_PROGRAM("udfinfo", "udftools");
  if (!Case().udf) GTEST_SKIP() << "no UDF volume in this image";
  const CommandResult run = RunCommand({"udfinfo", image_});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::map<std::string, std::string> info = ParseUdfinfo(run.out);
  ASSERT_TRUE(info.count("numfiles") && info.count("numdirs")) << run.out;
  EXPECT_EQ(info.at("numfiles"), std::to_string(source_.counts.files));
  EXPECT_EQ(info.at("numdirs"), std::to_string(source_.counts.folders + 1)) << "the root counts";
}

// Our reader reads Joliet when present, else ISO 9660 (the 1999 names when present). It shows
// no contents; the files' sizes, which differ from file to file in this tree, stand for them.
TEST_P(NamesTest, OwnReaderListsEveryFileOnce) {
  const CommandResult run = RunCommand({MORVIK_CLI_PATH, "ls", image_});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto entries = ParseCliListing(run.out);
  EXPECT_EQ(RepeatedPaths(entries), std::vector<std::string>{});
  EXPECT_EQ(CountsOf(entries), source_.counts);
  EXPECT_EQ(Unmatched(FileSizes(entries), source_.pathBySize), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Images, NamesTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<NamesCase>& param) { return std::string(param.param.name); });

// cron, ssh and `env -i` start programs in the C locale: the names still reach the Joliet and
// UDF hierarchies as they do under a UTF-8 locale, not as the Latin-1 characters of their bytes.
TEST(NamesUnderTheCLocale, ReachTheDiscAsUnderAUtf8Locale) {
  REQUIRE_PROGRAM("xorriso", "xorriso");
  REQUIRE_PROGRAM("7z", "p7zip-full");
  const morvik::test::TempTree work;
  const std::string source = work.Dir("source");
  MakeNamesTree(source);
  struct Read {
    Listing joliet, udf;
  };
  std::vector<Read> reads;
  for (const bool bare : {false, true}) {
    const std::string image = work.Path(bare ? "bare.iso" : "utf8.iso");
    std::vector<std::string> args{MORVIK_CLI_PATH, "image", "--udf", "-o", image, source};
    if (bare) args.insert(args.begin(), {"env", "-i"});
    const CommandResult built = RunCommand(args);
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_EQ(built.err, "") << "a UTF-8 locale is at hand: nothing to warn of";
    const CommandResult joliet =
        RunCommand({"xorriso", "-in_charset", "UTF-8", "-indev", image, "-find", "/", "-exec", "lsdl", "--"});
    const CommandResult udf = RunCommand({"7z", "l", "-slt", "-tudf", image});
    ASSERT_EQ(udf.status, 0) << udf.out << udf.err;
    reads.push_back({ParseXorrisoReport(joliet).tree, ParseSevenZipListing(udf.out)});
  }
  ASSERT_TRUE(reads[0].joliet.count("/café.txt")) << "the UTF-8 name as it stands";
  EXPECT_EQ(reads[1].joliet, reads[0].joliet);
  EXPECT_EQ(reads[1].udf, reads[0].udf);
}

}  // namespace
}  // namespace morvik::integration
