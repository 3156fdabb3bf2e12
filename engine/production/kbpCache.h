// The image producer and the start of the operations that write an image: the producer
// generates the image's sectors in ascending order into the packet cache; the start builds
// the header, starts the producer, waits until the cache is full and then starts the writer.
#pragma once

#include <cstdint>

#include <memory>

#include "engine/layout/kbpThreads.h"
#include "engine/production/kbpCDFiles.h"

namespace kbp {

class TCacheThread : public TThread {
 public:
  explicit TCacheThread(TCDFiles& CDFiles_) : CDFiles(&CDFiles_) {}

  PCDFiles CDFiles;

 protected:
  void Execute() override;

 private:
  // At the producer's end: after an abort nobody takes the queued packets, so they are
  // freed; either way the writer learns that nothing more comes.
  void ReleasePackets();
};

// The common start of Burn, BuildISOImage and BurnISOImage. The target is already open
// (cd.ISOImage for an image file) and `writer` is the worker that writes to it, started once
// the cache is full. `sender` is the component, used when the start itself reports a
// failure. Returns true when the writer has been started; false when the operation did not
// begin (error 1 for an unprepared layout; with an abort or a source error during the fill,
// after reporting WriteFailed through the handler).
bool StartWriteOperation(TCDFiles& cd, std::unique_ptr<TThread> writer, TObject* sender,
                         TWriteDoneEvent handler);

}  // namespace kbp
