/*
 * Wraps a POSIX file descriptor for reading files, writing images and copying between files,
 * keeping the last errno in error_ instead of throwing. OpenForReading records the size, the write
 * time and whether fewer blocks are allocated than the size needs; UnchangedSinceOpened and the
 * hole-skipping copy in CopyDataTo rely on these. OpenStream marks a duplicated descriptor as a
 * stream, and the positioned writes then accept only the offset already reached, writing in
 * sequence and counting bytes in streamed_. Reads and writes loop until the whole count is moved,
 * the end of file or a hard error.
 */
#include "platform/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#include "platform/systime.h"

namespace platform {

File::~File() { Close(); }

File::File(File&& other) noexcept { *this = std::move(other); }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    // What was learnt at the open moves with the descriptor: the file's size, holes and last
    // write are what later checks of the same file compare with.
    fd_ = std::exchange(other.fd_, -1);
    error_ = std::exchange(other.error_, 0);
    stream_ = std::exchange(other.stream_, false);
    streamed_ = std::exchange(other.streamed_, 0);
    openedSize_ = std::exchange(other.openedSize_, -1);
    openedWriteTime_ = std::exchange(other.openedWriteTime_, FILETIME{});
    openedSparse_ = std::exchange(other.openedSparse_, false);
  }
  return *this;
}

bool File::OpenForReading(const std::string& nativePath) {
  Close();
  // O_NONBLOCK keeps a pipe or device that slipped in from blocking the open itself.
  const int fd = ::open(nativePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error_ = errno;
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error_ = errno;
    ::close(fd);
    return false;
  }
  // Directories get EISDIR so that callers can tell them apart; pipes, sockets and devices get
  // EINVAL.
  if (!S_ISREG(st.st_mode)) {
    error_ = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    return false;
  }
  // O_NONBLOCK stays: it changes nothing for a regular file, and clearing it costs a call
  // per file when an image reads tens of thousands of them.
  fd_ = fd;
  openedSize_ = static_cast<int64_t>(st.st_size);
  // st_blocks counts 512-byte units: a 1 MiB file with 8 blocks allocated holds 4096 bytes and is
  // taken as sparse.
  openedSparse_ = static_cast<int64_t>(st.st_blocks) * 512 < openedSize_;
  openedWriteTime_ = FileTimeOf(st.st_mtim);
  error_ = 0;
  return true;
}

// A changed size or write time gives false with error_ untouched; only a failed check sets error_,
// EBADF when nothing is open.
bool File::UnchangedSinceOpened() {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
    error_ = fd_ < 0 ? EBADF : errno;
    return false;
  }
  return static_cast<int64_t>(st.st_size) == openedSize_ && FileTimeOf(st.st_mtim).Value() == openedWriteTime_.Value();
}

bool File::CreateForWriting(const std::string& nativePath) {
  Close();
  // O_TRUNC empties a file already there; the mode 0666 is narrowed by the umask.
  const int fd = ::open(nativePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    error_ = errno;
    return false;
  }
  fd_ = fd;
  error_ = 0;
  return true;
}

bool File::OpenStream(int descriptor) {
  Close();
  // The duplicate is this object's own, so closing it leaves the caller's descriptor open.
  const int fd = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    error_ = errno;
    return false;
  }
  fd_ = fd;
  error_ = 0;
  stream_ = true;
  streamed_ = 0;
  return true;
}

bool File::AtStreamEnd(int64_t offset) {
  // A non-stream file accepts any offset; a stream only its current end: after 4096 bytes
  // streamed, a write at 4096 passes and one at 0 fails with ESPIPE.
  if (!stream_ || offset == streamed_) return true;
  error_ = ESPIPE;
  return false;
}

bool File::Close() {
  stream_ = false;
  bool ok = true;
  // An EINTR from close is not reported; fd_ is set to -1 in every case, so no descriptor is
  // closed twice.
  if (fd_ >= 0 && ::close(fd_) != 0 && errno != EINTR) {
    error_ = errno;
    ok = false;
  }
  fd_ = -1;
  return ok;
}

namespace {

// Repeats `step(offset into the buffer, bytes left)` until `count` bytes are moved, the
// step returns 0 (end of file) or fails; retries interrupted calls. Returns the bytes
// moved, or -1 with errno kept.
template <typename Step>
int64_t MoveAll(std::size_t count, Step step) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = step(done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // A step that returns 0 ends the loop early, so the result may fall short of count; callers
    // compare it.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<int64_t>(done);
}

}  // namespace

int64_t File::Read(void* buffer, std::size_t count) {
  auto* out = static_cast<unsigned char*>(buffer);
  const int64_t n = MoveAll(count, [&](std::size_t done, std::size_t left) { return ::read(fd_, out + done, left); });
  if (n < 0) error_ = errno;
  return n;
}

