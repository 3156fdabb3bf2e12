// Copying a disc into an image and comparing a disc with one.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "jobs/CopyJob.h"
#include "jobs/DiscCopy.h"
#include "tests/jobs/JobsDrive.h"
#include "tests/support/TempTree.h"

namespace morvik::jobs {
namespace {

using vrecorder::TMediumKind;

constexpr uint32_t kVolume = 200;  // blocks the volume claims; its track holds more

// Each sector named by its number, so a copy that puts a block in the wrong place shows.
std::string NumberedSectors(uint32_t count) {
  std::string bytes;
  for (uint32_t lba = 0; lba < count; ++lba) {
    std::string sector(2048, static_cast<char>('a' + lba % 26));
    sector.replace(0, 8, std::to_string(100000000 + lba).substr(1));
    bytes += sector;
  }
  return bytes;
}

// A closed CD-R whose first session holds a volume of kVolume blocks in a longer track.
struct DiscWithVolume : morvik::test::BurnerOnDrives {
  DiscWithVolume() {
    drives.Add('E');
    drives.Insert('E', vrecorder::RecordedDisc(TMediumKind::CdR, 0, 1000, true));
    image = NumberedSectors(kVolume);
    image.replace(16 * 2048, 2048, morvik::test::PrimaryDescriptor(kVolume));
    drives.WriteSectors('E', 0, image);
  }
  std::string image;
};

struct Copied {
  CopyOutcome outcome;
  std::string bytes;
};

Copied CopyVolume(DiscWithVolume& disc, const std::optional<std::string>& fault, uint32_t stopAfter = 0) {
  const std::optional<kbp::TTrackInformation> track = FindDataTrack(*disc.burner, std::nullopt);
  if (!track) return {};
  const CopyRegion region = RegionOf(*disc.burner, *track);
  EXPECT_EQ(region.start, 0u);
  EXPECT_EQ(region.blocks, kVolume);
  if (fault) disc.AddFault('E', *fault);
  Copied copied;
  copied.outcome = CopyDiscRegion(
      *disc.burner, region,
      [&](const uint8_t* bytes, std::size_t count) {
        copied.bytes.append(reinterpret_cast<const char*>(bytes), count);
        return true;
      },
      [&](uint32_t done, uint32_t) { return stopAfter == 0 || done < stopAfter; });
  return copied;
}

// A run is read once whole; a refused run block by block, each block up to three times.
TEST(DiscCopy, ARunTheDriveRefusesIsReadAgainBlockByBlockAndWhatStaysUnreadableIsZeros) {
  const struct {
    const char* what;
    std::optional<std::string> fault;  // on READ (10), counted from the copy's first read
    uint32_t unreadable;
    uint32_t firstUnreadable;
  } cases[] = {
      {"every run reads", std::nullopt, 0, 0},
      {"a run refused once", "answer=3/11/00 opcode=28 times=1", 0, 0},
      {"the second run refused, then its first block three times", "answer=3/11/00 opcode=28 nth=2 times=4", 1, 32},
  };
  for (const auto& c : cases) {
    DiscWithVolume disc;
    ASSERT_TRUE(disc.Open('E'));
    ASSERT_EQ(TakeDiscPresence(*disc.burner), DiscPresence::Present);
    const Copied copied = CopyVolume(disc, c.fault);
    EXPECT_EQ(copied.outcome.unreadable, c.unreadable) << c.what;
    EXPECT_EQ(copied.outcome.firstUnreadable, c.firstUnreadable) << c.what;
    EXPECT_FALSE(copied.outcome.writeFailed || copied.outcome.interrupted || copied.outcome.discGone) << c.what;
    std::string expected = disc.image;
    if (c.unreadable > 0) expected.replace(std::size_t{c.firstUnreadable} * 2048, 2048, 2048, '\0');
    ASSERT_EQ(copied.bytes.size(), expected.size()) << c.what;
    EXPECT_TRUE(copied.bytes == expected) << c.what;
  }
}

// The copy keeps the drive open between its reads, and leaves it as the caller had it: a worker
// that keeps it open for its own run of commands must not find it closed after each.
TEST(DiscCopy, AStopEndsTheCopyAfterTheRunUnderWayAndTheDriveIsLeftAsItWas) {
  for (const bool keptOpen : {false, true}) {
    DiscWithVolume disc;
    ASSERT_TRUE(disc.Open('E'));
    ASSERT_EQ(TakeDiscPresence(*disc.burner), DiscPresence::Present);
    disc.burner->KeepDriveOpen(keptOpen);
    const Copied copied = CopyVolume(disc, std::nullopt, 64);
    EXPECT_TRUE(copied.outcome.interrupted);
    EXPECT_EQ(copied.bytes.size(), 64u * 2048);
    EXPECT_EQ(disc.burner->DriveKeptOpen(), keptOpen);
  }
}

TEST(DiscCopy, ADiscIsComparedWithItsImageSectorBySector) {
  morvik::test::TempTree tree;
  DiscWithVolume disc;
  ASSERT_TRUE(disc.Open('E'));
  ASSERT_EQ(TakeDiscPresence(*disc.burner), DiscPresence::Present);
  std::string changed = disc.image;
  changed[37 * 2048 + 100] ^= 1;
  changed[150 * 2048] ^= 1;
  const struct {
    const char* what;
    std::optional<std::string> file;
    uint32_t differing;
    std::optional<uint32_t> first;
  } cases[] = {
      {"the image written", disc.image, 0, std::nullopt},
      {"an image two sectors of which differ", changed, 2, 37},
      {"an image cut short in its last sector", disc.image.substr(0, disc.image.size() - 1000), 1, kVolume - 1},
      {"an image that is gone", std::nullopt, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string path = c.file ? tree.File(std::string(c.what) + ".iso", *c.file) : tree.Path("missing.iso");
    const ImageComparison compared = CompareDiscWithImage(*disc.burner, path);
    EXPECT_EQ(compared.imageRead, c.file.has_value()) << c.what;
    EXPECT_EQ(compared.differing, c.differing) << c.what;
    EXPECT_EQ(compared.firstDiffering, c.first) << c.what;
    EXPECT_EQ(compared.sectors, c.file ? kVolume : 0u) << c.what;
  }
}

// --- The copy onto another disc --------------------------------------------------------------------

// $TMPDIR pointed at a folder of the test's own while it lives.
struct TemporaryFolder {
  TemporaryFolder() { ::setenv("TMPDIR", path.c_str(), 1); }
  ~TemporaryFolder() { ::unsetenv("TMPDIR"); }
  // The copies' folders in it (the test's other temporary trees go there too).
  [[nodiscard]] std::size_t Entries() const {
    std::size_t copies = 0;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
      if (entry.path().filename().string().starts_with(kCopyFolderPrefix)) ++copies;
    }
    return copies;
  }
  morvik::test::TempTree tree;
  std::string path = tree.Dir("tmp");
};

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(PrivateImage, IsAFileOfItsOwnInAFolderOfItsOwnAndGoesWithBoth) {
  TemporaryFolder tmp;
  {
    PrivateImage image;
    ASSERT_TRUE(image.Create(4096)) << image.Error();
    EXPECT_TRUE(image.Folder().starts_with(tmp.path + "/" + kCopyFolderPrefix)) << image.Folder();
    EXPECT_EQ(ModeOf(image.Folder()), 0700u);
    EXPECT_EQ(ModeOf(image.Path()), 0600u);
    const uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_TRUE(image.Write(bytes, sizeof bytes));
    EXPECT_TRUE(image.Close());
    EXPECT_EQ(std::filesystem::file_size(image.Path()), 4u);
  }
  EXPECT_EQ(tmp.Entries(), 0u) << "the image and its folder are gone";

  PrivateImage tooLarge;
  EXPECT_FALSE(tooLarge.Create(std::numeric_limits<uint64_t>::max() / 2));
  EXPECT_EQ(tooLarge.Error(), ENOSPC);
  tooLarge.Remove();
  EXPECT_EQ(tmp.Entries(), 0u) << "nothing is left of an image there was no room for";
}

// Answers the questions of a copy as a script says, and counts what it was shown.
class ScriptedCopyHandler final : public CopyHandler {
 public:
  // `stopAt`: the reading is stopped once that many blocks are read (0: never).
  ScriptedCopyHandler(Answer swap, uint32_t stopAt) : swap_(swap), stopAt_(stopAt) {}
  void ShowMessage(const std::string&) override {}
  Answer Confirm(const std::string& text, ConfirmButtons) override {
    questions.push_back(text);
    return swap_;
  }
  bool Reading(uint32_t done, uint32_t) override {
    lastRead = done;
    return stopAt_ == 0 || done < stopAt_;
  }
  bool WaitForWrite(kbp::TKilnBurnerPro& burner, const std::function<bool()>& ended) override {
    while (!ended()) burner.ProcessMessages(10);
    return false;
  }
  std::vector<std::string> questions;
  uint32_t lastRead = 0;

