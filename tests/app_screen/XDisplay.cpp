/*
 * Gives the screen tests an X display and asks it about another program's windows. If DISPLAY is
 * set, the constructor only checks that it can connect. If DISPLAY is unset or empty, Start spawns
 * Xvfb with -displayfd, reads the display number it writes to a pipe, and points DISPLAY at it.
 * Stop kills and reaps that server, unsets DISPLAY and deletes the log. ViewableWindowsOf and
 * AskToClose each open their own xcb Connection to whatever DISPLAY names at the time of the call,
 * so they work only while the display is up.
 */
#include "tests/app_screen/XDisplay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>

#include "tests/support/TempTree.h"

// The process's own environment, handed to posix_spawnp so that Xvfb inherits it unchanged.
extern char** environ;

namespace morvik::ui::test {

namespace {

// Big enough for the window and a dialog over it, small enough for pictures that go in the
// repository.
constexpr const char* kScreen = "1280x800x24";
// How long the server gets to write its display number before Start gives up on it.
constexpr int kServerStartSeconds = 20;
// The number Xvfb is told to write its display number to.
constexpr int kDisplayFd = 3;
// A window manager puts the client's window into a frame or two.
constexpr int kWindowDepth = 4;

using morvik::test::ReadFile;

// The display number that the server writes once it takes connections; nullopt when it wrote
// none in time (it failed, or hangs).
std::optional<std::string> ReadDisplayNumber(int fd) {
  // Reads one byte at a time and polls in 100 ms steps, so the deadline is checked even when the
  // server writes nothing. POLLHUP counts as ready: once the server exits, read returns 0 and the
  // result is nullopt instead of a wait for the full 20 s. Digits gather until the newline, so
  // "1\n" gives "1".
  std::string number;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kServerStartSeconds);
  while (std::chrono::steady_clock::now() < end) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 100) < 0 && errno != EINTR) return std::nullopt;
    if ((ready.revents & (POLLIN | POLLHUP)) == 0) continue;
    char c = 0;
    const ssize_t got = ::read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    if (c == '\n') return number.empty() ? std::nullopt : std::optional<std::string>(number);
    number.push_back(c);
  }
  return std::nullopt;
}

// xcb allocates each reply with malloc and the caller must free it; ReplyPtr ties that free to the
// pointer's scope.
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
ReplyPtr<Reply> Owned(Reply* reply) {
  return ReplyPtr<Reply>(reply, &std::free);
}

class Connection {
 public:
  // xcb_connect with a null name connects to the display in DISPLAY. A failed connect still
  // returns a connection object, so Usable reports the error and the destructor always
  // disconnects.
  Connection() : c_(xcb_connect(nullptr, nullptr)) {}
  ~Connection() { xcb_disconnect(c_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  [[nodiscard]] bool Usable() const { return xcb_connection_has_error(c_) == 0; }
  [[nodiscard]] xcb_connection_t* Get() const { return c_; }
  // The root window of the server's first screen.
  [[nodiscard]] xcb_window_t Root() const { return xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root; }

  // The last argument to xcb_intern_atom is only_if_exists, so a name that no client has interned
  // yet gives XCB_ATOM_NONE instead of a new atom; callers treat NONE as "not there".
  xcb_atom_t Atom(std::string_view name) const {
    const auto reply = Owned(xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 1, static_cast<uint16_t>(name.size()), name.data()), nullptr));
    return reply != nullptr ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  }

  // The property's items of `type`, as bytes; empty when it is not set.
  std::string Property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) const {
    // Reads up to 1024 32-bit units from offset 0 without deleting the property. A property of a
    // different type gives the same empty result as an unset one.
    const auto reply = Owned(
        xcb_get_property_reply(c_, xcb_get_property(c_, 0, window, property, type, 0, 1024), nullptr));
    if (reply == nullptr || reply->type != type) return {};
    const auto* value = static_cast<const char*>(xcb_get_property_value(reply.get()));
    return std::string(value, static_cast<size_t>(xcb_get_property_value_length(reply.get())));
  }

  std::vector<xcb_window_t> Children(xcb_window_t window) const {
    const auto reply = Owned(xcb_query_tree_reply(c_, xcb_query_tree(c_, window), nullptr));
    if (reply == nullptr) return {};
    const xcb_window_t* children = xcb_query_tree_children(reply.get());
    return {children, children + xcb_query_tree_children_length(reply.get())};
  }

  [[nodiscard]] bool Viewable(xcb_window_t window) const {
    const auto reply = Owned(xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, window), nullptr));
    return reply != nullptr && reply->map_state == XCB_MAP_STATE_VIEWABLE;
  }

 private:
  xcb_connection_t* c_;
};

