// The writer's run, its start and its end, and its image-file side: the packets written in
// order, all-zero ones left as holes, file data copied by the system from its sources.
#include "engine/operations/kbpWriteThread.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/layout/kbpNotify.h"
#include "engine/layout/kbpSysUtilsW.h"
#include "engine/layout/kbpTree.h"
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
    if (!packet.References.empty()) {
      if (!flush() || !WriteWithReferences(packet)) return false;
      imageOffset_ += packet.Size;
      continue;
    }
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
  return flush() && FlushCopy();
}

bool TWriteThread::WriteWithReferences(const TCachePacket& packet) {
  const auto writeSpan = [&](uint32_t from, uint32_t to) {
    const uint8_t* d = packet.Data.get() + from;
    return to <= from || IsAllZero(d, to - from) ||
           CDFiles->ISOImage.WriteAllAt(imageOffset_ + from, d, to - from);
  };
  uint32_t cursor = 0;
  for (const TDataReference& reference : packet.References) {
    if (!writeSpan(cursor, reference.PacketOffset) || !QueueCopy(reference)) return false;
    cursor = reference.PacketOffset + reference.Length;
  }
  return writeSpan(cursor, packet.Size);
}

bool TWriteThread::QueueCopy(const TDataReference& reference) {
  const int64_t imageAt = imageOffset_ + reference.PacketOffset;
  // A source's consecutive packets become one copy: fewer, larger calls.
  if (pending_.Source == reference.Source && pending_.SourceOffset + pending_.Length == reference.SourceOffset &&
      pendingImageAt_ + pending_.Length == imageAt) {
    pending_.Length += reference.Length;
    return true;
  }
  if (!FlushCopy()) return false;
  pending_ = TCopyRange{reference.Source, reference.SourceName, reference.SourceOffset, reference.Length};
  pendingImageAt_ = imageAt;
  return true;
}

bool TWriteThread::FlushCopy() {
  if (!pending_.Source) return true;
  const bool ok = CopyRange(pending_, pendingImageAt_);
  pending_ = {};
  return ok;
}

bool TWriteThread::CopyRange(const TCopyRange& range, int64_t imageAt) {
  platform::File& source = *range.Source;
  platform::File& image = CDFiles->ISOImage;
  const int64_t end = range.SourceOffset + range.Length;
  // The image is written front to back and references only go to a regular file, so the
  // range reads as zeros yet: the holes of a sparse source stay holes in the image.
  const int64_t copied = source.CopyDataTo(image, range.SourceOffset, imageAt, range.Length);
  if (copied != range.Length) {
    if (copied < 0 && source.Error() == 0) return false;  // the image could not be written
    return SourceFailed(*range.SourceName, source.Error());
  }
  // Holes are no proof that the bytes are there: a source cut short reads as holes too. And a
  // source written to while it was copied may have given half old, half new bytes.
  if ((source.OpenedSparse() && source.Size() < end) || !source.UnchangedSinceOpened()) {
    return SourceFailed(*range.SourceName, 0);
  }
  return true;
}

bool TWriteThread::SourceFailed(const std::u16string& name, int osError) {
  SetFileError(*CDFiles, kErrorOpeningFile, name, osError);
  return false;
}

bool TWriteThread::FinishImage() {
  if (CDFiles->DiscardImage) return true;
  platform::File& image = CDFiles->ISOImage;
  // The length covers trailing holes; devices have no length to set.
  const bool ok = !CDFiles->ISOImageIsRegular || image.Truncate(imageOffset_);
  return image.Close() && ok;
}

void TWriteThread::WriteFailed() {
  TCDFiles& cd = *CDFiles;
  if (cd.ErrorNumber == kErrorNone) {
    SetFileError(cd, kErrorCreatingFile, platform::SystemToWide(cd.ISOFileNameNative), cd.ISOImage.Error());
  }
  cd.Aborted = true;  // stops the producer
  cd.ComponentStatus = csWriteErrorAborting;
  ErrorInBurn = true;
}

void TWriteThread::WriteImageFile() {
  TCDFiles& cd = *CDFiles;
  // An image file takes what the cache holds in one call, up to 1 MiB.
  constexpr std::size_t kPacketsPerWrite = 16;
  std::vector<TCachePacket> packets;
  while (cd.Cache.TakeSome(packets, kPacketsPerWrite, cd.Aborted) == TPacketQueue::Take::Packet) {
    cd.WritingFile = packets.back().FileId;
    if (!cd.DiscardImage && !WriteToImage(packets)) {
      WriteFailed();
      break;
    }
    for (TCachePacket& p : packets) {
      cd.BlocksWritten += p.Size / kSectorSize;
      cd.Cache.Recycle(std::move(p.Data));
    }
  }
  if (cd.ComponentStatus != csWriteErrorAborting) cd.ComponentStatus = csClosing;
  if (!FinishImage() && !ErrorInBurn) WriteFailed();
}

void TWriteThread::Execute() {
  TCDFiles& cd = *CDFiles;
  ErrorInBurn = false;
  cd.ComponentStatus = csWriting;
  cd.BlocksWritten = 0;
  if (Device != nullptr) {
    WriteDisc();
  } else {
    WriteImageFile();
  }

  // The producer has ended and the writer holds no packet: the cache's memory can go.
  cd.Cache.WaitProducerEnded();
  cd.Cache.Release();
  // The report below may start the next operation at once (a second pass): the producer's
  // thread must count as ended by then.
  cd.Workers.WaitOthersEnded(this);

  cbWriteDone = cd.cbWriteDone;
  // Whatever stopped the writer early (an abort, a source that failed) left an error; an
  // image that is not complete is never reported as written.
  if (cd.ErrorNumber != kErrorNone || cd.BlocksWritten != cd.TotalImageSize) ErrorInBurn = true;
  if (ErrorInBurn && Device == nullptr && cd.ISOImageIsRegular) {
    // A partial image must not be mistaken for a good one later.
    ::unlink(cd.ISOFileNameNative.c_str());
  }
  cd.ComponentStatus = csIdle;
}

void TWriteThread::Terminated() {
  if (cbWriteDone) NotifyWriteDone(*CDFiles, this, ErrorInBurn);
}

}  // namespace kbp
