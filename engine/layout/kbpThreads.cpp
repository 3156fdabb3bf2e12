#include "engine/layout/kbpThreads.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>

namespace kbp {

TThread::~TThread() {
  if (!thread_.joinable()) return;
  // A worker freed from its own thread (a done handler called on it that frees the
  // component) cannot wait for itself; it is at its very end, so let it finish alone.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void TThread::Start() {
  thread_ = std::thread([this] {
    Execute();
    ended_.store(true, std::memory_order_release);
    Terminated();
  });
}

std::thread::id TThread::ThreadId() const { return thread_.get_id(); }

void TThread::WaitFor() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TThread::SetCurrentPriority(TThreadPriority priority) {
  static constexpr int kNice[] = {19, 10, 5, 0, -5, -10, -15};
  // On Linux the "process" 0 of PRIO_PROCESS is the calling thread alone.
  (void)::setpriority(PRIO_PROCESS, 0, kNice[static_cast<int>(priority)]);
}

TThread* TWorkerSet::Start(std::unique_ptr<TThread> worker) {
  TThread* raw = worker.get();
  {
    const std::lock_guard guard(lock_);
    workers_.push_back(std::move(worker));
  }
  raw->Start();
  return raw;
}

void TWorkerSet::Reap() {
  std::vector<std::unique_ptr<TThread>> ended;
  {
    const std::lock_guard guard(lock_);
    const auto self = std::this_thread::get_id();
    auto it = std::stable_partition(workers_.begin(), workers_.end(), [self](const auto& w) {
      return !w->Ended() || w->ThreadId() == self;
    });
    std::move(it, workers_.end(), std::back_inserter(ended));
    workers_.erase(it, workers_.end());
  }
  for (auto& w : ended) w->WaitFor();
}

void TWorkerSet::JoinAll() {
  std::vector<std::unique_ptr<TThread>> all;
  {
    const std::lock_guard guard(lock_);
    all.swap(workers_);
  }
  for (auto& w : all) w->WaitFor();
}

void TWorkerSet::WaitOthersEnded(const TThread* self) {
  // By the worker's address, not its thread's id: the starting thread may still be storing
  // the std::thread of a worker that already runs.
  for (;;) {
    {
      const std::lock_guard guard(lock_);
      if (std::all_of(workers_.begin(), workers_.end(),
                      [self](const auto& w) { return w.get() == self || w->Ended(); })) {
        return;
      }
    }
    // The others are past their work and about to return: a short wait.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

bool TWorkerSet::Empty() {
  const std::lock_guard guard(lock_);
  return workers_.empty();
}

}  // namespace kbp
