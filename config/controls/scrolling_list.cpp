/*
 * Lays items out as a grid of equal tiles in rows that scroll vertically by a pixel offset, and
 * handles hit testing, painting, hover, selection and activation on that grid. Positions are
 * worked out from columns(), tile_ and offset_ each time they are needed, so itemRect and itemAt
 * agree without any stored layout. offset_ changes only in scrollTo, which clamps it and
 * re-derives the hovered tile. Changes to the items, the tile size or the widget size rescroll so
 * the clamp still holds. paintEvent draws each visible tile through the virtual drawItem, which
 * ColourList overrides to paint round swatches with a name under each.
 */
#include "config/controls/scrolling_list.h"

#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QWheelEvent>
#include <algorithm>

namespace mv::controls {
namespace {

// Pixels between tiles and around the grid; also the margin kept when setSelectedItem brings a
// tile into view.
constexpr int kGap = 10;
// Pixels one notch of the wheel scrolls.
constexpr int kWheelStep = 60;

}  // namespace

// Mouse tracking delivers moves with no button held, which hover needs; strong focus lets the
// arrow keys and Enter arrive. Edge auto-scroll steps pass through scrollTo, so they are clamped
// like any other scroll.
ScrollingList::ScrollingList(QWidget* parent)
    : QWidget(parent),
      autoScroll_(this, Qt::Vertical, [this](int step) { scrollTo(offset_ + step); }) {
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void ScrollingList::setItems(std::vector<Item> items) {
  items_ = std::move(items);
  // Keeps the selection in range of the new list: selected_ 15 with 10 new items becomes 9, and an
  // empty list gives -1.
  selected_ = std::min(selected_, itemCount() - 1);
  hovered_ = -1;
  scrollTo(offset_);
  update();
}

void ScrollingList::setTileSize(QSize size) {
  // A floor of 16 x 16, so 8 x 40 becomes 16 x 40; the rescroll follows because the tile height
  // changes the content height.
  tile_ = size.expandedTo(QSize(16, 16));
  scrollTo(offset_);
  update();
}

void ScrollingList::setSelectedItem(int index) {
  if (index < -1 || index >= itemCount() || index == selected_) return;
  selected_ = index;
  if (index >= 0) {
    // Bring the whole tile into view, with the gap around it.
    const QRect tile = itemRect(index);
    // itemRect is already relative to the view, so each scroll moves the offending edge to exactly
    // kGap pixels inside the widget.
    if (tile.top() < kGap) scrollTo(offset_ + tile.top() - kGap);
    if (tile.bottom() > height() - kGap) scrollTo(offset_ + tile.bottom() - height() + kGap);
  }
  update();
  emit selectionChanged(index);
}

int ScrollingList::columns() const {
  // Whole tiles that fit after the leading gap, at least one: (340 - 10) / (150 + 10) = 2.
  return std::max(1, (width() - kGap) / (tile_.width() + kGap));
}

QRect ScrollingList::itemRect(int index) const {
  // Row-major order: with two columns, index 3 is column 1, row 1, drawn at x = 170 and y = 140 -
  // offset_.
  const int column = index % columns();
  const int row = index / columns();
  return {kGap + column * (tile_.width() + kGap), kGap + row * (tile_.height() + kGap) - offset_,
          tile_.width(), tile_.height()};
}

int ScrollingList::itemAt(QPoint pos) const {
  // Straight from the grid: a list of thousands of tiles answers as fast as one of ten.
  const int column = (pos.x() - kGap) / (tile_.width() + kGap);
  const int row = (pos.y() + offset_ - kGap) / (tile_.height() + kGap);
  // Integer division truncates toward zero, so points in the leading gap would land in column or
  // row 0; this test rejects them.
  if (pos.x() < kGap || pos.y() + offset_ < kGap || column >= columns()) return -1;
  const int index = row * columns() + column;
  // A grid cell includes the gap after its tile: x = 165 gives column 0, but tile 0 ends at x =
  // 159, so the point misses.
  if (index >= itemCount() || !itemRect(index).contains(pos)) return -1;
  return index;
}

void ScrollingList::setHoveredItem(int index) {
  if (index == hovered_) return;
  hovered_ = index;
  update();
}

int ScrollingList::maxScrollOffset() const {
  // The row count is rounded up, then multiplied by the row pitch, plus the top gap. For example,
  // 40 items in 2 columns make 20 rows and 2610 px of content, which leaves 2310 px to scroll in a
  // 300-px view. Content shorter than the view gives 0.
  const int rows = (itemCount() + columns() - 1) / columns();
  const int content = kGap + rows * (tile_.height() + kGap);
  return std::max(0, content - height());
}

void ScrollingList::scrollTo(int offset) {
  offset = std::clamp(offset, 0, maxScrollOffset());
  if (offset == offset_) return;
  offset_ = offset;
  // Tiles have moved under a cursor that stayed still, so hover is recomputed from the cursor's
  // current position.
  hovered_ = itemAt(mapFromGlobal(QCursor::pos()));
  update();
}

void ScrollingList::scrollUp(int distance) { scrollTo(offset_ - std::max(0, distance)); }

void ScrollingList::scrollDown(int distance) { scrollTo(offset_ + std::max(0, distance)); }

void ScrollingList::moveSelection(int delta) {
  if (itemCount() == 0) return;
  // With nothing selected, a step in any direction selects the first item.
  if (selected_ < 0) return setSelectedItem(0);
  // A step past either end stays put: down from the last row must not slide sideways.
  const int target = selected_ + delta;
  if (target >= 0 && target < itemCount()) setSelectedItem(target);
}

void ScrollingList::scrollItemLeft() { moveSelection(-1); }
void ScrollingList::scrollItemRight() { moveSelection(1); }
void ScrollingList::scrollItemUp() { moveSelection(-columns()); }
void ScrollingList::scrollItemDown() { moveSelection(columns()); }

// Draws a rounded card, accent-bordered when selected, with a colour block in the top half inset 8
// px, then name, detail and rating rows below it; a 150 x 120 tile gives a 134 x 52 block and
// 12-px stars.
void ScrollingList::drawItem(QPainter& painter, const QRect& rect, const Item& item, bool selected,
                             bool hovered) {
  const Palette& colours = ControlPalette();
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(selected ? colours.accent : colours.border, selected ? 2.0 : 1.0));
  painter.setBrush(selected ? colours.pressed : (hovered ? colours.hover : colours.surface));
  painter.drawRoundedRect(QRectF(rect).adjusted(1, 1, -1, -1), 6, 6);
  const QRect picture = rect.adjusted(8, 8, -8, -rect.height() / 2);
  painter.setPen(Qt::NoPen);
  painter.setBrush(item.colour);
  painter.drawRoundedRect(QRectF(picture), 4, 4);
  painter.restore();
  const int line = QFontMetrics(fonts_.bold).height();
  QRect text(picture.left(), picture.bottom() + 4, picture.width(), line);
  painter.setFont(fonts_.bold);
  painter.setPen(colours.text);
  // Long names end in an ellipsis rather than a letter cut in half.
  const auto elided = [&](const QString& full, const QFont& font) {
    return QFontMetrics(font).elidedText(full, Qt::ElideRight, text.width());
  };
  DrawControlText(painter, elided(item.name, fonts_.bold), text, Qt::AlignLeft | Qt::AlignVCenter);
  text.translate(0, line);
  painter.setFont(fonts_.light);
  painter.setPen(colours.mutedText);
  DrawControlText(painter, elided(item.detail, fonts_.light), text,
                  Qt::AlignLeft | Qt::AlignVCenter);
  const double star = std::min(12.0, picture.width() / 6.0);
  DrawRating(painter, QPointF(picture.left(), text.bottom() + 4), star, item.rating);
}

void ScrollingList::drawTile(QPainter& painter, const QRect& rect, int index, bool selected,
                             bool hovered) {
  drawItem(painter, rect, item(index), selected, hovered);
}

void ScrollingList::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.fillRect(event->rect(), ControlPalette().window);
  // Only the rows in view are drawn.
  const int rowHeight = tile_.height() + kGap;
  // Only rows that overlap the exposed area are visited; the intersects test then skips tiles that
  // lie outside it horizontally.
  const int firstRow = std::max(0, (event->rect().top() + offset_ - kGap) / rowHeight);
  const int lastRow = (event->rect().bottom() + offset_ - kGap) / rowHeight;
  const int end = std::min(itemCount(), (lastRow + 1) * columns());
  for (int i = firstRow * columns(); i < end; ++i) {
    const QRect tile = itemRect(i);
    if (tile.intersects(event->rect())) drawTile(painter, tile, i, i == selected_, i == hovered_);
  }
}

