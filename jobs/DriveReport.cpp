/*
 * Gathers the drive and disc report. A table gives each medium its printed name and is checked at
 * compile time to sit in TMedium's order, so a medium indexes its own row. AskDrive asks the
 * selected drive each question in turn, and AskTracks reads the disc's tracks one by one until the
 * drive declines.
 */
#include "jobs/DriveReport.h"

namespace morvik::jobs {

namespace {

struct DiscKind {
  kbp::TMedium medium;
  const char* name;
};

// A DVD-RW and a BD-R are named with their recording mode where it changes how they are
// written: written over in place, or session after session.
constexpr std::array<DiscKind, kbp::mtDDCDRW + 1> kDiscKinds{{
    {kbp::mtUNKNOWN, "unknown"},
    {kbp::mtCDROM, "CD-ROM"},
    {kbp::mtCDR, "CD-R"},
    {kbp::mtCDRW, "CD-RW"},
    {kbp::mtDVDROM, "DVD-ROM"},
    {kbp::mtDVDR, "DVD-R"},
    {kbp::mtDVDRAM, "DVD-RAM"},
    {kbp::mtDVDRW, "DVD-RW"},
    {kbp::mtDVDRWRO, "DVD-RW (restricted overwrite)"},
    {kbp::mtDVDRWSR, "DVD-RW"},
    {kbp::mtDVDPLUSRW, "DVD+RW"},
    {kbp::mtDVDPLUSR, "DVD+R"},
    {kbp::mtDVDPLUSRDL, "DVD+R DL"},
    {kbp::mtBDROM, "BD-ROM"},
    {kbp::mtBDRSR, "BD-R"},
    {kbp::mtBDRRR, "BD-R (random recording)"},
    {kbp::mtBDRE, "BD-RE"},
    {kbp::mtHDDVDROM, "HD DVD-ROM"},
    {kbp::mtHDDVDR, "HD DVD-R"},
    {kbp::mtHDDVDRAM, "HD DVD-RAM"},
    {kbp::mtDDCDROM, "DDCD-ROM"},
    {kbp::mtDDCDR, "DDCD-R"},
    {kbp::mtDDCDRW, "DDCD-RW"},
}};

// Row i must hold medium i, so a missing, extra or swapped entry fails the static_assert below and
// the build stops.
constexpr bool KindsInOrder() {
  for (std::size_t i = 0; i < kDiscKinds.size(); ++i) {
    if (kDiscKinds[i].medium != i) return false;
  }
  return true;
}
static_assert(KindsInOrder(), "one name per medium, in the order of TMedium");

}  // namespace

const char* DiscKindName(kbp::TMedium medium) {
  // A value past the last row (mtDDCDRW) gets the "unknown" row rather than reading beyond the
  // array.
  return medium < kDiscKinds.size() ? kDiscKinds[medium].name : kDiscKinds[kbp::mtUNKNOWN].name;
}

DriveReport AskDrive(kbp::TKilnBurnerPro& burner) {
  DriveReport report;
  report.testUnitReady = burner.TestUnitReady();
  report.medium = burner.DiscIs();
  report.erasable = burner.Erasable();
  report.writable = burner.Writable();
  report.sessionsOnDisc = burner.SessionsOnDisc();
  report.totalBlocks = burner.TotalBlocksOnDisc();
  report.freeBlocks = burner.FreeBlocksOnDisc();
  report.maxWriteSpeed = burner.MaxWriteSpeed();
  report.readSpeed = burner.ReadSpeed();
  report.writeSpeed = burner.WriteSpeed();
  report.deviceMaxReadSpeed = burner.DeviceMaxReadSpeed();
  report.deviceMaxWriteSpeed = burner.DeviceMaxWriteSpeed();
  // capable has exactly kReportedCapabilities' size, so entry i answers capability i.
  for (std::size_t i = 0; i < kbp::kReportedCapabilities.size(); ++i) {
    report.capable[i] = burner.DeviceCan(kbp::kReportedCapabilities[i].Id);
  }
  return report;
}

std::vector<TrackReport> AskTracks(kbp::TKilnBurnerPro& burner) {
  std::vector<TrackReport> tracks;
  const uint8_t last = burner.LastTrackNumber();
  // The track != 0 test ends the loop when last is 255: after track 255, ++track wraps to 0, which
  // would otherwise pass track <= last for ever.
  for (uint8_t track = 1; track != 0 && track <= last; ++track) {
    kbp::TTrackInformation t{};
    // A track the drive will not describe ends the list; no later track is asked.
    if (!burner.ReadTrackInformation(track, t)) break;
    // Bit 0 of Reserved2 says whether NextWritableAddress holds a value; without it nextWritable
    // stays empty.
    const bool nextWritableValid = (t.Reserved2 & 0x01) != 0;
    tracks.push_back({track, t.SessionNumber, t.TrackStartAddress, t.TrackSize,
                      nextWritableValid ? std::optional(t.NextWritableAddress) : std::nullopt, t.FreeBlocks,
                      (t.info2 & 0x40) != 0});
  }
  return tracks;
}

}  // namespace morvik::jobs
