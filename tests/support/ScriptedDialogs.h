// The user, for tests of the window's flows with or without the window: the boxes shown and the
// questions asked are recorded, and the answers come from a script.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "app/logic/Dialogs.h"

namespace morvik::test {

// The user, as the flows meet them: what the boxes said, and the answers given in turn.
class ScriptedDialogs : public app::Dialogs {
 public:
  void ShowMessage(const std::string& text) override { shown.push_back(text); }
  app::Answer Confirm(const std::string& text, app::ConfirmButtons) override {
    asked.push_back(text);
    if (answers.empty()) return app::Answer::No;
    const app::Answer answer = answers.front();
    answers.pop_front();
    return answer;
  }
  std::vector<std::string> OpenFiles(const std::vector<app::FileFilter>&, int& filterIndex) override {
    filterIndex = openFilter;
    return openFiles;
  }
  std::optional<std::string> OpenFile(const std::vector<app::FileFilter>&) override { return openFile; }
  std::optional<std::string> SaveFile(const std::vector<app::FileFilter>&) override { return saveFile; }

  std::vector<std::string> shown;
  std::vector<std::string> asked;
  std::deque<app::Answer> answers;
  std::vector<std::string> openFiles;
  int openFilter = 3;
  std::optional<std::string> openFile;
  std::optional<std::string> saveFile;
};

}  // namespace morvik::test
