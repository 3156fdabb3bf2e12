// The one table of media traits: every medium's row as MMC and the drives have it, and the same
// facts asked of the virtual recorder's drives, which keep their own table of the media they take
// and refuse what a real drive refuses (a test write on a disc that cannot simulate).
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/device/kbpCapabilities.h"
#include "engine/device/kbpDiscState.h"
#include "engine/device/kbpMediumTraits.h"
#include "engine/device/kbpWriteParams.h"
#include "tests/support/VirtualDrives.h"
#include "tools/vrecorder/vrDisc.h"
#include "tools/vrecorder/vrMedia.h"

namespace kbp {
namespace {

using F = TMediumFamily;
using R = TRecording;
using C = TClosing;
using E = TEraseWay;

struct TTraitsCase {
  TMedium Medium;
  F Family;
  R Recording;
  bool Blankable, Formattable, ErasableByKind, CanSimulate, TakesStreaming;
  C Closing;
  E Erase;
};

// Each medium's row, written from the MMC profiles and what drives accept, so that a row changed
// in the table by mistake shows here.
constexpr TTraitsCase kRows[] = {
    // Nothing to write on.
    {mtUNKNOWN, F::Unknown, R::Unknown, false, false, false, false, false, C::TrackThenSession, E::Blank},
    {mtCDROM, F::CD, R::ReadOnly, false, false, false, false, false, C::TrackThenSession, E::Blank},
    {mtDVDROM, F::DVD, R::ReadOnly, false, false, false, false, false, C::TrackThenSession, E::Blank},
    {mtBDROM, F::BD, R::ReadOnly, false, false, false, false, false, C::TrackThenSession, E::Blank},
    {mtHDDVDROM, F::HDDVD, R::ReadOnly, false, false, false, false, false, C::TrackThenSession, E::Blank},
    {mtDDCDROM, F::DDCD, R::ReadOnly, false, false, false, false, false, C::TrackThenSession, E::Blank},
    // CD: the test-write bit works on CD-R and CD-RW; BLANK empties a CD-RW, whose erasable bit
    // the disc reports itself.
    {mtCDR, F::CD, R::Sequential, false, false, false, true, false, C::CdSession, E::Blank},
    {mtCDRW, F::CD, R::Sequential, true, false, false, true, false, C::CdSession, E::Blank},
    {mtDDCDR, F::DDCD, R::Sequential, false, false, false, true, false, C::TrackThenSession, E::Blank},
    {mtDDCDRW, F::DDCD, R::Sequential, true, false, false, true, false, C::TrackThenSession, E::Blank},
    // DVD-R and DVD-RW simulate; DVD+R, DVD+RW and DVD-RAM have no test write.
    {mtDVDR, F::DVD, R::Sequential, false, false, false, true, true, C::DvdMinusRTracks, E::Blank},
    {mtDVDRW, F::DVD, R::Sequential, true, true, true, true, false, C::TrackThenSession, E::Blank},
    {mtDVDRWSR, F::DVD, R::Sequential, true, true, true, true, true, C::DvdMinusRwSession, E::Blank},
    {mtDVDRWRO, F::DVD, R::RestrictedOverwrite, true, true, true, false, true, C::DvdMinusRwSession, E::Blank},
    {mtDVDPLUSR, F::DVD, R::Sequential, false, false, false, false, true, C::DvdPlusRSession, E::Blank},
    {mtDVDPLUSRDL, F::DVD, R::Sequential, false, false, false, false, true, C::DvdPlusRDlSession, E::Blank},
    {mtDVDPLUSRW, F::DVD, R::RandomWritable, false, true, true, false, true, C::DvdPlusRwEndFormat,
     E::DvdPlusRwFormat},
    {mtDVDRAM, F::DVD, R::RandomWritable, false, true, true, false, false, C::TrackThenSessionNow, E::DvdRamFormat},
    // BD: formatted, never blanked, no test write; a BD-R in random recording mode is still
    // written only once.
    {mtBDRSR, F::BD, R::Sequential, false, true, false, false, true, C::TrackThenSession, E::Blank},
    {mtBDRRR, F::BD, R::Sequential, false, true, false, false, true, C::TrackThenSession, E::Blank},
    {mtBDRE, F::BD, R::RandomWritable, false, true, false, false, true, C::TrackThenSession, E::BdReFormat},
    {mtHDDVDR, F::HDDVD, R::Sequential, false, false, false, false, true, C::TrackThenSession, E::Blank},
    {mtHDDVDRAM, F::HDDVD, R::RandomWritable, false, true, false, false, true, C::TrackThenSession, E::DvdRamFormat},
};

TEST(MediumTraits, EachMediumHasItsRow) {
  std::set<TMedium> seen;
  for (const TTraitsCase& c : kRows) {
    SCOPED_TRACE(MediumName(c.Medium));
    EXPECT_TRUE(seen.insert(c.Medium).second) << "one case per medium";
    const TMediumTraits& t = TraitsOf(c.Medium);
    EXPECT_EQ(t.Medium, c.Medium);
    EXPECT_EQ(t.Family, c.Family);
    EXPECT_EQ(t.Recording, c.Recording);
    EXPECT_EQ(t.Blankable, c.Blankable);
    EXPECT_EQ(t.Formattable, c.Formattable);
    EXPECT_EQ(t.ErasableByKind, c.ErasableByKind);
    EXPECT_EQ(t.CanSimulate, c.CanSimulate);
    EXPECT_EQ(t.TakesStreaming, c.TakesStreaming);
    EXPECT_EQ(t.Closing, c.Closing);
    EXPECT_EQ(t.Erase, c.Erase);
    // Written over in place: the four media a new volume goes behind the old one on, and HD DVD-RAM.
    EXPECT_EQ(t.IsOverwritable(),
              c.Recording == R::RestrictedOverwrite || c.Recording == R::RandomWritable);
    // A disc that can simulate is a write-once one: a trial run on a disc written over in place
    // has no bit to ask for it.
    if (c.CanSimulate) {
      EXPECT_TRUE(t.IsSequential());
    }
  }
  EXPECT_EQ(seen.size(), std::size_t{mtDDCDRW} + 1) << "every medium has a case";
}

TEST(MediumTraits, NamesAndProfilesGoBothWays) {
  for (int m = mtUNKNOWN; m <= mtDDCDRW; ++m) {
    const auto medium = static_cast<TMedium>(m);
    const TMediumTraits& t = TraitsOf(medium);
    SCOPED_TRACE(t.Name);
    EXPECT_EQ(std::string(t.Name).substr(0, 2), "mt");
    if (t.Profile != 0) {
      EXPECT_EQ(MediumOfProfile(t.Profile), medium);
    }
  }
  EXPECT_EQ(MediumOfProfile(0), mtUNKNOWN) << "no medium";
  EXPECT_EQ(MediumOfProfile(0x0015), mtUNKNOWN) << "DVD-R DL, a profile of no TMedium";
  EXPECT_EQ(TraitsOf(static_cast<TMedium>(200)).Medium, mtUNKNOWN);
  EXPECT_STREQ(MediumName(static_cast<TMedium>(200)), "mtUNKNOWN");
}

// Each medium the recorder takes, put in a drive: the engine names it, and the table says of it
// what the recorder's own table says and what the drive does when asked for a test write.
TEST(MediumTraits, AgreeWithTheRecordersMediaAndItsDrivesAnswers) {
  using vrecorder::TFamily;
  using vrecorder::TRecording;
  for (const vrecorder::TMediumKind kind : vrecorder::AllMedia()) {
    const vrecorder::TMediumInfo& info = vrecorder::InfoOf(kind);
    SCOPED_TRACE(info.Name);
    morvik::test::DriveWithDisc drive(vrecorder::BlankDisc(kind, 0));
    TSCSIDevice& device = *drive.device;
    const TMedium medium = DiscIs(device);
    EXPECT_EQ(medium, MediumOfProfile(info.Profile));
    const TMediumTraits& t = TraitsOf(medium);
    const TMediumFamily family = info.Family == TFamily::Cd      ? F::CD
                                 : info.Family == TFamily::Dvd   ? F::DVD
                                 : info.Family == TFamily::HdDvd ? F::HDDVD
                                                                 : F::BD;
    EXPECT_EQ(t.Family, family);
    EXPECT_EQ(t.IsOverwritable(), info.Recording == TRecording::Overwritable);
    EXPECT_EQ(t.IsSequential(), info.Recording == TRecording::Sequential);
    EXPECT_EQ(t.Recording == R::ReadOnly, info.Recording == TRecording::ReadOnly);
    EXPECT_EQ(t.Blankable, info.Blankable);
    EXPECT_EQ(SetWriteParameters(device, true, false, false, medium), t.CanSimulate)
        << "the drive takes the test-write page exactly on the media that can simulate";
  }
}

TEST(Capabilities, TheReportNamesEveryIdThatAnswersAFlagOnce) {
  std::set<int> ids;
  std::set<std::string> names;
  for (const TCapabilityName& c : kReportedCapabilities) {
    EXPECT_TRUE(ids.insert(c.Id).second) << c.Name;
    EXPECT_TRUE(names.insert(c.Name).second) << c.Name;
  }
  // The flags are asked by 1 to 14, 21 to 32, 41 and 42; the report begins with the last two.
  for (int id = 1; id <= 14; ++id) EXPECT_TRUE(ids.contains(id)) << id;
  for (int id = 21; id <= 32; ++id) EXPECT_TRUE(ids.contains(id)) << id;
  EXPECT_EQ(kReportedCapabilities[0].Id, 41);
  EXPECT_STREQ(kReportedCapabilities[0].Name, "DC_TEST_WRITE");
  EXPECT_EQ(kReportedCapabilities[1].Id, 42);
  EXPECT_STREQ(kReportedCapabilities[1].Name, "DC_UNDERRUNPROTECTION");
}

}  // namespace
}  // namespace kbp
