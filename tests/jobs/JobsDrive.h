// A component over the virtual recorder's drives, for the jobs' tests: the drives are made
// first, then found as the front ends find them.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/component/kbpKilnBPro.h"
#include "jobs/DriveSession.h"
#include "tests/support/Layouts.h"
#include "tests/support/TempTree.h"
#include "tests/support/VirtualDrives.h"
#include "tools/vrecorder/vrDisc.h"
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

// A component over drive E of the virtual recorder for the tests of what runs over it (the jobs,
// the window's flows): owned, so that its reports arrive on the test's thread while WaitFor
// dispatches them, and with a runtime folder of its own, which the sizing pass must leave empty.
class ComponentOnDriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_ = tree.Dir("runtime");
    std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("XDG_RUNTIME_DIR"); }

  // Drive E on `on` with `disc` in it (none: empty), and a fresh component that found it.
  void OpenComponent(VirtualDrives& on, std::optional<vrecorder::TDisc> disc,
                     const std::function<void(vrecorder::TDriveConfig&)>& change) {
    on.Add('E', change);
    if (disc) on.Insert('E', *disc);
    burner = new kbp::TKilnBurnerPro(&owner);
    ASSERT_TRUE(burner->InitializeASPI(true, MORVIK_VRECORDER_LIBRARY, ""));
    burner->SetNotReadyWaits(1, 2000);
  }
  // Dispatches the component's reports until `done`.
  bool WaitFor(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      burner->ProcessMessages(50);
    }
    return true;
  }
  std::vector<std::string> Photos() {
    tree.File("photos/a.jpg", PatternText(150000));
    tree.File("photos/sub/b.txt", PatternText(3000, 7));
    return {tree.Path("photos")};
  }

  TempTree tree;
  VirtualDrives drives;
  kbp::TComponent owner{nullptr};
  kbp::TKilnBurnerPro* burner = nullptr;  // owned by owner
  std::string runtime_;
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