// Fills the blocks in order with scattered reads of up to 64 vectors a call; part carries a block
// left half full into the next call.
int64_t File::ReadBlocks(uint8_t* const* blocks, std::size_t count, std::size_t blockSize) {
  constexpr std::size_t kMaxVectors = 64;
  std::size_t total = 0;
  std::size_t next = 0;
  std::size_t part = 0;  // bytes of blocks[next] already read
  while (next < count) {
    const std::size_t n = std::min(kMaxVectors, count - next);
    iovec vectors[kMaxVectors];
    for (std::size_t i = 0; i < n; ++i) {
      vectors[i].iov_base = blocks[next + i] + (i == 0 ? part : 0);
      vectors[i].iov_len = blockSize - (i == 0 ? part : 0);
    }
    const ssize_t got = ::readv(fd_, vectors, static_cast<int>(n));
    if (got < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return -1;
    }
    // At the end of file the total so far is returned, which may end inside a block.
    if (got == 0) break;
    total += static_cast<std::size_t>(got);
    // With blockSize 2048 and part 0, a read of 5000 bytes gives reached 5000: next moves on by 2
    // and part becomes 904, so the next call starts at byte 904 of the third block.
    const std::size_t reached = part + static_cast<std::size_t>(got);
    next += reached / blockSize;
    part = reached % blockSize;
  }
  return static_cast<int64_t>(total);
}

int64_t File::ReadAt(int64_t offset, void* buffer, std::size_t count) {
  auto* out = static_cast<unsigned char*>(buffer);
  const int64_t n = MoveAll(count, [&](std::size_t done, std::size_t left) {
    return ::pread(fd_, out + done, left, static_cast<off_t>(offset) + static_cast<off_t>(done));
  });
  if (n < 0) error_ = errno;
  return n;
}

bool File::WriteAll(const void* buffer, std::size_t count) {
  const auto* in = static_cast<const unsigned char*>(buffer);
  const int64_t n = MoveAll(count, [&](std::size_t done, std::size_t left) { return ::write(fd_, in + done, left); });
  if (n < 0) error_ = errno;
  return n == static_cast<int64_t>(count);
}

bool File::WriteAllAt(int64_t offset, const void* buffer, std::size_t count) {
  // The stream position is checked before any byte is written.
  if (!AtStreamEnd(offset)) return false;
  const auto* in = static_cast<const unsigned char*>(buffer);
  const int64_t n = MoveAll(count, [&](std::size_t done, std::size_t left) {
    return stream_ ? ::write(fd_, in + done, left)
                   : ::pwrite(fd_, in + done, left, static_cast<off_t>(offset) + static_cast<off_t>(done));
  });
  if (n < 0) error_ = errno;
  // streamed_ moves with the bytes written, so the next write must start where this one ended.
  if (n > 0 && stream_) streamed_ += n;
  return n == static_cast<int64_t>(count);
}

bool File::WriteBlocksAt(int64_t offset, const uint8_t* const* blocks, std::size_t count,
                         std::size_t blockSize) {
  if (!AtStreamEnd(offset)) return false;
  constexpr std::size_t kMaxVectors = 64;
  std::size_t next = 0;
  while (next < count) {
    const std::size_t n = std::min(kMaxVectors, count - next);
    iovec vectors[kMaxVectors];
    for (std::size_t i = 0; i < n; ++i) {
      vectors[i].iov_base = const_cast<uint8_t*>(blocks[next + i]);
      vectors[i].iov_len = blockSize;
    }
    // A stream writes in sequence and ignores offset; any other file writes at offset without
    // moving its position.
    const ssize_t written = stream_ ? ::writev(fd_, vectors, static_cast<int>(n))
                                    : ::pwritev(fd_, vectors, static_cast<int>(n), static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return false;
    }
    // streamed_ is advanced before the rest of a short write goes through WriteAllAt, which checks
    // its offset against it.
    if (stream_) streamed_ += written;
    // A short write (a full disk, a signal) leaves a part of some block: write the rest of
    // the blocks it reached one by one.
    const auto done = static_cast<std::size_t>(written);
    const std::size_t whole = done / blockSize;
    if (whole < n) {
      const std::size_t part = done % blockSize;
      if (!WriteAllAt(offset + static_cast<int64_t>(done), blocks[next + whole] + part, blockSize - part)) return false;
      // With blockSize 2048, four vectors and 5000 bytes written: whole is 2 and part 904, the
      // remaining 1144 bytes of the third block go at offset + 5000, then offset moves on by 6144
      // and next by 3.
      offset += static_cast<int64_t>((whole + 1) * blockSize);
      next += whole + 1;
    } else {
      offset += static_cast<int64_t>(done);
      next += n;
    }
  }
  return true;
}