void ScrollingList::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const int index = itemAt(event->position().toPoint());
  if (index >= 0) setSelectedItem(index);
}

void ScrollingList::mouseMoveEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  if (event->buttons() & Qt::LeftButton) autoScroll_.track(pos);
  setHoveredItem(itemAt(pos));
}

void ScrollingList::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) autoScroll_.stop();
}

void ScrollingList::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const int index = itemAt(event->position().toPoint());
  if (index < 0) return;
  setSelectedItem(index);
  emit itemActivated(index);
}

void ScrollingList::wheelEvent(QWheelEvent* event) {
  // One notch reports 120, so y = 120 scrolls up 60 px and y = -120 scrolls down 60 px; smaller
  // deltas scale down.
  scrollTo(offset_ - event->angleDelta().y() * kWheelStep / 120);
}

void ScrollingList::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Left:
      scrollItemLeft();
      break;
    case Qt::Key_Right:
      scrollItemRight();
      break;
    case Qt::Key_Up:
      scrollItemUp();
      break;
    case Qt::Key_Down:
      scrollItemDown();
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (selected_ >= 0) emit itemActivated(selected_);
      break;
    default:
      // Other keys go to the base class, which passes them on to the parent.
      QWidget::keyPressEvent(event);
  }
}

void ScrollingList::leaveEvent(QEvent*) {
  hovered_ = -1;
  update();
}

