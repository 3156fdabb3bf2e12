// One image with a file of more than 4 GiB: multi-extent records in ISO 9660 and Joliet and
// several UDF allocation descriptors. The source file is sparse and nothing reads all of it
// back; the readers' sizes and extents are checked, and a few marked bytes are read at the
// places the ISO records point to.
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/integration/Readers.h"
#include "tests/integration/SourceTree.h"
#include "tests/support/TempTree.h"

namespace morvik::integration {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kHugeSize = (uint64_t{4} << 30) + 40000;
constexpr uint64_t kLargestIsoExtent = (uint64_t{1} << 32) - 2048;

struct Marker {
  uint64_t offset;
  std::string bytes;
};
// At the start, across the end of the first ISO 9660 extent, just past 4 GiB, across the
// first UDF allocation descriptor's end, and at the very end.
const std::vector<Marker> kMarkers = {
    {0, "first bytes"},
    {kLargestIsoExtent - 5, "crosses the extent end"},
    {uint64_t{1} << 32, "past four GiB"},
    {(uint64_t{1} << 30) - 2048 - 3, "udf extent"},
    {kHugeSize - 8, "the end."},
};

void WriteSparseFileWithMarkers(const fs::path& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kHugeSize)), 0);
  for (const Marker& m : kMarkers) {
    ASSERT_EQ(pwrite(fd, m.bytes.data(), m.bytes.size(), static_cast<off_t>(m.offset)),
              static_cast<ssize_t>(m.bytes.size()));
  }
  close(fd);
}

// The bytes at `offset` of a file stored in the image as `extents` (first sector, bytes).
std::string ReadThroughExtents(const std::string& image, const std::vector<std::pair<uint32_t, uint64_t>>& extents,
                               uint64_t offset, std::size_t count) {
  std::ifstream in(image, std::ios::binary);
  std::string bytes;
  for (const auto& [sector, length] : extents) {
    while (bytes.size() < count && offset < length) {
      const uint64_t take = std::min<uint64_t>(length - offset, count - bytes.size());
      std::string chunk(static_cast<std::size_t>(take), '\0');
      in.seekg(static_cast<std::streamoff>(uint64_t{sector} * 2048 + offset));
      in.read(chunk.data(), static_cast<std::streamsize>(take));
      bytes += chunk;
      offset += take;
    }
    offset -= std::min(offset, length);
  }
  return bytes;
}

class LargeFileImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = tree_.Dir("source");
    ASSERT_NO_FATAL_FAILURE(WriteSparseFileWithMarkers(source_ / "huge.bin"));
    tree_.File("source/small.txt", "small file before\n");
    tree_.File("source/Folder/after the big one.txt", "a file whose data comes after the big file\n");
    image_ = tree_.Path("big.iso");
  }

  void ExpectMultiExtentFile(const IsoTree& tree, const std::string& path) const {
    ASSERT_TRUE(tree.count(path)) << path;
    const IsoRecord& huge = tree.at(path);
    EXPECT_EQ(huge.size, kHugeSize);
    ASSERT_GE(huge.extents.size(), 2u) << "a file of 4 GiB or more takes several records";
    for (std::size_t i = 0; i + 1 < huge.extents.size(); ++i) {
      EXPECT_LE(huge.extents[i].second, kLargestIsoExtent);
      EXPECT_EQ(huge.extents[i].second % 2048, 0u) << "only the last extent may end inside a sector";
    }
    for (const Marker& m : kMarkers) {
      EXPECT_EQ(ReadThroughExtents(image_, huge.extents, m.offset, m.bytes.size()), m.bytes) << "at " << m.offset;
    }
  }

  morvik::test::TempTree tree_;
  fs::path source_;
  std::string image_;
};

