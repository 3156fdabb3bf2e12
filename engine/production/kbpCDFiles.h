// TCDFiles: the layout record whole. Everything known about the disc being composed (the
// layout's parts, kbpTreeTypes.h) and the machinery of the operation that writes it: the
// packet cache between the producer and the writer, the image file, the workers. The
// component holds one by value; worker threads receive a pointer to it.
#pragma once

#include <cstdint>
#include <string>

#include "engine/layout/kbpThreads.h"
#include "engine/layout/kbpTreeTypes.h"
#include "engine/production/kbpPacketQueue.h"
#include "platform/fileio.h"

namespace kbp {

// The running operation's machinery.
struct TOperationState {
  uint32_t CacheSize = 0;  // bytes of the packet cache an operation gets

  // The memory cache between the image producer and the writer; it has its own lock.
  TPacketQueue Cache;

  // The image file an operation writes (SaveToISOImage) or burns (BurnISOImage).
  platform::File ISOImage;
  std::string ISOFileNameNative;
  bool ISOImageIsRegular = false;  // a regular file: it may get holes, and a failed one is deleted
  bool SaveToISOImage = false;
  bool BurnISOImage = false;
  // The image is built only to be counted: the writer takes every packet and keeps no byte.
  bool DiscardImage = false;

  // Whether the writer's target takes file data by reference: the producer then leaves the
  // bytes of large source files where they are, and the writer has the system copy them.
  bool CopyByReference = false;

  // Worker threads of the operations started on this layout.
  TWorkerSet Workers;
};

struct TCDFiles : TLayout, TOperationState {
  TCDFiles() = default;
  // Workers use every part; they are stopped and joined before any part goes.
  ~TCDFiles() {
    Aborted = true;
    Workers.JoinAll();
  }
  TCDFiles(const TCDFiles&) = delete;
  TCDFiles& operator=(const TCDFiles&) = delete;
};
using PCDFiles = TCDFiles*;

}  // namespace kbp
