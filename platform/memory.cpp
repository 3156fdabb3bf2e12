/*
 * BulkMemory maps private anonymous memory with mmap, one huge page (2 MiB) larger than asked, so
 * that the usable block can start on a 2 MiB boundary. It then advises huge pages and
 * pre-faulting. A zero size or a failed mmap leaves the object empty. Moves hand the mapping over
 * and leave the source empty, and Unmap serves both the destructor and move assignment.
 */
#include "platform/memory.h"

#include <sys/mman.h>

#include <utility>

namespace platform {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

BulkMemory::BulkMemory(std::size_t size) {
  if (size == 0) return;
  // Room to start on a huge page boundary.
  const std::size_t mappingSize = size + kHugePage;
  void* mapping = ::mmap(nullptr, mappingSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return;
  mapping_ = mapping;
  mappingSize_ = mappingSize;
  // Rounds up to the next 2 MiB boundary, skipping at most kHugePage-1 bytes, so `size` bytes
  // still fit. For example, 0x100000 becomes 0x200000.
  const auto start = (reinterpret_cast<uintptr_t>(mapping) + kHugePage - 1) & ~(kHugePage - 1);
  data_ = reinterpret_cast<uint8_t*>(start);
  size_ = size;
  // Both are advice: without them the memory still works, page by page.
#ifdef MADV_HUGEPAGE
  ::madvise(data_, size_, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
  ::madvise(data_, size_, MADV_POPULATE_WRITE);
#endif
}

BulkMemory::~BulkMemory() { Unmap(); }

BulkMemory::BulkMemory(BulkMemory&& other) noexcept
    : mapping_(std::exchange(other.mapping_, nullptr)),
      mappingSize_(std::exchange(other.mappingSize_, 0)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

BulkMemory& BulkMemory::operator=(BulkMemory&& other) noexcept {
  if (this != &other) {
    Unmap();
    mapping_ = std::exchange(other.mapping_, nullptr);
    mappingSize_ = std::exchange(other.mappingSize_, 0);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void BulkMemory::Unmap() {
  // Unmaps from mapping_ rather than data_, because data_ may sit inside the mapping.
  if (mapping_ != nullptr) ::munmap(mapping_, mappingSize_);
  mapping_ = nullptr;
  mappingSize_ = 0;
  data_ = nullptr;
  size_ = 0;
}

}  // namespace platform
