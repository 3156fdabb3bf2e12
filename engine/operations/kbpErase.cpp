#include "engine/operations/kbpErase.h"

#include <vector>

#include "engine/device/kbpBenchmark.h"
#include "engine/device/kbpCommands.h"
#include "engine/device/kbpDiscState.h"
#include "engine/device/kbpWriteParams.h"

namespace kbp {

namespace {

constexpr uint32_t kRunBlocks = kPacketSectors;                  // 32 blocks, 64 KiB a write
constexpr uint32_t kQuickRuns = 16;                              // 1 MiB: the volume descriptors and more
constexpr uint32_t kDvdRamQuickRuns = 128;                       // 8 MiB
constexpr uint32_t kDvdPlusRwFullRuns = 2048;                    // 128 MiB

bool Format(TSCSIDevice& device, const TFormatList& list) {
  return FormatUnit(device, kFormatDataFollows, list.data(), static_cast<uint16_t>(list.size()));
}

// The wait after an immediate blank or format: the drive is given time before it is first asked,
// as it may not have begun yet. A drive that stays not ready past the bound fails the erase
// rather than hold the thread for ever.
bool ReadyAfterWork(TSCSIDevice& device) {
  return WaitWhileNotReady(device, TNotReadyWait::PauseFirst,
                           [&device] { ReadDiscInformation(device, &device.BGFDI, 42); });
}

bool FormattedAndReady(TSCSIDevice& device, const TFormatList& list) {
  return Format(device, list) && ReadyAfterWork(device);
}

}  // namespace

bool OverwriteStart(TSCSIDevice& device, uint32_t runs) {
  // The zeros have memory of their own: the scratch buffer takes the replies of queries, and one
  // made while the runs are written (the first write of a device record asks for the drive's
  // speed) would put its reply on the disc in place of zeros.
  const std::vector<uint8_t> zeros(kPacketSize, 0);
  device.CloseFH = false;  // the drive stays open between the writes
  for (uint32_t i = 0; i < runs; ++i) {
    if (!WriteBlocks(device, i * kRunBlocks, kRunBlocks, kPacketSize, zeros.data())) {
      device.CloseFH = true;
      return false;
    }
  }
  return true;
}

void TEraseThread::Execute() {
  TSCSIDevice& device = Device;
  const TMedium medium = DiscIs(device);
  SetCDSpeed(device, device.ReadSpeed, device.WriteSpeed);
  SetWriteParameters(device, false, false, false, medium);
  const bool quick = device.QuickErase;
  bool failed = false;
  const TEraseWay way = TraitsOf(medium).Erase;
  switch (way) {
    case TEraseWay::BdReFormat:
    case TEraseWay::DvdPlusRwFormat:
      // A BD-RE has no full erase of its own; it gets the quick one rather than be reported
      // erased with every file still on it.
      if (quick || way == TEraseWay::BdReFormat) {
        // Formatting is tried; the start is overwritten whether the drive took it or not.
        FormattedAndReady(device, way == TEraseWay::BdReFormat ? kBdReFormat : kDvdPlusRwBasicFormat);
        failed = !OverwriteStart(device, kQuickRuns);
        SynchronizeCache(device, false);
        CloseTrackSession(device, false, 3, 0, 0, 0);
      } else {
        if (!FormattedAndReady(device, kDvdPlusRwBasicFormat)) {
          failed = true;
          break;
        }
        CDFiles.ComponentStatus = csBackgroundFormat;
        failed = !OverwriteStart(device, kDvdPlusRwFullRuns);
        SynchronizeCache(device, false);
      }
      device.CloseFH = true;
      break;
    case TEraseWay::DvdRamFormat:
      if (quick) {
        failed = !OverwriteStart(device, kDvdRamQuickRuns);
        device.CloseFH = true;
        SynchronizeCache(device, false);
      } else {
        failed = !Format(device, kDvdRamFullFormat) ||
                 !WaitWhileNotReady(device, TNotReadyWait::PauseFirst, [&device] { TestUnitReady(device); });
      }
      break;
    case TEraseWay::Blank:
      failed = !BlankDisc(device, quick) || !ReadyAfterWork(device);
      break;
  }
  failed_ = failed;
  CDFiles.ComponentStatus = csIdle;
}

void TEraseThread::Terminated() { NotifyEraseDone(Device, this, failed_); }

bool EraseDisc(TCDFiles& cd, TSCSIDevice& device, const TEraseDoneEvent& handler, bool quick) {
  cd.ComponentStatus = csEraseStarted;
  device.cbEraseDone = handler;
  device.QuickErase = quick;
  cd.Workers.Reap();
  cd.Workers.Start(std::make_unique<TEraseThread>(cd, device));
  return true;
}

}  // namespace kbp
