/*
 * A slider control painted and driven through the Control base. draw paints the track, the fill or
 * hue band, the ticks and the thumb; the mouse and key hooks turn input into setValue calls.
 * Values map to x positions across a track inset by kMargin on each side, and valueAt and
 * positionOf invert each other up to rounding. setValue clamps to the range and emits valueChanged
 * only when the value really changes.
 */
#include "config/pages/page_slider.h"

#include <QLinearGradient>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "config/controls/style.h"

namespace mv::config {
namespace {

constexpr int kMargin = 9;  // half the thumb, so the ends of the range stay reachable
constexpr int kTrackHeight = 6;
constexpr int kThumb = 16;

}  // namespace

PageSlider::PageSlider(QWidget* parent) : Control(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setMinimumHeight(32);
}

void PageSlider::setRange(int minimum, int maximum) {
  minimum_ = minimum;
  // A maximum below the minimum is raised to the minimum, which collapses the range to one value.
  // The current value is then clamped, and valueChanged is emitted if that moves it.
  maximum_ = std::max(minimum, maximum);
  setValue(std::clamp(value_, minimum_, maximum_));
  update();
}

void PageSlider::setValue(int value) {
  value = std::clamp(value, minimum_, maximum_);
  if (value == value_) return;
  value_ = value;
  update();
  emit valueChanged(value_);
}

void PageSlider::setTicks(std::vector<int> ticks) {
  ticks_ = std::move(ticks);
  update();
}

void PageSlider::setHueBand(bool hueBand) {
  hueBand_ = hueBand;
  update();
}

QRect PageSlider::trackRect() const {
  // The track has top 8 + 2 - 3 = 7 and height 6, so it is centred on the thumb's line. Its width
  // is at least 1, so valueAt never divides by zero.
  return {kMargin, kThumb / 2 + 2 - kTrackHeight / 2, std::max(1, width() - 2 * kMargin),
          kTrackHeight};
}

int PageSlider::valueAt(int x) const {
  const QRect track = trackRect();
  // For example, a widget 258 wide gives a track 240 wide starting at 9; with range 10..400, x =
  // 129 gives share 0.5 and value 10 + 195 = 205. Points off the track are clamped.
  const double share = static_cast<double>(x - track.left()) / track.width();
  const int value = minimum_ + static_cast<int>(std::lround(share * (maximum_ - minimum_)));
  return std::clamp(value, minimum_, maximum_);
}

int PageSlider::positionOf(int value) const {
  const QRect track = trackRect();
  // An empty range puts every value at the track's left end and avoids dividing by zero.
  if (maximum_ == minimum_) return track.left();
  // With the same track, 205 maps back to 9 + lround(195 * 240 / 390) = 129.
  return track.left() + static_cast<int>(std::lround(static_cast<double>(value - minimum_) *
                                                     track.width() / (maximum_ - minimum_)));
}

QSize PageSlider::sizeHint() const { return {240, 32}; }

void PageSlider::drawHueBand(QPainter& painter, const QRect& track) const {
  QLinearGradient band(track.left(), 0, track.right(), 0);
  // off is the x offset of value 0, or of the maximum when that is below 0. The band stays grey up
  // to there, so negative values read as off.
  const double off = positionOf(std::min(0, maximum_)) - track.left();
  const double span = std::max(1, track.width());
  band.setColorAt(0, QColor(0xb8, 0xbd, 0xc4));
  band.setColorAt(std::clamp(off / span, 0.0, 1.0), QColor(0xb8, 0xbd, 0xc4));
  // Adds a colour stop every 30 hues from 0 to 330, but none past the maximum; each stop is
  // clamped into the gradient's 0..1 span.
  for (int hue = 0; hue <= 359 && hue <= maximum_; hue += 30) {
    band.setColorAt(std::clamp((positionOf(hue) - track.left()) / span, 0.0, 1.0),
                    QColor::fromHsl(hue, 220, 128));
  }
  painter.setBrush(band);
}

void PageSlider::draw(QPainter& painter, const QRect& rect) {
  const controls::Palette& colours = controls::ControlPalette();
  painter.fillRect(rect, colours.window);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRect track = trackRect();
  painter.setPen(QPen(colours.border, 1.0));
  if (hueBand_) {
    drawHueBand(painter, track);
  } else {
    painter.setBrush(colours.surface);
  }
  painter.drawRoundedRect(QRectF(track), 3, 3);
  // The accent fill from the left end to the thumb appears only on enabled plain sliders; the hue
  // band is never filled.
  if (!hueBand_ && isEnabled()) {
    QRectF filled(track.left(), track.top(), positionOf(value_) - track.left(), track.height());
    painter.setBrush(colours.accent);
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(filled, 3, 3);
  }
  painter.setPen(QPen(colours.mutedText, 1.0));
  for (int tick : ticks_) {
    const int x = positionOf(tick);
    painter.drawLine(x, track.bottom() + kThumb / 2, x, track.bottom() + kThumb / 2 + 5);
  }
  const QColor edge = isEnabled() ? colours.accent : colours.border;
  // The outline is thicker while the slider is pressed or has focus.
  painter.setPen(QPen(edge, isPressed() || hasFocus() ? 2.0 : 1.0));
  painter.setBrush(isHovered() ? colours.hover : colours.surface);
  const QPointF centre(positionOf(value_), track.center().y() + 0.5);
  painter.drawEllipse(centre, kThumb / 2.0 - 1, kThumb / 2.0 - 1);
}

// A press jumps the thumb to the pointer instead of stepping toward it.
void PageSlider::onButtonDown(QPoint pos) { setValue(valueAt(pos.x())); }

void PageSlider::onMouseMove(QPoint pos) {
  // Dragging works only while the button is held; plain hovering changes nothing.
  if (isPressed()) setValue(valueAt(pos.x()));
}

void PageSlider::onKeyDown(int key, const QString&) {
  // The down and up keys step as well; setValue clamps at both ends.
  if (key == Qt::Key_Left || key == Qt::Key_Down) setValue(value_ - 1);
  if (key == Qt::Key_Right || key == Qt::Key_Up) setValue(value_ + 1);
}

}  // namespace mv::config
