/*
 * Samples the engine component's figures, turns them into status lines and a progress line, and
 * loops until an operation is done, while SIGINT and SIGTERM are only recorded by a handler.
 * WaitForOperation drives the rest: each pass takes any pending signal, has
 * ProgressDisplay::Update read a fresh SampleOf, then dispatches messages or sleeps. Signal state
 * lives in two file-level atomics that InterruptGuard clears when built and when destroyed, and
 * the handler is installed only while a guard lives. ProgressDisplay keeps its own redraw, rate
 * and status state, and the wait finishes it on return.
 */
#include "tools/morvik-cli/progress.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <thread>

namespace morvik::cli {

namespace {

constexpr double kMiB = 1024.0 * 1024.0;
constexpr int kPollMs = 100;
// A rate over less time than this swings too wildly to be worth showing.
constexpr std::chrono::milliseconds kShortestRateSpan{500};

double MiBOf(uint64_t blocks) { return static_cast<double>(blocks) * kbp::kSectorSize / kMiB; }

// Clamps the part to the whole and gives 0 for an empty whole: 150 of 100 gives 100, 3 of 0 gives
// 0.
unsigned PercentOf(uint64_t part, uint64_t whole) {
  return whole == 0 ? 0 : static_cast<unsigned>(std::min<uint64_t>(part, whole) * 100 / whole);
}

// Minutes are not folded into hours: 3725 seconds print as "62:05".
std::string Elapsed(std::chrono::steady_clock::duration span) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span).count();
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return text;
}

// Set by the signal handler, read by the waiting loop: lock-free atomics are all a handler may
// touch. The first signal is kept apart for the exit status.
std::atomic<bool> gSignalled{false};
std::atomic<int> gFirstSignal{0};
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

// Only the first signal since the guard was built lands in gFirstSignal; every signal, later ones
// included, sets gSignalled again for Take.
extern "C" void NoteSignal(int signal) {
  int none = 0;
  gFirstSignal.compare_exchange_strong(none, signal);
  gSignalled = true;
}

}  // namespace

TProgressSample SampleOf(const kbp::TKilnBurnerPro& burner) {
  TProgressSample s;
  s.Status = burner.ComponentStatus();
  // During a verify the cache and buffer figures stay 0, so the line shows only the verify
  // amounts.
  if (s.Status == kbp::csVerifying) {
    // A verify reads the files back: its amounts are the blocks read of those to read.
    s.BlocksDone = burner.VerifyProgress();
    s.BlocksTotal = burner.VerifySize();
    return s;
  }
  s.BlocksDone = burner.BlocksWritten();
  s.BlocksTotal = burner.ImageSize();
  // Only a write has a cache and a drive buffer worth watching.
  if (s.BlocksTotal > 0) {
    s.CacheUsed = burner.CachePosition();
    // CacheSize() counts MiB and is shifted into bytes to compare with CachePosition: 16 becomes
    // 16777216.
    s.CacheSize = uint64_t{burner.CacheSize()} << 20;
    s.BufferSize = burner.DeviceBufferSize();
    s.BufferUsed = burner.DeviceBufferPosition();
  }
  return s;
}

std::string_view StatusName(uint16_t status) {
  switch (status) {
    case kbp::csIdle: return "idle";
    case kbp::csWriting: return "writing";
    case kbp::csEraseStarted: return "erasing";
    case kbp::csBackgroundFormat: return "formatting, overwriting the start of the disc";
    case kbp::csClosing: return "closing the track and session";
    case kbp::csClosingDisc: return "closing the disc";
    case kbp::csPreparing: return "preparing";
    case kbp::csAborted: return "aborted";
    case kbp::csImporting: return "reading a session";
    case kbp::csWriteErrorAborting: return "write failed, stopping";
    case kbp::csVerifying: return "verifying";
    case kbp::csSmartReferences: return "finding identical files";
    // Any status not listed still gets a name, so a status line never prints empty.
    default: return "busy";
  }
}

ProgressDisplay::ProgressDisplay(std::FILE* out, bool terminal, TProgressClock::time_point start)
    : out_(out), terminal_(terminal), start_(start) {}

std::string ProgressDisplay::ProgressLine(const TProgressSample& s, TProgressClock::time_point now) {
  std::string line;
  char part[96];
  // With no total, as in an erase, the line holds only whichever cache and buffer parts exist,
  // then the elapsed time.
  if (s.BlocksTotal > 0) {
    std::snprintf(part, sizeof part, "%.1f/%.1f MiB %3u%%", MiBOf(s.BlocksDone), MiBOf(s.BlocksTotal),
                  PercentOf(s.BlocksDone, s.BlocksTotal));
    line += part;
    // The rate is what was written since rateStart_ over the time since then, once that time
    // reaches 500 ms: 100 MiB more over 10 s prints 10.0 MiB/s.
    if (rateStart_ && now - rateStart_->first >= kShortestRateSpan) {
      const double seconds = std::chrono::duration<double>(now - rateStart_->first).count();
      std::snprintf(part, sizeof part, "  %.1f MiB/s", MiBOf(s.BlocksDone - rateStart_->second) / seconds);
      line += part;
    }
  }
  if (s.CacheSize > 0) {
    std::snprintf(part, sizeof part, "  cache %3u%%", PercentOf(s.CacheUsed, s.CacheSize));
    line += part;
  }
  if (s.BufferSize > 0) {
    std::snprintf(part, sizeof part, "  buffer %3u%%", PercentOf(s.BufferUsed, s.BufferSize));
    line += part;
  }
  // Two blanks separate any figures from the elapsed time, which always appears and counts from
  // start_.
  if (!line.empty()) line += "  ";
  return line + Elapsed(now - start_);
}

