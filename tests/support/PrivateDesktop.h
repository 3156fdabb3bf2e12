// A desktop of the tests' own: a private D-Bus daemon that stands in for both the system and the
// session bus, and on it the stand-ins for logind, udisks2 and the notification server
// (tests/desktop/desktop_standin.cpp), outside programs whose log tells every call they got.
// The bus is started once per test program, since Qt keeps the connection it made first; each
// test starts stand-ins of its own.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TempTree.h"

namespace morvik::test {

// Starts `argv` with its output and errors to /dev/null; its process id.
inline pid_t StartProgram(const std::vector<std::string>& argv) {
  std::vector<char*> raw;
  for (const std::string& arg : argv) raw.push_back(const_cast<char*>(arg.c_str()));
  raw.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDOUT_FILENO);
    dup2(quiet, STDERR_FILENO);
    execvp(raw[0], raw.data());
    _exit(127);
  }
  if (pid < 0) throw std::runtime_error("fork failed");
  return pid;
}

inline void EndProgram(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// Waits up to `seconds` for `done`; its last answer.
inline bool WaitUntil(const std::function<bool()>& done, int seconds = 10) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class PrivateBus {
 public:
  // The bus of this test program, started at the first call; both bus variables point at it.
  static PrivateBus& Instance() {
    static PrivateBus bus;
    return bus;
  }
  ~PrivateBus() { EndProgram(daemon_); }

 private:
  PrivateBus() {
    const std::string socket = tree_.Path("bus");
    tree_.File("bus.conf",
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:path=" + socket + "</listen>\n"
               "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    daemon_ = StartProgram({"dbus-daemon", "--config-file=" + tree_.Path("bus.conf"), "--nofork", "--nopidfile"});
    if (!WaitUntil([&] { return std::filesystem::exists(socket); })) throw std::runtime_error("dbus-daemon did not start");
    const std::string address = "unix:path=" + socket;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }

  TempTree tree_;
  pid_t daemon_ = -1;
};

class PrivateDesktop {
 public:
  // The stand-ins with `options` (desktop_standin's), ready when this returns.
  explicit PrivateDesktop(const std::vector<std::string>& options = {}) {
    PrivateBus::Instance();
    std::vector<std::string> argv{MORVIK_DESKTOP_STANDIN, log_};
    argv.insert(argv.end(), options.begin(), options.end());
    standIn_ = StartProgram(argv);
    if (!WaitUntil([&] { return Has("ready"); })) throw std::runtime_error("the desktop's stand-ins did not start");
  }
  ~PrivateDesktop() { EndProgram(standIn_); }
  // The private bus alone, with no stand-in on it: a session without those services.
  static void Bus() { PrivateBus::Instance(); }
  PrivateDesktop(const PrivateDesktop&) = delete;
  PrivateDesktop& operator=(const PrivateDesktop&) = delete;

  // The calls the stand-ins got, one a line, in order ("inhibit sleep:idle|Morvik|Writing a disc|block").
  [[nodiscard]] std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(log_));
    for (std::string line; std::getline(in, line);) {
      if (line != "ready") lines.push_back(line);
    }
    return lines;
  }
  // The lines that start with `prefix`.
  [[nodiscard]] std::vector<std::string> Lines(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& line : Lines()) {
      if (line.starts_with(prefix)) found.push_back(line);
    }
    return found;
  }
  [[nodiscard]] bool Has(const std::string& line) const {
    std::istringstream in(ReadFile(log_));
    for (std::string got; std::getline(in, got);) {
      if (got == line) return true;
    }
    return false;
  }

 private:
  TempTree tree_;
  std::string log_ = tree_.Path("calls.log");
  pid_t standIn_ = -1;
};

}  // namespace morvik::test