TEST_F(LargeFileImageTest, ReadersSeeTheWholeFileAndItsBytes) {
  const CommandResult built =
      RunCommand({MORVIK_CLI_PATH, "image", "-o", image_, "--udf", "--volume", "BIG", source_.string()});
  ASSERT_EQ(built.status, 0) << built.err;
  const uint64_t blocks = fs::file_size(image_) / 2048;
  const Listing expected = ListTree(source_);

  if (HaveProgram("isoinfo")) {
    SCOPED_TRACE("isoinfo");
    const IsoTree iso = ParseIsoinfoListing(RunCommand({"isoinfo", "-l", "-i", image_}).out, false);
    ExpectMultiExtentFile(iso, "/HUGE.BIN");
    const IsoTree joliet = ParseIsoinfoListing(RunCommand({"isoinfo", "-J", "-j", "iso8859-1", "-l", "-i", image_}).out, true);
    EXPECT_EQ(ToListing(joliet), expected);
    ExpectMultiExtentFile(joliet, "/huge.bin");
  }

  if (HaveProgram("xorriso")) {
    SCOPED_TRACE("xorriso");
    const XorrisoReport report = ParseXorrisoReport(RunCommand(
        {"xorriso", "-indev", image_, "-find", "/", "-exec", "lsdl", "--", "-find", "/", "-exec", "report_lba", "--"}));
    EXPECT_EQ(report.problems, std::vector<std::string>{}) << "no message of severity WARNING or above";
    EXPECT_EQ(report.tree, expected);
    ASSERT_TRUE(report.extents.count("/huge.bin"));
    uint64_t hugeBlocks = 0;
    for (const auto& [lba, count] : report.extents.at("/huge.bin")) {
      EXPECT_LE(lba + count, blocks);
      hugeBlocks += count;
    }
    EXPECT_EQ(hugeBlocks, (kHugeSize + 2047) / 2048);
  }

  if (HaveProgram("7z")) {
    SCOPED_TRACE("7z");
    const CommandResult listed = RunCommand({"7z", "l", "-slt", "-tudf", image_});
    ASSERT_EQ(listed.status, 0) << listed.out << listed.err;
    EXPECT_EQ(ParseSevenZipListing(listed.out), expected);
    // Only the small files are extracted: the point is where their data lies, after 4 GiB.
    const fs::path out = tree_.Path("7z-udf");
    const CommandResult udf = RunCommand({"7z", "x", "-tudf", "-y", "-o" + out.string(), image_, "small.txt",
                                          "Folder/after the big one.txt"});
    ASSERT_EQ(udf.status, 0) << udf.out << udf.err;
    EXPECT_EQ(ReadWholeFile(out / "small.txt"), ReadWholeFile(source_ / "small.txt"));
    EXPECT_EQ(ReadWholeFile(out / "Folder" / "after the big one.txt"),
              ReadWholeFile(source_ / "Folder" / "after the big one.txt"));
  }

  if (HaveProgram("udfinfo")) {
    SCOPED_TRACE("udfinfo");
    const CommandResult run = RunCommand({"udfinfo", image_});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto info = ParseUdfinfo(run.out);
    EXPECT_EQ(info.at("blocks"), std::to_string(blocks));
    EXPECT_EQ(info.at("numfiles"), "3");
  }

  const CommandResult own = RunCommand({MORVIK_CLI_PATH, "ls", image_});
  ASSERT_EQ(own.status, 0) << own.err;
  Listing listed;
  for (const auto& [path, entry] : ParseCliListing(own.out)) listed[path] = entry;
  EXPECT_EQ(listed, expected) << "our reader joins the records of a multi-extent file";
}

// A file of 4 GiB and one byte with Rock Ridge (as morvik-cli makes images by default): every one
// of its multi-extent records carries the fields, so a reader that takes the attributes from one
// record and the name from another shows its mode, owners, whole size and name. Skipped where
// /tmp cannot hold a sparse file.
TEST(LargeFileRockRidgeTest, EveryRecordOfTheFileCarriesItsMode) {
  REQUIRE_PROGRAM("xorriso", "xorriso");
  REQUIRE_PROGRAM("isoinfo", "genisoimage");
  constexpr uint64_t kSize = (uint64_t{4} << 30) + 1;
  morvik::test::TempTree tree;
  const fs::path source = tree.Dir("source");
  const fs::path huge = source / "Huge file.bin";
  {
    const int fd = open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
    ASSERT_GE(fd, 0);
    const bool sized = ftruncate(fd, static_cast<off_t>(kSize)) == 0;
    close(fd);
    struct stat st {};
    if (!sized || stat(huge.c_str(), &st) != 0 || static_cast<uint64_t>(st.st_blocks) * 512 >= kSize) {
      GTEST_SKIP() << "the file system of " << source << " holds no sparse file of 4 GiB";
    }
  }
  ASSERT_EQ(chmod(huge.c_str(), 0640), 0);
  const std::string image = tree.Path("rr-huge.iso");
  const CommandResult built = RunCommand({MORVIK_CLI_PATH, "image", "-o", image, source.string()});
  ASSERT_EQ(built.status, 0) << built.err;

  // isoinfo shows each record of the file as a line of its own, with the fields it carries.
  const CommandResult listed = RunCommand({"isoinfo", "-R", "-l", "-i", image});
  ASSERT_EQ(listed.status, 0) << listed.err;
  std::istringstream lines(listed.out);
  std::vector<std::string> records;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("HUGE") != std::string::npos || line.find("Huge file.bin") != std::string::npos) {
      records.push_back(line);
    }
  }
  ASSERT_GE(records.size(), 2u) << listed.out;
  for (const std::string& line : records) {
    EXPECT_EQ(line.rfind("-rw-r-----", 0), 0u) << "a record without the fields: " << line;
    EXPECT_NE(line.find("Huge file.bin"), std::string::npos) << "a record without its name: " << line;
  }

  const CommandResult shown = RunCommand({"xorriso", "-indev", image, "-find", "/", "-type", "f", "-exec", "lsdl"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  std::istringstream out(shown.out);
  std::string line;
  while (std::getline(out, line) && line.find("'/Huge file.bin'") == std::string::npos) {
  }
  ASSERT_NE(line.find("'/Huge file.bin'"), std::string::npos) << shown.out;
  EXPECT_EQ(line.rfind("-rw-r-----", 0), 0u) << line;
  EXPECT_NE(line.find(" " + std::to_string(kSize) + " "), std::string::npos) << line;
}

}  // namespace
}  // namespace morvik::integration
