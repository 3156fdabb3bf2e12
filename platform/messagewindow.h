// A message-only window: a thread-safe queue of (message, wParam, lParam) that any thread
// may post to and that the thread which created it drains by dispatching each message to
// its window procedure. The desktop application watches EventFd() from its event loop;
// command-line programs and tests call WaitForMessage and Dispatch themselves.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/wintypes.h"

namespace platform {

using WindowProc = std::function<intptr_t(uint32_t message, uintptr_t wParam, intptr_t lParam)>;

// What a window procedure returns for a message it leaves to the system: nothing happens,
// the result is 0.
intptr_t DefWindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam);

class MessageWindow {
 public:
  // The calling thread becomes the owning thread.
  explicit MessageWindow(WindowProc proc);
  ~MessageWindow();  // messages still queued are lost
  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;

  // Queues a message; safe from any thread, returns at once. False only when the window
  // can no longer take messages (it is being destroyed).
  bool Post(uint32_t message, uintptr_t wParam, intptr_t lParam);

  // On the owning thread: calls the window procedure for every message queued so far, in
  // the order posted, and returns how many it dispatched. Messages posted by a handler
  // wait for the next call. On any other thread it dispatches nothing and returns 0.
  std::size_t Dispatch();

  // Blocks until a message is queued or the timeout passes; true when one is waiting.
  bool WaitForMessage(std::chrono::milliseconds timeout);

  // Number of messages waiting.
  [[nodiscard]] std::size_t Pending() const;

  // A descriptor that is readable while messages wait (an eventfd), for event loops.
  [[nodiscard]] int EventFd() const { return eventFd_; }

  [[nodiscard]] std::thread::id OwnerThread() const { return owner_; }

 private:
  struct Message {
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
  };

  WindowProc proc_;
  std::thread::id owner_;
  int eventFd_ = -1;
  mutable std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<Message> queue_;
  bool closing_ = false;
};

}  // namespace platform
