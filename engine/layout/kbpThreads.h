// Worker threads of the engine's long operations. A worker runs its Execute on a thread of
// its own; the layout keeps every worker it started until the worker has ended and been
// joined, so no thread outlives the records it works on.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/layout/kbpClassesW.h"

namespace kbp {

enum class TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

class TThread : public TObject {
 public:
  TThread() = default;
  ~TThread() override;  // joins the thread when it is still running

  // Runs Execute on a new thread.
  void Start();
  // Waits until Execute has returned.
  void WaitFor();
  // Whether Execute has returned.
  [[nodiscard]] bool Ended() const { return ended_.load(std::memory_order_acquire); }
  [[nodiscard]] std::thread::id ThreadId() const;

 protected:
  virtual void Execute() = 0;
  // Runs on the worker's thread after Execute, once the worker counts as ended: the place
  // for the report of the operation's end, so that whoever receives it may start the next.
  virtual void Terminated() {}
  // Best effort: the calling thread's scheduling priority (its niceness). Call it from
  // Execute. Raising a priority needs a privilege that a user seldom has; then it stays.
  static void SetCurrentPriority(TThreadPriority priority);

 private:
  std::thread thread_;
  std::atomic<bool> ended_{false};
};

// The workers a layout has started. Start and Reap are called from the caller's thread.
class TWorkerSet {
 public:
  TWorkerSet() = default;
  ~TWorkerSet() { JoinAll(); }
  TWorkerSet(const TWorkerSet&) = delete;
  TWorkerSet& operator=(const TWorkerSet&) = delete;

  // Takes the worker and starts it. Returns it for the caller's bookkeeping.
  TThread* Start(std::unique_ptr<TThread> worker);
  // Joins and frees the workers that have ended (never the calling thread's own).
  void Reap();
  // Waits for every worker and frees them all.
  void JoinAll();
  // Waits until every worker but `self` has ended. The worker that reports the end of an
  // operation calls it first, so that whoever receives the report can start the next
  // operation at once: nothing of this one counts as running any more.
  void WaitOthersEnded(const TThread* self);
  [[nodiscard]] bool Empty();

 private:
  std::mutex lock_;
  std::vector<std::unique_ptr<TThread>> workers_;
};

}  // namespace kbp
