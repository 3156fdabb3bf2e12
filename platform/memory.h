// Memory for a large buffer filled at full speed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Anonymous memory mapped in one piece, on huge pages where the system offers them, and
// populated when it is mapped. A buffer of small heap blocks pays one page fault per 4 KiB on
// first touch, which costs as much as copying the data into it; here the whole of it is
// backed in one call.
class BulkMemory {
 public:
  BulkMemory() = default;
  // `size` bytes, or none (empty()) when the system refuses the mapping.
  explicit BulkMemory(std::size_t size);
  ~BulkMemory();
  BulkMemory(BulkMemory&& other) noexcept;
  BulkMemory& operator=(BulkMemory&& other) noexcept;
  BulkMemory(const BulkMemory&) = delete;
  BulkMemory& operator=(const BulkMemory&) = delete;

  [[nodiscard]] uint8_t* data() const { return data_; }
  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return data_ == nullptr; }

 private:
  void Unmap();

  void* mapping_ = nullptr;
  std::size_t mappingSize_ = 0;
  uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace platform
