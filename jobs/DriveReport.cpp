#include "jobs/DriveReport.h"

namespace morvik::jobs {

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
  for (std::size_t i = 0; i < kbp::kReportedCapabilities.size(); ++i) {
    report.capable[i] = burner.DeviceCan(kbp::kReportedCapabilities[i].Id);
  }
  return report;
}

std::vector<TrackReport> AskTracks(kbp::TKilnBurnerPro& burner) {
  std::vector<TrackReport> tracks;
  const uint8_t last = burner.LastTrackNumber();
  for (uint8_t track = 1; track != 0 && track <= last; ++track) {
    kbp::TTrackInformation t{};
    if (!burner.ReadTrackInformation(track, t)) break;
    const bool nextWritableValid = (t.Reserved2 & 0x01) != 0;
    tracks.push_back({track, t.SessionNumber, t.TrackStartAddress, t.TrackSize,
                      nextWritableValid ? std::optional(t.NextWritableAddress) : std::nullopt, t.FreeBlocks,
                      (t.info2 & 0x40) != 0});
  }
  return tracks;
}

}  // namespace morvik::jobs
