// The window's first size on the screen it opens on.
#pragma once

class QWidget;

namespace morvik::ui {

// Keeps the designed size where the screen has room for it, and shrinks it to the screen's free
// area (less the window manager's frame) where it has not: a window wider than its screen puts
// the message list off it, where nothing says it is there.
void FitToScreen(QWidget& window);

}  // namespace morvik::ui
