#include "engine/production/kbpCache.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/iso9660/kbpHeaderPlan.h"
#include "engine/layout/kbpNotify.h"
#include "engine/layout/kbpSysUtilsW.h"
#include "engine/layout/kbpTree.h"
#include "engine/udf/kbpUDFBridge.h"
#include "platform/codepage.h"
#include "platform/fileio.h"

namespace kbp {

namespace {

// Fills 64 KiB packets in image order and queues each one when it is full. Every byte of a
// block is written before it is queued: data, generated structures or zeros.
class PacketFiller {
 public:
  explicit PacketFiller(TCDFiles& cd) : cd_(cd) {}

  // Free room of the packet under construction (a block is opened when none is).
  uint8_t* Room(uint32_t& room) {
    if (!block_) {
      block_ = cd_.Cache.NewBlock();
      fill_ = 0;
    }
    room = kPacketSize - fill_;
    return block_.get() + fill_;
  }

  // Counts `n` bytes of the room as filled; a full packet is queued, then the producer
  // waits while `limit` packets are queued. False when an abort was seen.
  bool Advance(uint32_t n, int32_t fileId, uint32_t limit) {
    fill_ += n;
    if (fill_ < kPacketSize) return true;
    cd_.Cache.Push(TCachePacket{std::move(block_), kPacketSize, fileId, std::move(references_)});
    references_.clear();
    queuedSectors_ += kPacketSectors;
    fill_ = 0;
    return cd_.Cache.WaitForRoom(limit, cd_.Aborted);
  }

  [[nodiscard]] bool Empty() const { return fill_ == 0; }

  // Blocks for `count` whole packets to be filled at once, the packet under construction's
  // first; the packet under construction must be empty.
  std::vector<TBlock> EmptyBlocks(std::size_t count) {
    std::vector<TBlock> blocks;
    blocks.reserve(count);
    blocks.push_back(block_ ? std::move(block_) : cd_.Cache.NewBlock());
    while (blocks.size() < count) blocks.push_back(cd_.Cache.NewBlock());
    return blocks;
  }

  // Queues blocks filled whole, then waits while `limit` or more packets are queued. False
  // when an abort was seen.
  bool PushWhole(std::vector<TBlock>& blocks, int32_t fileId, uint32_t limit) {
    for (TBlock& block : blocks) {
      cd_.Cache.Push(TCachePacket{std::move(block), kPacketSize, fileId, {}});
      queuedSectors_ += kPacketSectors;
    }
    return cd_.Cache.WaitForRoom(limit, cd_.Aborted);
  }

  // Lets the writer copy `reference` straight from its file into the packet under
  // construction, at the packet's current fill position.
  void Refer(TDataReference reference) {
    reference.PacketOffset = fill_;
    references_.push_back(std::move(reference));
  }

  // Counts `n` more bytes of the room as filled and queues the packet as it stands: the image
  // ends inside it.
  void Finish(uint32_t n, int32_t fileId) {
    fill_ += n;
    if (!block_ || fill_ == 0) return;
    cd_.Cache.Push(TCachePacket{std::move(block_), fill_, fileId, std::move(references_)});
    references_.clear();
    queuedSectors_ += fill_ / kSectorSize;
    fill_ = 0;
  }

  [[nodiscard]] uint64_t SectorsProduced() const { return queuedSectors_ + fill_ / kSectorSize; }

 private:
  TCDFiles& cd_;
  TBlock block_;
  std::vector<TDataReference> references_;
  uint32_t fill_ = 0;
  uint64_t queuedSectors_ = 0;
};

// One item of file data: a source file, a memory file's callback, or the boot image.
struct DataItem {
  pFileEntry entry = nullptr;   // nullptr for the boot image
  std::string nativePath;       // empty for a memory file
  std::u16string displayPath;   // what an error names
  int64_t size = 0;
  int32_t fileId = 0;
};

class Producer {
 public:
  // Packets of a file read with one call.
  static constexpr uint64_t kPacketsPerRead = 16;

  Producer(TCDFiles& cd, TObject* self) : cd_(cd), self_(self), filler_(cd), udf_(cd) {}

