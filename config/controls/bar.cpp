/*
 * A horizontal strip of text items that scrolls sideways, with a grip area on the left, optional
 * arrow zones and a settings link on the right. refresh() measures every item once into
 * itemWidths_, and the geometry helpers (stripRect, itemRect, maxScrollOffset) derive every
 * position from those widths and offset_. Painting, hit testing and clicks all go through the same
 * helpers, so what is drawn and what reacts to the pointer stay in step. FilterBar reuses the
 * whole layout and changes only how an item is drawn and what a click does.
 */
#include "config/controls/bar.h"

#include <QMouseEvent>
#include <algorithm>
#include <utility>

namespace mv::controls {
namespace {

// Width of each arrow zone at the two ends of the strip.
constexpr int kArrowWidth = 18;
constexpr int kItemGap = 6;
// Added to each item's text width, so the rounded highlight has room around the label.
constexpr int kItemPadding = 28;

}  // namespace

Bar::Bar(QWidget* parent)
    : QWidget(parent),
      autoScroll_(this, Qt::Horizontal, [this](int step) { scrollTo(offset_ + step); }) {
  setMouseTracking(true);
  // paintEvent fills the whole rectangle first, so Qt does not need to clear the background.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void Bar::setItems(const QStringList& items) {
  items_.assign(items.begin(), items.end());
  // Keeps the current item in range when the list shrinks; an empty list gives -1, which means no
  // current item.
  current_ = std::min(current_, itemCount() - 1);
  refresh();
}

void Bar::setCurrentItem(int index) {
  // Indices past the end are ignored. Negative ones are stored, so -1 clears the current item.
  if (index == current_ || index >= itemCount()) return;
  current_ = index;
  update();
}

void Bar::setSettingsLink(const QString& text) {
  link_ = text;
  refresh();
}

void Bar::setLeftEdgeSizing(bool enabled) { leftEdgeSizing_ = enabled; }

void Bar::refresh() {
  const QFontMetrics metrics(fonts_.regular);
  itemWidths_.clear();
  for (const QString& item : items_) {
    // Widths are measured with the regular font, even though the current item is drawn in bold.
    itemWidths_.push_back(metrics.horizontalAdvance(item) + kItemPadding);
  }
  // Re-clamps the offset, because new widths can lower maxScrollOffset.
  scrollTo(offset_);
  update();
}

int Bar::contentWidth() const {
  int width = 0;
  for (int itemWidth : itemWidths_) width += itemWidth + kItemGap;
  // Gaps go only between items. For widths 50, 60 and 70 the total is 50+6+60+6+70 = 192; an empty
  // bar gives 0, not -6.
  return std::max(0, width - kItemGap);
}

int Bar::maxScrollOffset() const { return std::max(0, contentWidth() - stripRect().width()); }

QRect Bar::linkRect() const {
  if (link_.isEmpty()) return {};
  // The link's text width plus 20 pixels, placed flush against the right edge at full height.
  const int width = QFontMetrics(fonts_.underlined).horizontalAdvance(link_) + 20;
  return {this->width() - width, 0, width, height()};
}

QRect Bar::stripRect() const {
  const int right = link_.isEmpty() ? width() : linkRect().left();
  // Between the grip plus the back arrow and the forward arrow. With width 400 and no link, this
  // runs from x 31 to x 381.
  return QRect(QPoint(kSizingEdge + kArrowWidth, 0), QPoint(right - kArrowWidth - 1, height() - 1));
}

QRect Bar::itemRect(int index) const {
  int x = stripRect().left() - offset_;
  // Items are laid out one after another, so each rectangle costs a walk over the widths before
  // it.
  for (int i = 0; i < index; ++i) x += itemWidths_[static_cast<size_t>(i)] + kItemGap;
  return {x, 5, itemWidths_[static_cast<size_t>(index)], height() - 10};
}

void Bar::scrollTo(int offset) {
  // Every scroll is clamped to [0, maxScrollOffset]; repainting happens only when the offset
  // really moves.
  offset = std::clamp(offset, 0, maxScrollOffset());
  if (offset == offset_) return;
  offset_ = offset;
  update();
}

void Bar::scrollLeft(int distance) { scrollTo(offset_ - std::max(0, distance)); }

void Bar::scrollRight(int distance) { scrollTo(offset_ + std::max(0, distance)); }

void Bar::scrollItemLeft() {
  // Back to the start of the item cut off at the left edge, or the one before it.
  for (int i = itemCount() - 1; i >= 0; --i) {
    // Scanning from the right finds the last item that starts left of the strip. Its negative
    // distance brings its start to the strip's left edge.
    const int left = itemRect(i).left() - stripRect().left();
    if (left < 0) return scrollTo(offset_ + left);
  }
}

void Bar::scrollItemRight() {
  // Finds the first item that starts right of the strip's left edge and brings it flush there;
  // scrollTo caps the move at the end.
  for (int i = 0; i < itemCount(); ++i) {
    const int left = itemRect(i).left() - stripRect().left();
    if (left > 0) return scrollTo(offset_ + left);
  }
}

Bar::Hit Bar::hitTest(QPoint pos) const {
  if (!rect().contains(pos)) return {};
  // The link is tested first, because it lies outside the strip.
  if (linkRect().contains(pos)) return {Hit::SettingsLink, -1};
  const QRect strip = stripRect();
  if (pos.x() >= kSizingEdge && pos.x() < strip.left()) {
    // An arrow zone is a hit only while there is something left to scroll that way, which matches
    // when the arrow is drawn.
    return offset_ > 0 ? Hit{Hit::ScrollBack, -1} : Hit{};
  }
  if (pos.x() > strip.right()) {
    return offset_ < maxScrollOffset() ? Hit{Hit::ScrollForward, -1} : Hit{};
  }
  for (int i = 0; i < itemCount(); ++i) {
    if (itemRect(i).contains(pos)) return {Hit::Item, i};
  }
  return {};
}

Qt::CursorShape Bar::cursorAt(QPoint pos) const {
  // The grip cursor takes precedence over any hit when left-edge sizing is on.
  if (leftEdgeSizing_ && pos.x() >= 0 && pos.x() < kSizingEdge) return Qt::SizeHorCursor;
  return hitTest(pos).kind == Hit::None ? Qt::ArrowCursor : Qt::PointingHandCursor;
}

void Bar::onItemClicked(int index) { emit itemClicked(index); }

void Bar::drawItem(QPainter& painter, const QRect& rect, int index, bool hovered) {
  const Palette& colours = ControlPalette();
  const bool current = index == current_;
  if (current || hovered) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(current ? colours.pressed : colours.hover);
    painter.drawRoundedRect(QRectF(rect), 4, 4);
    painter.restore();
  }
  painter.setFont(current ? fonts_.bold : fonts_.regular);
  painter.setPen(current ? colours.accent : colours.text);
  DrawControlText(painter, itemText(index), rect, Qt::AlignCenter);
}

