/*
 * Builds the information report from one DriveReport: fixed lines for the disc and its speeds,
 * then one line for each name in kbp::kReportedCapabilities, with every number formatted through
 * the given separators.
 */
#include "app/logic/Report.h"

namespace morvik::app {

namespace {

const char* Bool(bool value) { return value ? "True" : "False"; }

std::string Megabytes(uint32_t blocks, const NumberSeparators& separators) {
  // Blocks of 2048 bytes are divided by 512. With a comma-and-point locale, 2295104 blocks are
  // 4482.625 MiB, shown as "4,482.63 MB" because the half rounds away from zero.
  return FormatGrouped(blocks / 512.0, 2, separators) + " MB";
}

std::string Speed(uint32_t kbPerSecond, const NumberSeparators& separators) {
  // Whole KB/s, grouped, after a leading blank: 1385 gives " 1,385 KB/s".
  return " " + FormatGrouped(kbPerSecond, 0, separators) + " KB/s";
}

}  // namespace

std::vector<std::string> ReportLines(const DriveReport& r, const NumberSeparators& separators,
                                     DiscKindNamer kindName) {
  std::vector<std::string> lines = {
      std::string("Is TestUnitReady? ") + Bool(r.testUnitReady),
      "",
      std::string("DISC IN DRIVE IS ") + kindName(r.medium),
      std::string("IS DISC Erasable? ") + Bool(r.erasable),
      std::string("IS DISC Writable? ") + Bool(r.writable),
      "SessionsOnDisc: " + std::to_string(r.sessionsOnDisc),
      "GetTotalBlocksOnDisc: " + Megabytes(r.totalBlocks, separators),
      "GetFreeBlocksOnDisc: " + Megabytes(r.freeBlocks, separators),
      "GetMaxWriteSpeed: " + Speed(r.maxWriteSpeed, separators),
      "GetReadSpeed: " + Speed(r.readSpeed, separators),
      "GetWriteSpeed: " + Speed(r.writeSpeed, separators),
      "",
      "GetDeviceMaxReadSpeed: " + Speed(r.deviceMaxReadSpeed, separators),
      "GetDeviceMaxWriteSpeed: " + Speed(r.deviceMaxWriteSpeed, separators),
  };
  for (std::size_t i = 0; i < kbp::kReportedCapabilities.size(); ++i) {
    const char* name = kbp::kReportedCapabilities[i].Name;
    // r.capable is read at the same index as the name, so its entries follow the table's order.
    lines.push_back(std::string("DEVICE CAPABLE OF ") + name + "? " + Bool(r.capable[i]));
  }
  return lines;
}

}  // namespace morvik::app
