// The drive's questions put for a front end that must go on answering meanwhile (the window).
// A drive that another program holds answers each command only after seconds; asked on the
// window's own thread, every refresh, size line and report would freeze the window that long.
// Here each question runs on a thread of its own, one at a time and in the order asked, and
// its answer comes back through the delivery for the front end to use on its own thread.
//
// The drive's record has no lock: two threads must never send commands on it at once. While a
// question is out (asked and its answer not yet used) the front end therefore sends no command
// itself and starts no operation, and it asks nothing while an operation's worker runs. A step
// that must use the drive on the front end's thread between questions is lent the drive (Lend):
// no question runs until that step has ended.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>

#include "engine/component/kbpKilnBPro.h"

namespace morvik::jobs {

// What a question is about. A newer question of a kind makes the answers of the older ones of
// that kind moot: they are not used, and one not yet sent to the drive is never sent.
enum class QuestionKind {
  DriveState,   // what the drive and its disc allow now
  DriveChange,  // another drive chosen, and what it allows
  FreeSpace,    // the room on the disc, for the burn list's size lines
  Report,       // the drive and disc report
  // The drive's news of its medium, asked while the front end is idle. Quiet: while only these
  // are out the front end shows no busy cursor and holds nothing back, since they come every
  // few seconds and answer at once.
  MediaPoll,
  // Never moot: each is a command the user gave, not a question.
  TrayMove,     // the tray opened or closed
  Check,        // an operation's checks before it starts, or its step on the drive at its end
  Lent,         // the drive lent to the front end's thread
};

class DriveQuestions {
 public:
  // One question's way back, on the questions' thread. `use` applies the answer; it is empty
  // when the question became moot before it was sent. Every question asked comes back once, in
  // the order asked, and the front end hands each to Use on its own thread.
  struct Answered {
    QuestionKind kind = QuestionKind::DriveState;
    uint64_t number = 0;
    std::function<void()> use;
  };
  using Delivery = std::function<void(Answered)>;

  DriveQuestions(kbp::TKilnBurnerPro& burner, Delivery deliver);
  // The question under way is let finish (a drive command cannot be called back); the rest
  // are dropped without coming back.
  ~DriveQuestions();
  DriveQuestions(const DriveQuestions&) = delete;
  DriveQuestions& operator=(const DriveQuestions&) = delete;

  // Asks `question(burner)` on the questions' thread; `use(answer)` (`use()` for a question
  // without an answer) is what Use runs with its answer. Returns the question's number, higher
  // than every number before.
  template <typename Question, typename UseAnswer>
  uint64_t Ask(QuestionKind kind, Question question, UseAnswer use) {
    using Reply = std::invoke_result_t<Question&, kbp::TKilnBurnerPro&>;
    return Post(kind, [question = std::move(question), use = std::move(use)](
                          kbp::TKilnBurnerPro& burner) mutable -> std::function<void()> {
      if constexpr (std::is_void_v<Reply>) {
        question(burner);
        return use;
      } else {
        return [use, answer = Reply(question(burner))]() mutable { use(std::move(answer)); };
      }
    });
  }
  // Runs `step` through Use once every question asked before it has come back; no question
  // asked after it is sent to the drive until the step has ended, so the step may use the
  // drive itself.
  uint64_t Lend(std::function<void()> step);

  // On the front end's thread: applies an answer unless it has become moot since (a newer
  // question of its kind was asked), and counts it as back.
  void Use(const Answered& answered);

  // Questions asked whose answer has not been through Use yet.
  [[nodiscard]] bool Out() const;
  // Questions out beyond the quiet ones (MediaPoll).
  [[nodiscard]] bool OutAloud() const;
  // The number of the newest question of `kind`; 0 when none was asked.
  [[nodiscard]] uint64_t Latest(QuestionKind kind) const;

 private:
  using Question = std::function<std::function<void()>(kbp::TKilnBurnerPro&)>;
  struct Pending {
    QuestionKind kind;
    uint64_t number;
    Question question;
  };

  uint64_t Post(QuestionKind kind, Question question);
  void Run(const std::stop_token& stop);
  [[nodiscard]] bool Moot(QuestionKind kind, uint64_t number) const;  // under mutex_

  kbp::TKilnBurnerPro& burner_;
  Delivery deliver_;
  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<Pending> pending_;
  std::map<QuestionKind, uint64_t> latest_;
  uint64_t asked_ = 0;
  int out_ = 0;
  int quietOut_ = 0;  // of out_, the quiet ones
  bool lent_ = false;  // a lent step has been handed over and has not ended
  // Declared last: the thread ends before the members it uses go.
  std::jthread thread_;
};

}  // namespace morvik::jobs
