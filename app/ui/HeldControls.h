// Controls held disabled while the drive is being asked: each would use the drive from the
// window's thread, or start an operation whose worker would, while the question's thread has it.
// Every change of such a control goes through here, so that what the window last decided for it
// is known, and shown once the last answer is in. (A control's own state cannot tell: a hidden
// menu item reads as disabled whatever was decided for it.)
#pragma once

#include <vector>

class QAction;
class QObject;
class QWidget;

namespace morvik::ui {

class HeldControls {
 public:
  // A control added counts as enabled until decided otherwise, as controls start.
  void Add(QWidget* control) { controls_.push_back({control, nullptr, true}); }
  void Add(QAction* control) { controls_.push_back({nullptr, control, true}); }

  // Disables the controls.
  void Hold();
  // Shows each control as last decided.
  void Release();

  // Enables or disables a control now, or, while held, once released.
  void SetEnabled(QWidget* control, bool enabled);
  void SetEnabled(QAction* control, bool enabled);

 private:
  struct Control {
    QWidget* widget;
    QAction* action;
    bool enabled;  // as last decided; shown while not held
  };
  Control* Find(const QObject* control);
  // Keeps the decision for a held control; true while held, when it waits for the release.
  bool Keep(const QObject* control, bool enabled);
  static void Show(const Control& control, bool enabled);

  std::vector<Control> controls_;
  bool held_ = false;
};

}  // namespace morvik::ui
