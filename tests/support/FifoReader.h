// A named pipe that a thread drains while it lives, as the program at its other end would: a
// command can write to it by name without blocking on a full pipe.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace morvik::test {

class FifoReader {
 public:
  explicit FifoReader(std::string path) : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    // Open before any writer: a writer's open then does not wait, and no read blocks.
    fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("cannot open the pipe");
    thread_ = std::thread([this] { Drain(); });
  }
  ~FifoReader() { Take(); }
  FifoReader(const FifoReader&) = delete;
  FifoReader& operator=(const FifoReader&) = delete;

  [[nodiscard]] const std::string& Path() const { return path_; }

  // Everything written to the pipe; call once the writer is done.
  std::string Take() {
    if (thread_.joinable()) {
      done_ = true;
      thread_.join();
      ::close(fd_);
    }
    return bytes_;
  }

 private:
  void Drain() {
    for (bool last = false;;) {
      if (ReadWhatIsThere() > 0) continue;
      if (last) return;
      // What the writer wrote before it was done is in the pipe: one more pass takes it.
      last = done_;
      if (!last) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  ssize_t ReadWhatIsThere() {
    char buffer[65536];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n > 0) bytes_.append(buffer, static_cast<std::size_t>(n));
    return n;
  }

  std::string path_;
  int fd_ = -1;
  std::string bytes_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace morvik::test
