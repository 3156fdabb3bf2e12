// The drive's questions for the window: asked on a thread of their own (jobs/DriveQuestions.h)
// so that a drive another program holds does not freeze the window, their answers used on the
// window's thread. The window is told when the first question goes out and when the last answer
// is in: it shows the busy cursor meanwhile and holds back what would use the drive itself.
#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <utility>

#include "engine/component/kbpKilnBPro.h"
#include "jobs/DriveQuestions.h"

namespace morvik::ui {

class DriveQuestioner : public QObject {
 public:
  // `outChanged` is called on the window's thread when Out() may have changed.
  DriveQuestioner(QObject* parent, kbp::TKilnBurnerPro& burner, std::function<void()> outChanged);
  ~DriveQuestioner() override;

  // `question(burner)` runs on the questions' thread; `use(answer)` on the window's, unless a
  // newer question of the kind was asked meanwhile.
  template <typename Question, typename UseAnswer>
  void Ask(jobs::QuestionKind kind, Question question, UseAnswer use) {
    if (!questions_) return;
    questions_->Ask(kind, std::move(question), std::move(use));
    outChanged_();
  }
  // `step` runs on the window's thread once the questions before it are answered, and has the
  // drive to itself while it runs.
  void Lend(std::function<void()> step);
  // A question is out: asked, its answer not yet used.
  [[nodiscard]] bool Out() const { return questions_ && questions_->Out(); }
  // A question other than a quiet poll is out: the window shows it.
  [[nodiscard]] bool OutAloud() const { return questions_ && questions_->OutAloud(); }
  // Lets the question under way end and sends no other: before the component goes.
  void Stop() { questions_.reset(); }

 private:
  void Deliver(const jobs::DriveQuestions::Answered& answered);

  std::function<void()> outChanged_;
  std::unique_ptr<jobs::DriveQuestions> questions_;
};

}  // namespace morvik::ui
