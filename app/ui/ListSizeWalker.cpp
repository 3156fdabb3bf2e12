#include "app/ui/ListSizeWalker.h"

#include <QMetaObject>
#include <QWidget>

namespace morvik::ui {

ListSizeWalker::ListSizeWalker(QWidget* window)
    : QObject(window), window_(window), walk_([this](uint64_t walk, double sizeMiB) {
        QMetaObject::invokeMethod(this, [this, walk, sizeMiB] { Deliver(walk, sizeMiB); }, Qt::QueuedConnection);
      }) {}

void ListSizeWalker::Weigh(std::vector<std::string> paths, std::function<void(double)> done) {
  done_ = std::move(done);
  walking_ = true;
  window_->setCursor(Qt::BusyCursor);
  walk_.Start(std::move(paths));
}

void ListSizeWalker::Deliver(uint64_t walk, double sizeMiB) {
  if (walk != walk_.Latest()) return;
  walking_ = false;
  window_->unsetCursor();
  const std::function<void(double)> done = std::move(done_);
  done_ = nullptr;
  if (done) done(sizeMiB);
}

}  // namespace morvik::ui
