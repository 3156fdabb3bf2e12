// Writes what ships beside the program and is made rather than kept: the quick-start document
// (MorvikQuickStart.pdf, from the text in app/assets) and the icon in the desktop's sizes.
//
//   morvik-assets QUICKSTART.html OUTDIR
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextDocument>

#include <cstdio>

#include "app/ui/Icon.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: morvik-assets QUICKSTART.html OUTDIR\n", stderr);
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  QFile source(QString::fromLocal8Bit(argv[1]));
  if (!source.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "morvik-assets: cannot read %s\n", argv[1]);
    return 1;
  }
  const QDir out(QString::fromLocal8Bit(argv[2]));
  QPdfWriter pdf(out.filePath("MorvikQuickStart.pdf"));
  pdf.setTitle("Morvik quick start");
  pdf.setCreator("Morvik");
  pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(18, 18, 18, 18),
                                QPageLayout::Millimeter));
  QTextDocument document;
  document.setHtml(QString::fromUtf8(source.readAll()));
  document.print(&pdf);
  for (const int size : {32, 48, 64, 128, 256}) {
    if (!morvik::ui::MorvikPixmap(size).save(out.filePath(QString("morvik-%1.png").arg(size)))) {
      std::fprintf(stderr, "morvik-assets: cannot write the %d-pixel icon\n", size);
      return 1;
    }
  }
  return 0;
}
