// Building image files: what the file holds, how the operation ends, and how it fails.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/component/kbpKilnBPro.h"
#include "engine/production/kbpPacketQueue.h"
#include "tests/support/Layouts.h"
#include "tests/support/TempTree.h"
#include "tests/support/Text.h"

namespace kbp {
namespace {

using morvik::test::AddMemoryFile;
using morvik::test::PatternByte;

using morvik::test::ReadFile;

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// A component with an owner, as the application has: its events arrive through the window.
class BuildImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    morvik::test::UseUtf8Locale();
    burner = new TKilnBurnerPro(&owner);
    burner->ClearAll();
    burner->SetOnWriteDone([this](TObject*, uint8_t, bool failed) { done.push_back(failed); });
  }
  // Waits for the done event; false when none came within the time.
  bool WaitDone(std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (done.empty() && std::chrono::steady_clock::now() < end) burner->ProcessMessages(50);
    burner->ProcessMessages(50);  // a second event would show here
    return !done.empty();
  }
  bool Build(const std::string& image) {
    burner->Prepare();
    return burner->BuildISOImage(image) && WaitDone();
  }
  TComponent owner{nullptr};
  TKilnBurnerPro* burner = nullptr;
  std::vector<bool> done;
  morvik::test::TempTree tree;
};

TEST_F(BuildImageTest, ImageFileHoldsTheHeaderAndEveryFileAtItsSector) {
  burner->SetUDFBridge(true);
  const std::string source = tree.File("src/photo.jpg", std::string(5000, 'p'));
  ASSERT_NE(burner->InsertFile("\\", source), nullptr);
  const pFileEntry memory = AddMemoryFile(*burner, u"\\", "memory.bin", 70000);
  const std::string image = tree.Path("out.iso");
  ASSERT_TRUE(Build(image));
  ASSERT_EQ(done, std::vector<bool>{false});
  EXPECT_EQ(burner->ComponentStatus(), 0);
  EXPECT_EQ(burner->ErrorNumber(), 0u);

  const std::string bytes = ReadFile(image);
  ASSERT_EQ(bytes.size(), static_cast<std::size_t>(burner->ImageSize()) * 2048);
  EXPECT_EQ(burner->BlocksWritten(), burner->ImageSize());
  EXPECT_EQ(bytes.substr(16 * 2048 + 1, 5), "CD001");
  const TCDFiles& cd = burner->CDFiles;
  const pFileEntry photo = cd.Files[0];
  const std::size_t photoAt = (cd.FirstDataSector + photo->Address) * std::size_t{2048};
  EXPECT_EQ(bytes.substr(photoAt, 5000), std::string(5000, 'p'));
  EXPECT_EQ(bytes.substr(photoAt + 5000, 1144), std::string(1144, '\0'));  // the rest of its sector
  const std::size_t memoryAt = (cd.FirstDataSector + memory->Address) * std::size_t{2048};
  for (std::size_t i = 0; i < 70000; i += 997) {
    ASSERT_EQ(static_cast<uint8_t>(bytes[memoryAt + i]), PatternByte(i)) << i;
  }
  // The closing UDF anchor is the last sector: tag identifier 2 at its start.
  EXPECT_EQ(bytes[bytes.size() - 2048], 2);
}

