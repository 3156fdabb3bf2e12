// A component over the virtual recorder's drives, for the jobs' tests: the drives are made
// first, then found as the front ends find them.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "engine/component/kbpKilnBPro.h"
#include "jobs/DriveSession.h"
#include "tests/support/VirtualDrives.h"
#include "tools/vrecorder/vrFaults.h"

namespace morvik::test {

struct BurnerOnDrives {
  VirtualDrives drives;
  std::unique_ptr<kbp::TKilnBurnerPro> burner = std::make_unique<kbp::TKilnBurnerPro>(nullptr);

  // Finds the drives and selects the one with `letter`.
  [[nodiscard]] bool Open(char letter) {
    return burner->InitializeASPI(true, MORVIK_VRECORDER_LIBRARY, "") && jobs::SelectDriveByLetter(*burner, letter);
  }
  // A fault rule in the recorder's words ("answer=3/11/00 opcode=28 times=4") for drive `letter`.
  void AddFault(char letter, const std::string& text) {
    std::string error;
    const std::optional<vrecorder::TFaultRule> rule = vrecorder::ParseFaultRule(text, error);
    if (!rule) throw std::runtime_error(error);
    drives.Configure(letter, [&](vrecorder::TDriveConfig& d) { d.Faults.push_back(*rule); });
  }
};

// A primary volume descriptor (sector 16 of a volume) that claims `blocks` blocks.
inline std::string PrimaryDescriptor(uint32_t blocks) {
  std::string sector(2048, '\0');
  sector[0] = 1;
  sector.replace(1, 5, "CD001");
  sector[6] = 1;
  for (std::size_t i = 0; i < 4; ++i) {
    sector[80 + i] = static_cast<char>(blocks >> (8 * i));  // both-endian: little, then big
    sector[87 - i] = static_cast<char>(blocks >> (8 * i));
  }
  return sector;
}

}  // namespace morvik::test
