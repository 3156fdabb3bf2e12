// The disc in the selected drive: its kind, sessions, whether it can be written or erased, how
// many blocks it holds and how many are free. No query raises: a failed command leads to a
// fallback answer, and DeviceError and the log keep the detail.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/device/kbpDeviceTypes.h"
#include "engine/device/kbpMediumTraits.h"

namespace kbp {

TMedium DiscIs(TSCSIDevice& device);
int SessionsOnDisc(TSCSIDevice& device);
uint8_t LastTrackNumber(TSCSIDevice& device);
bool Erasable(TSCSIDevice& device);
bool Writable(TSCSIDevice& device);
uint32_t TotalBlocksOnDisc(TSCSIDevice& device);
uint32_t FreeBlocksOnDisc(TSCSIDevice& device);
uint32_t FormatCapacity(TSCSIDevice& device);
// The volume size of the ISO 9660 volume of the session that starts at `sessionStart` (an
// overwritable disc's only one by default); 0 when there is none.
uint32_t VolumeSizeOnDisc(TSCSIDevice& device, uint32_t sessionStart = 0);

// Reads the disc information (42 bytes into BGFDI) every `pollMs` while the drive says it is not
// ready (additional sense code 04h: formatting, blanking, closing), for at most `limitMs`. True
// when the drive is ready again, false when it stayed not ready to the end. Without the two
// figures, the device's own (NotReadyPollMs, NotReadyLimitMs).
bool WaitWhileNotReady(TSCSIDevice& device, uint32_t pollMs, uint32_t limitMs);
inline bool WaitWhileNotReady(TSCSIDevice& device) {
  return WaitWhileNotReady(device, device.NotReadyPollMs, device.NotReadyLimitMs);
}

// Where the pauses of a wait for a drive that reports not ready fall around its question.
enum class TNotReadyWait {
  AskFirst,        // ask; while not ready: pause, ask again
  PauseFirst,      // pause, ask; again while not ready (a drive that may not have begun yet)
  PauseAfterEach,  // ask, pause; again while not ready (a drive given time after every answer)
};
// Repeats `ask` (one command, whose sense tells) in that order every NotReadyPollMs while the
// drive reports not ready, for at most NotReadyLimitMs; false when it still did at the bound.
bool WaitWhileNotReady(TSCSIDevice& device, TNotReadyWait order, const std::function<void()>& ask);

}  // namespace kbp