struct Atoms {
  xcb_atom_t pid;
  xcb_atom_t name;
  xcb_atom_t utf8;
};

// Searches depth-first below `window`. A child that is not viewable is skipped along with its
// whole subtree. A child that carries `pid` is recorded and not searched further. Other children
// are searched while depth + 1 < kWindowDepth, so the search reaches at most four levels below the
// root; root, frame, frame, client is three.
void Collect(const Connection& x, const Atoms& atoms, xcb_window_t window, pid_t pid, int depth,
             std::vector<XWindow>& found) {
  for (const xcb_window_t child : x.Children(window)) {
    if (!x.Viewable(child)) continue;
    const std::string owner = x.Property(child, atoms.pid, XCB_ATOM_CARDINAL);
    uint32_t ownerPid = 0;
    // _NET_WM_PID is a single 32-bit CARDINAL, so only a value of exactly four bytes is read as a
    // process id.
    if (owner.size() == sizeof ownerPid) std::memcpy(&ownerPid, owner.data(), sizeof ownerPid);
    if (owner.size() == sizeof ownerPid && ownerPid == static_cast<uint32_t>(pid)) {
      XWindow w;
      w.id = child;
      w.title = x.Property(child, atoms.name, atoms.utf8);
      const auto geometry = Owned(xcb_get_geometry_reply(x.Get(), xcb_get_geometry(x.Get(), child), nullptr));
      // Geometry gives x and y relative to the parent, which is a frame once a window manager
      // reparents the window. Translating (0, 0) to the root gives the place on the screen, so
      // geometry supplies only the size.
      const auto place = Owned(xcb_translate_coordinates_reply(
          x.Get(), xcb_translate_coordinates(x.Get(), child, x.Root(), 0, 0), nullptr));
      // A window whose geometry or translation reply fails is left out, and its children are not
      // searched.
      if (geometry == nullptr || place == nullptr) continue;
      w.x = place->dst_x;
      w.y = place->dst_y;
      w.width = geometry->width;
      w.height = geometry->height;
      found.push_back(std::move(w));
    } else if (depth + 1 < kWindowDepth) {
      Collect(x, atoms, child, pid, depth + 1, found);
    }
  }
}

}  // namespace

// With DISPLAY unset or empty, a server of our own is started. With DISPLAY set, no server is
// started; an unreachable display only fills problem_, and Ready turns false.
XDisplay::XDisplay() {
  const char* given = std::getenv("DISPLAY");
  if (given == nullptr || *given == '\0') {
    Start();
  } else if (!Connection().Usable()) {
    problem_ = "the display DISPLAY=" + std::string(given) + " cannot be reached; unset DISPLAY to have Xvfb started";
  }
}

XDisplay::~XDisplay() { Stop(); }