TEST_F(BuildImageTest, LargeAndSparseSourcesLandAtTheirSectors) {
  // Files of a megabyte and more reach an image file by a copy inside the system; holes of a
  // sparse source stay holes. Both must hold exactly the source's bytes.
  std::string large(3 * 1048576 + 5, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(PatternByte(i));
  const std::string largePath = tree.File("large.bin", large);
  const std::string sparsePath = tree.File("sparse.bin");
  std::filesystem::resize_file(sparsePath, 8 << 20);
  {
    std::fstream f(sparsePath, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(5 << 20);
    f << "data in the middle";
  }
  const pFileEntry a = burner->InsertFile("\\", largePath);
  const pFileEntry b = burner->InsertFile("\\", sparsePath);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  const std::string image = tree.Path("out.iso");
  ASSERT_TRUE(Build(image));
  ASSERT_EQ(done, std::vector<bool>{false});
  const std::string bytes = ReadFile(image);
  ASSERT_EQ(bytes.size(), static_cast<std::size_t>(burner->ImageSize()) * 2048);
  const TCDFiles& cd = burner->CDFiles;
  const std::size_t largeAt = (cd.FirstDataSector + a->Address) * std::size_t{2048};
  EXPECT_TRUE(bytes.compare(largeAt, large.size(), large) == 0);
  EXPECT_EQ(bytes.substr(largeAt + large.size(), 2043), std::string(2043, '\0'));
  const std::size_t sparseAt = (cd.FirstDataSector + b->Address) * std::size_t{2048};
  EXPECT_EQ(bytes.substr(sparseAt + (5 << 20), 18), "data in the middle");
  EXPECT_EQ(bytes.substr(sparseAt, 4096), std::string(4096, '\0'));
}

TEST_F(BuildImageTest, AMemoryFileWithoutDataKeepsItsSectorsZero) {
  WIN32_FIND_DATAW fd;
  CopyToFixed(fd.cFileName, platform::MAX_PATH, u"placeholder.bin");
  fd.nFileSizeLow = 5000;
  ASSERT_NE(burner->InsertMemoryFileW(u"\\", fd, nullptr), nullptr);
  const pFileEntry after = AddMemoryFile(*burner, u"\\", "after.bin", 3000);
  const std::string image = tree.Path("out.iso");
  ASSERT_TRUE(Build(image));
  ASSERT_EQ(done, std::vector<bool>{false});
  const std::string bytes = ReadFile(image);
  const std::size_t afterAt = (burner->CDFiles.FirstDataSector + after->Address) * std::size_t{2048};
  EXPECT_EQ(static_cast<uint8_t>(bytes[afterAt]), PatternByte(0));
  EXPECT_EQ(static_cast<uint8_t>(bytes[afterAt + 2999]), PatternByte(2999));
}

TEST_F(BuildImageTest, APreparedLayoutBuildsTheSameImageTwice) {
  burner->SetUDFBridge(true);
  for (int i = 0; i < 40; ++i) AddMemoryFile(*burner, u"\\", "f" + std::to_string(i) + " with a long name.dat", i * 3000);
  burner->Prepare();
  const std::string a = tree.Path("a.iso");
  const std::string b = tree.Path("b.iso");
  ASSERT_TRUE(burner->BuildISOImage(a) && WaitDone());
  done.clear();
  ASSERT_TRUE(burner->BuildISOImage(b) && WaitDone());
  EXPECT_EQ(done, std::vector<bool>{false});
  EXPECT_EQ(ReadFile(a), ReadFile(b));
}

TEST_F(BuildImageTest, SourceDeletedBeforeTheBuildFailsNamingIt) {
  const std::string kept = tree.File("kept.txt", "kept");
  const std::string gone = tree.File("gone.txt", "gone");
  ASSERT_NE(burner->InsertFile("\\", kept), nullptr);
  ASSERT_NE(burner->InsertFile("\\", gone), nullptr);
  std::filesystem::remove(gone);
  const std::string image = tree.Path("out.iso");
  burner->Prepare();
  // The whole image fits in the cache, so the failure is seen before the writer starts.
  EXPECT_FALSE(burner->BuildISOImage(image));
  burner->ProcessMessages(100);
  EXPECT_EQ(done, std::vector<bool>{true});
  EXPECT_EQ(burner->ErrorNumber(), 2u);
  std::u16string named;
  ASSERT_TRUE(burner->CDFiles.GetFileName(named));
  EXPECT_EQ(named, morvik::test::W(gone));
  EXPECT_FALSE(Exists(image));
}

TEST_F(BuildImageTest, SourceThatGrewSinceItWasAddedFails) {
  const std::string grown = tree.File("grown.txt", "short");
  ASSERT_NE(burner->InsertFile("\\", grown), nullptr);
  std::ofstream(grown, std::ios::app) << " and longer now";
  burner->Prepare();
  EXPECT_FALSE(burner->BuildISOImage(tree.Path("out.iso")));
  burner->ProcessMessages(100);
  EXPECT_EQ(done, std::vector<bool>{true});
  EXPECT_EQ(burner->ErrorNumber(), 2u);
}

// A source that is no longer what was added, though it still opens or still has its size:
// the image would carry other bytes than the layout was made of.
TEST_F(BuildImageTest, SourceChangedSinceItWasAddedFailsNamingIt) {
  const struct {
    const char* what;
    void (*change)(const std::string& path);
  } cases[] = {
      {"replaced by a folder",
       [](const std::string& path) {
         std::filesystem::remove(path);
         std::filesystem::create_directory(path);
       }},
      {"rewritten to its old size",
       [](const std::string& path) {
         std::ofstream(path, std::ios::trunc) << "again";
         std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::hours(1));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    burner->ClearAll();
    done.clear();
    const std::string source = tree.File(std::string(c.what) + ".txt", "first");
    ASSERT_NE(burner->InsertFile("\\", source), nullptr);
    c.change(source);
    const std::string image = tree.Path("out.iso");
    burner->Prepare();
    EXPECT_FALSE(burner->BuildISOImage(image));
    burner->ProcessMessages(100);
    EXPECT_EQ(done, std::vector<bool>{true});
    EXPECT_EQ(burner->ErrorNumber(), 2u);
    std::u16string named;
    ASSERT_TRUE(burner->CDFiles.GetFileName(named));
    EXPECT_EQ(named, morvik::test::W(source));
    EXPECT_FALSE(Exists(image));
  }
}

// A large source is copied into the image file by the system, after the producer has passed
// it: one that grows before the copy is made is caught when the copy is done. The memory
// file after it writes to it from the producer's thread, before the writer starts.
TEST_F(BuildImageTest, SourceThatGrowsBeforeItIsCopiedFailsNamingIt) {
  const std::string large = tree.File("large.bin", std::string(2 << 20, 'L'));
  ASSERT_NE(burner->InsertFile("\\", large), nullptr);
  WIN32_FIND_DATAW fd;
  CopyToFixed(fd.cFileName, platform::MAX_PATH, u"after.bin");
  fd.nFileSizeLow = 4096;
  ASSERT_NE(burner->InsertMemoryFileW(u"\\", fd,
                                      [&](TObject*, pFileEntry, int64_t position, void* buffer, uint32_t& size) {
                                        if (position == 0) std::ofstream(large, std::ios::app) << "grown";
                                        std::memset(buffer, 'a', size);
                                      }),
            nullptr);
  const std::string image = tree.Path("out.iso");
  ASSERT_TRUE(Build(image));
  EXPECT_EQ(done, std::vector<bool>{true});
  EXPECT_EQ(burner->ErrorNumber(), 2u);
  std::u16string named;
  ASSERT_TRUE(burner->CDFiles.GetFileName(named));
  EXPECT_EQ(named, morvik::test::W(large));
  EXPECT_FALSE(Exists(image));
}

TEST_F(BuildImageTest, SourceShorterThanAddedFailsAfterTheWriterStarted) {
  burner->SetCacheSize(2);
  AddMemoryFile(*burner, u"\\", "first.bin", 8 << 20);  // fills the cache: the writer starts
  const std::string cut = tree.File("cut.bin", std::string(1 << 20, 'c'));
  ASSERT_NE(burner->InsertFile("\\", cut), nullptr);
  std::filesystem::resize_file(cut, 1000);  // truncated while waiting to be burned
  const std::string image = tree.Path("out.iso");
  burner->Prepare();
  ASSERT_TRUE(burner->BuildISOImage(image));
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(done, std::vector<bool>{true});
  EXPECT_EQ(burner->ErrorNumber(), 2u);
  EXPECT_FALSE(Exists(image));
}

TEST_F(BuildImageTest, RefusalsBeforeAnythingStarts) {
  AddMemoryFile(*burner, u"\\", "x.bin", 10);
  // Not prepared.
  EXPECT_FALSE(burner->BuildISOImage(tree.Path("out.iso")));
  EXPECT_EQ(burner->ErrorNumber(), 1u);
  // A folder that does not exist.
  burner->Prepare();
  EXPECT_FALSE(burner->BuildISOImage(tree.Path("missing/out.iso")));
  EXPECT_EQ(burner->ErrorNumber(), 3u);
  // One of the layout's own sources is never overwritten.
  const std::string source = tree.File("source.txt", "precious");
  ASSERT_NE(burner->InsertFile("\\", source), nullptr);
  burner->Prepare();
  EXPECT_FALSE(burner->BuildISOImage(source));
  EXPECT_EQ(burner->ErrorNumber(), 3u);
  EXPECT_EQ(ReadFile(source), "precious");
  burner->ProcessMessages(50);
  EXPECT_TRUE(done.empty());
}

TEST_F(BuildImageTest, AFullDiskFailsTheBuild) {
  if (!Exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  AddMemoryFile(*burner, u"\\", "x.bin", 100000);
  burner->Prepare();
  ASSERT_TRUE(burner->BuildISOImage("/dev/full"));
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(done, std::vector<bool>{true});
  EXPECT_EQ(burner->ErrorNumber(), 3u);
  EXPECT_TRUE(Exists("/dev/full"));  // a device is never deleted
}

TEST_F(BuildImageTest, AMemoryFileThatDeliversTooLittleFails) {
  WIN32_FIND_DATAW fd;
  CopyToFixed(fd.cFileName, platform::MAX_PATH, u"short.bin");
  fd.nFileSizeLow = 10000;
  ASSERT_NE(burner->InsertMemoryFileW(u"\\", fd,
                                      [](TObject*, pFileEntry, int64_t, void*, uint32_t& size) { size /= 2; }),
            nullptr);
  burner->Prepare();
  EXPECT_FALSE(burner->BuildISOImage(tree.Path("out.iso")));
  burner->ProcessMessages(100);
  EXPECT_EQ(done, std::vector<bool>{true});
  EXPECT_EQ(burner->ErrorNumber(), 2u);
}

TGetDataEvent SlowData(std::atomic<int>& calls) {
  return [&calls](TObject*, pFileEntry, int64_t, void* buffer, uint32_t& size) {
    ++calls;
    std::memset(buffer, 7, size);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  };
}

// 64 MiB that arrive slowly, so that an abort meets the producer or the writer mid-way.
class AbortTest : public BuildImageTest {
 protected:
  pFileEntry AddSlowFile(std::atomic<int>& calls) {
    WIN32_FIND_DATAW fd;
    CopyToFixed(fd.cFileName, platform::MAX_PATH, u"slow.bin");
    fd.nFileSizeLow = 64u << 20;
    return burner->InsertMemoryFileW(u"\\", fd, SlowData(calls));
  }
};

TEST_F(AbortTest, AbortWhileTheCacheFillsEndsOnceWithFailure) {
  std::atomic<int> calls{0};
  ASSERT_NE(AddSlowFile(calls), nullptr);
  burner->SetCacheSize(16);
  burner->Prepare();
  std::thread aborter([&] {
    while (calls < 10) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    burner->AbortOperation();
  });
  const std::string image = tree.Path("out.iso");
  EXPECT_FALSE(burner->BuildISOImage(image));
  aborter.join();
  burner->ProcessMessages(100);
  EXPECT_EQ(done, std::vector<bool>{true});
  EXPECT_EQ(burner->ErrorNumber(), 4u);
  EXPECT_FALSE(Exists(image));
}

TEST_F(AbortTest, AbortWhileWritingEndsOnceWithFailure) {
  std::atomic<int> calls{0};
  ASSERT_NE(AddSlowFile(calls), nullptr);
  burner->SetCacheSize(2);
  burner->Prepare();
  const std::string image = tree.Path("out.iso");
  ASSERT_TRUE(burner->BuildISOImage(image));
  while (burner->BlocksWritten() == 0) burner->ProcessMessages(5);
  burner->AbortOperation();
  ASSERT_TRUE(WaitDone(std::chrono::seconds(10)));
  EXPECT_EQ(done, std::vector<bool>{true});
  EXPECT_EQ(burner->ErrorNumber(), 4u);
  EXPECT_FALSE(Exists(image));
  // The next operation starts cleanly.
  done.clear();
  burner->ClearAll();
  AddMemoryFile(*burner, u"\\", "small.bin", 10);
  ASSERT_TRUE(Build(image));
  EXPECT_EQ(done, std::vector<bool>{false});
}

TEST_F(BuildImageTest, CachePositionNeverExceedsTheCache) {
  AddMemoryFile(*burner, u"\\", "data.bin", 48 << 20);
  burner->SetCacheSize(4);
  burner->Prepare();
  ASSERT_TRUE(burner->BuildISOImage(tree.Path("out.iso")));
  uint32_t highest = 0;
  while (done.empty()) {
    highest = std::max(highest, burner->CachePosition());
    burner->ProcessMessages(1);
  }
  EXPECT_LE(highest, 4u << 20);
  EXPECT_EQ(done, std::vector<bool>{false});
}

// A packet a drive's library may still read after the writer gave up on it stays where it is,
// its bytes unchanged, when the cache's memory is released at the end of the operation.
TEST(PacketQueue, MemoryKeptMappedOutlivesTheRelease) {
  TPacketQueue queue;
  queue.Reset(4, 128);
  TBlock block = queue.NewBlock();
  uint8_t* const held = block.release();  // as the writer leaves a packet to the library
  std::memset(held, 0x77, kPacketSize);
  queue.KeepMemoryMapped();
  queue.Release();
  EXPECT_TRUE(std::all_of(held, held + kPacketSize, [](uint8_t b) { return b == 0x77; }));
}

}  // namespace
}  // namespace kbp
