// Runs inside a small Linux guest whose emulated CD/DVD drive holds one of our images: the
// engine's device layer meets, through SG_IO, a drive we did not write. Prints one fact a line
// ("key value") for the host to check, and exits 0 when every step answered.
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/device/kbpBenchmark.h"
#include "engine/device/kbpCapabilities.h"
#include "engine/device/kbpCommands.h"
#include "engine/device/kbpDiscState.h"
#include "engine/device/kbpTransport.h"

namespace {

int failures = 0;

void Fact(const char* key, const std::string& value) { std::printf("%s %s\n", key, value.c_str()); }
void Step(const char* key, bool answered) {
  Fact(key, answered ? "yes" : "no");
  if (!answered) ++failures;
}

// A drive just powered on, or with a new disc, refuses the first commands with an attention.
bool Ready(kbp::TSCSIDevice& device) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (kbp::TestUnitReady(device)) return true;
  }
  return false;
}

}  // namespace

int main() {
  static kbp::TSCSIDevice device;
  Step("transport", kbp::InitializeASPI(device, false, "", "/tmp/commands.log"));
  Fact("way", device.UsingSPTI ? "sgio" : "library");
  Fact("drives", std::to_string(kbp::DeviceCount(device)));
  for (uint8_t i = 0; i < kbp::DeviceCount(device); ++i) Fact("name", kbp::GetDeviceName(device, i));
  Step("select", kbp::SelectDevice(device, 0));
  Step("ready", Ready(device));
  Fact("medium", kbp::MediumName(kbp::DiscIs(device)));
  Step("capabilities", kbp::ReadCapabilities(device));
  Fact("max-read-speed", std::to_string(kbp::DeviceMaxReadSpeed(device)));
  static uint8_t block[2048];
  Step("read", kbp::ReadBlocks(device, 16, 1, block));
  Fact("sector16", std::string(reinterpret_cast<const char*>(block) + 1, 5));
  Fact("volume", std::string(reinterpret_cast<const char*>(block) + 40, 32));
  Step("eject", kbp::EjectMedium(device, false));
  Step("load", kbp::LoadMedium(device, false));
  Step("ready-again", Ready(device));
  Fact("device-error", std::to_string(device.DeviceError.load()));
  return failures == 0 ? 0 : 1;
}
