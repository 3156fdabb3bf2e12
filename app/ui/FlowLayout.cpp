/*
 * A QLayout that places its items left to right and starts a new row whenever the next item would
 * pass the right edge. Arrange both measures and places. heightForWidth calls it without placing,
 * to report the height a given width needs. setGeometry calls it with placing once Qt hands over
 * the rectangle. The layout owns its items, and the destructor deletes each one.
 */
#include "app/ui/FlowLayout.h"

#include <QWidget>

#include <algorithm>

namespace morvik::ui {

FlowLayout::FlowLayout(QWidget* parent, int spacing) : QLayout(parent) { setSpacing(spacing); }

// takeAt(0) returns nullptr once the list is empty, which ends the loop after every item has been
// deleted.
FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* FlowLayout::itemAt(int index) const {
  return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
  return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

// Only the width matters, so the rectangle has height 0 and top 0, and Arrange's result is the
// whole height, margins included.
int FlowLayout::heightForWidth(int width) const { return Arrange(QRect(0, 0, width, 0), false); }

// Each dimension is maximised separately. For example, minimums of 40x20 and 30x25 give 40x25,
// before the margins are added.
QSize FlowLayout::minimumSize() const {
  QSize size;
  for (const QLayoutItem* item : items_) {
    if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
  }
  const QMargins m = contentsMargins();
  return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const {
  int width = 0;
  int height = 0;
  for (const QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    // Spacing goes only between items, never before the first one.
    if (width > 0) width += spacing();
    width += item->sizeHint().width();
    height = std::max(height, item->sizeHint().height());
  }
  const QMargins m = contentsMargins();
  return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  Arrange(rect, true);
}

int FlowLayout::Arrange(const QRect& rect, bool place) const {
  const QRect area = rect.marginsRemoved(contentsMargins());
  int x = area.x();
  int y = area.y();
  int rowHeight = 0;
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    // An item wider than the area is cut to the area's width, so it fills a row of its own instead
    // of running past the edge.
    const QSize hint = item->sizeHint().boundedTo(QSize(area.width(), item->sizeHint().height()));
    // Wrapping only happens past a row's start, so an item is never moved down onto an empty row.
    // QRect::right() is x+width-1, so right()+1 is the first column outside. With area x 0 and
    // width 100, an item 40 wide at x 62 ends at 102 > 100 and wraps. At x 60 it ends at 100 and
    // stays.
    if (x > area.x() && x + hint.width() > area.right() + 1) {
      x = area.x();
      y += rowHeight + spacing();
      rowHeight = 0;
    }
    if (place) item->setGeometry(QRect(QPoint(x, y), hint));
    x += hint.width() + spacing();
    rowHeight = std::max(rowHeight, hint.height());
  }
  // Measured from the rectangle's top, so the top margin is included (the area starts below it),
  // and the bottom margin is added.
  return y + rowHeight - rect.y() + contentsMargins().bottom();
}

}  // namespace morvik::ui