  void Run() {
    if (cd_.BurnISOImage) {
      StreamImageFile();
      cd_.ISOImage.Close();
      return;
    }
    if (!StreamHeader()) return;
    if (!cd_.BootImage.empty() && !ReadItem(BootImageItem())) return;
    if (cd_.UDFBridge && !StreamUDFStructures()) return;
    for (const DataItem& item : ListedFiles()) {
      if (!ReadItem(item)) return;
    }
    PadToImageEnd();
  }

 private:
  [[nodiscard]] uint32_t Limit() const { return std::max<uint32_t>(cd_.Cache.MaxPackets(), 1); }
  // While file data is read the producer keeps one packet's room free, so that the
  // writer finds the next one ready.
  [[nodiscard]] uint32_t FileLimit() const { return std::max<uint32_t>(cd_.Cache.MaxPackets(), 2) - 1; }

  bool StreamHeader() {
    const auto total = static_cast<std::size_t>(cd_.IsoHeaderSize);
    std::size_t done = 0;
    while (done < total) {
      uint32_t room = 0;
      uint8_t* p = filler_.Room(room);
      const auto n = static_cast<uint32_t>(std::min<std::size_t>(room, total - done));
      std::memcpy(p, cd_.isom.get() + done, n);
      done += n;
      if (!filler_.Advance(n, 0, Limit())) return false;
    }
    cd_.isom.reset();
    return true;
  }

  // An image file to burn, as it is. A file whose length is not a whole number of sectors
  // has its last sector completed with zeros: the drive takes whole sectors only, and the
  // tail must not be dropped.
  void StreamImageFile() {
    platform::File& image = cd_.ISOImage;
    const uint64_t total = uint64_t{cd_.TotalImageSize} * kSectorSize;
    uint64_t done = 0;
    while (done < total) {
      uint32_t room = 0;
      uint8_t* p = filler_.Room(room);
      const auto wanted = static_cast<uint32_t>(std::min<uint64_t>(room, total - done));
      const int64_t got = image.Read(p, wanted);
      const uint32_t have = got < 0 ? 0 : static_cast<uint32_t>(got);
      std::memset(p + have, 0, wanted - have);
      if (have < wanted && done + have < static_cast<uint64_t>(image.OpenedSize())) {
        SetFileError(cd_, kErrorOpeningFile, platform::SystemToWide(cd_.ISOFileNameNative), image.Error());
        cd_.Aborted = true;
        return;
      }
      done += wanted;
      if (done == total && wanted < room) {
        filler_.Finish(wanted, 0);
        return;
      }
      if (!filler_.Advance(wanted, 0, Limit())) return;
    }
  }

  bool StreamUDFStructures() {
    uint32_t remaining = cd_.UDFBridgeInfo.NumberOfBlocksRequiredForFileDirStructures;
    while (remaining > 0) {
      uint32_t room = 0;
      uint8_t* p = filler_.Room(room);
      const uint32_t run = std::min(remaining, room / kSectorSize);
      GetUDFBlocks(cd_, udf_, p, run);  // every byte of the run, zeros after a directory's end
      remaining -= run;
      if (!filler_.Advance(run * kSectorSize, 0, Limit())) return false;
    }
    return true;
  }

  [[nodiscard]] DataItem BootImageItem() const {
    DataItem item;
    item.nativePath = cd_.BootImage;
    item.displayPath = platform::SystemToWide(cd_.BootImage);
    item.size = cd_.BootImageSize;
    item.fileId = -1;
    return item;
  }

  // Files whose data the image carries, in creation order: some data, and neither a folder,
  // an earlier session's file nor a copy sharing another's data. These are the files that
  // preparation gave sectors; a memory file without a callback gets zeros in its sectors,
  // so that every later file still lands where the directories say.
  [[nodiscard]] std::vector<DataItem> ListedFiles() const {
    std::vector<DataItem> items;
    for (std::size_t i = 0; i < cd_.Files.size(); ++i) {
      const pFileEntry e = cd_.Files[i];
      if (e->FileSize <= 0 || e->IsFolder() || e->Imported || e->ReferenceEntry != nullptr) continue;
      e->FileId = static_cast<int32_t>(i);
      DataItem item;
      item.entry = e;
      item.size = e->FileSize;
      item.fileId = e->FileId;
      if (!e->Path.IsNil()) {
        item.nativePath = platform::WideToSystem(e->Path.View());
        item.displayPath = std::u16string(e->Path.View());
      } else {
        item.displayPath = DirPathOf(e->Folder) + std::u16string(e->LongName.View());
      }
      items.push_back(std::move(item));
    }
    return items;
  }

