#include "platform/messagewindow.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <utility>

namespace platform {
namespace {

// The eventfd counter is raised by every post and drained by every dispatch, both under the
// queue's lock, so the descriptor is readable exactly while the queue is not empty.
void Signal(int fd) {
  if (fd < 0) return;
  const uint64_t one = 1;
  // Cannot block (non-blocking descriptor) and cannot overflow in practice; a failed write
  // only costs an event loop its wake-up, WaitForMessage still sees the message.
  [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof one);
}

void Drain(int fd) {
  if (fd < 0) return;
  uint64_t count = 0;
  [[maybe_unused]] const ssize_t got = read(fd, &count, sizeof count);  // EAGAIN when already 0
}

}  // namespace

intptr_t DefWindowProc(uint32_t, uintptr_t, intptr_t) { return 0; }

MessageWindow::MessageWindow(WindowProc proc)
    : proc_(std::move(proc)),
      owner_(std::this_thread::get_id()),
      eventFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

MessageWindow::~MessageWindow() {
  {
    const std::lock_guard lock(mutex_);
    closing_ = true;
    queue_.clear();
  }
  posted_.notify_all();
  if (eventFd_ >= 0) close(eventFd_);
}

bool MessageWindow::Post(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  {
    const std::lock_guard lock(mutex_);
    if (closing_) return false;
    queue_.push_back(Message{message, wParam, lParam});
    Signal(eventFd_);
  }
  posted_.notify_one();
  return true;
}

std::size_t MessageWindow::Dispatch() {
  if (std::this_thread::get_id() != owner_) return 0;
  std::deque<Message> batch;
  {
    const std::lock_guard lock(mutex_);
    batch.swap(queue_);
    Drain(eventFd_);
  }
  // The procedure runs without the lock: it may post, and the workers must never wait on
  // what a handler does.
  for (const Message& m : batch) {
    if (proc_) proc_(m.message, m.wParam, m.lParam);
  }
  return batch.size();
}

bool MessageWindow::WaitForMessage(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  posted_.wait_for(lock, timeout, [this] { return !queue_.empty() || closing_; });
  return !queue_.empty();
}

std::size_t MessageWindow::Pending() const {
  const std::lock_guard lock(mutex_);
  return queue_.size();
}

}  // namespace platform
