#include "app/ui/ScreenFit.h"

#include <QScreen>
#include <QWidget>

namespace morvik::ui {

namespace {
// What a window manager's frame and title bar take, about; the frame is not known before the
// window is shown.
constexpr QSize kFrameAllowance(16, 48);
}  // namespace

void FitToScreen(QWidget& window) {
  const QScreen* screen = window.screen();
  if (screen == nullptr) return;
  const QSize room = screen->availableGeometry().size() - kFrameAllowance;
  window.resize(window.size().boundedTo(room).expandedTo(window.minimumSizeHint()));
}

}  // namespace morvik::ui
