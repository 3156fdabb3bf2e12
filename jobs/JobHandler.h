// What a job asks of the person who started it. A job never shows anything itself: it hands
// its questions and its news to a handler, which the window answers with message boxes and
// the command line with the terminal (and --yes). Tests answer with their own handler, so
// every flow runs without a screen or a terminal.
#pragma once

#include <string>

namespace morvik::jobs {

enum class ConfirmButtons { YesNo, YesNoCancel };
enum class Answer { Yes, No, Cancel };

// Texts are in the locale's code page.
class JobHandler {
 public:
  virtual ~JobHandler() = default;

  // News that needs the user's attention before anything else happens (a message box).
  virtual void ShowMessage(const std::string& text) = 0;
  // A question; closing it without a button counts as No (Cancel when there is one).
  virtual Answer Confirm(const std::string& text, ConfirmButtons buttons) = 0;

 protected:
  JobHandler() = default;
  JobHandler(const JobHandler&) = default;
  JobHandler& operator=(const JobHandler&) = default;
};

}  // namespace morvik::jobs
