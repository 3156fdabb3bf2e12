#include "engine/operations/kbpCDBurner.h"

#include <unistd.h>

#include <cstring>
#include <vector>

#include "engine/component/kbpErrors.h"
#include "engine/component/kbpNotify.h"
#include "engine/layout/kbpTree.h"
#include "engine/layout/kbpSysUtilsW.h"
#include "platform/codepage.h"

namespace kbp {

namespace {

bool IsAllZero(const uint8_t* data, uint32_t size) {
  return size == 0 || (data[0] == 0 && std::memcmp(data, data + 1, size - 1) == 0);
}

}  // namespace

bool TWriteThread::WriteToImage(const std::vector<TCachePacket>& packets) {
  TCDFiles& cd = *CDFiles;
  std::vector<const uint8_t*> run;  // whole packets to write with one call
  int64_t runStart = imageOffset_;
  const auto flush = [&] {
    const bool ok = run.empty() || cd.ISOImage.WriteBlocksAt(runStart, run.data(), run.size(), kPacketSize);
    run.clear();
    return ok;
  };
  for (const TCachePacket& packet : packets) {
    // Zeros are not written: the file gets holes there, which read back as zeros. A large
    // sparse source then costs no disk space and no time.
    const bool hole = cd.ISOImageIsRegular && IsAllZero(packet.Data.get(), packet.Size);
    if (hole || packet.Size != kPacketSize) {
      if (!flush()) return false;
      if (!hole && !cd.ISOImage.WriteAllAt(imageOffset_, packet.Data.get(), packet.Size)) return false;
    } else {
      if (run.empty()) runStart = imageOffset_;
      run.push_back(packet.Data.get());
    }
    imageOffset_ += packet.Size;
  }
  return flush();
}

bool TWriteThread::FinishImage() {
  platform::File& image = CDFiles->ISOImage;
  // The length covers trailing holes; devices have no length to set.
  const bool ok = !CDFiles->ISOImageIsRegular || image.Truncate(imageOffset_);
  return image.Close() && ok;
}

void TWriteThread::WriteFailed() {
  TCDFiles& cd = *CDFiles;
  if (cd.ErrorNumber == kErrorNone) {
    SetFileError(cd, kErrorCreatingFile, platform::SystemToWide(cd.ISOFileNameNative));
  }
  cd.Aborted = true;  // stops the producer
  cd.ComponentStatus = 9;
  ErrorInBurn = true;
}

void TWriteThread::Execute() {
  TCDFiles& cd = *CDFiles;
  ErrorInBurn = false;
  cd.ComponentStatus = 1;
  cd.BlocksWritten = 0;

  // An image file takes what the cache holds in one call, up to 1 MiB.
  constexpr std::size_t kPacketsPerWrite = 16;
  std::vector<TCachePacket> packets;
  while (cd.Cache.TakeSome(packets, kPacketsPerWrite, cd.Aborted) == TPacketQueue::Take::Packet) {
    cd.WritingFile = packets.back().FileId;
    if (!WriteToImage(packets)) {
      WriteFailed();
      break;
    }
    for (TCachePacket& p : packets) {
      cd.BlocksWritten += p.Size / kSectorSize;
      cd.Cache.Recycle(std::move(p.Data));
    }
  }
  if (cd.ComponentStatus != 9) cd.ComponentStatus = 4;
  if (cd.SaveToISOImage && !FinishImage() && !ErrorInBurn) WriteFailed();

  cd.Cache.WaitProducerEnded();
  cd.Cache.Clear();

  cbWriteDone = cd.cbWriteDone;
  // Whatever stopped the writer early (an abort, a source that failed) left an error; an
  // image that is not complete is never reported as written.
  if (cd.ErrorNumber != kErrorNone || cd.BlocksWritten != cd.TotalImageSize) ErrorInBurn = true;
  if (ErrorInBurn && cd.SaveToISOImage && cd.ISOImageIsRegular) {
    // A partial image must not be mistaken for a good one later.
    ::unlink(cd.ISOFileNameNative.c_str());
  }
  cd.ComponentStatus = 0;
}

void TWriteThread::Terminated() {
  if (cbWriteDone) NotifyWriteDone(*CDFiles, this, ErrorInBurn);
}

}  // namespace kbp
