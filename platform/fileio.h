// Files opened by native path: descriptors with 64-bit offsets, closed on exec and on
// destruction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens an existing regular file for reading; false (errno in Error()) otherwise.
  bool OpenForReading(const std::string& nativePath);
  void Close();

  [[nodiscard]] bool IsOpen() const { return fd_ >= 0; }
  [[nodiscard]] int Error() const { return error_; }

  // Size in bytes, or -1 (errno in Error()).
  int64_t Size();

 private:
  int fd_ = -1;
  int error_ = 0;
};

}  // namespace platform
