/*
 * Lays tabs out left to right, each as wide as its title in the bold font plus 32 px, and
 * recomputes the positions on every query instead of storing them. The hovered and current indices
 * are plain ints, -1 for none, which paintEvent reads. A left-button release on another tab
 * changes the current index and emits currentChanged, while setCurrentIndex alone emits nothing.
 */
#include "config/controls/tab_strip.h"

#include <QMouseEvent>
#include <algorithm>

namespace mv::controls {
namespace {

constexpr int kTabPadding = 32;

}  // namespace

TabStrip::TabStrip(QWidget* parent) : QWidget(parent) {
  setMouseTracking(true);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TabStrip::setTabs(const QStringList& titles) {
  titles_ = titles;
  // Empty titles give -1; otherwise the old index is clamped, so -1 becomes 0, and 5 with two
  // titles becomes 1.
  current_ = titles_.isEmpty() ? -1 : std::clamp(current_, 0, count() - 1);
  hovered_ = -1;
  update();
}

void TabStrip::setCurrentIndex(int index) {
  if (index < 0 || index >= count() || index == current_) return;
  current_ = index;
  update();
}

QRect TabStrip::tabRect(int index) const {
  const QFontMetrics metrics(fonts_.bold);
  int x = 0;
  // Widths use the bold font even for tabs drawn in the regular font, so the layout does not shift
  // when the current tab changes.
  for (int i = 0; i < index; ++i) x += metrics.horizontalAdvance(titles_[i]) + kTabPadding;
  return {x, 0, metrics.horizontalAdvance(titles_[index]) + kTabPadding, height()};
}

int TabStrip::tabAt(QPoint pos) const {
  for (int i = 0; i < count(); ++i) {
    if (tabRect(i).contains(pos)) return i;
  }
  return -1;
}

QSize TabStrip::sizeHint() const {
  const int width = count() == 0 ? 0 : tabRect(count() - 1).right() + 1;
  return {width, QFontMetrics(fonts_.bold).height() + 18};
}

void TabStrip::paintEvent(QPaintEvent*) {
  const Palette& colours = ControlPalette();
  QPainter painter(this);
  painter.fillRect(rect(), colours.window);
  painter.fillRect(QRect(0, height() - 1, width(), 1), colours.border);
  for (int i = 0; i < count(); ++i) {
    const QRect tab = tabRect(i);
    const bool current = i == current_;
    if (i == hovered_ && !current) painter.fillRect(tab.adjusted(0, 0, 0, -1), colours.hover);
    painter.setFont(current ? fonts_.bold : fonts_.regular);
    painter.setPen(current ? colours.text : colours.mutedText);
    DrawControlText(painter, titles_[i], tab.adjusted(0, 0, 0, -3), Qt::AlignCenter);
    if (current)
      painter.fillRect(QRect(tab.left() + 8, height() - 3, tab.width() - 16, 3), colours.accent);
  }
}

void TabStrip::mouseMoveEvent(QMouseEvent* event) {
  const int hovered = tabAt(event->position().toPoint());
  if (hovered >= 0 && hovered != current_) {
    setCursor(Qt::PointingHandCursor);
  } else {
    unsetCursor();
  }
  if (hovered == hovered_) return;
  hovered_ = hovered;
  update();
}

void TabStrip::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const int index = tabAt(event->position().toPoint());
  // Releasing on the current tab, or outside every tab, changes nothing and emits nothing.
  if (index < 0 || index == current_) return;
  setCurrentIndex(index);
  unsetCursor();
  emit currentChanged(index);
}

void TabStrip::leaveEvent(QEvent*) {
  hovered_ = -1;
  update();
}

}  // namespace mv::controls
