// The burn list's size, weighed in the background for the window: the result comes back on the
// window's thread, and the window, told when a walk begins and ends, shows the busy cursor
// meanwhile and goes on answering.
#pragma once

#include <QObject>

#include <functional>
#include <string>
#include <vector>

#include "app/logic/ListSizeWalk.h"

namespace morvik::ui {

class ListSizeWalker : public QObject {
 public:
  // `changed` is called on the window's thread when Walking() has changed.
  ListSizeWalker(QObject* parent, std::function<void()> changed);

  // Weighs `paths`; `done` gets the size in MiB on the window's thread, unless another Weigh
  // came first (the list changed since: its walk's answer is the one that counts).
  void Weigh(std::vector<std::string> paths, std::function<void(double sizeMiB)> done);
  [[nodiscard]] bool Walking() const { return walking_; }

 private:
  void Deliver(uint64_t walk, double sizeMiB);

  std::function<void()> changed_;
  std::function<void(double)> done_;
  bool walking_ = false;
  // Declared last: its thread ends before the members it reports to.
  app::ListSizeWalk walk_;
};

}  // namespace morvik::ui
