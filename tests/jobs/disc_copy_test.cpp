// Copying a disc into an image and comparing a disc with one.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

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

}  // namespace
}  // namespace morvik::jobs
