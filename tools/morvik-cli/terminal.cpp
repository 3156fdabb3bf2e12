#include "tools/morvik-cli/terminal.h"

#include <unistd.h>

namespace morvik::cli {

namespace {

bool AnswerIsYes(const char* answer) { return answer[0] == 'y' || answer[0] == 'Y'; }

}  // namespace

bool TerminalHandler::CanAnswer() const { return yes_ || isatty(fileno(in_)) != 0; }

void TerminalHandler::ShowMessage(const std::string& text) { std::fprintf(err_, "%s\n", text.c_str()); }

jobs::Answer TerminalHandler::Confirm(const std::string& text, jobs::ConfirmButtons buttons) {
  if (yes_) return jobs::Answer::Yes;
  std::fprintf(err_, "%s [y/N] ", text.c_str());
  std::fflush(err_);
  char answer[16] = {};
  if (std::fgets(answer, sizeof answer, in_) == nullptr) {
    // The end of input closes the question without a button.
    return buttons == jobs::ConfirmButtons::YesNoCancel ? jobs::Answer::Cancel : jobs::Answer::No;
  }
  return AnswerIsYes(answer) ? jobs::Answer::Yes : jobs::Answer::No;
}

}  // namespace morvik::cli
