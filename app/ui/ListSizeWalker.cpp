/*
 * Runs the burn list's size walk in app::ListSizeWalk and brings each result back to the window's
 * thread through a queued call. Only the answer of the walk numbered Latest() is delivered.
 */
#include "app/ui/ListSizeWalker.h"

#include <QMetaObject>

namespace morvik::ui {

ListSizeWalker::ListSizeWalker(QObject* parent, std::function<void()> changed)
    : QObject(parent), changed_(std::move(changed)), walk_([this](uint64_t walk, double sizeMiB) {
        // A queued invokeMethod runs Deliver in this object's thread's event loop, whatever thread
        // reports the result.
        QMetaObject::invokeMethod(this, [this, walk, sizeMiB] { Deliver(walk, sizeMiB); }, Qt::QueuedConnection);
      }) {}

void ListSizeWalker::Weigh(std::vector<std::string> paths, std::function<void(double)> done) {
  done_ = std::move(done);
  walking_ = true;
  changed_();
  walk_.Start(std::move(paths));
}

void ListSizeWalker::Deliver(uint64_t walk, double sizeMiB) {
  // A stale walk's result is dropped, and walking_ stays true for the newer walk.
  if (walk != walk_.Latest()) return;
  walking_ = false;
  changed_();
  // done_ is moved out and cleared before the call, so a callback that calls Weigh again keeps its
  // new done_.
  const std::function<void(double)> done = std::move(done_);
  done_ = nullptr;
  if (done) done(sizeMiB);
}

}  // namespace morvik::ui
