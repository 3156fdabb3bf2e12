// The burn list weighed on a thread of its own: the walk of a large folder takes seconds (/ on
// a desktop 7 to 15), which the window must not spend frozen.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace morvik::app {

class ListSizeWalk {
 public:
  // Called on the walk's thread when a walk has weighed its list: the walk's number and the
  // list's size in MiB as ListSizeMiB gives it. A walk that was superseded or cancelled calls
  // nothing.
  using Delivery = std::function<void(uint64_t walk, double sizeMiB)>;

  explicit ListSizeWalk(Delivery deliver);
  // Stops the running walk and waits for its thread.
  ~ListSizeWalk();
  ListSizeWalk(const ListSizeWalk&) = delete;
  ListSizeWalk& operator=(const ListSizeWalk&) = delete;

  // Starts weighing `paths`, stopping the walk before it: the list has changed since. Returns
  // the new walk's number, higher than every number before.
  uint64_t Start(std::vector<std::string> paths);
  void Cancel();
  // The number of the last walk started: a delivery with another number is out of date.
  [[nodiscard]] uint64_t Latest() const { return latest_; }

 private:
  Delivery deliver_;
  uint64_t latest_ = 0;
  // A superseded walk ends within one directory entry of the request, so waiting for it is
  // short.
  std::jthread walk_;
};

}  // namespace morvik::app
