// The command line's answer to a job's questions: the terminal. News goes to stderr; a
// question is asked there and answered from stdin, unless --yes answered it beforehand.
#pragma once

#include <cstdio>
#include <string>

#include "jobs/JobHandler.h"

namespace morvik::cli {

class TerminalHandler final : public jobs::JobHandler {
 public:
  TerminalHandler(bool yes, std::FILE* err, std::FILE* in = stdin) : yes_(yes), err_(err), in_(in) {}

  // Whether a question gets an answer: --yes was given, or there is a terminal to ask.
  [[nodiscard]] bool CanAnswer() const;

  void ShowMessage(const std::string& text) override;
  // The question with its choices ("[y/N]"); anything but y or Y is No.
  jobs::Answer Confirm(const std::string& text, jobs::ConfirmButtons buttons) override;

 private:
  bool yes_;
  std::FILE* err_;
  std::FILE* in_;
};

}  // namespace morvik::cli
