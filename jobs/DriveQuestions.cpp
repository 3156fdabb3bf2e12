/*
 * Runs questions about the drive on a worker thread, one at a time in the order posted, and hands
 * each answer to the delivery callback. Each posted question gets a rising number, and the newest
 * number per kind makes older ones of that kind moot, so they are neither asked nor used. Every
 * delivered answer must be passed to Use, which balances the counts that Out and OutAloud read.
 */
#include "jobs/DriveQuestions.h"

namespace morvik::jobs {

DriveQuestions::DriveQuestions(kbp::TKilnBurnerPro& burner, Delivery deliver)
    : burner_(burner), deliver_(std::move(deliver)), thread_([this](const std::stop_token& stop) { Run(stop); }) {}

DriveQuestions::~DriveQuestions() {
  // The stop wakes the worker's wait, which then returns; the thread is joined as it is destroyed.
  thread_.request_stop();
  wake_.notify_all();
}

uint64_t DriveQuestions::Post(QuestionKind kind, Question question) {
  uint64_t number = 0;
  {
    const std::lock_guard lock(mutex_);
    number = ++asked_;
    latest_[kind] = number;
    ++out_;
    // Media polls are counted apart as well, so OutAloud can ignore them.
    if (kind == QuestionKind::MediaPoll) ++quietOut_;
    pending_.push_back({kind, number, std::move(question)});
  }
  wake_.notify_all();
  return number;
}

uint64_t DriveQuestions::Lend(std::function<void()> step) {
  return Post(QuestionKind::Lent, [this, step = std::move(step)](kbp::TKilnBurnerPro&) -> std::function<void()> {
    {
      const std::lock_guard lock(mutex_);
      lent_ = true;
    }
    // Runs where the answer is used; lent_ stays set until step ends, so the worker asks nothing
    // in between.
    return [this, step] {
      step();
      {
        const std::lock_guard lock(mutex_);
        lent_ = false;
      }
      wake_.notify_all();
    };
  });
}

bool DriveQuestions::Moot(QuestionKind kind, uint64_t number) const {
  // These kinds always run, even when newer ones of their kind are posted.
  if (kind == QuestionKind::TrayMove || kind == QuestionKind::Check || kind == QuestionKind::Lent) return false;
  const auto latest = latest_.find(kind);
  return latest != latest_.end() && latest->second != number;
}

void DriveQuestions::Use(const Answered& answered) {
  bool moot = false;
  {
    const std::lock_guard lock(mutex_);
    --out_;
    if (answered.kind == QuestionKind::MediaPoll) --quietOut_;
    moot = Moot(answered.kind, answered.number);
  }
  // A question can become moot after it was answered; its answer is then dropped.
  if (answered.use && !moot) answered.use();
}

bool DriveQuestions::Out() const {
  const std::lock_guard lock(mutex_);
  return out_ > 0;
}

bool DriveQuestions::OutAloud() const {
  const std::lock_guard lock(mutex_);
  return out_ > quietOut_;
}

uint64_t DriveQuestions::Latest(QuestionKind kind) const {
  const std::lock_guard lock(mutex_);
  const auto latest = latest_.find(kind);
  return latest == latest_.end() ? 0 : latest->second;
}

void DriveQuestions::Run(const std::stop_token& stop) {
  while (true) {
    Pending next;
    bool moot = false;
    {
      std::unique_lock lock(mutex_);
      // A lent step has the drive until it ends; the next question waits for it.
      if (!wake_.wait(lock, stop, [this] { return !pending_.empty() && !lent_; })) return;
      next = std::move(pending_.front());
      pending_.pop_front();
      moot = Moot(next.kind, next.number);
    }
    Answered answered{next.kind, next.number, {}};
    if (!moot) answered.use = next.question(burner_);
    // Moot questions are delivered too, without an answer, so that Use still decrements the
    // counts.
    deliver_(std::move(answered));
  }
}

}  // namespace morvik::jobs
