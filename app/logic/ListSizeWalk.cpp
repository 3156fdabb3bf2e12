/*
 * Start stops and joins the walk before it, so only one walk thread exists at a time, and a
 * stopped walk never delivers.
 */
#include "app/logic/ListSizeWalk.h"

#include <utility>

#include "app/logic/BurnList.h"

namespace morvik::app {

ListSizeWalk::ListSizeWalk(Delivery deliver) : deliver_(std::move(deliver)) {}

ListSizeWalk::~ListSizeWalk() { Cancel(); }

uint64_t ListSizeWalk::Start(std::vector<std::string> paths) {
  Cancel();
  const uint64_t number = ++latest_;
  walk_ = std::jthread([this, number, paths = std::move(paths)](const std::stop_token& stop) {
    const double sizeMiB = ListSizeMiB(paths, stop);
    // A stopped walk's size may be partial, so it is dropped.
    if (!stop.stop_requested()) deliver_(number, sizeMiB);
  });
  return number;
}

void ListSizeWalk::Cancel() {
  if (!walk_.joinable()) return;
  walk_.request_stop();
  walk_.join();
}

}  // namespace morvik::app
