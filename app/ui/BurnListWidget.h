// The burn list as a drop target: it takes a drag from the window's folder tree or file list
// and nothing else, and hands it to the window's drop handlers.
#pragma once

#include <QListWidget>

#include <functional>

namespace morvik::ui {

class BurnListWidget : public QListWidget {
  Q_OBJECT

 public:
  explicit BurnListWidget(QWidget* parent = nullptr);
  void SetDropHandlers(std::function<void()> fromFolderTree, std::function<void()> fromFileList,
                       const QWidget* folderTree, const QWidget* fileList);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  [[nodiscard]] bool Accepts(const QDropEvent* event) const;

  std::function<void()> fromFolderTree_;
  std::function<void()> fromFileList_;
  const QWidget* folderTree_ = nullptr;
  const QWidget* fileList_ = nullptr;
};

}  // namespace morvik::ui
