#include "app/ui/BurnListWidget.h"

#include <QDragEnterEvent>
#include <QDropEvent>

namespace morvik::ui {

BurnListWidget::BurnListWidget(QWidget* parent) : QListWidget(parent) {
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setAcceptDrops(true);
  setDropIndicatorShown(false);
}

void BurnListWidget::SetDropHandlers(std::function<void()> fromFolderTree, std::function<void()> fromFileList,
                                     const QWidget* folderTree, const QWidget* fileList) {
  fromFolderTree_ = std::move(fromFolderTree);
  fromFileList_ = std::move(fromFileList);
  folderTree_ = folderTree;
  fileList_ = fileList;
}

bool BurnListWidget::Accepts(const QDropEvent* event) const {
  const QObject* source = event->source();
  return source != nullptr && (source == folderTree_ || source == fileList_);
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
  if (event->source() == folderTree_ && fromFolderTree_) fromFolderTree_();
  if (event->source() == fileList_ && fromFileList_) fromFileList_();
}

}  // namespace morvik::ui
