// The checks before a write, on the discs a user puts in.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "jobs/DiscChecks.h"
#include "tests/jobs/JobsDrive.h"

namespace morvik::jobs {
namespace {

using vrecorder::TDisc;
using vrecorder::TMediumKind;

// Blocks the volume's primary descriptor claims; the room test below expects the free count to be
// the disc's total less exactly this many.
constexpr uint32_t kVolumeBlocks = 500;

// A burn that stopped part-way: data in the first session, which was never closed.
TDisc InterruptedCdR() {
  // Starts from a blank CD-R and sets its first track's Next to 100, so the disc shows a write
  // that was never closed; the table expects LastSessionOpen when appending and holdsData false.
  TDisc disc = vrecorder::BlankDisc(TMediumKind::CdR, 0);
  disc.Tracks.front().Next = 100;
  return disc;
}

// An overwritable disc holding a volume of kVolumeBlocks blocks.
void PutVolume(morvik::test::BurnerOnDrives& on) {
  // Sector 16 is where an ISO 9660 volume descriptor set begins, so the checks see a volume there.
  on.drives.WriteSectors('E', 16, morvik::test::PrimaryDescriptor(kVolumeBlocks));
}

// Image sends a case to CheckForImage; the other two go to CheckForBurn, and only LayoutAppending
// passes true for adding to the disc.
enum class Write { Layout, LayoutAppending, Image };

TEST(DiscChecks, EachDiscIsRefusedForWhatStandsInTheWay) {
  // Each row gives the disc put in, an optional step on the drives before the drive is opened, the
  // write asked for, and the refusal and three flags the check must give.
  const struct {
    const char* what;
    TDisc disc;
    std::function<void(morvik::test::BurnerOnDrives&)> prepare;
    Write write;
    WriteRefusal refusal;
    bool closed, erasable, holdsData;
  } cases[] = {
      {"a blank CD-R", vrecorder::BlankDisc(TMediumKind::CdR, 0), {}, Write::Layout, WriteRefusal::None, false, false,
       false},
      {"a closed CD-R", vrecorder::RecordedDisc(TMediumKind::CdR, 0, 1000, true), {}, Write::Layout,
       WriteRefusal::NotWritable, true, false, false},
      {"a CD-R open for another session", vrecorder::RecordedDisc(TMediumKind::CdR, 0, 1000, false), {},
       Write::Layout, WriteRefusal::HoldsData, false, false, true},
      {"a CD-R open for another session, added to", vrecorder::RecordedDisc(TMediumKind::CdR, 0, 1000, false), {},
       Write::LayoutAppending, WriteRefusal::None, false, false, true},
      {"a CD-R whose burn stopped part-way", InterruptedCdR(), {}, Write::LayoutAppending,
       WriteRefusal::LastSessionOpen, false, false, false},
      {"a CD-RW holding a session, for an image", vrecorder::RecordedDisc(TMediumKind::CdRw, 0, 1000, false), {},
       Write::Image, WriteRefusal::NotBlank, false, true, false},
      {"a blank CD-RW, for an image", vrecorder::BlankDisc(TMediumKind::CdRw, 0), {}, Write::Image,
       WriteRefusal::None, false, false, false},
      {"a DVD+RW holding a volume", vrecorder::BlankDisc(TMediumKind::DvdPlusRw, 0), PutVolume, Write::Layout,
       WriteRefusal::HoldsData, false, true, true},
      {"a DVD+RW holding a volume, added to", vrecorder::BlankDisc(TMediumKind::DvdPlusRw, 0), PutVolume,
       Write::LayoutAppending, WriteRefusal::None, false, false, true},
      {"a DVD+RW holding a volume, for an image", vrecorder::BlankDisc(TMediumKind::DvdPlusRw, 0), PutVolume,
       Write::Image, WriteRefusal::NotBlank, false, true, false},
      {"a blank DVD+RW, for an image", vrecorder::BlankDisc(TMediumKind::DvdPlusRw, 0), {}, Write::Image,
       WriteRefusal::None, false, false, false},
  };
  // A fresh BurnerOnDrives for each case, so no disc or fault carries over from the one before.
  for (const auto& c : cases) {
    morvik::test::BurnerOnDrives on;
    on.drives.Add('E');
    on.drives.Insert('E', c.disc);
    // The step runs after the disc is in but before Open, so the drive sees the disc as prepared.
    if (c.prepare) c.prepare(on);
    ASSERT_TRUE(on.Open('E'));
    // Asserted first so a disc that is not seen fails here, not as a wrong refusal in the check.
    ASSERT_EQ(TakeDiscPresence(*on.burner), DiscPresence::Present) << c.what;
    const DiscCheck check = c.write == Write::Image ? CheckForImage(*on.burner)
                                                    : CheckForBurn(*on.burner, c.write == Write::LayoutAppending);
    // In the table, erasable is expected true only beside a NotBlank or HoldsData refusal on a
    // rewritable disc; the same DVD+RW when appended to passes with erasable false, and for an
    // image its volume does not count as holdsData.
    EXPECT_EQ(check.refusal, c.refusal) << c.what;
    EXPECT_EQ(check.closed, c.closed) << c.what;
    EXPECT_EQ(check.erasable, c.erasable) << c.what;
    EXPECT_EQ(check.holdsData, c.holdsData) << c.what;
  }
}

// A new session goes behind an overwritable disc's volume; an image goes over all of it.
TEST(DiscChecks, RoomOnAnOverwritableDiscIsBehindItsVolumeForASessionAndAllOfItForAnImage) {
  morvik::test::BurnerOnDrives on;
  on.drives.Add('E');
  on.drives.Insert('E', vrecorder::BlankDisc(TMediumKind::DvdPlusRw, 0));
  PutVolume(on);
  ASSERT_TRUE(on.Open('E'));
  ASSERT_EQ(TakeDiscPresence(*on.burner), DiscPresence::Present);
  const uint32_t total = on.burner->TotalBlocksOnDisc();
  // Also keeps the subtraction below from wrapping: with a total of T, free must be T minus 500.
  ASSERT_GT(total, kVolumeBlocks);
  EXPECT_EQ(on.burner->FreeBlocksOnDisc(), total - kVolumeBlocks);
  // An image overwrites the volume too, so the room for it is every block of the disc, not just
  // the free ones.
  EXPECT_EQ(RoomForImage(*on.burner, kbp::mtDVDPLUSRW), total);
}

// The drive's capability page speaks of CD only: a drive that simulates on CD-R still records
// for real on a DVD+R or BD-R if told to simulate there.
TEST(DiscChecks, ATestWriteNeedsAMediumThatTakesIt) {
  // Only CD-R, CD-RW and DVD-R are expected to take a test write here.
  const struct {
    TMediumKind kind;
    bool possible;
  } cases[] = {
      {TMediumKind::CdR, true},       {TMediumKind::CdRw, true},       {TMediumKind::DvdR, true},
      {TMediumKind::DvdPlusR, false}, {TMediumKind::DvdPlusRw, false}, {TMediumKind::BdR, false},
  };
  for (const auto& c : cases) {
    morvik::test::BurnerOnDrives on;
    on.drives.Add('E');
    on.drives.Insert('E', vrecorder::BlankDisc(c.kind, 0));
    ASSERT_TRUE(on.Open('E'));
    ASSERT_EQ(TakeDiscPresence(*on.burner), DiscPresence::Present);
    // The medium passed is the one the burner reports, and a failure names it.
    EXPECT_EQ(TestWritePossible(*on.burner, on.burner->DiscIs()), c.possible) << kbp::MediumName(on.burner->DiscIs());
  }
}

}  // namespace
}  // namespace morvik::jobs