void ProgressDisplay::Show(const TProgressSample& sample, TProgressClock::time_point now) {
  // Recorded once, at the first sample with blocks written, so the rate leaves out the time before
  // any block was written.
  if (sample.BlocksDone > 0 && !rateStart_) rateStart_.emplace(now, sample.BlocksDone);
  // status_ follows idle too, so a status that comes back after idle is printed again.
  if (sample.Status != status_) {
    status_ = sample.Status;
    if (status_ != kbp::csIdle) Note("Status: " + std::string(StatusName(status_)));
  }
  if (!terminal_) {
    // A log gets a line at every tenth of the way instead of a line redrawn in place.
    const int tenths = static_cast<int>(PercentOf(sample.BlocksDone, sample.BlocksTotal) / 10);
    if (sample.BlocksTotal > 0 && tenths > tenthsShown_) {
      tenthsShown_ = tenths;
      std::fprintf(out_, "%s\n", ProgressLine(sample, now).c_str());
      std::fflush(out_);
    }
    return;
  }
  // Within kRedrawInterval of the last redraw the sample is only kept, replacing any older held
  // one; Finish draws it if no later redraw does.
  if (lastRedraw_ && now - *lastRedraw_ < kRedrawInterval) {
    heldBack_.emplace(sample, now);
    return;
  }
  Redraw(sample, now);
}

void ProgressDisplay::Redraw(const TProgressSample& sample, TProgressClock::time_point now) {
  heldBack_.reset();
  lastRedraw_ = now;
  std::string line = ProgressLine(sample, now);
  // The width is taken before padding, so the remembered width is the text's own, not the blanks'.
  const std::size_t width = line.size();
  // Blanks over what a longer earlier line left behind.
  if (width < redrawnWidth_) line.append(redrawnWidth_ - width, ' ');
  std::fprintf(out_, "\r%s", line.c_str());
  std::fflush(out_);
  redrawnWidth_ = width;
}

void ProgressDisplay::Note(std::string_view line) {
  EndRedrawnLine();
  std::fprintf(out_, "%.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(out_);
  // Cleared so that the next Show redraws at once below the note and no older held sample is
  // repainted.
  lastRedraw_.reset();
  heldBack_.reset();
}

void ProgressDisplay::Finish() {
  // A second call, as the destructor makes after WaitForOperation, prints nothing: Redraw cleared
  // heldBack_ and EndRedrawnLine set the width to 0.
  if (heldBack_) Redraw(heldBack_->first, heldBack_->second);
  EndRedrawnLine();
  std::fflush(out_);
}

void ProgressDisplay::EndRedrawnLine() {
  // Width 0 means no redrawn line is open, as always in non-terminal mode, so no newline is added.
  if (redrawnWidth_ == 0) return;
  std::fputc('\n', out_);
  redrawnWidth_ = 0;
}

InterruptGuard::InterruptGuard() {
  // Flags left by an earlier guard are cleared before the handler goes in, so Take and Received
  // see only this guard's signals.
  gSignalled = false;
  gFirstSignal = 0;
  // Zeroed, so no flags are set and the handler blocks no other signals while it runs.
  struct sigaction sa {};
  sa.sa_handler = NoteSignal;
  sigemptyset(&sa.sa_mask);
  // The previous actions are saved for the destructor to restore.
  sigaction(SIGINT, &sa, &oldInt_);
  sigaction(SIGTERM, &sa, &oldTerm_);
}

InterruptGuard::~InterruptGuard() {
  sigaction(SIGINT, &oldInt_, nullptr);
  sigaction(SIGTERM, &oldTerm_, nullptr);
  // Cleared after the old handlers are back, so this guard's handler can no longer set them.
  gSignalled = false;
  gFirstSignal = 0;
}

// The exchange clears the flag, so two signals between polls count as one.
bool InterruptGuard::Take() { return gSignalled.exchange(false); }

std::optional<int> InterruptGuard::Received() const {
  const int signal = gFirstSignal;
  return signal != 0 ? std::optional<int>(signal) : std::nullopt;
}

int InterruptGuard::ExitStatus(int otherwise) const {
  const std::optional<int> signal = Received();
  // SIGINT is 2 and SIGTERM 15, giving 130 and 143.
  return signal ? 128 + *signal : otherwise;
}

bool WaitForOperation(kbp::TKilnBurnerPro& burner, const std::function<bool()>& done, ProgressDisplay& display,
                      InterruptGuard& interrupts, const TInterruptRule& rule) {
  bool abortAsked = false;
  bool noted = false;
  // done is checked before each pass; once it holds, the loop ends and the final Update below
  // still runs.
  while (!done()) {
    if (interrupts.Take()) {
      // The abort is asked only once; later signals are taken and dropped while the operation runs
      // on to its done event.
      if (rule.CanAbort && !abortAsked) {
        burner.AbortOperation();
        display.Note("Aborting...");
        abortAsked = true;
      } else if (!rule.CanAbort && !noted) {
        display.Note(rule.CannotAbortNote);
        noted = true;
      }
    }
    display.Update(burner);
    // Without an owner the component has no window: its handlers run on the worker, and there
    // is nothing to dispatch here.
    if (burner.Window() != nullptr) {
      burner.ProcessMessages(kPollMs);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
  }
  // A last sample after done shows the final figures and status, and Finish then draws anything
  // held back and ends the line.
  display.Update(burner);
  display.Finish();
  return abortAsked;
}

}  // namespace morvik::cli
