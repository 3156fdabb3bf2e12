// The device record: the selected optical drive and everything known about it. The
// component holds one by value; worker threads receive a pointer. The command transport
// and the queries that fill the rest of it build on these fields.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/device/kbpSCSIDefs.h"
#include "engine/layout/kbpDefs.h"
#include "engine/layout/kbpNotify.h"

namespace platform {
class MessageWindow;
}

namespace kbp {

struct TSCSIDevice {
  intptr_t Handle = -1;                       // open descriptor of the selected drive
  platform::MessageWindow* hWNDFE = nullptr;  // the component's hidden window, or none
  uint8_t NoOfDevices = 0;
  char DriveLetter = '?';
  uint8_t DeviceType = 255;
  bool CloseFH = false;  // close the drive after every command
  bool BurnProof = false;
  bool TestWrite = false;
  bool FinalizeDisc = false;
  // Additional sense code (high byte) and qualifier (low byte) of the last command whose
  // sense had a non-zero code.
  std::atomic<uint16_t> DeviceError{0};
  TEraseDoneEvent cbEraseDone;
};
using pSCSIDevice = TSCSIDevice*;

inline void NotifyEraseDone(const TSCSIDevice& device, TObject* sender, bool failed) {
  NotifyEraseDone(device.hWNDFE, device.cbEraseDone, sender, failed);
}

}  // namespace kbp
