/*
 * For every registered widget or action, keeps the enabled state the window last asked for. While
 * held, every registered control is shown disabled. SetEnabled records the request for a
 * registered control and applies it at once only when not held. Unregistered controls are set
 * directly. Release shows each recorded state.
 */
#include "app/ui/HeldControls.h"

#include <QAction>
#include <QWidget>

namespace morvik::ui {

void HeldControls::Show(const Control& control, bool enabled) {
  if (control.widget != nullptr) control.widget->setEnabled(enabled);
  if (control.action != nullptr) control.action->setEnabled(enabled);
}

// Linear search over the registered controls; nullptr means the control was never added.
HeldControls::Control* HeldControls::Find(const QObject* control) {
  for (Control& c : controls_) {
    if (c.widget == control || c.action == control) return &c;
  }
  return nullptr;
}

void HeldControls::Hold() {
  // A second Hold does nothing, and one Release ends the hold whatever the number of Holds before
  // it.
  if (held_) return;
  held_ = true;
  for (const Control& c : controls_) Show(c, false);
}

void HeldControls::Release() {
  if (!held_) return;
  held_ = false;
  for (const Control& c : controls_) Show(c, c.enabled);
}

bool HeldControls::Keep(const QObject* control, bool enabled) {
  Control* known = Find(control);
  // An unregistered control returns false here, so SetEnabled applies the change at once.
  if (known == nullptr) return false;
  known->enabled = enabled;
  return held_;
}

void HeldControls::SetEnabled(QWidget* control, bool enabled) {
  if (!Keep(control, enabled)) control->setEnabled(enabled);
}

void HeldControls::SetEnabled(QAction* control, bool enabled) {
  if (!Keep(control, enabled)) control->setEnabled(enabled);
}

}  // namespace morvik::ui
