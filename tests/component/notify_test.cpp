// Worker threads report the end of operations: through the hidden window onto the owning
// thread when the component has an owner, directly on the worker's thread otherwise.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "engine/component/kbpKilnBPro.h"
#include "engine/layout/kbpNotify.h"
#include "platform/messagewindow.h"

namespace kbp {
namespace {

// One recorded handler call: the event's name, the sender it got, the thread it ran on and its
// arguments joined with commas.
struct Seen {
  std::string event;
  TObject* sender;
  std::thread::id thread;
  std::string args;
};

// Hooks all four done events of a component and records each call.
class Recorder {
 public:
  explicit Recorder(TKilnBurnerPro& burner) {
    burner.SetOnWriteDone([this](TObject* s, uint8_t id, bool failed) {
      Record("write", s, std::to_string(id) + "," + std::to_string(failed));
    });
    burner.SetOnEraseDone([this](TObject* s, uint8_t id, bool failed) {
      Record("erase", s, std::to_string(id) + "," + std::to_string(failed));
    });
    burner.SetOnVerifyDone([this](TObject* s, uint8_t id, int32_t file, bool failed) {
      Record("verify", s, std::to_string(id) + "," + std::to_string(file) + "," + std::to_string(failed));
    });
    burner.SetOnGenerateSmartReferencesDone([this](TObject* s, bool failed, int64_t saved) {
      Record("smartref", s, std::to_string(failed) + "," + std::to_string(saved));
    });
    // The workers' copies of the handlers, as operation starts make them.
    burner.CDFiles.cbWriteDone = burner.OnWriteDone();
    burner.CDFiles.cbVerifyDone = burner.OnVerifyDone();
    burner.CDFiles.cbGenSmRefEvent = burner.OnGenerateSmartReferencesDone();
    burner.Device.cbEraseDone = burner.OnEraseDone();
  }
  // Returns a copy taken under the lock, so a test can read it while worker threads may still be
  // recording.
  std::vector<Seen> Calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  // Locked because, without an owner, handlers run on the worker threads, possibly several at
  // once.
  void Record(const char* event, TObject* sender, std::string args) {
    const std::lock_guard lock(mutex_);
    calls_.push_back({event, sender, std::this_thread::get_id(), std::move(args)});
  }
  mutable std::mutex mutex_;
  std::vector<Seen> calls_;
};

// A worker thread object, as the engine's threads are.
struct Worker : TObject {
  template <typename F>
  void Run(F work) {
    // Joins before returning, so the work has finished when Run returns; `this` is passed as the
    // worker's TObject.
    std::thread([this, work] { work(this); }).join();
  }
};

void ReportAllFour(TKilnBurnerPro& burner, TObject* sender) {
  NotifyWriteDone(burner.CDFiles, sender, true);
  NotifyEraseDone(burner.Device, sender, false);
  // The 3 is a device index: it reaches the handler on a direct call, while calls dispatched by
  // the owner report 0 instead.
  NotifyVerifyDone(burner.CDFiles, sender, 3, -1, true);
  // 6000000000 does not fit in 32 bits, so the expected text also checks that the saved size is
  // passed through whole.
  NotifySmartReferencesDone(burner.CDFiles, sender, 0, 6000000000LL);
}

TEST(Notifications, WithAnOwnerEachEventFiresOnceOnTheOwningThread) {
  TComponent owner(nullptr);
  auto* burner = new TKilnBurnerPro(&owner);
  Recorder recorder(*burner);

  std::vector<Worker> workers(4);
  std::vector<std::thread> threads;
  // Four workers each report four events, so 16 messages wait for the owner.
  for (Worker& w : workers) threads.emplace_back([&] { ReportAllFour(*burner, &w); });
  for (std::thread& t : threads) t.join();
  EXPECT_TRUE(recorder.Calls().empty()) << "nothing fires before the owner dispatches";

  std::size_t handled = 0;
  while (handled < 16 && burner->ProcessMessages(1000) > 0) handled = recorder.Calls().size();
  const std::vector<Seen> calls = recorder.Calls();
  ASSERT_EQ(calls.size(), 16u);
  EXPECT_EQ(burner->ProcessMessages(), 0u) << "each message fires once";

  std::map<std::string, int> perEvent;
  for (const Seen& c : calls) {
    ++perEvent[c.event + "(" + c.args + ")"];
    EXPECT_EQ(c.thread, std::this_thread::get_id());
    EXPECT_EQ(c.sender, burner) << "the component is the sender";
  }
  // Each event arrives once per worker, and dispatched calls carry id 0 rather than the 3 passed
  // in.
  EXPECT_EQ(perEvent, (std::map<std::string, int>{{"write(0,1)", 4},
                                                  {"erase(0,0)", 4},
                                                  {"verify(0,-1,1)", 4},
                                                  {"smartref(0,6000000000)", 4}}));
}

TEST(Notifications, WithoutAnOwnerHandlersRunOnTheWorkerWithItAsSender) {
  TKilnBurnerPro burner(nullptr);
  Recorder recorder(burner);
  Worker worker;
  std::thread::id workerThread;
  worker.Run([&](TObject* self) {
    workerThread = std::this_thread::get_id();
    ReportAllFour(burner, self);
  });

  const std::vector<Seen> calls = recorder.Calls();
  // All four handlers ran in ReportAllFour's order on the single worker, so calls[2] is verify and
  // calls[3] is smartref.
  ASSERT_EQ(calls.size(), 4u);
  for (const Seen& c : calls) {
    EXPECT_EQ(c.thread, workerThread) << c.event;
    EXPECT_EQ(c.sender, &worker) << c.event;
  }
  EXPECT_EQ(calls[2].args, "3,-1,1") << "a direct call passes the device index";
  EXPECT_EQ(calls[3].args, "0,6000000000");
}

TEST(Notifications, NothingIsPostedForAnUnassignedHandlerOrAfterItsRemoval) {
  TComponent owner(nullptr);
  auto* burner = new TKilnBurnerPro(&owner);
  // No handler is copied into CDFiles yet, so nothing is posted.
  NotifyWriteDone(burner->CDFiles, nullptr, false);
  EXPECT_EQ(burner->Window()->Pending(), 0u);

  int fired = 0;
  burner->SetOnWriteDone([&fired](TObject*, uint8_t, bool) { ++fired; });
  burner->CDFiles.cbWriteDone = burner->OnWriteDone();
  NotifyWriteDone(burner->CDFiles, nullptr, false);
  // The message is already posted; the count of 1 with no call shows that the handler is looked up
  // when the message is dispatched, not when it is posted.
  burner->SetOnWriteDone(nullptr);  // removed before the owner got to the message
  EXPECT_EQ(burner->ProcessMessages(), 1u);
  EXPECT_EQ(fired, 0);
}

}  // namespace
}  // namespace kbp
