#include "jobs/DriveSession.h"

#include <cerrno>
#include <cstdio>
#include <utility>

namespace morvik::jobs {

namespace {

constexpr uint8_t kUnitAttention = 0x06;
// Each attention is reported once, but several can wait (a reset, mode pages another program
// changed, a disc put in); a drive that reports nothing else is not waited on for ever.
constexpr int kMostAttentions = 4;
constexpr uint8_t kMediumNotPresent = 0x3A;
constexpr uint16_t kInvalidFieldInParameters = 0x2600;

uint8_t SenseKeyOf(const kbp::TSENSE& sense) { return sense.SenseKey & 0x0F; }

// Debian gives the optical drives' nodes to the cdrom group; membership is read at login.
constexpr char kJoinTheGroup[] = "add yourself to the cdrom group, then log in again";

// Why the system refused the open, when it is a refusal of this user; nullptr otherwise.
const char* RefusalOf(int osError) {
  switch (osError) {
    case EACCES:
      return "permission denied";
    case EPERM:
      return "operation not permitted";
    default:
      return nullptr;
  }
}

}  // namespace

std::vector<DriveEntry> ListDrives(kbp::TKilnBurnerPro& burner) {
  std::vector<DriveEntry> drives;
  for (uint8_t i = 0; i < burner.DeviceCount(); ++i) {
    burner.SelectDevice(i);
    drives.push_back({i, burner.DeviceLetter(i), burner.GetDeviceName(i), burner.DeviceIsBurner()});
  }
  return drives;
}

bool SelectDriveByLetter(kbp::TKilnBurnerPro& burner, char letter) {
  for (uint8_t i = 0; i < burner.DeviceCount(); ++i) {
    if (burner.DeviceLetter(i) != letter) continue;
    burner.SelectDevice(i);  // a drive that does not answer is still worked on
    return true;
  }
  return false;
}

DiscPresence TakeDiscPresence(kbp::TKilnBurnerPro& burner) {
  bool ready = burner.TestUnitReady();
  for (int taken = 0; taken < kMostAttentions && !ready; ++taken) {
    if (SenseKeyOf(burner.LastSense()) != kUnitAttention) break;
    ready = burner.TestUnitReady();
  }
  if (ready) return DiscPresence::Present;
  return SaysNoDisc(burner.LastSense()) ? DiscPresence::NoDisc : DiscPresence::NotReady;
}

bool SaysNoDisc(const kbp::TSENSE& sense) { return sense.AddSenseCode == kMediumNotPresent; }

std::string SenseText(const kbp::TSENSE& sense) {
  char text[32];
  std::snprintf(text, sizeof text, "%X/%02X/%02X", SenseKeyOf(sense), sense.AddSenseCode, sense.AddSenQual);
  return text;
}

const char* SenseKeyName(uint8_t key) {
  static constexpr const char* kNames[16] = {
      "no sense",       "recovered error", "not ready",    "medium error",    "hardware error", "illegal request",
      "unit attention", "data protect",    "blank check",  "vendor specific", "copy aborted",   "aborted command",
      "equal",          "volume overflow", "miscompare",   "reserved"};
  return kNames[key & 0x0F];
}

std::string WriteFailureCause(const kbp::TKilnBurnerPro& burner, char letter) {
  if (burner.DriveGone()) return std::string("drive ") + letter + " no longer answers: it was removed or disconnected";
  const kbp::TSENSE sense = burner.WriteFailureSense();
  if (SenseKeyOf(sense) == 0 && sense.AddSenseCode == 0) return {};
  return "the drive answered sense " + SenseText(sense) + ", " + SenseKeyName(SenseKeyOf(sense));
}

bool TestWriteRefused(const kbp::TKilnBurnerPro& burner) {
  return burner.BlocksWritten() == 0 && burner.DeviceError() == kInvalidFieldInParameters;
}

bool MoveTray(kbp::TKilnBurnerPro& burner, bool open) {
  return open ? burner.EjectMedium(false) : burner.LoadMedium(false);
}

std::vector<InaccessibleDrive> InaccessibleDrives(const std::vector<kbp::TUnopenedDrive>& unopened) {
  std::vector<InaccessibleDrive> refused;
  for (const kbp::TUnopenedDrive& drive : unopened) {
    if (const char* refusal = RefusalOf(drive.OsError)) {
      refused.push_back({drive.DriveLetter, drive.Node, std::string(refusal) + "; " + kJoinTheGroup});
    }
  }
  return refused;
}

std::vector<InaccessibleDrive> InaccessibleDrives(const kbp::TKilnBurnerPro& burner) {
  return InaccessibleDrives(burner.UnopenedDrives());
}

std::optional<InaccessibleDrive> InaccessibleDriveOf(const kbp::TKilnBurnerPro& burner, char letter) {
  // A drive found under the same letter (a virtual recorder's) is the one the letter reaches.
  for (uint8_t i = 0; i < burner.DeviceCount(); ++i) {
    if (burner.DeviceLetter(i) == letter) return std::nullopt;
  }
  for (InaccessibleDrive& drive : InaccessibleDrives(burner)) {
    if (drive.letter == letter) return std::move(drive);
  }
  return std::nullopt;
}

std::string AccessText(const InaccessibleDrive& drive) { return "not accessible: " + drive.reason; }

std::string NotAccessibleText(const InaccessibleDrive& drive) {
  return std::string("drive ") + drive.letter + " (" + drive.node + ") is " + AccessText(drive);
}

}  // namespace morvik::jobs
