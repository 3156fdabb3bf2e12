// The window's message boxes and file dialogs, shown with Qt.
#pragma once

#include "app/logic/Dialogs.h"

class QWidget;

namespace morvik::ui {

// Every box and dialog is modal over parent_, which is null, and so gives top-level dialogs, until
// SetParent is called.
class QtDialogs : public app::Dialogs {
 public:
  // The widget is only pointed to, not taken over, so it must outlive every later dialog call.
  void SetParent(QWidget* parent) { parent_ = parent; }
  void ShowMessage(const std::string& text) override;
  app::Answer Confirm(const std::string& text, app::ConfirmButtons buttons) override;
  std::vector<std::string> OpenFiles(const std::vector<app::FileFilter>& filters, int& filterIndex) override;
  std::optional<std::string> OpenFile(const std::vector<app::FileFilter>& filters) override;
  std::optional<std::string> SaveFile(const std::vector<app::FileFilter>& filters) override;

 private:
  QWidget* parent_ = nullptr;
};

}  // namespace morvik::ui
