// Files opened for reading remember what they were at the open, so that a reader can tell
// whether someone wrote to them meanwhile; a moved file keeps that knowledge. A stream (a pipe)
// takes positioned writes in order only. A copy of a sparse file keeps its holes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "platform/fileio.h"
#include "tests/support/TempTree.h"

namespace platform {
namespace {

TEST(FileChanges, AFileWrittenToSinceItWasOpenedIsNoLongerUnchanged) {
  morvik::test::TempTree tree;
  const struct {
    const char* what;
    void (*change)(const std::string& path);
  } cases[] = {
      {"nothing", [](const std::string&) {}},
      {"appended", [](const std::string& path) { std::ofstream(path, std::ios::app) << "more"; }},
      {"its last write moved",
       [](const std::string& path) {
         std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) - std::chrono::minutes(5));
       }},
      {"cut short", [](const std::string& path) { std::filesystem::resize_file(path, 2); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = tree.File(std::string(c.what) + ".txt", "contents");
    File file;
    ASSERT_TRUE(file.OpenForReading(path));
    EXPECT_EQ(file.OpenedSize(), 8);
    c.change(path);
    EXPECT_EQ(file.UnchangedSinceOpened(), std::string(c.what) == "nothing");
  }
}

TEST(FileChanges, AMovedFileKeepsWhatItLearntAtTheOpen) {
  morvik::test::TempTree tree;
  const std::string path = tree.File("sparse.bin");
  std::filesystem::resize_file(path, 1 << 20);
  File opened;
  ASSERT_TRUE(opened.OpenForReading(path));
  const FILETIME written = opened.OpenedWriteTime();
  const bool sparse = opened.OpenedSparse();

  File moved(std::move(opened));
  EXPECT_EQ(moved.OpenedSize(), 1 << 20);
  EXPECT_EQ(moved.OpenedWriteTime().Value(), written.Value());
  EXPECT_EQ(moved.OpenedSparse(), sparse);
  EXPECT_TRUE(moved.UnchangedSinceOpened());
  File assigned;
  assigned = std::move(moved);
  EXPECT_EQ(assigned.OpenedSize(), 1 << 20);
  EXPECT_TRUE(assigned.UnchangedSinceOpened());
  EXPECT_FALSE(moved.IsOpen());  // NOLINT(bugprone-use-after-move): the moved-from file is closed
}

// The writes of an image come in order; on a pipe they arrive in that order, and one that
// would need a seek fails rather than landing anywhere else.
TEST(FileStream, APipeTakesWritesInOrderAndStaysOpenAfterwards) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const std::string first(3000, 'a');
  const std::string second = "bb";
  const std::string third(40000, 'c');  // all of it fits in the pipe, read once written
  {
    File stream;
    ASSERT_TRUE(stream.OpenStream(ends[1]));
    EXPECT_FALSE(stream.IsRegular());
    EXPECT_TRUE(stream.WriteAllAt(0, first.data(), first.size()));
    EXPECT_FALSE(stream.WriteAllAt(0, second.data(), second.size())) << "back to the start";
    EXPECT_EQ(stream.Error(), ESPIPE);
    EXPECT_FALSE(stream.WriteAllAt(5000, second.data(), second.size())) << "beyond the end";
    EXPECT_TRUE(stream.WriteAllAt(3000, second.data(), second.size()));
    const auto* blocks = reinterpret_cast<const uint8_t*>(third.data());
    const uint8_t* const run[] = {blocks, blocks + 20000};
    EXPECT_TRUE(stream.WriteBlocksAt(3002, run, 2, 20000));
    EXPECT_TRUE(stream.Close());
  }
  ASSERT_EQ(::fcntl(ends[1], F_GETFD), FD_CLOEXEC) << "the descriptor given stays open";
  ::close(ends[1]);
  std::string arrived;
  char buffer[8192];
  for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) arrived.append(buffer, static_cast<std::size_t>(n));
  ::close(ends[0]);
  EXPECT_TRUE(arrived == first + second + third) << arrived.size() << " bytes arrived";
}

int64_t AllocatedBytes(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_blocks) * 512 : -1;
}

// A range of a sparse file copied into a new file: its data arrives, its holes stay holes, and a
// range past the end stops where the file does.
TEST(FileCopy, ASparseSourceArrivesWithItsHolesKept) {
  morvik::test::TempTree tree;
  constexpr int64_t kMiB = 1 << 20;
  constexpr int64_t kSize = 4 * kMiB;
  const std::string data(64 * 1024, 'd');
  const std::string path = tree.File("sparse.bin");
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(kMiB);
    file.write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  std::filesystem::resize_file(path, kSize);
  const std::string whole = morvik::test::ReadFile(path);
  const struct {
    const char* what;
    int64_t from;
    int64_t count;
    int64_t copied;
  } cases[] = {
      {"the whole file", 0, kSize, kSize},
      {"across the edge of the data", kMiB - 4096, 8192, 8192},
      {"a hole only", 2 * kMiB, kMiB, kMiB},
      {"past the end", 3 * kMiB, 2 * kMiB, kMiB},
  };
  for (const auto& c : cases) {
    File source;
    ASSERT_TRUE(source.OpenForReading(path));
    if (!source.OpenedSparse()) GTEST_SKIP() << "the file system keeps no holes";
    const std::string copy = tree.Path(std::string("copy ") + c.what);
    File target;
    ASSERT_TRUE(target.CreateForWriting(copy));
    EXPECT_EQ(source.CopyDataTo(target, c.from, 0, c.count), c.copied) << c.what;
    ASSERT_TRUE(target.Truncate(c.copied));
    ASSERT_TRUE(target.Close());
    EXPECT_TRUE(morvik::test::ReadFile(copy) == whole.substr(static_cast<std::size_t>(c.from),
                                                              static_cast<std::size_t>(c.copied)))
        << c.what;
    EXPECT_LE(AllocatedBytes(copy), static_cast<int64_t>(data.size())) << c.what;
  }
}

}  // namespace
}  // namespace platform
