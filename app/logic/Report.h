// The disc and drive information report: the drive's answers about the disc, its speeds and
// every capability, one line each, as the message list shows them and morvik-cli info prints
// them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/logic/NumberFormat.h"
#include "engine/device/kbpSCSIDefs.h"

namespace kbp {
class TKilnBurnerPro;
}

namespace morvik::app {

// The capabilities of the report, in its order, with the ids DeviceCan asks by.
inline constexpr std::array<std::pair<uint8_t, const char*>, 28> kReportedCapabilities = {{
    {41, "DC_TEST_WRITE"},    {42, "DC_UNDERRUNPROTECTION"}, {1, "READ_CDR"},         {2, "READ_CDRW"},
    {3, "READ_DVDRAM"},       {4, "READ_DVDR"},              {5, "READ_DVDRW"},       {6, "READ_DVDPLUSR"},
    {8, "READ_DVDPLUSRDL"},   {7, "READ_DVDPLUSRW"},         {9, "READ_HDDVDROM"},    {10, "READ_HDDVDR"},
    {11, "READ_HDDVDRAM"},    {12, "READ_BDROM"},            {13, "READ_BDR"},        {14, "READ_BDRE"},
    {21, "WRITE_CDR"},        {22, "WRITE_CDRW"},            {23, "WRITE_DVDRAM"},    {24, "WRITE_DVDR"},
    {25, "WRITE_DVDRW"},      {26, "WRITE_DVDPLUSR"},        {28, "WRITE_DVDPLUSRDL"}, {27, "WRITE_DVDPLUSRW"},
    {29, "WRITE_HDDVDR"},     {30, "WRITE_HDDVDRAM"},        {31, "WRITE_BDR"},       {32, "WRITE_BDRE"},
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

// The report's lines: 14 about the disc and the speeds (two of them empty), then one per
// capability. Blocks are shown in MiB as "#,##0.00" + " MB", speeds as " #,##0 KB/s" (the
// format's own blank makes two after the colon).
std::vector<std::string> ReportLines(const DriveReport& report,
                                     const NumberSeparators& separators = LocaleSeparators());
inline std::vector<std::string> ReportLines(kbp::TKilnBurnerPro& burner,
                                            const NumberSeparators& separators = LocaleSeparators()) {
  return ReportLines(AskDrive(burner), separators);
}

}  // namespace morvik::app
