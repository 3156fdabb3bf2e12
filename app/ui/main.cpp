// Morvik: the desktop burner.
#include <QApplication>
#include <QDir>

#include <clocale>

#include "app/ui/MainWindow.h"
#include "app/ui/QtDialogs.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  // Texts in the locale's character set, numbers with its separators, as everywhere in Morvik.
  std::setlocale(LC_ALL, "");
  application.setApplicationName("Morvik");
  morvik::ui::QtDialogs dialogs;
  morvik::ui::WindowSetup setup;
  setup.appDir = QCoreApplication::applicationDirPath().toLocal8Bit().toStdString();
  morvik::ui::TForm1Morvik window(dialogs, setup);
  dialogs.SetParent(&window);
  window.show();
  return QApplication::exec();
}
