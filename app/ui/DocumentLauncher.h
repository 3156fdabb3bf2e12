// Opens the program's local documents for the desktop services, and watches how the opener
// ends. Qt starts the desktop's opener (xdg-open) detached and reports success as soon as it
// runs; when no program takes the document, xdg-open says so on stderr and the click has done
// nothing visible. Registered as the handler of file addresses, this runs the opener itself and
// names the document in a message box when the opener fails.
#pragma once

#include <QObject>
#include <QString>

#include "app/logic/Dialogs.h"

class QUrl;

namespace morvik::ui {

class DocumentLauncher : public QObject {
  Q_OBJECT

 public:
  // `opener` is given the document's address; "xdg-open" is the desktop's.
  explicit DocumentLauncher(app::Dialogs& dialogs, QString opener = QStringLiteral("xdg-open"),
                            QObject* parent = nullptr);
  ~DocumentLauncher() override;
  DocumentLauncher(const DocumentLauncher&) = delete;
  DocumentLauncher& operator=(const DocumentLauncher&) = delete;

  // The desktop services' entry, by this name.
  Q_INVOKABLE void Open(const QUrl& url);
  // Openers started and not yet ended.
  [[nodiscard]] int Running() const { return running_; }

 private:
  app::Dialogs& dialogs_;
  QString opener_;
  int running_ = 0;
};

}  // namespace morvik::ui
