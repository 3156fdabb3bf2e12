#include "platform/messagewindow.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using platform::MessageWindow;
using platform::WM_USER;

struct Received {
  uint32_t message;
  uintptr_t wParam;
  intptr_t lParam;
  std::thread::id thread;
};

// A window whose procedure records what it is given.
class RecordingWindow {
 public:
  RecordingWindow()
      : window_([this](uint32_t message, uintptr_t wParam, intptr_t lParam) {
          received_.push_back(Received{message, wParam, lParam, std::this_thread::get_id()});
          return intptr_t{0};
        }) {}
  MessageWindow& Window() { return window_; }
  [[nodiscard]] const std::vector<Received>& Messages() const { return received_; }

 private:
  std::vector<Received> received_;  // declared first: the procedure may run until window_ is gone
  MessageWindow window_;
};

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

TEST(MessageWindow, PostsFromWorkersAreDispatchedOnceOnTheOwnerInOrder) {
  constexpr std::size_t kPosters = 4;
  constexpr intptr_t kEach = 500;
  RecordingWindow recorder;
  MessageWindow& window = recorder.Window();
  std::vector<std::thread> posters;
  for (std::size_t p = 0; p < kPosters; ++p) {
    posters.emplace_back([&window, p] {
      for (intptr_t i = 0; i < kEach; ++i) EXPECT_TRUE(window.Post(WM_USER + 102, p, i));
    });
  }
  const std::size_t total = kPosters * static_cast<std::size_t>(kEach);
  std::size_t dispatched = 0;
  // Bounded by the number of rounds, not by time: each round waits for one post at most.
  for (int round = 0; round < 100000 && dispatched < total; ++round) {
    window.WaitForMessage(100ms);
    dispatched += window.Dispatch();
  }
  for (std::thread& t : posters) t.join();
  dispatched += window.Dispatch();

  EXPECT_EQ(dispatched, total);
  ASSERT_EQ(recorder.Messages().size(), total);
  std::vector<intptr_t> nextFrom(kPosters, 0);
  for (const Received& r : recorder.Messages()) {
    EXPECT_EQ(r.message, WM_USER + 102);
    EXPECT_EQ(r.thread, std::this_thread::get_id());
    ASSERT_LT(r.wParam, kPosters);
    EXPECT_EQ(r.lParam, nextFrom[r.wParam]) << "poster " << r.wParam;
    nextFrom[r.wParam] = r.lParam + 1;
  }
  EXPECT_EQ(nextFrom, std::vector<intptr_t>(kPosters, kEach));
  EXPECT_EQ(window.Pending(), 0u);
}

TEST(MessageWindow, OtherThreadsCannotDispatch) {
  RecordingWindow recorder;
  MessageWindow& window = recorder.Window();
  ASSERT_TRUE(window.Post(WM_USER, 1, 2));
  std::size_t fromOtherThread = 99;
  std::thread([&] { fromOtherThread = window.Dispatch(); }).join();
  EXPECT_EQ(fromOtherThread, 0u);
  EXPECT_TRUE(recorder.Messages().empty());
  EXPECT_EQ(window.Pending(), 1u);
  EXPECT_EQ(window.OwnerThread(), std::this_thread::get_id());
  EXPECT_EQ(window.Dispatch(), 1u);
}

TEST(MessageWindow, EventFdIsReadableExactlyWhileMessagesWait) {
  RecordingWindow recorder;
  MessageWindow& window = recorder.Window();
  ASSERT_GE(window.EventFd(), 0);
  EXPECT_FALSE(Readable(window.EventFd()));
  window.Post(WM_USER, 0, 0);
  window.Post(WM_USER + 1, 0, 0);
  EXPECT_TRUE(Readable(window.EventFd()));
  EXPECT_EQ(window.Dispatch(), 2u);
  EXPECT_FALSE(Readable(window.EventFd()));
  EXPECT_EQ(window.Dispatch(), 0u);
  EXPECT_FALSE(Readable(window.EventFd()));
}

TEST(MessageWindow, WaitReportsWhetherAMessageIsQueued) {
  RecordingWindow recorder;
  MessageWindow& window = recorder.Window();
  EXPECT_FALSE(window.WaitForMessage(10ms));
  window.Post(WM_USER, 0, 0);
  EXPECT_TRUE(window.WaitForMessage(0ms));
  window.Dispatch();
  std::thread poster([&] {
    std::this_thread::sleep_for(5ms);
    window.Post(WM_USER, 0, 0);
  });
  // Long enough never to expire here: the result only shows that the post woke the wait.
  EXPECT_TRUE(window.WaitForMessage(std::chrono::minutes(5)));
  poster.join();
}

TEST(MessageWindow, MessagesPostedByAHandlerWaitForTheNextDispatch) {
  std::vector<uint32_t> seen;
  MessageWindow* self = nullptr;
  MessageWindow window([&](uint32_t message, uintptr_t, intptr_t) {
    seen.push_back(message);
    if (message == WM_USER) self->Post(WM_USER + 1, 0, 0);
    return platform::DefWindowProc(message, 0, 0);
  });
  self = &window;
  window.Post(WM_USER, 0, 0);
  EXPECT_EQ(window.Dispatch(), 1u);
  EXPECT_EQ(seen, std::vector<uint32_t>{WM_USER});
  EXPECT_EQ(window.Pending(), 1u);
  EXPECT_TRUE(Readable(window.EventFd()));
  EXPECT_EQ(window.Dispatch(), 1u);
  EXPECT_EQ(seen, (std::vector<uint32_t>{WM_USER, WM_USER + 1}));
}

TEST(MessageWindow, QueuedMessagesAreLostWithTheWindow) {
  std::atomic<int> calls{0};
  {
    MessageWindow window([&](uint32_t, uintptr_t, intptr_t) {
      ++calls;
      return intptr_t{0};
    });
    window.Post(WM_USER, 0, 0);
    window.Post(WM_USER, 0, 0);
    EXPECT_EQ(window.Pending(), 2u);
  }
  EXPECT_EQ(calls.load(), 0);
}

TEST(MessageWindow, DefaultProcedureAnswersZero) {
  EXPECT_EQ(platform::DefWindowProc(WM_USER + 7, 1, -1), 0);
}

}  // namespace
