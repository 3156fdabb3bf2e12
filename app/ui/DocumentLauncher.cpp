#include "app/ui/DocumentLauncher.h"

#include <QDesktopServices>
#include <QProcess>
#include <QUrl>

#include <memory>
#include <string>
#include <utility>

#include "app/logic/Documents.h"
#include "app/ui/NativeText.h"

namespace morvik::ui {

namespace {
constexpr char kScheme[] = "file";
}  // namespace

DocumentLauncher::DocumentLauncher(app::Dialogs& dialogs, QString opener, QObject* parent)
    : QObject(parent), dialogs_(dialogs), opener_(std::move(opener)) {
  QDesktopServices::setUrlHandler(kScheme, this, "Open");
}

DocumentLauncher::~DocumentLauncher() {
  QDesktopServices::unsetUrlHandler(kScheme);
  // An opener that still runs (it may wait for the viewer it started) is left to run: a
  // QProcess that is destroyed ends its process.
  for (QProcess* process : findChildren<QProcess*>()) {
    process->disconnect();
    process->setParent(nullptr);
  }
}

void DocumentLauncher::Open(const QUrl& url) {
  const std::string path = NativePathOf(url);
  auto* process = new QProcess(this);
  ++running_;
  // Ends once, by whichever comes: the opener's end, or its failure to start at all.
  const auto done = std::make_shared<bool>(false);
  const auto ended = [this, process, path, done](bool opened) {
    if (*done) return;
    *done = true;
    --running_;
    process->deleteLater();
    if (!opened) dialogs_.ShowMessage(app::DocumentNotOpenedMessage(path));
  };
  connect(process, &QProcess::finished, this, [ended](int code, QProcess::ExitStatus status) {
    ended(status == QProcess::NormalExit && code == 0);
  });
  connect(process, &QProcess::errorOccurred, this, [ended](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) ended(false);
  });
  // The address, escapes and all, carries the name's bytes as they are.
  process->start(opener_, {url.toString(QUrl::FullyEncoded)});
}

}  // namespace morvik::ui