void Bar::paintEvent(QPaintEvent*) {
  const Palette& colours = ControlPalette();
  QPainter painter(this);
  painter.fillRect(rect(), colours.window);
  painter.setPen(colours.border);
  painter.drawLine(0, height() - 1, width(), height() - 1);
  if (leftEdgeSizing_) {
    // The grip: two short lines in the sizing edge.
    painter.drawLine(5, height() / 2 - 6, 5, height() / 2 + 6);
    painter.drawLine(8, height() / 2 - 6, 8, height() / 2 + 6);
  }
  const QRect strip = stripRect();
  painter.save();
  painter.setClipRect(strip);
  for (int i = 0; i < itemCount(); ++i) {
    const QRect item = itemRect(i);
    // Only items that overlap the strip are drawn; the clip cuts off the ones that are partly
    // outside it.
    if (item.intersects(strip)) drawItem(painter, item, i, hovered_ == Hit{Hit::Item, i});
  }
  painter.restore();
  const QRect back(kSizingEdge, 0, kArrowWidth, height());
  const QRect forward(strip.right() + 1, 0, kArrowWidth, height());
  if (offset_ > 0) DrawArrow(painter, back, ArrowDirection::Left, colours.mutedText);
  if (offset_ < maxScrollOffset()) {
    DrawArrow(painter, forward, ArrowDirection::Right, colours.mutedText);
  }
  if (!link_.isEmpty()) {
    painter.setFont(fonts_.underlined);
    painter.setPen(colours.accent);
    DrawControlText(painter, link_, linkRect(), Qt::AlignCenter);
  }
}

void Bar::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // Remembered so that the release can require the same target.
  pressed_ = hitTest(event->position().toPoint());
}

void Bar::mouseMoveEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  setCursor(cursorAt(pos));
  // Auto-scroll follows the pointer only while the left button is held.
  if (event->buttons() & Qt::LeftButton) autoScroll_.track(pos);
  const Hit hovered = hitTest(pos);
  // Repaints only when the hovered target changes, not on every move.
  if (hovered == hovered_) return;
  hovered_ = hovered;
  update();
}

void Bar::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  autoScroll_.stop();
  const Hit hit = hitTest(event->position().toPoint());
  // Clears pressed_ whatever the outcome, so a stale press cannot pair with a later release.
  const Hit pressed = std::exchange(pressed_, Hit{});
  // A click counts only when press and release land on the same target, which includes the same
  // item index.
  if (hit != pressed) return;
  switch (hit.kind) {
    case Hit::Item:
      onItemClicked(hit.index);
      break;
    case Hit::ScrollBack:
      scrollItemLeft();
      break;
    case Hit::ScrollForward:
      scrollItemRight();
      break;
    case Hit::SettingsLink:
      emit settingClick();
      break;
    case Hit::None:
      break;
  }
}

void Bar::leaveEvent(QEvent*) {
  hovered_ = {};
  update();
}

// A new width changes maxScrollOffset, so the current offset is clamped again.
void Bar::resizeEvent(QResizeEvent*) { scrollTo(offset_); }

FilterBar::FilterBar(QWidget* parent) : Bar(parent) {}

bool FilterBar::isOn(int entry) const {
  // Entries beyond on_ count as off, because on_ grows only when setOn is called.
  return entry >= 0 && entry < static_cast<int>(on_.size()) && on_[static_cast<size_t>(entry)];
}

void FilterBar::setOn(int entry, bool on) {
  if (entry < 0 || entry >= itemCount()) return;
  // Grows on_ lazily up to the current item count.
  if (on_.size() < static_cast<size_t>(itemCount())) on_.resize(static_cast<size_t>(itemCount()));
  on_[static_cast<size_t>(entry)] = on;
  update();
}

void FilterBar::onItemClicked(int index) {
  // Flips the entry, stores the new state and then reports it.
  const bool on = !isOn(index);
  setOn(index, on);
  emit filterChange(index, on);
}

void FilterBar::drawItem(QPainter& painter, const QRect& rect, int index, bool hovered) {
  const Palette& colours = ControlPalette();
  const bool on = isOn(index);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(on ? colours.accent : colours.border, 1.0));
  painter.setBrush(on ? colours.accent : (hovered ? colours.hover : colours.surface));
  const QRectF pill = QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5);
  // A corner radius of half the height gives fully round ends.
  painter.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
  painter.restore();
  painter.setFont(fonts().regular);
  painter.setPen(on ? colours.accentText : colours.text);
  DrawControlText(painter, itemText(index), rect, Qt::AlignCenter);
}

}  // namespace mv::controls
