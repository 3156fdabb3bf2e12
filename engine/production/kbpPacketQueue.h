// The memory cache between the image producer and the writer: a queue of 64 KiB packets
// that the producer fills in image order and the writer takes in the same order. Blocks
// move by ownership: the producer reads straight into a block and the writer writes from
// it, so no byte is copied between the two.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/layout/kbpDefs.h"
#include "platform/fileio.h"
#include "platform/memory.h"

namespace kbp {

// Bytes of a packet that stay in their source file: when the target is an image file, the
// writer has the system copy them from file to file, and they never pass through Data.
struct TDataReference {
  std::shared_ptr<platform::File> Source;
  std::shared_ptr<const std::u16string> SourceName;  // what an error names
  int64_t SourceOffset = 0;
  uint32_t PacketOffset = 0;
  uint32_t Length = 0;
};

// A packet's block of kPacketSize bytes: a slice of the cache's memory, which the queue frees
// as a whole, or a heap block when more are in use than the cache has slices.
struct TBlockRelease {
  bool Heap = true;
  void operator()(uint8_t* block) const noexcept {
    if (Heap) delete[] block;
  }
};
using TBlock = std::unique_ptr<uint8_t[], TBlockRelease>;

struct TCachePacket {
  TBlock Data;  // kPacketSize bytes
  uint32_t Size = 0;                // bytes the writer takes from Data
  int32_t FileId = 0;               // the file being read when the packet was completed
  // Ranges of the packet whose bytes come from a source file instead of Data, in order.
  std::vector<TDataReference> References;
};

class TPacketQueue {
 public:
  // Empties the queue for an operation of `totalSectors` sectors with room for `maxPackets`.
  void Reset(uint32_t maxPackets, uint32_t totalSectors);

  // --- Producer side ---
  // Waits while `limit` or more packets are queued. On the first wait the cache counts as
  // full and the writer may start. False when `aborted` was seen.
  bool WaitForRoom(uint32_t limit, const std::atomic<bool>& aborted);
  void Push(TCachePacket packet);
  // The producer has ended and released what it held.
  void SetProducerEnded();

  // --- Writer side ---
  enum class Take { Packet, End };
  // Waits for the next packet. End when everything has been taken, the producer stopped
  // without producing more, or `aborted` was seen.
  Take GetFirst(TCachePacket& out, const std::atomic<bool>& aborted);
  // As GetFirst, then takes whatever else is queued, up to `most` packets in all.
  Take TakeSome(std::vector<TCachePacket>& out, std::size_t most, const std::atomic<bool>& aborted);
  // Waits until the producer has ended.
  void WaitProducerEnded();

  // --- Starter side ---
  // Waits until the writer may start; false when `aborted` was seen first.
  bool WaitCanStart(const std::atomic<bool>& aborted);

  // A block for the next packet: a recycled one when there is one, else a fresh slice of the
  // cache's memory. Reusing the same blocks keeps the cache's memory in place and warm.
  TBlock NewBlock();
  // Takes back a block the writer is done with.
  void Recycle(TBlock block);

  // Frees every queued packet and every spare block. The cache's memory stays: a worker may
  // still hold a block of it.
  void Clear();
  // Clear, and gives the cache's memory back; only when no worker holds a block any more.
  void Release();
  // The memory the cache holds now is never given back, not by Release either: a drive's
  // library that was given up on may still read a packet of it.
  void KeepMemoryMapped();

  [[nodiscard]] uint32_t PacketCount() const { return packetCount_.load(std::memory_order_relaxed); }
  [[nodiscard]] uint32_t MaxPackets() const { return maxPackets_; }

 private:
  // Under the lock: waits until a packet may be taken; false at the end of the image, when
  // the producer stopped without more, or on an abort.
  bool WaitForPackets(std::unique_lock<std::mutex>& guard, const std::atomic<bool>& aborted);
  // Under the lock: the first packet, counted as taken.
  TCachePacket TakeFront();
  // Under the lock, after taking: the count, and the producer woken when there is room.
  void Taken();

  // How often waits look at the abort flag.
  static constexpr std::chrono::milliseconds kAbortPoll{20};
  // Packets a wake-up is worth: the writer waits for this many (or the end), the producer for
  // this much room.
  static constexpr std::size_t kWakeBatch = 16;
  static constexpr std::size_t kNobodyWaits = ~std::size_t{0};

  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::deque<TCachePacket> packets_;
  std::vector<TBlock> spare_;
  // The cache's memory, mapped at the first block an operation asks for; `slicesUsed_` of its
  // slices have been handed out.
  platform::BulkMemory memory_;
  bool keepMapped_ = false;
  std::size_t slicesUsed_ = 0;
  uint32_t maxPackets_ = 0;
  std::size_t writerWaitsFor_ = kNobodyWaits;    // packets queued that wake the waiting writer
  std::size_t producerWaitsFor_ = kNobodyWaits;  // packets queued at most that wake the producer
  bool producerEnded_ = false;
  bool canStart_ = false;
  int64_t remainingBlocks_ = 0;
  std::atomic<uint32_t> packetCount_{0};
};

}  // namespace kbp
