// The X display that the screen tests draw on, and what they ask of it through the X protocol
// about the windows of another program: which of them are on the screen, where, and a polite
// request to close, as a window manager sends it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace morvik::ui::test {

// The caller's display when DISPLAY names one; otherwise an Xvfb server of our own on a free
// display number, which DISPLAY then names until the server is stopped.
class XDisplay {
 public:
  XDisplay();
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  [[nodiscard]] bool Ready() const { return problem_.empty(); }
  // Why there is no display, naming what to install when the server is missing.
  [[nodiscard]] const std::string& Problem() const { return problem_; }

 private:
  void Start();
  void Stop();

  pid_t server_ = -1;
  std::string log_;
  std::string problem_;
};

// A top-level window as the X server sees it: its id, its title and its place on the screen.
struct XWindow {
  uint32_t id = 0;
  std::string title;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The viewable windows (mapped, and every ancestor mapped) that the program `pid` made, by the
// process id that it sets on them (_NET_WM_PID).
std::vector<XWindow> ViewableWindowsOf(pid_t pid);

// Asks a window to close (WM_DELETE_WINDOW), as the close box of a desktop does. False when the
// display cannot be reached or the window does not take the request.
bool AskToClose(uint32_t window);

}  // namespace morvik::ui::test
