// Readers we did not write look at a UDF image made of our structures: udfinfo (udftools)
// reads the volume and integrity descriptors, 7z walks the file set and extracts the files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "tests/support/TempTree.h"
#include "tests/udf/UDFTestLayout.h"

namespace kbp {
namespace {

using udftest::UDFLayout;

// status stays -1 when the pipe cannot be opened, so a command that never ran can never pass a
// check for status 0. output holds stdout and stderr together.
struct CommandResult {
  int status = -1;
  std::string output;
};

// Runs the command through the shell with stderr sent into stdout, so a tool's error text ends up
// in the failure messages. It reads 4096-byte chunks until fread returns 0, then stores pclose's
// result.
CommandResult RunCommand(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char chunk[4096];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) result.output.append(chunk, n);
  // pclose returns a wait status, not the plain exit code. It is 0 only when the command exited
  // with 0, which is the only value the tests compare against.
  result.status = pclose(pipe);
  return result;
}

// `command -v` exits 0 only when the shell can find the name. This lets a test skip, rather than
// fail, when a reader is not installed.
bool HaveTool(const std::string& name) { return RunCommand("command -v " + name).status == 0; }

// The bytes a test file holds: a pattern that differs per file and per position.
uint8_t ContentByte(uint32_t salt, uint64_t position) {
  // 131 × 2048 is a multiple of 256, so without the position / 2048 term every 2048-byte sector
  // would repeat the same bytes. With salt 0, position 0 gives 0 but position 2048 gives 1. A
  // sector written to the wrong place therefore shows up as a mismatch.
  return static_cast<uint8_t>((position * 131 + salt * 17 + position / 2048) & 0xFFu);
}

// Rebuilds a whole file from position 0 with the same formula used when the image was written. A
// correctly extracted file equals Content(salt, size), and size 0 gives an empty string.
std::string Content(uint32_t salt, int64_t size) {
  std::string bytes(static_cast<std::size_t>(size), '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(ContentByte(salt, i));
  return bytes;
}

// folder and name are the backslash paths passed to layout.Folder and layout.File. pathInImage is
// the slash-separated UTF-8 path relative to the extraction directory.
struct TestFile {
  std::u16string folder;
  std::u16string name;
  int64_t size;
  std::string pathInImage;  // as 7z lists it
};

// A UDF-only image laid out as preparation lays one out: system area, UDF volume structures,
// UDF file structures, file data, and the closing anchor in the last sector.
class UDFImage : public ::testing::Test {
 protected:
  // Each folder is added before anything placed in it ("\\docs" before "\\docs\\deeper"). "empty"
  // gets no children, so the extraction test can check that an empty directory survives.
  void SetUp() override {
    CopyToFixed(layout.cd.VolumeLabelW, kVolumeLabelSize, u"MorvikUDFTest");
    ASSERT_NE(layout.Folder(u"\\", u"docs"), nullptr);
    ASSERT_NE(layout.Folder(u"\\docs", u"deeper"), nullptr);
    ASSERT_NE(layout.Folder(u"\\", u"empty"), nullptr);
    for (const TestFile& f : files) {
      ASSERT_NE(layout.File(f.folder, f.name, f.size), nullptr) << platform::WideToUtf8(f.name);
    }
  }

  // Writes the image and returns its path.
  std::string WriteImage() {
    // A failed Prepare yields an empty path, which each test rejects with ASSERT_FALSE before
    // running a tool.
    if (!layout.Prepare()) return {};
    // The buffer is zero-filled and TotalImageSize sectors long. Gaps between structures and the
    // unused tail of each file's last sector therefore read as zeros.
    std::vector<uint8_t> image(static_cast<std::size_t>(layout.cd.TotalImageSize) * kSectorSize);
    const std::vector<uint8_t> header = layout.Header();
    std::copy(header.begin(), header.end(), image.begin());
    // The produced file structures go directly after the header bytes, so the header size fixes
    // where they start.
    const std::vector<uint8_t> structures = layout.Produce({7, 32, 1});
    std::copy(structures.begin(), structures.end(), image.begin() + static_cast<std::ptrdiff_t>(header.size()));
    // Folders and empty files have no data sectors and are skipped. Every other file's bytes go at
    // sector FirstDataSector + Address, using the salt that the extraction test recomputes from
    // the TestFile.
    for (int32_t i = 0; i < layout.cd.FileCounter; ++i) {
      const TFileEntry& e = *layout.cd.Files[static_cast<std::size_t>(i)];
      if (e.IsFolder() || e.FileSize == 0) continue;
      const std::size_t at = (static_cast<std::size_t>(layout.cd.FirstDataSector) + e.Address) * kSectorSize;
      for (uint64_t p = 0; p < static_cast<uint64_t>(e.FileSize); ++p) {
        image[at + static_cast<std::size_t>(p)] = ContentByte(SaltOf(e), p);
      }
    }
    // The closing anchor is written last, into the final sector of the buffer, tagged with its own
    // sector number.
    const uint32_t last = layout.cd.UDFBridgeInfo.LastAnchorVolumeDescriptorPointer_LSAWRTSession;
    WriteAnchorPointer(layout.cd, image.data() + static_cast<std::size_t>(last) * kSectorSize, last);
    const std::string path = tree.Path("udf.img");
    // The stream is a temporary destroyed at the end of the statement, so the file is flushed and
    // closed before its path is returned.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                 static_cast<std::streamsize>(image.size()));
    return path;
  }

  // Both overloads must give the same salt: the writer has only a TFileEntry, and the checker has
  // only a TestFile.
  static uint32_t SaltOf(const TFileEntry& e) { return SaltOf(e.LongName.View(), e.FileSize); }
  static uint32_t SaltOf(std::u16string_view name, int64_t size) {
    // Name length in UTF-16 code units × 31 plus the size. For readme.txt: 10 × 31 + 11 = 321.
    return static_cast<uint32_t>(name.size() * 31 + static_cast<uint64_t>(size));
  }

  // The files cover several sizes: 11 bytes (under one sector), 0 bytes, 70000 bytes across many
  // sectors with a non-ASCII name, exactly two sectors (4096), and one byte past a sector (2049)
  // two folders deep. pathInImage holds the UTF-8 form of each name.
  const std::vector<TestFile> files = {
      {u"\\", u"readme.txt", 11, "readme.txt"},
      {u"\\", u"empty.bin", 0, "empty.bin"},
      {u"\\docs", u"report \u00e9t\u00e9.pdf", 70000, "docs/report \xC3\xA9t\xC3\xA9.pdf"},
      {u"\\docs", u"exact.bin", 4096, "docs/exact.bin"},
      {u"\\docs\\deeper", u"notes.md", 2049, "docs/deeper/notes.md"},
  };
  morvik::test::TempTree tree;
  UDFLayout layout;
};

TEST_F(UDFImage, UdfinfoReadsLabelAndBlockCounts) {
  if (!HaveTool("udfinfo")) GTEST_SKIP() << "udfinfo (udftools) is not installed";
  const std::string image = WriteImage();
  ASSERT_FALSE(image.empty());
  const CommandResult info = RunCommand("udfinfo '" + image + "'");
  ASSERT_EQ(info.status, 0) << info.output;
  // "rror" and "arning" match both the capitalised and the lower-case forms of the words.
  EXPECT_EQ(info.output.find("rror"), std::string::npos) << info.output;
  EXPECT_EQ(info.output.find("arning"), std::string::npos) << info.output;
  // Each expected value ends in "\n", so only the whole value matches, not a line that merely
  // starts with it.
  EXPECT_NE(info.output.find("label=MorvikUDFTest\n"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("lvid=MorvikUDFTest\n"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("blocks=" + std::to_string(layout.cd.TotalImageSize) + "\n"), std::string::npos)
      << info.output;
  EXPECT_NE(info.output.find("udfrev=1.50\n"), std::string::npos) << info.output;
  const UDFBridgeInformation& udf = layout.cd.UDFBridgeInfo;
  EXPECT_NE(info.output.find("numfiles=" + std::to_string(udf.NumberOfFiles) + "\n"), std::string::npos)
      << info.output;
  EXPECT_NE(info.output.find("numdirs=" + std::to_string(udf.NumberOfDirectories) + "\n"), std::string::npos)
      << info.output;
  EXPECT_NE(info.output.find("integrity=closed\n"), std::string::npos) << info.output;
  // The partition starts at sector 257 by the fixed sector map. Its block count is the length
  // SetUDFSessionEnd recorded, which ends just before the closing anchor.
  const std::string partition = "start=257, blocks=" + std::to_string(udf.LengthOfPartitionPortionInSession_LBS) +
                                ", type=PSPACE\n";
  EXPECT_NE(info.output.find(partition), std::string::npos) << info.output;
  const uint32_t last = udf.LastAnchorVolumeDescriptorPointer_LSAWRTSession;
  EXPECT_NE(info.output.find("start=" + std::to_string(last) + ", blocks=1, type=ANCHOR\n"), std::string::npos)
      << info.output;
}

TEST_F(UDFImage, SevenZipListsAndExtractsEveryFile) {
  if (!HaveTool("7z")) GTEST_SKIP() << "7z is not installed";
  const std::string image = WriteImage();
  ASSERT_FALSE(image.empty());
  const std::string out = tree.Dir("out");
  // -tudf forces the UDF handler, -y answers any prompt, and the quoted -o path names the output
  // directory.
  const CommandResult extract = RunCommand("7z x -y -tudf '-o" + out + "' '" + image + "'");
  ASSERT_EQ(extract.status, 0) << extract.output;
  EXPECT_NE(extract.output.find("Everything is Ok"), std::string::npos) << extract.output;

  for (const TestFile& f : files) {
    const std::filesystem::path extracted = std::filesystem::path(out) / f.pathInImage;
    ASSERT_TRUE(std::filesystem::is_regular_file(extracted)) << f.pathInImage << "\n" << extract.output;
    std::ifstream in(extracted, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.size(), static_cast<std::size_t>(f.size)) << f.pathInImage;
    // Compared as a bool, so a failure prints only the path, not up to 70000 bytes.
    EXPECT_TRUE(bytes == Content(SaltOf(f.name, f.size), f.size)) << f.pathInImage;
  }
  // A folder with no entries must still be created on extraction.
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(out) / "empty"));
}

// A file past 1 GiB spans several extents; 7z must follow them all to read it back.
TEST(UDFImageLarge, SevenZipReadsAFileAcrossItsExtents) {
  if (!HaveTool("7z")) GTEST_SKIP() << "7z is not installed";
  // 1,073,741,824 − 2048 = 1,073,739,776. The markers at kExtent − 2048 and kExtent are the
  // sectors on either side of that offset.
  constexpr uint64_t kExtent = (uint64_t{1} << 30) - 2048;
  // 1,073,746,020 bytes, which is 6244 past kExtent. Reading the whole file therefore has to cross
  // the boundary at kExtent.
  constexpr uint64_t kSize = (uint64_t{1} << 30) + 4096 + 100;  // two full extents' worth and a tail
  morvik::test::TempTree tree;
  UDFLayout layout;
  CopyToFixed(layout.cd.VolumeLabelW, kVolumeLabelSize, u"Large");
  ASSERT_NE(layout.File(u"\\", u"small.txt", 5), nullptr);
  // The entry is kept so that its Address, assigned by Prepare, can locate the data.
  const pFileEntry big = layout.File(u"\\", u"big.bin", static_cast<int64_t>(kSize));
  ASSERT_NE(big, nullptr);
  ASSERT_TRUE(layout.Prepare());

  // Sparse: only the structures and a marker block on each side of every extent boundary.
  const std::string path = tree.Path("large.img");
  // Only the marked blocks and the structures are written. The seekp jumps leave unwritten ranges
  // that read back as zeros, so the image is never filled byte by byte.
  std::ofstream image(path, std::ios::binary);
  const auto writeAt = [&](uint64_t offset, const void* data, std::size_t n) {
    image.seekp(static_cast<std::streamoff>(offset));
    image.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
  };
  const std::vector<uint8_t> header = layout.Header();
  writeAt(0, header.data(), header.size());
  const std::vector<uint8_t> structures = layout.Produce({32});
  writeAt(header.size(), structures.data(), structures.size());
  const uint64_t data = (static_cast<uint64_t>(layout.cd.FirstDataSector) + big->Address) * kSectorSize;
  // The marked offsets are the first block, the blocks just before and just after the boundary,
  // and the final 100 bytes.
  const std::vector<uint64_t> marked = {0, kExtent - 2048, kExtent, kSize - 100};
  for (const uint64_t at : marked) {
    std::vector<uint8_t> block(2048);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = ContentByte(7, at + i);
    // For the last marker, kSize − at = 100, so no byte is written past the end of the file.
    writeAt(data + at, block.data(), std::min<uint64_t>(block.size(), kSize - at));
  }
  const uint32_t last = layout.cd.UDFBridgeInfo.LastAnchorVolumeDescriptorPointer_LSAWRTSession;
  std::vector<uint8_t> anchor(kSectorSize);
  WriteAnchorPointer(layout.cd, anchor.data(), last);
  // The closing anchor in the last sector also sets the image's full length.
  writeAt(static_cast<uint64_t>(last) * kSectorSize, anchor.data(), anchor.size());
  // Closing flushes the file before 7z opens it.
  image.close();

  // -so streams big.bin to stdout, and stderr goes to /dev/null, so the pipe carries only the
  // file's bytes.
  FILE* pipe = popen(("7z x -so -tudf '" + path + "' big.bin 2>/dev/null").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<uint8_t> chunk(1 << 20);
  uint64_t position = 0;
  uint64_t mismatches = 0;
  std::size_t n = 0;
  // 1 MiB chunks are read in order. Only bytes inside the marked windows are compared; the
  // unwritten ranges are never checked.
  while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) {
    for (const uint64_t at : marked) {
      // Each window is clipped to the current chunk and to kSize. For the chunk [0, 1048576) and
      // at = 0, this checks bytes 0 to 2047. The last marker covers only 100 bytes.
      for (uint64_t p = std::max(at, position); p < std::min({at + 2048, position + n, kSize}); ++p) {
        if (chunk[static_cast<std::size_t>(p - position)] != ContentByte(7, p)) ++mismatches;
      }
    }
    position += n;
  }
  EXPECT_EQ(pclose(pipe), 0);
  // Equal only when 7z delivered exactly the file's length, no more and no less.
  EXPECT_EQ(position, kSize);
  EXPECT_EQ(mismatches, 0u);
}

}  // namespace
}  // namespace kbp