int64_t File::CopyRangeTo(File& target, int64_t sourceOffset, int64_t targetOffset, std::size_t count) {
  // Copies every byte, zeros included.
  return CopySpan(target, sourceOffset, targetOffset, count, true);
}

// Walks the data extents of a sparse source and copies each with its zero chunks skipped, so
// nothing is written where the source has holes; a trailing hole ends the loop with count
// returned.
int64_t File::CopyDataTo(File& target, int64_t sourceOffset, int64_t targetOffset, int64_t count) {
  const int64_t end = sourceOffset + count;
  const int64_t shift = targetOffset - sourceOffset;
  for (int64_t from = sourceOffset; from < end;) {
    // A file that was not sparse at its open is one data span from `from` to `end`.
    const int64_t data = openedSparse_ ? std::min(NextData(from), end) : from;
    if (data >= end) break;
    int64_t hole = openedSparse_ ? std::min(NextHole(data), end) : end;
    // Where NextHole gives no position past data, the rest of the range is copied as data.
    if (hole <= data) hole = end;
    const int64_t copied = CopySpan(target, data, data + shift, static_cast<std::size_t>(hole - data), false);
    if (copied < 0) return -1;
    // The result counts the range up to where the source ran out.
    if (copied < hole - data) return data + copied - sourceOffset;  // this file ended first
    from = hole;
  }
  return count;
}

int64_t File::CopySpan(File& target, int64_t sourceOffset, int64_t targetOffset, std::size_t count,
                       bool writeZeros) {
  std::size_t done = 0;
  bool inKernel = true;
  std::unique_ptr<unsigned char[]> buffer;
  constexpr std::size_t kBounce = 1 << 16;
  while (done < count) {
    if (inKernel) {
      auto in = static_cast<off_t>(sourceOffset) + static_cast<off_t>(done);
      auto out = static_cast<off_t>(targetOffset) + static_cast<off_t>(done);
      // The offsets are passed by pointer, so neither descriptor's file position moves.
      const ssize_t n = ::copy_file_range(fd_, &in, target.fd_, &out, count - done, 0);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n == 0) break;  // the end of this file
      if (errno == EINTR) continue;
      // Some file systems refuse the call with EPERM where a plain read and write would do.
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EPERM) {
        // The call does not say which side failed; a read error is the likelier one to be
        // the source's, and anything else the target's.
        (errno == EIO ? error_ : target.error_) = errno;
        return -1;
      }
      inKernel = false;  // these two files cannot be copied inside the system
      buffer = std::make_unique<unsigned char[]>(kBounce);
    }
    const std::size_t chunk = std::min(kBounce, count - done);
    const int64_t got = ReadAt(sourceOffset + static_cast<int64_t>(done), buffer.get(), chunk);
    if (got < 0) return -1;
    if (got == 0) break;
    // An all-zero chunk is skipped when zeros need not be written, leaving that part of the target
    // unwritten.
    const bool skip =
        !writeZeros && std::all_of(buffer.get(), buffer.get() + got, [](unsigned char c) { return c == 0; });
    if (!skip &&
        !target.WriteAllAt(targetOffset + static_cast<int64_t>(done), buffer.get(), static_cast<std::size_t>(got))) {
      return -1;
    }
    done += static_cast<std::size_t>(got);
  }
  return static_cast<int64_t>(done);
}

int64_t File::NextData(int64_t offset) {
  const off_t at = ::lseek(fd_, static_cast<off_t>(offset), SEEK_DATA);
  if (at >= 0) return static_cast<int64_t>(at);
  // ENXIO means no data at or after offset, so the answer is at least openedSize_, which
  // CopyDataTo reads as reaching the end; any other failure returns offset itself, so the span is
  // copied as data.
  return errno == ENXIO ? std::max(offset, openedSize_) : offset;
}

int64_t File::NextHole(int64_t offset) {
  const off_t at = ::lseek(fd_, static_cast<off_t>(offset), SEEK_HOLE);
  // A failure treats the rest of the file, up to its size at the open, as data.
  return at >= 0 ? static_cast<int64_t>(at) : std::max(offset, openedSize_);
}

bool File::IsRegular() const {
  struct stat st {};
  return fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
}

// The size now, which may differ from the one recorded at the open.
int64_t File::Size() {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
    error_ = fd_ < 0 ? EBADF : errno;
    return -1;
  }
  return static_cast<int64_t>(st.st_size);
}

bool File::Truncate(int64_t length) {
  while (::ftruncate(fd_, static_cast<off_t>(length)) != 0) {
    if (errno == EINTR) continue;
    error_ = errno;
    return false;
  }
  return true;
}

}  // namespace platform
