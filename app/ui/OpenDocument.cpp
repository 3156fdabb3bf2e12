/*
 * Finds a shipped document and reports a missing one through the dialogs; otherwise it hands the
 * document's local address to the desktop, and reports a refusal as well.
 */
#include "app/ui/OpenDocument.h"

#include <QDesktopServices>
#include <QUrl>

#include "app/logic/BurnList.h"
#include "app/logic/Documents.h"
#include "app/logic/Messages.h"
#include "app/ui/NativeText.h"

namespace morvik::ui {

void OpenShippedDocument(app::Dialogs& dialogs, const std::string& appDir, const char* fileName) {
  const std::string path = app::FindDocument(appDir, fileName);
  if (path.empty()) {
    dialogs.ShowMessage(app::DocumentMissingMessage(app::DocumentBesideProgram(appDir, fileName)));
    return;
  }
  // The folder is everything before the last slash; the address is built from it and the last name
  // separately.
  const std::string folder = path.substr(0, path.rfind('/'));
  if (!QDesktopServices::openUrl(QUrl(Q(app::LocalDocumentUrl(folder, app::LastName(path)))))) {
    dialogs.ShowMessage(app::DocumentNotOpenedMessage(path));
  }
}

}  // namespace morvik::ui
