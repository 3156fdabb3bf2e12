// The window's smaller forms: the properties dialog, the about box and the warning shown while a
// running operation is waited for at close.
#pragma once

#include <QDialog>

#include <functional>
#include <string>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QTimer;

namespace morvik::ui {

class TForm1Morvik;

class TForm2Prop : public QDialog {
  Q_OBJECT

 public:
  TForm2Prop(TForm1Morvik& main, QWidget* parent);
  // Shows the dialog modally with copies of the main window's lists and the label.
  void Open(const QComboBox& drives, const QComboBox& cacheSizes, const std::u16string& volumeLabel,
            bool rockRidge = true);

 private:
  void Button1Click();

  TForm1Morvik& main_;
  QComboBox* CBoxCD = nullptr;
  QComboBox* CBoxCache = nullptr;
  QLineEdit* EditVolumeID = nullptr;
  QCheckBox* CheckRockRidge = nullptr;
  int mainDrive_ = -1;
  bool mainRock_ = true;
  int mainCache_ = -1;
  std::u16string mainLabel_;
};

class TForm3About : public QDialog {
  Q_OBJECT

 public:
  explicit TForm3About(QWidget* parent);
};

class TForm4Warning : public QDialog {
  Q_OBJECT

 public:
  // `done` tells whether the operation waited for has ended.
  TForm4Warning(std::function<bool()> done, QWidget* parent);
  // Shows the warning modally until the operation has ended.
  void WaitUntilDone();

 protected:
  // Neither Escape nor the window manager's close ends the wait: only the operation's end does.
  void reject() override;
  void closeEvent(QCloseEvent* event) override;

 private:
  std::function<bool()> done_;
  QTimer* TimerClose = nullptr;
};

}  // namespace morvik::ui
