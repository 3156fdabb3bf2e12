// Watching a long operation of the engine from the command line: a progress line redrawn in
// place on a terminal (plain lines elsewhere), a line for every change of the component's
// status, Ctrl-C turned into the engine's abort, and the wait for the operation's done event.
#pragma once

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/component/kbpKilnBPro.h"

namespace morvik::cli {

using TProgressClock = std::chrono::steady_clock;

// What the display shows at one moment. Amounts are left out when `BlocksTotal` is 0 (an
// erase has none), the cache and the drive buffer when their sizes are 0.
struct TProgressSample {
  uint16_t Status = kbp::csIdle;
  uint64_t BlocksDone = 0;
  uint64_t BlocksTotal = 0;
  uint64_t CacheUsed = 0;  // bytes
  uint64_t CacheSize = 0;
  uint64_t BufferUsed = 0;  // bytes
  uint64_t BufferSize = 0;
};

// The component's figures of a running write (an image or a burn) or erase.
TProgressSample SampleOf(const kbp::TKilnBurnerPro& burner);

// The name of a ComponentStatus value as the status lines print it.
std::string_view StatusName(uint16_t status);

class ProgressDisplay {
 public:
  // `terminal`: `out` is one (isatty), so the progress line is redrawn in place with '\r';
  // otherwise only status changes and every tenth of the way get a line of their own.
  ProgressDisplay(std::FILE* out, bool terminal, TProgressClock::time_point start = TProgressClock::now());
  ~ProgressDisplay() { Finish(); }
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  // The component's state now; see Show.
  void Update(const kbp::TKilnBurnerPro& burner, TProgressClock::time_point now = TProgressClock::now()) {
    Show(SampleOf(burner), now);
  }
  // A status other than idle that differs from the last one shown gets its line at once; the
  // progress line is redrawn at most every kRedrawInterval.
  void Show(const TProgressSample& sample, TProgressClock::time_point now = TProgressClock::now());
  // A line of its own ("Aborting..."), below the progress line, which the next Show redraws.
  void Note(std::string_view line);
  // Draws what a redraw interval held back, and ends the progress line; the display prints
  // nothing more on its own.
  void Finish();

  static constexpr std::chrono::milliseconds kRedrawInterval{200};

 private:
  void EndRedrawnLine();
  void Redraw(const TProgressSample& sample, TProgressClock::time_point now);
  [[nodiscard]] std::string ProgressLine(const TProgressSample& sample, TProgressClock::time_point now);

  std::FILE* out_;
  bool terminal_;
  TProgressClock::time_point start_;
  std::optional<TProgressClock::time_point> lastRedraw_;
  // The last sample a redraw interval held back, so that the end is never left undrawn.
  std::optional<std::pair<TProgressSample, TProgressClock::time_point>> heldBack_;
  std::size_t redrawnWidth_ = 0;  // characters on the line being redrawn; 0: none
  uint16_t status_ = kbp::csIdle;
  int tenthsShown_ = 0;
  // The rate counts from the first block seen written: the cache fills before any is.
  std::optional<std::pair<TProgressClock::time_point, uint64_t>> rateStart_;
};

// Ctrl-C (and a polite kill) while the guard lives: the handler only notes the signal, and the
// waiting loop decides what it means. The handlers found are put back at the end.
class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

  // Whether a signal came since the last call.
  [[nodiscard]] bool Take();
  // The first signal that came while the guard lived (SIGINT or SIGTERM), if any.
  [[nodiscard]] std::optional<int> Received() const;
  // What a command that was told to stop exits with, as a shell tool killed by the signal
  // would be reported (128 + its number: 130 for Ctrl-C, 143 for a kill); `otherwise` when no
  // signal came.
  [[nodiscard]] int ExitStatus(int otherwise) const;

 private:
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
};

// How a wait answers Ctrl-C.
struct TInterruptRule {
  // The operation is asked once to stop (AbortOperation); it still ends with its done event.
  bool CanAbort = true;
  // For one that cannot stop: printed at the first Ctrl-C, after which the wait goes on.
  std::string_view CannotAbortNote;
};

// Dispatches the component's messages (its done events arrive that way for a component with an
// owner) until `done` holds, updating `display` meanwhile and answering Ctrl-C by `rule`.
// Returns whether the operation was asked to abort. The display is finished on return.
bool WaitForOperation(kbp::TKilnBurnerPro& burner, const std::function<bool()>& done, ProgressDisplay& display,
                      InterruptGuard& interrupts, const TInterruptRule& rule);

}  // namespace morvik::cli
