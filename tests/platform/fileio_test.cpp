// Files opened for reading remember what they were at the open, so that a reader can tell
// whether someone wrote to them meanwhile; a moved file keeps that knowledge.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace platform
