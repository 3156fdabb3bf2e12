/*
 * Paints the program icon with QPainter onto a transparent square pixmap of any size. Every
 * measure is a fraction of the side, so the picture scales. MorvikIcon gathers six sizes into one
 * QIcon, so the desktop can pick the nearest one.
 */
#include "app/ui/Icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace morvik::ui {

QPixmap MorvikPixmap(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // A double, so the fractions of the side do not truncate. At 32 px the disc radius is 0.46 × 32
  // = 14.72 px.
  const double s = size;
  const QPointF centre(s / 2, s / 2);
  // The disc: silver with a rainbow sheen.
  QRadialGradient disc(centre, s * 0.48);
  disc.setColorAt(0.0, QColor(250, 250, 255));
  disc.setColorAt(0.55, QColor(190, 200, 225));
  disc.setColorAt(0.8, QColor(230, 205, 240));
  disc.setColorAt(1.0, QColor(150, 160, 190));
  p.setPen(QPen(QColor(90, 95, 120), s / 32));
  p.setBrush(disc);
  p.drawEllipse(centre, s * 0.46, s * 0.46);
  // The burn: an arc of kiln red and amber along the written part.
  QPen burn(QColor(230, 90, 40), s / 9, Qt::SolidLine, Qt::RoundCap);
  p.setPen(burn);
  p.setBrush(Qt::NoBrush);
  const QRectF track(centre.x() - s * 0.32, centre.y() - s * 0.32, s * 0.64, s * 0.64);
  // Qt measures arcs in sixteenths of a degree. The arc starts at twelve o'clock (90°), and the
  // negative span runs it 250° clockwise.
  p.drawArc(track, 90 * 16, -250 * 16);
  // A narrower amber stroke over the same arc gives the red band an amber core.
  burn.setColor(QColor(250, 180, 50));
  burn.setWidthF(s / 22);
  p.setPen(burn);
  p.drawArc(track, 90 * 16, -250 * 16);
  // The hole.
  p.setPen(QPen(QColor(90, 95, 120), s / 40));
  p.setBrush(QColor(255, 255, 255));
  p.drawEllipse(centre, s * 0.09, s * 0.09);
  return pixmap;
}

QIcon MorvikIcon() {
  QIcon icon;
  for (const int size : {16, 32, 48, 64, 128, 256}) icon.addPixmap(MorvikPixmap(size));
  return icon;
}

}  // namespace morvik::ui
