#include "engine/production/kbpPacketQueue.h"

#include <algorithm>
#include <utility>


namespace kbp {

void TPacketQueue::Reset(uint32_t maxPackets, uint32_t totalSectors) {
  // No worker runs between operations: the last one's memory can go.
  Release();
  const std::lock_guard guard(lock_);
  maxPackets_ = maxPackets;
  producerEnded_ = false;
  packetCount_ = 0;
  remainingBlocks_ = totalSectors;
  canStart_ = false;
}

bool TPacketQueue::WaitForRoom(uint32_t limit, const std::atomic<bool>& aborted) {
  std::unique_lock guard(lock_);
  if (packets_.size() < limit) return !aborted;
  // A full cache: the writer may start, and is woken whatever batch it waits for.
  canStart_ = true;
  // Once full, the producer rests until a part of the cache is free again rather than wake
  // for every packet taken.
  const std::size_t resume = limit - std::min<std::size_t>(limit / 4, kWakeBatch);
  producerWaitsFor_ = resume;
  changed_.notify_all();
  while (packets_.size() > resume || packets_.size() >= limit) {
    if (aborted) break;
    changed_.wait_for(guard, kAbortPoll);
  }
  producerWaitsFor_ = kNobodyWaits;
  return !aborted;
}

void TPacketQueue::Push(TCachePacket packet) {
  const std::lock_guard guard(lock_);
  packets_.push_back(std::move(packet));
  packetCount_ = static_cast<uint32_t>(packets_.size());
  // A writer that found the queue empty waits for a batch: one wake-up per packet would cost
  // more than the copying.
  if (writerWaitsFor_ != kNobodyWaits && packets_.size() >= writerWaitsFor_) changed_.notify_all();
}

void TPacketQueue::SetProducerEnded() {
  const std::lock_guard guard(lock_);
  producerEnded_ = true;
  canStart_ = true;
  changed_.notify_all();
}

TPacketQueue::Take TPacketQueue::GetFirst(TCachePacket& out, const std::atomic<bool>& aborted) {
  std::unique_lock guard(lock_);
  if (!WaitForPackets(guard, aborted)) return Take::End;
  out = TakeFront();
  Taken();
  return Take::Packet;
}

TPacketQueue::Take TPacketQueue::TakeSome(std::vector<TCachePacket>& out, std::size_t most,
                                          const std::atomic<bool>& aborted) {
  out.clear();
  std::unique_lock guard(lock_);
  if (!WaitForPackets(guard, aborted)) return Take::End;
  while (!packets_.empty() && out.size() < most && remainingBlocks_ > 0) out.push_back(TakeFront());
  Taken();
  return Take::Packet;
}

bool TPacketQueue::WaitForPackets(std::unique_lock<std::mutex>& guard, const std::atomic<bool>& aborted) {
  if (packets_.empty()) {
    // Until a batch is there, the producer ended or waits for room (which can only come from
    // here), or the cache is too small for a batch.
    writerWaitsFor_ = std::min<std::size_t>(kWakeBatch, std::max<uint32_t>(maxPackets_ / 2, 1));
    for (;;) {
      if (aborted || remainingBlocks_ <= 0) break;
      if (packets_.size() >= writerWaitsFor_ || (!packets_.empty() && producerWaitsFor_ != kNobodyWaits)) break;
      if (producerEnded_) break;
      changed_.wait_for(guard, kAbortPoll);
    }
    writerWaitsFor_ = kNobodyWaits;
  }
  // Empty here: the producer ended without more.
  return !aborted && remainingBlocks_ > 0 && !packets_.empty();
}

TCachePacket TPacketQueue::TakeFront() {
  TCachePacket first = std::move(packets_.front());
  packets_.pop_front();
  remainingBlocks_ -= static_cast<int64_t>(SectorsOf(first.Size));
  return first;
}

void TPacketQueue::Taken() {
  packetCount_ = static_cast<uint32_t>(packets_.size());
  if (producerWaitsFor_ != kNobodyWaits && packets_.size() <= producerWaitsFor_) changed_.notify_all();
}

void TPacketQueue::WaitProducerEnded() {
  std::unique_lock guard(lock_);
  changed_.wait(guard, [this] { return producerEnded_; });
}

bool TPacketQueue::WaitCanStart(const std::atomic<bool>& aborted) {
  std::unique_lock guard(lock_);
  while (!canStart_) {
    if (aborted) return false;
    changed_.wait_for(guard, kAbortPoll);
  }
  return !aborted;
}

TBlock TPacketQueue::NewBlock() {
  const std::lock_guard guard(lock_);
  if (!spare_.empty()) {
    TBlock block = std::move(spare_.back());
    spare_.pop_back();
    return block;
  }
  // The producer's packets, the writer's batch in hand and the producer's batch being read.
  const std::size_t slices = std::size_t{maxPackets_} + 2 * kWakeBatch;
  if (memory_.empty() && slicesUsed_ == 0) memory_ = platform::BulkMemory(slices * kPacketSize);
  if (!memory_.empty() && slicesUsed_ < slices) {
    return TBlock(memory_.data() + kPacketSize * slicesUsed_++, TBlockRelease{false});
  }
  return TBlock(new uint8_t[kPacketSize], TBlockRelease{true});
}

void TPacketQueue::Recycle(TBlock block) {
  const std::lock_guard guard(lock_);
  // Never more spares than the cache holds packets, and the batches in hand.
  if (block && spare_.size() < static_cast<std::size_t>(maxPackets_) + 2 * kWakeBatch) {
    spare_.push_back(std::move(block));
  }
}

void TPacketQueue::Clear() {
  std::deque<TCachePacket> dropped;
  std::vector<TBlock> spares;
  {
    const std::lock_guard guard(lock_);
    dropped.swap(packets_);
    spares.swap(spare_);
    packetCount_ = 0;
    changed_.notify_all();
  }
}

void TPacketQueue::Release() {
  Clear();
  const std::lock_guard guard(lock_);
  if (keepMapped_) {
    // Left to the process: the next operation maps memory of its own.
    static auto* kept = new std::vector<platform::BulkMemory>;
    kept->push_back(std::move(memory_));
    keepMapped_ = false;
  }
  memory_ = platform::BulkMemory();
  slicesUsed_ = 0;
}

void TPacketQueue::KeepMemoryMapped() {
  const std::lock_guard guard(lock_);
  keepMapped_ = true;
}

}  // namespace kbp
