// The drive and disc report as data: the drive's answers about the disc, its speeds and every
// capability, in the order the report asks them, and the tracks of the disc. The window and
// the command line turn it into their lines.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "engine/component/kbpKilnBPro.h"

namespace morvik::jobs {

// The capability ids DeviceCan asks by that the front ends name.
inline constexpr uint8_t kDcTestWrite = 41;
inline constexpr uint8_t kDcUnderrunProtection = 42;

// The capabilities of the report, in its order, with the ids DeviceCan asks by.
inline constexpr std::array<std::pair<uint8_t, const char*>, 28> kReportedCapabilities = {{
    {kDcTestWrite, "DC_TEST_WRITE"}, {kDcUnderrunProtection, "DC_UNDERRUNPROTECTION"},
    {1, "READ_CDR"},                 {2, "READ_CDRW"},
    {3, "READ_DVDRAM"},              {4, "READ_DVDR"},
    {5, "READ_DVDRW"},               {6, "READ_DVDPLUSR"},
    {8, "READ_DVDPLUSRDL"},          {7, "READ_DVDPLUSRW"},
    {9, "READ_HDDVDROM"},            {10, "READ_HDDVDR"},
    {11, "READ_HDDVDRAM"},           {12, "READ_BDROM"},
    {13, "READ_BDR"},                {14, "READ_BDRE"},
    {21, "WRITE_CDR"},               {22, "WRITE_CDRW"},
    {23, "WRITE_DVDRAM"},            {24, "WRITE_DVDR"},
    {25, "WRITE_DVDRW"},             {26, "WRITE_DVDPLUSR"},
    {28, "WRITE_DVDPLUSRDL"},        {27, "WRITE_DVDPLUSRW"},
    {29, "WRITE_HDDVDR"},            {30, "WRITE_HDDVDRAM"},
    {31, "WRITE_BDR"},               {32, "WRITE_BDRE"},
}};

// The drive's answers, in the order the report asks for them.
struct DriveReport {
  bool testUnitReady = false;
  kbp::TMedium medium = kbp::mtUNKNOWN;
  bool erasable = false;
  bool writable = false;
  int sessionsOnDisc = 0;
  uint32_t totalBlocks = 0;
  uint32_t freeBlocks = 0;
  uint32_t maxWriteSpeed = 0;
  uint32_t readSpeed = 0;
  uint32_t writeSpeed = 0;
  uint32_t deviceMaxReadSpeed = 0;
  uint32_t deviceMaxWriteSpeed = 0;
  std::array<bool, kReportedCapabilities.size()> capable{};  // in kReportedCapabilities' order
};

// Asks the selected drive, question by question in the report's order.
DriveReport AskDrive(kbp::TKilnBurnerPro& burner);

// One track of the disc as the drive describes it.
struct TrackReport {
  uint8_t number = 0;
  uint16_t session = 0;
  uint32_t start = 0;
  uint32_t size = 0;
  std::optional<uint32_t> nextWritable;  // when the drive gives one
  uint32_t freeBlocks = 0;
  bool blank = false;
};

// The tracks of the disc in the selected drive, up to the first the drive will not describe.
std::vector<TrackReport> AskTracks(kbp::TKilnBurnerPro& burner);

}  // namespace morvik::jobs
