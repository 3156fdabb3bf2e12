// The burn list weighed off the window's thread: the same sums as a walk on the spot, delivered
// from another thread, and a newer walk's answer the one that counts.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/logic/BurnList.h"
#include "app/logic/ListSizeWalk.h"
#include "tests/support/TempTree.h"

namespace morvik::app {
namespace {

// What the walks delivered, and from which threads.
struct Deliveries {
  // One delivery: the walk number the callback was handed, the size it reported, and the thread it
  // ran on, which the first test compares with the test's own thread.
  struct One {
    uint64_t walk;
    double sizeMiB;
    std::thread::id thread;
  };
  // Runs on whatever thread the walk calls back from; the lock keeps `seen` whole while the test
  // thread reads it, and notify_all wakes every WaitFor so it rechecks the list.
  void Add(uint64_t walk, double sizeMiB) {
    const std::lock_guard<std::mutex> lock(mutex);
    seen.push_back({walk, sizeMiB, std::this_thread::get_id()});
    arrived.notify_all();
  }
  // Waits for the delivery of `walk`; false when it did not come within 30 s.
  bool WaitFor(uint64_t walk) {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate scans every delivery so far, so one that arrived before the wait began is
    // found at once instead of waiting for a notification that has already passed.
    return arrived.wait_for(lock, std::chrono::seconds(30), [&] {
      for (const One& one : seen) {
        if (one.walk == walk) return true;
      }
      return false;
    });
  }
  // The one lock that both guards `seen` and is the one WaitFor sleeps on.
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<One> seen;
};

class ListSizeWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Sizes that are not whole MiB: "music" holds 3,145,728 + 716,800 = 3,862,528 bytes (as
    // checked below), and single.txt is one byte over 1 MiB.
    tree.File("music/a.wav", std::string(3 * 1024 * 1024, 'a'));
    tree.File("music/deep/b.wav", std::string(700 * 1024, 'b'));
    tree.File("single.txt", std::string(1024 * 1024 + 1, 's'));
    tree.Dir("empty");
    // 300 one-byte files over ten subfolders picked by i % 10, so file 37 lands in many/7/37.
    for (int i = 0; i < 300; ++i) tree.File("many/" + std::to_string(i % 10) + "/" + std::to_string(i), "x");
  }
  morvik::test::TempTree tree;
  Deliveries deliveries;
};

TEST_F(ListSizeWalkTest, WalksOffTheCallersThreadAndDeliversTheSameSums) {
  const struct {
    const char* name;
    std::vector<std::string> paths;
  } cases[] = {
      {"a folder", {tree.Path("music")}},
      {"a file", {tree.Path("single.txt")}},
      {"folders and files, one twice", {tree.Path("music"), tree.Path("single.txt"), tree.Path("many"),
                                        tree.Path("single.txt"), tree.Path("empty")}},
      {"a vanished path", {tree.Path("gone")}},
      {"nothing", {}},
  };
  ListSizeWalk walk([this](uint64_t number, double sizeMiB) { deliveries.Add(number, sizeMiB); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The number Start returns is what the delivery carries, so it names the delivery to wait for;
    // the expected MiB comes from ListSizeMiB run on the spot on the test thread.
    const uint64_t number = walk.Start(c.paths);
    ASSERT_TRUE(deliveries.WaitFor(number));
    // The newest delivery is taken as this case's, and its number is then checked against the one
    // Start returned.
    const Deliveries::One& got = deliveries.seen.back();
    EXPECT_EQ(got.walk, number);
    EXPECT_EQ(got.sizeMiB, ListSizeMiB(c.paths));
    EXPECT_NE(got.thread, std::this_thread::get_id());
  }
}

TEST_F(ListSizeWalkTest, ANewerWalkSupersedesAnOlderOne) {
  ListSizeWalk walk([this](uint64_t number, double sizeMiB) { deliveries.Add(number, sizeMiB); });
  // Fifty copies of "many" give the first walk 15,000 files to weigh, against the second list's
  // single file.
  const std::vector<std::string> before(50, tree.Path("many"));
  const std::vector<std::string> after = {tree.Path("single.txt")};
  const uint64_t first = walk.Start(before);
  const uint64_t second = walk.Start(after);
  // Walk numbers grow with each Start, and Latest reports the newest one.
  EXPECT_GT(second, first);
  EXPECT_EQ(walk.Latest(), second);
  ASSERT_TRUE(deliveries.WaitFor(second));
  // Held while reading `seen`, since the walks' threads may still be adding to it.
  const std::lock_guard<std::mutex> lock(deliveries.mutex);
  EXPECT_EQ(deliveries.seen.back().walk, second) << "the newest answer arrives last";
  EXPECT_EQ(deliveries.seen.back().sizeMiB, ListSizeMiB(after));
  // The first walk may never deliver; only when it did must its sum match the whole list.
  for (const Deliveries::One& one : deliveries.seen) {
    if (one.walk == first) {
      EXPECT_EQ(one.sizeMiB, ListSizeMiB(before)) << "an older answer, if any, is whole";
    }
  }
}

TEST_F(ListSizeWalkTest, AWalkAskedToStopEndsEarly) {
  std::stop_source stop;
  stop.request_stop();
  // With the stop already requested, FolderBytes gives 0 for "music"; without a token it counts
  // all 3,862,528 bytes.
  EXPECT_EQ(FolderBytes(tree.Path("music"), stop.get_token()), 0);
  EXPECT_EQ(FolderBytes(tree.Path("music")), 3 * 1024 * 1024 + 700 * 1024);
}

}  // namespace
}  // namespace morvik::app