 private:
  Answer swap_;
  uint32_t stopAt_;
};

// One drive: the source is read, the tray opened and the blank disc asked for; an answer other
// than yes writes nothing, and a disc that is not blank (the source put back) is refused. A stop
// while the source is read asks nothing. The image is gone whichever way the copy ends.
TEST(CopyDisc, OneDriveWritesOnlyOntoTheBlankDiscTheUserPutIn) {
  const struct {
    const char* what;
    Answer answer;
    uint32_t stopAt;
    CopyResult result;
  } cases[] = {
      {"no disc put in", Answer::No, 0, CopyResult::NotSwapped},
      {"the source put back", Answer::Yes, 0, CopyResult::TargetRefused},
      {"stopped while the source is read", Answer::Yes, 64, CopyResult::Stopped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TemporaryFolder tmp;
    DiscWithVolume disc;
    ASSERT_TRUE(disc.Open('E'));
    ScriptedCopyHandler handler(c.answer, c.stopAt);
    const CopyReport report = CopyDisc(*disc.burner, CopyRequest{'E', 'E', kLastSession}, handler);
    EXPECT_EQ(report.result, c.result);
    EXPECT_EQ(report.blocks, kVolume);
    const bool stopped = c.stopAt != 0;
    EXPECT_EQ(handler.lastRead, stopped ? c.stopAt : kVolume) << "the source is read whole first";
    EXPECT_EQ(handler.questions, stopped ? std::vector<std::string>{} : std::vector<std::string>{SwapQuestion('E')});
    EXPECT_FALSE(report.writeStarted);
    EXPECT_EQ(tmp.Entries(), 0u);
    EXPECT_TRUE(disc.drives.ReadSectors('E', 0, kVolume) == disc.image) << "the disc is as it was";
  }
}

}  // namespace
}  // namespace morvik::jobs