void XDisplay::Start() {
  // mkstemp replaces the XXXXXX in place and opens the file. Xvfb's output goes there, so a failed
  // start can show it.
  std::string logPattern = (std::string(std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp")) +
                           "/morvik-xvfb-XXXXXX";
  const int logFd = ::mkstemp(logPattern.data());
  if (logFd < 0) {
    problem_ = "cannot make a log file for Xvfb: " + std::string(std::strerror(errno));
    return;
  }
  // Recorded at once so that Stop removes the log whatever happens next.
  log_ = logPattern;

  int ready[2];
  // Both pipe ends are close-on-exec, so Xvfb receives only the copy made on fd 3.
  if (::pipe2(ready, O_CLOEXEC) != 0) {
    ::close(logFd);
    problem_ = "cannot make a pipe for Xvfb: " + std::string(std::strerror(errno));
    return;
  }
  // Moved above the descriptor it is copied to: dup2 onto itself would keep close-on-exec.
  if (ready[1] == kDisplayFd) {
    // F_DUPFD_CLOEXEC takes the lowest free descriptor at or above 4 and keeps the new copy
    // close-on-exec.
    const int moved = ::fcntl(ready[1], F_DUPFD_CLOEXEC, kDisplayFd + 1);
    ::close(ready[1]);
    ready[1] = moved;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, dup2 clears close-on-exec on the target descriptor, so fd 3, stdout and stderr
  // survive the exec.
  posix_spawn_file_actions_adddup2(&actions, ready[1], kDisplayFd);
  posix_spawn_file_actions_adddup2(&actions, logFd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, logFd, STDERR_FILENO);
  const std::string fd = std::to_string(kDisplayFd);
  // -displayfd makes Xvfb choose a free display number and write it to fd 3. -nolisten tcp leaves
  // only local connections.
  const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", kScreen, "-nolisten", "tcp", nullptr};
  // posix_spawnp searches PATH and returns an error number instead of setting errno; hence
  // strerror(spawned) below.
  const int spawned = ::posix_spawnp(&server_, "Xvfb", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ready[1]);
  ::close(logFd);
  if (spawned != 0) {
    ::close(ready[0]);
    server_ = -1;
    // ENOENT from posix_spawnp means no Xvfb was found on PATH.
    problem_ = spawned == ENOENT
                   ? "Xvfb is not installed: the screen tests need the Debian package xvfb (./test.sh installs it)"
                   : "Xvfb cannot be started: " + std::string(std::strerror(spawned));
    return;
  }

  const std::optional<std::string> number = ReadDisplayNumber(ready[0]);
  ::close(ready[0]);
  if (!number) {
    Stop();
    problem_ = "Xvfb did not start; its output:\n" + ReadFile(logPattern);
    return;
  }
  ::setenv("DISPLAY", (":" + *number).c_str(), 1);
}

void XDisplay::Stop() {
  // server_ is positive only after a successful spawn, so a caller's own display is never killed
  // and its DISPLAY is never unset.
  if (server_ > 0) {
    ::kill(server_, SIGTERM);
    int status = 0;
    // Retried on EINTR until the server is reaped, leaving no zombie behind.
    while (::waitpid(server_, &status, 0) < 0 && errno == EINTR) {
    }
    server_ = -1;
    ::unsetenv("DISPLAY");
  }
  if (!log_.empty()) {
    ::unlink(log_.c_str());
    log_.clear();
  }
}

// Returns empty when the display cannot be reached or when _NET_WM_PID has not been interned,
// because then no window can carry it yet.
std::vector<XWindow> ViewableWindowsOf(pid_t pid) {
  const Connection x;
  if (!x.Usable()) return {};
  const Atoms atoms{x.Atom("_NET_WM_PID"), x.Atom("_NET_WM_NAME"), x.Atom("UTF8_STRING")};
  std::vector<XWindow> found;
  if (atoms.pid != XCB_ATOM_NONE) Collect(x, atoms, x.Root(), pid, 0, found);
  return found;
}

bool AskToClose(uint32_t window) {
  const Connection x;
  if (!x.Usable()) return false;
  const xcb_atom_t protocols = x.Atom("WM_PROTOCOLS");
  const xcb_atom_t deleteWindow = x.Atom("WM_DELETE_WINDOW");
  if (protocols == XCB_ATOM_NONE || deleteWindow == XCB_ATOM_NONE) return false;
  // WM_PROTOCOLS is a list of ATOMs, four bytes each; a trailing partial item is ignored by the
  // loop's bound.
  const std::string taken = x.Property(window, protocols, XCB_ATOM_ATOM);
  bool takesDelete = false;
  for (size_t at = 0; at + sizeof(xcb_atom_t) <= taken.size(); at += sizeof(xcb_atom_t)) {
    xcb_atom_t atom = XCB_ATOM_NONE;
    std::memcpy(&atom, taken.data() + at, sizeof atom);
    takesDelete = takesDelete || atom == deleteWindow;
  }
  if (!takesDelete) return false;

  // The message follows the WM_PROTOCOLS form: type WM_PROTOCOLS, format 32, data32[0] the
  // protocol, data32[1] the time. An empty event mask delivers it to the window's owning client.
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = protocols;
  event.data.data32[0] = deleteWindow;
  event.data.data32[1] = XCB_CURRENT_TIME;
  // The checked send, with xcb_request_check, waits for the server's answer. True means the server
  // delivered the request, not that the window has closed.
  const xcb_void_cookie_t sent = xcb_send_event_checked(x.Get(), 0, window, XCB_EVENT_MASK_NO_EVENT,
                                                        reinterpret_cast<const char*>(&event));
  const auto error = Owned(xcb_request_check(x.Get(), sent));
  return error == nullptr;
}

}  // namespace morvik::ui::test
