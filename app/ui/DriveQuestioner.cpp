/*
 * Joins the threaded DriveQuestions to the window: each answer comes in on the questions' thread
 * and is queued to this object's thread, where Deliver uses it and tells the window that Out() may
 * have changed.
 */
#include "app/ui/DriveQuestioner.h"

#include <QMetaObject>

namespace morvik::ui {

DriveQuestioner::DriveQuestioner(QObject* parent, kbp::TKilnBurnerPro& burner, std::function<void()> outChanged)
    : QObject(parent),
      outChanged_(std::move(outChanged)),
      questions_(std::make_unique<jobs::DriveQuestions>(burner, [this](jobs::DriveQuestions::Answered answered) {
        // A queued call runs Deliver in this object's event loop, never on the questions' thread.
        QMetaObject::invokeMethod(
            this, [this, answered = std::move(answered)] { Deliver(answered); }, Qt::QueuedConnection);
      })) {}

DriveQuestioner::~DriveQuestioner() { Stop(); }

void DriveQuestioner::Lend(std::function<void()> step) {
  if (!questions_) return;
  questions_->Lend(std::move(step));
  outChanged_();
}

void DriveQuestioner::Deliver(const jobs::DriveQuestions::Answered& answered) {
  // After Stop, questions_ is null, so an answer that was already queued is dropped.
  if (!questions_) return;
  questions_->Use(answered);
  outChanged_();
}

}  // namespace morvik::ui
