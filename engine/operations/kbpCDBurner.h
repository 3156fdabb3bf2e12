// The writer: takes the cache's packets in order and writes them to the target. This file
// holds the image-file target; a recorder is written through the same loop.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/device/kbpDeviceTypes.h"
#include "engine/layout/kbpThreads.h"
#include "engine/layout/kbpTreeTypes.h"

namespace kbp {

class TWriteThread : public TThread {
 public:
  // `Device_` is nullptr when the target is the image file cd.ISOImage.
  TWriteThread(TCDFiles& CDFiles_, TSCSIDevice* Device_) : CDFiles(&CDFiles_), Device(Device_) {}

  bool ErrorInBurn = false;
  TWriteDoneEvent cbWriteDone;
  PCDFiles CDFiles;
  pSCSIDevice Device;

 protected:
  void Execute() override;
  void Terminated() override;

 private:
  // Writes packets to the image file in order; all-zero packets are left as holes.
  bool WriteToImage(const std::vector<TCachePacket>& packets);
  // Sets the image file's final length and closes it.
  bool FinishImage();
  void WriteFailed();

  int64_t imageOffset_ = 0;
};

}  // namespace kbp
