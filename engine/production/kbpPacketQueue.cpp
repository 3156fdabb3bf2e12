#include "engine/production/kbpPacketQueue.h"

#include <utility>

namespace kbp {

void TPacketQueue::Reset(uint32_t maxPackets, uint32_t totalSectors) {
  const std::lock_guard guard(lock_);
  packets_.clear();
  maxPackets_ = maxPackets;
  producerEnded_ = false;
  packetCount_ = 0;
  remainingBlocks_ = totalSectors;
  canStart_ = false;
}

bool TPacketQueue::WaitForRoom(uint32_t limit, const std::atomic<bool>& aborted) {
  std::unique_lock guard(lock_);
  while (packets_.size() >= limit) {
    if (!canStart_) {
      canStart_ = true;
      changed_.notify_all();
    }
    if (aborted) return false;
    changed_.wait_for(guard, kAbortPoll);
  }
  return !aborted;
}

void TPacketQueue::Push(TCachePacket packet) {
  const std::lock_guard guard(lock_);
  packets_.push_back(std::move(packet));
  packetCount_ = static_cast<uint32_t>(packets_.size());
  changed_.notify_all();
}

void TPacketQueue::SetProducerEnded() {
  const std::lock_guard guard(lock_);
  producerEnded_ = true;
  canStart_ = true;
  changed_.notify_all();
}

TPacketQueue::Take TPacketQueue::GetFirst(TCachePacket& out, const std::atomic<bool>& aborted) {
  std::vector<TCachePacket> one;
  const Take taken = TakeSome(one, 1, aborted);
  if (taken == Take::Packet) out = std::move(one.front());
  return taken;
}

TPacketQueue::Take TPacketQueue::TakeSome(std::vector<TCachePacket>& out, std::size_t most,
                                          const std::atomic<bool>& aborted) {
  out.clear();
  std::unique_lock guard(lock_);
  for (;;) {
    if (aborted || remainingBlocks_ <= 0) return Take::End;
    if (!packets_.empty()) break;
    if (producerEnded_) return Take::End;
    changed_.wait_for(guard, kAbortPoll);
  }
  while (!packets_.empty() && out.size() < most && remainingBlocks_ > 0) {
    TCachePacket& first = packets_.front();
    remainingBlocks_ -= static_cast<int64_t>(SectorsOf(first.Size));
    out.push_back(std::move(first));
    packets_.pop_front();
  }
  packetCount_ = static_cast<uint32_t>(packets_.size());
  changed_.notify_all();
  return Take::Packet;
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

std::unique_ptr<uint8_t[]> TPacketQueue::NewBlock() {
  {
    const std::lock_guard guard(lock_);
    if (!spare_.empty()) {
      std::unique_ptr<uint8_t[]> block = std::move(spare_.back());
      spare_.pop_back();
      return block;
    }
  }
  return std::unique_ptr<uint8_t[]>(new uint8_t[kPacketSize]);
}

void TPacketQueue::Recycle(std::unique_ptr<uint8_t[]> block) {
  const std::lock_guard guard(lock_);
  // Never more spares than the cache holds packets, and a few the writer has in hand.
  if (block && spare_.size() < static_cast<std::size_t>(maxPackets_) + 32) spare_.push_back(std::move(block));
}

void TPacketQueue::Clear() {
  std::deque<TCachePacket> dropped;
  std::vector<std::unique_ptr<uint8_t[]>> spares;
  {
    const std::lock_guard guard(lock_);
    dropped.swap(packets_);
    spares.swap(spare_);
    packetCount_ = 0;
    changed_.notify_all();
  }
}

}  // namespace kbp