  // `osError`: the system's reason, 0 for a source that changed or a memory file's callback.
  void Fail(const DataItem& item, int osError) {
    SetFileError(cd_, kErrorOpeningFile, item.displayPath, osError);
    cd_.Aborted = true;
  }

  bool ReadItem(const DataItem& item) {
    platform::File file;
    const bool memory = item.nativePath.empty();
    // A file changed since it was added is not what the layout holds: its copy would be cut
    // short, end in zeros, or mix old bytes with new ones.
    if (!memory && (!file.OpenForReading(item.nativePath) || !IsAsAdded(item, file))) {
      Fail(item, file.Error());
      return false;
    }
    cd_.ReadingFile = item.fileId;
    cd_.VerifySize += static_cast<uint32_t>(SectorsOf(static_cast<uint64_t>(item.size)));
    // A target that takes a large source file's bytes by reference (an image file) has the
    // system copy them from file to file, so they are never copied through the cache and
    // from one processor's memory to the other's. Small files cost more per call than per
    // byte, so they are read, and written with their neighbours in one call. A recorder
    // needs every byte in the cache.
    std::shared_ptr<platform::File> source;
    std::shared_ptr<const std::u16string> sourceName;
    constexpr int64_t kCopyByReferenceFrom = 1 << 20;
    if (!memory && cd_.CopyByReference && item.size >= kCopyByReferenceFrom) {
      source = std::make_shared<platform::File>(std::move(file));
      sourceName = std::make_shared<const std::u16string>(item.displayPath);
    }

    auto remaining = static_cast<uint64_t>(item.size);
    uint64_t position = 0;
    while (remaining > 0) {
      // Whole packets of a file are read several at once, one call for up to a MiB.
      if (!memory && !source && filler_.Empty() && remaining >= 2 * kPacketSize) {
        const std::size_t room = FileLimit() - std::min(FileLimit() - 1, cd_.Cache.PacketCount());
        const auto count = static_cast<std::size_t>(std::min<uint64_t>({remaining / kPacketSize, kPacketsPerRead, room}));
        std::vector<TBlock> blocks = filler_.EmptyBlocks(count);
        std::vector<uint8_t*> targets;
        for (const auto& block : blocks) targets.push_back(block.get());
        const int64_t got = file.ReadBlocks(targets.data(), targets.size(), kPacketSize);
        if (got != static_cast<int64_t>(count * kPacketSize)) {
          Fail(item, file.Error());
          return false;
        }
        position += count * kPacketSize;
        remaining -= count * kPacketSize;
        if (!filler_.PushWhole(blocks, item.fileId, FileLimit())) return false;
        continue;
      }
      uint32_t room = 0;
      uint8_t* p = filler_.Room(room);
      // The tail is taken as whole sectors: the rest of its last sector is zero.
      const auto span = static_cast<uint32_t>(std::min<uint64_t>(room, SectorsOf(remaining) * kSectorSize));
      const auto wanted = static_cast<uint32_t>(std::min<uint64_t>(span, remaining));
      uint32_t got = 0;
      if (source) {
        filler_.Refer(TDataReference{source, sourceName, static_cast<int64_t>(position), 0, wanted});
        got = wanted;
      } else {
        got = memory ? ReadCallback(item, position, p, wanted) : ReadFile(file, p, wanted);
      }
      std::memset(p + got, 0, span - got);
      if (got < wanted) {
        Fail(item, file.Error());
        return false;
      }
      position += wanted;
      remaining -= wanted;
      if (!filler_.Advance(span, item.fileId, FileLimit())) return false;
    }
    // Written to while it was read: the bytes taken may be half old, half new. A source
    // taken by reference is checked by the writer once it has copied it.
    if (!memory && !source && !file.UnchangedSinceOpened()) {
      Fail(item, file.Error());
      return false;
    }
    return true;
  }

