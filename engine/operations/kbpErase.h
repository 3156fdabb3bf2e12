// Erasing a rewritable disc on a worker thread: CD-RW and sequential DVD-RW are blanked; DVD+RW,
// DVD-RAM and BD-RE, which have no blank state, are formatted and/or overwritten with zeros at
// their start so that no file system is found there any more. The end is reported once through
// the erase handler of the device record.
#pragma once

#include "engine/device/kbpDeviceTypes.h"
#include "engine/layout/kbpThreads.h"
#include "engine/production/kbpCDFiles.h"

namespace kbp {

class TEraseThread final : public TThread {
 public:
  TEraseThread(TCDFiles& cd, TSCSIDevice& device) : CDFiles(cd), Device(device) {}

 protected:
  void Execute() override;
  void Terminated() override;

 private:
  TCDFiles& CDFiles;
  TSCSIDevice& Device;
  bool failed_ = false;
};

// ComponentStatus 2, the handler taken into the device record, the thread started; true at once.
bool EraseDisc(TCDFiles& cd, TSCSIDevice& device, const TEraseDoneEvent& handler, bool quick);

// Zeros written over the disc's first `runs` × 64 KiB; false at the first write refused.
bool OverwriteStart(TSCSIDevice& device, uint32_t runs);

}  // namespace kbp
