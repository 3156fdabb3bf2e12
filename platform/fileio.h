// Files opened by native path: descriptors with 64-bit offsets, closed on exec and on
// destruction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/wintypes.h"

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
  // Creates the file for writing, or empties an existing one; false (errno in Error()).
  bool CreateForWriting(const std::string& nativePath);
  // Writes to a duplicate of `descriptor`, which stays open and may not seek (standard
  // output, a pipe): the writes at an offset must then come in order, each where the one
  // before ended (the first at 0), and go out with write(2) from the descriptor's position;
  // one elsewhere fails with ESPIPE. False (errno in Error()) when it cannot be duplicated.
  bool OpenStream(int descriptor);
  // Closes the descriptor; false when the close reported an error (a write that failed late).
  bool Close();

  // Reads up to `count` bytes at the current position, retrying interrupted and partial
  // reads: fewer only at the end of the file. -1 on error (errno in Error()).
  int64_t Read(void* buffer, std::size_t count);
  // The same at byte `offset`, leaving the position alone.
  int64_t ReadAt(int64_t offset, void* buffer, std::size_t count);
  // Writes all `count` bytes or fails (errno in Error(), ENOSPC for a full disk).
  // Reads `count` blocks of `blockSize` bytes from the current position, in as few calls as
  // the system allows. Returns the bytes read (fewer at the end of the file), -1 on an error.
  int64_t ReadBlocks(uint8_t* const* blocks, std::size_t count, std::size_t blockSize);
  bool WriteAll(const void* buffer, std::size_t count);
  // The same at byte `offset`, leaving the position alone.
  bool WriteAllAt(int64_t offset, const void* buffer, std::size_t count);
  // Writes `count` blocks of `blockSize` bytes, one after the other from byte `offset`, in
  // as few calls as the system allows.
  bool WriteBlocksAt(int64_t offset, const uint8_t* const* blocks, std::size_t count, std::size_t blockSize);
  // Copies `count` bytes from byte `sourceOffset` of this file to byte `targetOffset` of
  // `target`, inside the system where it can (no copy through the program's memory).
  // Returns the bytes copied, fewer when this file ends first; -1 on an error, with errno
  // in the Error() of the file it concerns (this one when the read failed).
  int64_t CopyRangeTo(File& target, int64_t sourceOffset, int64_t targetOffset, std::size_t count);
  // The same for a target whose range reads as zeros already (space new to the file, or past
  // the end its writer sets afterwards): of a file that had holes when it was opened only the
  // data is visited, and a copy through the program's memory leaves zeros unwritten, so that
  // holes stay holes. A hole that runs to `count` counts as copied.
  int64_t CopyDataTo(File& target, int64_t sourceOffset, int64_t targetOffset, int64_t count);

  // Sets the file's length; bytes beyond the old end read as zeros.
  bool Truncate(int64_t length);

  [[nodiscard]] bool IsOpen() const { return fd_ >= 0; }
  [[nodiscard]] int Error() const { return error_; }

  // Whether the descriptor is a regular file (not a device or a pipe).
  bool IsRegular() const;

  // Size in bytes when OpenForReading opened the file, and whether it then had holes (fewer
  // blocks stored than its size needs).
  [[nodiscard]] int64_t OpenedSize() const { return openedSize_; }
  [[nodiscard]] bool OpenedSparse() const { return openedSparse_; }
  // Its last write when OpenForReading opened it.
  [[nodiscard]] FILETIME OpenedWriteTime() const { return openedWriteTime_; }
  // Whether it still has the size and the last write it had when it was opened: a file that
  // someone writes to while it is read does not pass.
  bool UnchangedSinceOpened();
  // The next byte at or after `offset` that is data rather than a hole: `offset` itself
  // when the system cannot tell, the file's size when only holes follow.
  int64_t NextData(int64_t offset);
  // The next hole at or after `offset` (the end of the file counts as one).
  int64_t NextHole(int64_t offset);

  // Size in bytes, or -1 (errno in Error()).
  int64_t Size();

 private:
  // Whether a write at `offset` may go: anywhere in a file, only at the end in a stream.
  bool AtStreamEnd(int64_t offset);
  // CopyRangeTo's copy, writing zeros through the program's memory only when `writeZeros`.
  int64_t CopySpan(File& target, int64_t sourceOffset, int64_t targetOffset, std::size_t count, bool writeZeros);

  int fd_ = -1;
  int error_ = 0;
  bool stream_ = false;
  int64_t streamed_ = 0;  // bytes written to a stream
  int64_t openedSize_ = -1;
  FILETIME openedWriteTime_;
  bool openedSparse_ = false;
};

}  // namespace platform
