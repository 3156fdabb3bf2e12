/*
 * Implements the Dialogs interface with Qt's modal message boxes and file dialogs, each parented
 * to the widget given to SetParent. Texts cross in the locale's 8-bit encoding both ways. Each
 * filter becomes one "name (patterns)" string. The multi-file dialog also writes back which filter
 * the user ended on, so the next call opens on it.
 */
#include "app/ui/QtDialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace morvik::ui {

namespace {

// These convert through the locale's 8-bit encoding, as app/ui/QtText.h does, not through the
// platform layer.
QString Q(const std::string& text) { return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size())); }
std::string S(const QString& text) { return text.toLocal8Bit().toStdString(); }

// "AudioFiles (*.wav *.tta ...)" for each filter, as Qt's dialogs take them.
QStringList FilterTexts(const std::vector<app::FileFilter>& filters) {
  QStringList texts;
  for (const app::FileFilter& f : filters) {
    QStringList patterns;
    // A "*.*" pattern becomes "*" so that Qt matches every name; for example {"*.wav", "*.*"}
    // under "Audio" gives "Audio (*.wav *)".
    for (const std::string& p : f.patterns) patterns << (p == "*.*" ? QString("*") : Q(p));
    texts << Q(f.name) + " (" + patterns.join(' ') + ")";
  }
  return texts;
}

}  // namespace

void QtDialogs::ShowMessage(const std::string& text) { QMessageBox::information(parent_, "Morvik", Q(text)); }

app::Answer QtDialogs::Confirm(const std::string& text, app::ConfirmButtons buttons) {
  // Yes and No are always offered, and Cancel only for YesNoCancel; No is the default button.
  QMessageBox::StandardButtons shown = QMessageBox::Yes | QMessageBox::No;
  if (buttons == app::ConfirmButtons::YesNoCancel) shown |= QMessageBox::Cancel;
  const QMessageBox::StandardButton answer =
      QMessageBox::question(parent_, "Confirm", Q(text), shown, QMessageBox::No);
  if (answer == QMessageBox::Yes) return app::Answer::Yes;
  if (answer == QMessageBox::Cancel) return app::Answer::Cancel;
  // Any result other than Yes, No or Cancel counts as Cancel when Cancel was offered, and as No
  // otherwise.
  return buttons == app::ConfirmButtons::YesNoCancel && answer != QMessageBox::No ? app::Answer::Cancel
                                                                                 : app::Answer::No;
}

std::vector<std::string> QtDialogs::OpenFiles(const std::vector<app::FileFilter>& filters, int& filterIndex) {
  QFileDialog dialog(parent_);
  dialog.setFileMode(QFileDialog::ExistingFiles);
  const QStringList texts = FilterTexts(filters);
  dialog.setNameFilters(texts);
  // filterIndex is 1-based; an index outside 1..count leaves the dialog's own first choice.
  if (filterIndex >= 1 && filterIndex <= texts.size()) dialog.selectNameFilter(texts[filterIndex - 1]);
  // A cancelled dialog returns no files and leaves filterIndex as it was.
  if (dialog.exec() != QDialog::Accepted) return {};
  // Written back 1-based: the third filter gives 3, and a filter text that is not found gives
  // indexOf -1 and so 0.
  filterIndex = static_cast<int>(texts.indexOf(dialog.selectedNameFilter())) + 1;
  std::vector<std::string> files;
  for (const QString& f : dialog.selectedFiles()) files.push_back(S(f));
  return files;
}

std::optional<std::string> QtDialogs::OpenFile(const std::vector<app::FileFilter>& filters) {
  // Qt's static dialogs take the filters joined by ";;", and an empty result means the user
  // cancelled.
  const QString f = QFileDialog::getOpenFileName(parent_, {}, {}, FilterTexts(filters).join(";;"));
  if (f.isEmpty()) return std::nullopt;
  return S(f);
}

std::optional<std::string> QtDialogs::SaveFile(const std::vector<app::FileFilter>& filters) {
  // The window asks its own question before replacing a file.
  const QString f = QFileDialog::getSaveFileName(parent_, {}, {}, FilterTexts(filters).join(";;"), nullptr,
                                                 QFileDialog::DontConfirmOverwrite);
  if (f.isEmpty()) return std::nullopt;
  return S(f);
}

}  // namespace morvik::ui
