// The drive's questions on a thread of their own: one at a time, in the order asked, never on
// the asker's thread; a newer question makes the older ones of its kind moot; a step lent the
// drive has it to itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jobs/DriveQuestions.h"
#include "tests/jobs/JobsDrive.h"
#include "tools/vrecorder/vrStore.h"

namespace morvik::jobs {
namespace {

using vrecorder::TMediumKind;

// The answers as they come back on the questions' thread, for the test's thread to use.
class Mailbox {
 public:
  void Put(DriveQuestions::Answered answered) {
    {
      const std::lock_guard lock(mutex_);
      answers_.push_back(std::move(answered));
    }
    arrived_.notify_all();
  }
  // Waits for the `n`th answer (from 1) and hands it out.
  DriveQuestions::Answered Take(std::size_t n) {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [&] { return answers_.size() >= n; });
    return answers_[n - 1];
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<DriveQuestions::Answered> answers_;
};

// A gate a question waits at until the test opens it.
class Gate {
 public:
  void Open() {
    {
      const std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  void Pass() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

struct Questions {
  kbp::TKilnBurnerPro burner{nullptr};
  Mailbox mail;
  DriveQuestions questions{burner, [this](DriveQuestions::Answered a) { mail.Put(std::move(a)); }};
};

TEST(DriveQuestions, QuestionsRunOneAtATimeOffTheAskersThreadInTheOrderAsked) {
  Questions q;
  std::atomic<int> inside = 0;
  std::atomic<int> mostInside = 0;
  std::vector<int> used;
  // Each of a different kind: none makes another moot.
  int i = 0;
  for (const QuestionKind kind :
       {QuestionKind::DriveState, QuestionKind::DriveChange, QuestionKind::FreeSpace, QuestionKind::Report}) {
    ++i;
    q.questions.Ask(
        kind,
        [&, i](kbp::TKilnBurnerPro&) {
          mostInside = std::max(mostInside.load(), ++inside);
          std::this_thread::yield();
          --inside;
          return std::make_pair(i, std::this_thread::get_id());
        },
        [&](std::pair<int, std::thread::id> answer) {
          EXPECT_NE(answer.second, std::this_thread::get_id()) << "asked on the asker's thread";
          used.push_back(answer.first);
        });
  }
  EXPECT_TRUE(q.questions.Out());
  for (std::size_t n = 1; n <= 4; ++n) {
    EXPECT_TRUE(q.questions.Out());
    q.questions.Use(q.mail.Take(n));
  }
  EXPECT_FALSE(q.questions.Out());
  EXPECT_EQ(used, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(mostInside, 1);
}

// While a question waits on the drive, the refresh asked twice meanwhile is sent once, and an
// answer that arrives after a newer question of its kind was asked is not used.
TEST(DriveQuestions, ANewerQuestionMakesTheOlderOnesOfItsKindMoot) {
  Questions q;
  Gate gate;
  std::vector<std::string> sent;
  std::vector<std::string> used;
  const auto ask = [&](QuestionKind kind, const std::string& name) {
    return q.questions.Ask(
        kind, [&, name](kbp::TKilnBurnerPro&) { sent.push_back(name); if (name == "report") gate.Pass(); return name; },
        [&](const std::string& answer) { used.push_back(answer); });
  };
  ask(QuestionKind::Report, "report");
  ask(QuestionKind::DriveState, "state 1");
  ask(QuestionKind::FreeSpace, "space");
  const uint64_t second = ask(QuestionKind::DriveState, "state 2");
  EXPECT_EQ(q.questions.Latest(QuestionKind::DriveState), second);
  gate.Open();
  for (std::size_t n = 1; n <= 4; ++n) q.questions.Use(q.mail.Take(n));
  EXPECT_EQ(sent, (std::vector<std::string>{"report", "space", "state 2"}));
  EXPECT_EQ(used, (std::vector<std::string>{"report", "space", "state 2"}));

  ask(QuestionKind::DriveState, "state 3");
  const DriveQuestions::Answered third = q.mail.Take(5);
  ask(QuestionKind::DriveState, "state 4");
  q.questions.Use(third);
  EXPECT_TRUE(q.questions.Out());
  q.questions.Use(q.mail.Take(6));
  EXPECT_FALSE(q.questions.Out());
  EXPECT_EQ(used.back(), "state 4");
  EXPECT_EQ(std::count(used.begin(), used.end(), "state 3"), 0) << "a moot answer was used";
}

// A poll is out like any question, but only the others are shown: the window neither holds its
// controls nor shows the busy cursor for a poll every few seconds.
TEST(DriveQuestions, OnlyTheQuestionsBesidesThePollsAreOutAloud) {
  Questions q;
  const auto ask = [&](QuestionKind kind) { q.questions.Ask(kind, [](kbp::TKilnBurnerPro&) {}, [] {}); };
  ask(QuestionKind::MediaPoll);
  EXPECT_TRUE(q.questions.Out());
  EXPECT_FALSE(q.questions.OutAloud());
  ask(QuestionKind::DriveState);
  EXPECT_TRUE(q.questions.OutAloud());
  q.questions.Use(q.mail.Take(1));
  EXPECT_TRUE(q.questions.OutAloud()) << "the refresh is still out";
  q.questions.Use(q.mail.Take(2));
  EXPECT_FALSE(q.questions.Out());
  ask(QuestionKind::DriveState);
  ask(QuestionKind::MediaPoll);
  q.questions.Use(q.mail.Take(3));
  EXPECT_TRUE(q.questions.Out());
  EXPECT_FALSE(q.questions.OutAloud()) << "only the poll is out";
  q.questions.Use(q.mail.Take(4));
  EXPECT_FALSE(q.questions.Out());
}

// A step lent the drive runs on the asker's thread after the questions before it, and the
// question asked after it is sent only once the step has ended.
TEST(DriveQuestions, ALentStepHasTheDriveUntilItEnds) {
  Questions q;
  std::atomic<bool> stepEnded = false;
  std::vector<std::string> order;
  q.questions.Ask(QuestionKind::DriveState, [](kbp::TKilnBurnerPro&) { return 1; },
                  [&](int) { order.push_back("state"); });
  q.questions.Lend([&] {
    order.push_back("step");
    std::this_thread::yield();
    stepEnded = true;
  });
  bool sentAfterStep = false;
  q.questions.Ask(QuestionKind::Report, [&](kbp::TKilnBurnerPro&) { sentAfterStep = stepEnded; return 2; },
                  [&](int) { order.push_back("report"); });
  q.questions.Use(q.mail.Take(1));
  const DriveQuestions::Answered lent = q.mail.Take(2);
  q.questions.Use(lent);
  q.questions.Use(q.mail.Take(3));
  EXPECT_TRUE(sentAfterStep) << "a question went to the drive while the step had it";
  EXPECT_EQ(order, (std::vector<std::string>{"state", "step", "report"}));
  EXPECT_FALSE(q.questions.Out());
}

// Going away, the questions let the one under way end and send none of the rest, also while a
// lent step was never run.
TEST(DriveQuestions, GoingAwaySendsNothingMore) {
  Gate gate;
  std::atomic<int> sent = 0;
  std::thread opener;
  {
    Questions q;
    q.questions.Ask(QuestionKind::Report, [&](kbp::TKilnBurnerPro&) { ++sent; gate.Pass(); return 0; }, [](int) {});
    q.questions.Lend([] {});
    q.questions.Ask(QuestionKind::DriveState, [&](kbp::TKilnBurnerPro&) { ++sent; return 0; }, [](int) {});
    opener = std::thread([&] { gate.Open(); });
  }
  opener.join();
  EXPECT_LE(sent, 1);
}

// The drive held by another program: the question waits for it on its own thread and comes
// back with the drive's real answer once it is let go.
TEST(DriveQuestions, AQuestionToAHeldDriveGetsItsAnswerWhenTheDriveIsLetGo) {
  morvik::test::BurnerOnDrives on;
  on.drives.Add('E');
  on.drives.Insert('E', vrecorder::BlankDisc(TMediumKind::DvdPlusR, 0));
  ASSERT_TRUE(on.Open('E'));
  ASSERT_EQ(TakeDiscPresence(*on.burner), DiscPresence::Present);
  Mailbox mail;
  DriveQuestions questions(*on.burner, [&](DriveQuestions::Answered a) { mail.Put(std::move(a)); });

  vrecorder::TDriveStore holder(vrecorder::DriveFolder(on.drives.Folder(), 'E'));
  std::string error;
  ASSERT_TRUE(holder.Lock(2000, error)) << error;
  std::pair<bool, int> answer{false, -1};
  questions.Ask(QuestionKind::DriveState,
                [](kbp::TKilnBurnerPro& burner) { return std::make_pair(burner.Writable(), burner.SessionsOnDisc()); },
                [&](std::pair<bool, int> a) { answer = a; });
  EXPECT_TRUE(questions.Out());
  holder.Unlock();
  questions.Use(mail.Take(1));
  EXPECT_EQ(answer, std::make_pair(true, 0));
}

}  // namespace
}  // namespace morvik::jobs
