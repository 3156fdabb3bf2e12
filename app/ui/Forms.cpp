/*
 * Builds the window's three dialogs. The properties dialog edits copies of the main window's
 * drive, cache, label and Rock Ridge settings, and hands them back to the main window when OK is
 * pressed. The about box shows the icon and a text. The warning stays up until a callback reports
 * that the running operation has ended. It polls that callback by clicking a hidden button every
 * half second, and it also asks the callback before Escape or a window close may end it.
 */
#include "app/ui/Forms.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/logic/Messages.h"
#include "app/ui/Icon.h"
#include "app/ui/MainWindow.h"

namespace morvik::ui {

namespace {

// Copies the QString's UTF-16 code units into the string; the size is in code units, not
// characters. Q16 below goes the other way.
std::u16string U16(const QString& text) {
  return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}
QString Q16(const std::u16string& text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

TForm2Prop::TForm2Prop(TForm1Morvik& main, QWidget* parent) : QDialog(parent), main_(main) {
  setObjectName("Form2Prop");
  setWindowTitle("ProgramProperties");
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  // The dialog cannot be resized: its fixed size is 258 by 306.
  setFixedSize(258, 306);
  auto* form = new QFormLayout(this);
  // Each label above its control, so that the controls have the dialog's whole width and a
  // drive's name shows whole.
  form->setRowWrapPolicy(QFormLayout::WrapAllRows);
  CBoxCD = new QComboBox(this);
  CBoxCD->setObjectName("CBoxCD");
  CBoxCache = new QComboBox(this);
  CBoxCache->setObjectName("CBoxCache");
  EditVolumeID = new QLineEdit("MorvikDisc", this);
  EditVolumeID->setObjectName("EditVolumeID");
  form->addRow("OpticalDriveDevice", CBoxCD);
  form->addRow("BurnerCacheSize(MB)", CBoxCache);
  form->addRow("BurnerVolumeLabel", EditVolumeID);
  // On, discs keep Linux modes, owners, times, links and whole names (Rock Ridge).
  CheckRockRidge = new QCheckBox("RockRidge (Linux attributes)", this);
  CheckRockRidge->setObjectName("CheckRockRidge");
  CheckRockRidge->setChecked(true);
  form->addRow(CheckRockRidge);
  auto* buttons = new QHBoxLayout;
  auto* Button1 = new QPushButton("OK", this);
  Button1->setObjectName("Button1");
  auto* Button2 = new QPushButton("Cancel", this);
  Button2->setObjectName("Button2");
  buttons->addWidget(Button1);
  buttons->addWidget(Button2);
  form->addRow(buttons);
  // OK is the only path back to the main window. Cancel rejects and leaves every main-window
  // setting as it was.
  connect(Button1, &QPushButton::clicked, this, &TForm2Prop::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
}

// Opens with copies of the main window's lists, and keeps the starting values as a baseline, so
// that Button1Click can tell whether anything changed. exec() blocks until OK or Cancel closes the
// dialog.
void TForm2Prop::Open(const QComboBox& drives, const QComboBox& cacheSizes, const std::u16string& volumeLabel,
                      bool rockRidge) {
  CheckRockRidge->setChecked(rockRidge);
  mainRock_ = rockRidge;
  CBoxCD->clear();
  for (int i = 0; i < drives.count(); ++i) CBoxCD->addItem(drives.itemText(i));
  // A current index of -1 in the main list leaves the copy with no selection too.
  CBoxCD->setCurrentIndex(drives.currentIndex());
  CBoxCache->clear();
  for (int i = 0; i < cacheSizes.count(); ++i) CBoxCache->addItem(cacheSizes.itemText(i));
  CBoxCache->setCurrentIndex(cacheSizes.currentIndex());
  EditVolumeID->setText(Q16(volumeLabel));
  mainDrive_ = drives.currentIndex();
  mainCache_ = cacheSizes.currentIndex();
  mainLabel_ = volumeLabel;
  exec();
}

// If all four values equal the ones Open recorded, only the settings file is written again. Any
// difference hands all four values to the main window. Either way accept() closes the dialog, and
// exec() in Open returns.
void TForm2Prop::Button1Click() {
  const std::u16string label = U16(EditVolumeID->text());
  const bool rockRidge = CheckRockRidge->isChecked();
  if (CBoxCD->currentIndex() == mainDrive_ && CBoxCache->currentIndex() == mainCache_ && label == mainLabel_ &&
      rockRidge == mainRock_) {
    main_.WritePropFile();
  } else {
    // Applied by the main window once the dialog has gone.
    main_.ApplyProperties(CBoxCD->currentIndex(), CBoxCache->currentIndex(), label, rockRidge);
  }
  accept();
}

TForm3About::TForm3About(QWidget* parent) : QDialog(parent) {
  setObjectName("Form3About");
  setWindowTitle("About");
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  auto* column = new QVBoxLayout(this);
  auto* icon = new QLabel(this);
  icon->setObjectName("Image1");
  icon->setPixmap(MorvikPixmap(32));
  auto* text = new QLabel(app::kAboutText, this);
  text->setObjectName("Label1");
  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("Button1");
  column->addWidget(icon, 0, Qt::AlignHCenter);
  column->addWidget(text, 0, Qt::AlignHCenter);
  column->addWidget(ok, 0, Qt::AlignHCenter);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

TForm4Warning::TForm4Warning(std::function<bool()> done, QWidget* parent) : QDialog(parent), done_(std::move(done)) {
  setObjectName("Form4Warning");
  setWindowTitle("Warning");
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setFixedSize(294, 122);
  auto* panel = new QLabel(app::kAbortingWarning, this);
  panel->setObjectName("Label1");
  panel->setAlignment(Qt::AlignCenter);
  panel->setWordWrap(true);
  panel->setAutoFillBackground(true);
  QPalette palette = panel->palette();
  // The warning is yellow text on a light red panel that fills the dialog, since the layout has no
  // margins.
  palette.setColor(QPalette::Window, QColor(255, 128, 128));
  palette.setColor(QPalette::WindowText, QColor(255, 255, 0));
  panel->setPalette(palette);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(panel);
  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("SpBtnOK");
  // The button is never shown, so it is clicked only by the timer, and the user cannot press it.
  ok->setVisible(false);
  TimerClose = new QTimer(this);
  TimerClose->setObjectName("TimerClose");
  // Every 500 ms the timer clicks the hidden OK, and each click asks done_ again.
  TimerClose->setInterval(500);
  // The hidden OK closes the warning only once the operation has ended.
  connect(ok, &QPushButton::clicked, this, [this] {
    if (done_()) accept();
  });
  connect(TimerClose, &QTimer::timeout, ok, &QPushButton::click);
}

// Escape goes through reject(). While done_ returns false, the dialog stays open.
void TForm4Warning::reject() {
  if (done_()) QDialog::reject();
}

// Ignoring the event keeps the dialog open when the window manager asks to close it before the
// operation has ended.
void TForm4Warning::closeEvent(QCloseEvent* event) {
  if (done_()) {
    QDialog::closeEvent(event);
  } else {
    event->ignore();
  }
}

// The timer starts before exec() so that polling runs during the modal loop, and it stops
// afterwards so that no clicks arrive while the dialog is hidden. Even if the operation has
// already ended, the dialog closes only at the first timeout, half a second later.
void TForm4Warning::WaitUntilDone() {
  TimerClose->start();
  exec();
  TimerClose->stop();
}

}  // namespace morvik::ui