  // Whether an opened source has the size and the last write it had when it was added.
  static bool IsAsAdded(const DataItem& item, const platform::File& file) {
    if (file.OpenedSize() != item.size) return false;
    return item.entry == nullptr || file.OpenedWriteTime().Value() == item.entry->SourceWriteTime.Value();
  }

  static uint32_t ReadFile(platform::File& file, uint8_t* p, uint32_t wanted) {
    const int64_t n = file.Read(p, wanted);
    return n < 0 ? 0 : static_cast<uint32_t>(n);
  }

  uint32_t ReadCallback(const DataItem& item, uint64_t position, uint8_t* p, uint32_t wanted) {
    if (!item.entry->mfcbFunction) {
      std::memset(p, 0, wanted);
      return wanted;
    }
    uint32_t size = wanted;
    item.entry->mfcbFunction(self_, item.entry, static_cast<int64_t>(position), p, size);
    return std::min(size, wanted);
  }

  // Zero sectors up to the image's end; with the UDF bridge its last sector is the
  // closing anchor.
  void PadToImageEnd() {
    const uint64_t total = cd_.TotalImageSize;
    const uint64_t zeroEnd = cd_.UDFBridge ? total - 1 : total;
    while (filler_.SectorsProduced() < zeroEnd) {
      uint32_t room = 0;
      uint8_t* p = filler_.Room(room);
      const auto n = static_cast<uint32_t>(
          std::min<uint64_t>(room, (zeroEnd - filler_.SectorsProduced()) * kSectorSize));
      std::memset(p, 0, n);
      if (!filler_.Advance(n, 0, Limit())) return;
    }
    if (cd_.UDFBridge && filler_.SectorsProduced() == zeroEnd) {
      uint32_t room = 0;
      uint8_t* p = filler_.Room(room);
      std::memset(p, 0, kSectorSize);
      WriteAnchorPointer(cd_, p, cd_.UDFBridgeInfo.LastAnchorVolumeDescriptorPointer_LSAWRTSession);
      filler_.Advance(kSectorSize, 0, Limit());
    }
  }

  TCDFiles& cd_;
  TObject* self_;
  PacketFiller filler_;
  TUDFProduction udf_;  // this run's own, from the root's File Entry on
};

}  // namespace

void TCacheThread::Execute() {
  TCDFiles& cd = *CDFiles;
  cd.VerifySize = 0;
  Producer(cd, this).Run();
  cd.isom.reset();
  ReleasePackets();
}

void TCacheThread::ReleasePackets() {
  if (CDFiles->Aborted) CDFiles->Cache.Clear();
  CDFiles->Cache.SetProducerEnded();
}

bool StartWriteOperation(TCDFiles& cd, std::unique_ptr<TThread> writer, TObject* sender,
                         TWriteDoneEvent handler) {
  cd.Workers.Reap();
  if (!cd.Workers.Empty()) return false;  // one operation at a time
  if (!cd.BurnISOImage) {
    if (!cd.Prepared) {
      cd.ErrorNumber = kErrorNotPrepared;
      return false;
    }
    if (cd.SaveToISOImage) cd.UDFBridgeInfo.SessionStarting_LSA = 0;
    BuildISOHeader(cd);
  }
  cd.cbWriteDone = std::move(handler);
  cd.Aborted = false;
  cd.ErrorNumber = kErrorNone;
  cd.BlocksWritten = 0;
  cd.Cache.Reset(cd.CacheSize / kPacketSize, cd.TotalImageSize);

  cd.Workers.Start(std::make_unique<TCacheThread>(cd));
  if (!cd.Cache.WaitCanStart(cd.Aborted)) {
    cd.Cache.WaitProducerEnded();
    cd.Workers.JoinAll();
    cd.Cache.Release();
    if (cd.cbWriteDone) NotifyWriteDone(cd, sender, true);
    return false;
  }
  cd.Workers.Start(std::move(writer));
  return true;
}

}  // namespace kbp
