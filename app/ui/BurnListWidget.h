// The burn list as a drop target: it takes a drag from the window's folder tree or file list,
// and files and folders dragged from elsewhere (a file manager) as local file addresses, and
// hands them to the window's drop handlers. Anything else is refused.
#pragma once

#include <QListWidget>

class QMimeData;

#include <functional>
#include <string>
#include <vector>

namespace morvik::ui {

class BurnListWidget : public QListWidget {
  Q_OBJECT

 public:
  explicit BurnListWidget(QWidget* parent = nullptr);
  void SetDropHandlers(std::function<void()> fromFolderTree, std::function<void()> fromFileList,
                       std::function<void(const std::vector<std::string>&)> fromElsewhere,
                       const QWidget* folderTree, const QWidget* fileList);
  // What a drop that was accepted hands over, by its source: the folder tree's or the file
  // list's selection, or the local files a drag from elsewhere carries. A drag knows its source
  // only while the desktop carries it, so tests come in here.
  void Drop(const QObject* source, const QMimeData* carried);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  [[nodiscard]] bool FromTheWindow(const QDropEvent* event) const;
  [[nodiscard]] bool Accepts(const QDropEvent* event) const;

  std::function<void()> fromFolderTree_;
  std::function<void()> fromFileList_;
  std::function<void(const std::vector<std::string>&)> fromElsewhere_;
  const QWidget* folderTree_ = nullptr;
  const QWidget* fileList_ = nullptr;
};

}  // namespace morvik::ui