// A width change can alter columns() and a height change alters maxScrollOffset, so the offset is
// re-clamped.
void ScrollingList::resizeEvent(QResizeEvent*) { scrollTo(offset_); }

ColourList::ColourList(QWidget* parent) : ScrollingList(parent) { setTileSize({64, 84}); }

void ColourList::drawItem(QPainter& painter, const QRect& rect, const Item& item, bool selected,
                          bool hovered) {
  const Palette& colours = ControlPalette();
  // A square the full tile width, taken from the top, holds the swatch; a 64 x 84 tile leaves 20
  // px below it for the name.
  const QRect swatch(rect.left(), rect.top(), rect.width(), rect.width());
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // The outer ring shows only when the tile is selected or hovered.
  if (selected || hovered) {
    painter.setPen(QPen(selected ? colours.accent : colours.border, 2.0));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QRectF(swatch).adjusted(1, 1, -1, -1));
  }
  painter.setPen(QPen(item.colour.darker(115), 1.0));
  painter.setBrush(item.colour);
  painter.drawEllipse(QRectF(swatch).adjusted(6, 6, -6, -6));
  painter.restore();
  painter.setFont(fonts().regular);
  painter.setPen(colours.text);
  DrawControlText(
      painter, item.name,
      QRect(rect.left(), swatch.bottom(), rect.width(), rect.height() - swatch.height()),
      Qt::AlignCenter, selected ? 255 : 200);
}

}  // namespace mv::controls
