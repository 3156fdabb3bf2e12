/*
 * Makes the burn list a drop target for drags from the window's folder tree or file list, and for
 * drags from another program that carry only local files; every other drag is refused. The enter,
 * move and drop events all apply the same Accepts test, so what the cursor promises matches what a
 * drop does. An accepted drop goes to Drop, which calls the handler that SetDropHandlers stored
 * for its source; a source with no handler set adds nothing.
 */
#include "app/ui/BurnListWidget.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include <algorithm>

#include "app/ui/NativeText.h"

namespace morvik::ui {

namespace {

// The paths of a drag that carries local files and folders only; empty for anything else (text,
// web addresses, items of another program's list).
std::vector<std::string> LocalPathsOf(const QMimeData* data) {
  if (data == nullptr || !data->hasUrls()) return {};
  const QList<QUrl> urls = data->urls();
  // One address that is not a local file refuses the whole drag, so a mixed drag adds nothing
  // rather than part of it.
  if (urls.isEmpty() || !std::all_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); })) {
    return {};
  }
  std::vector<std::string> paths;
  for (const QUrl& url : urls) paths.push_back(NativePathOf(url));
  return paths;
}

}  // namespace

BurnListWidget::BurnListWidget(QWidget* parent) : QListWidget(parent) {
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setAcceptDrops(true);
  setDropIndicatorShown(false);
}

void BurnListWidget::SetDropHandlers(std::function<void()> fromFolderTree, std::function<void()> fromFileList,
                                     std::function<void(const std::vector<std::string>&)> fromElsewhere,
                                     const QWidget* folderTree, const QWidget* fileList) {
  fromFolderTree_ = std::move(fromFolderTree);
  fromFileList_ = std::move(fromFileList);
  fromElsewhere_ = std::move(fromElsewhere);
  folderTree_ = folderTree;
  fileList_ = fileList;
}

bool BurnListWidget::FromTheWindow(const QDropEvent* event) const {
  const QObject* source = event->source();
  return source != nullptr && (source == folderTree_ || source == fileList_);
}

// The window's own lists hand over what is selected in them; a drag from any other source
// counts by the files it carries.
bool BurnListWidget::Accepts(const QDropEvent* event) const {
  if (FromTheWindow(event)) return true;
  // Qt gives a null source only to a drag from another program, so a drag from any other widget of
  // this one is refused even when it carries local files.
  return event->source() == nullptr && !LocalPathsOf(event->mimeData()).empty();
}

void BurnListWidget::dragEnterEvent(QDragEnterEvent* event) {
  if (Accepts(event)) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void BurnListWidget::dragMoveEvent(QDragMoveEvent* event) {
  if (Accepts(event)) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void BurnListWidget::dropEvent(QDropEvent* event) {
  if (!Accepts(event)) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  Drop(event->source(), event->mimeData());
}

void BurnListWidget::Drop(const QObject* source, const QMimeData* carried) {
  if (source != nullptr && source == folderTree_ && fromFolderTree_) {
    fromFolderTree_();
  } else if (source != nullptr && source == fileList_ && fromFileList_) {
    fromFileList_();
  } else if (source == nullptr && fromElsewhere_) {
    fromElsewhere_(LocalPathsOf(carried));
  }
}

}  // namespace morvik::ui
