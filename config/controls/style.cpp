/*
 * Supplies the shared look for owner-drawn controls: a palette built once on first use, a
 * process-wide font family, and painting helpers for text, stars, ratings, arrows and check marks.
 * Fonts start from the system's general font and take the configured family only when it is
 * non-empty. Each helper saves and restores the painter around its own changes, so the caller's
 * pen, brush, clip and render hints are unchanged afterwards. The text helper draws with the pen
 * and font the caller has already set.
 */
#include "config/controls/style.h"

#include <QFontDatabase>
#include <QPainterPath>
#include <QPolygonF>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace mv::controls {
namespace {

// A function-local static, created on first use; SetControlFontFamily writes it through the
// returned reference.
QString& FamilySetting() {
  static QString family;
  return family;
}

// The family is read when each font is made, so a ControlFonts built before SetControlFontFamily
// keeps the family that was in effect then.
QFont MakeFont(int pointSize, QFont::Weight weight, bool underline) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  if (!ControlFontFamily().isEmpty()) font.setFamily(ControlFontFamily());
  font.setPointSize(pointSize);
  font.setWeight(weight);
  font.setUnderline(underline);
  return font;
}

}  // namespace

const Palette& ControlPalette() {
  // Built once, on the first call, from the default colours in Palette.
  static const Palette palette;
  return palette;
}

void SetControlFontFamily(const QString& family) { FamilySetting() = family; }

QString ControlFontFamily() { return FamilySetting(); }

ControlFonts::ControlFonts(int pointSize)
    : regular(MakeFont(pointSize, QFont::Normal, false)),
      bold(MakeFont(pointSize, QFont::Bold, false)),
      underlined(MakeFont(pointSize, QFont::Normal, true)),
      light(MakeFont(pointSize, QFont::Light, false)) {}

void DrawControlText(QPainter& painter, const QString& text, const QRect& rect, int flags,
                     int opacity) {
  // Zero or negative opacity, or empty text, leaves the painter untouched.
  if (opacity <= 0 || text.isEmpty()) return;
  painter.save();
  // Painting at a reduced opacity blends the text over what is already there, which is what
  // drawing opaque text and laying the old pixels back over it at 255 - opacity amounts to.
  painter.setOpacity(painter.opacity() * std::min(opacity, 255) / 255.0);
  // IntersectClip keeps any clip the caller set and stops text from spilling outside rect.
  painter.setClipRect(rect, Qt::IntersectClip);
  painter.drawText(rect, flags, text);
  painter.restore();
}

void DrawStar(QPainter& painter, const QRectF& box, bool filled) {
  const QPointF centre = box.center();
  const double outer = std::min(box.width(), box.height()) / 2.0;
  const double inner = outer * 0.45;
  QPolygonF star;
  // Ten vertices alternate between the outer and inner radius, 36 degrees apart, starting straight
  // up at -90 degrees, which gives five points.
  for (int i = 0; i < 10; ++i) {
    const double radius = (i % 2 == 0) ? outer : inner;
    const double angle = -std::numbers::pi / 2 + i * std::numbers::pi / 5;
    star << centre + QPointF(radius * std::cos(angle), radius * std::sin(angle));
  }
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor color = ControlPalette().star;
  painter.setPen(QPen(filled ? color : ControlPalette().border, 1.0));
  painter.setBrush(filled ? QBrush(color) : Qt::NoBrush);
  painter.drawPolygon(star);
  painter.restore();
}

void DrawRating(QPainter& painter, QPointF topLeft, double starSize, int stars, int outOf) {
  for (int i = 0; i < outOf; ++i) {
    // Stars sit starSize + 2 apart. The first `stars` of them are filled, so a value above outOf
    // fills all and zero or less fills none.
    const QRectF box(topLeft.x() + i * (starSize + 2), topLeft.y(), starSize, starSize);
    DrawStar(painter, box, i < stars);
  }
}

void DrawArrow(QPainter& painter, const QRectF& box, ArrowDirection direction,
               const QColor& color) {
  const QPointF c = box.center();
  // Each triangle spans 2h along its direction and 4h across it, so it fits in half of the box's
  // shorter side by all of it.
  const double h = std::min(box.width(), box.height()) / 4.0;
  QPolygonF arrow;
  switch (direction) {
    case ArrowDirection::Left:
      arrow << c + QPointF(-h, 0) << c + QPointF(h, -2 * h) << c + QPointF(h, 2 * h);
      break;
    case ArrowDirection::Right:
      arrow << c + QPointF(h, 0) << c + QPointF(-h, -2 * h) << c + QPointF(-h, 2 * h);
      break;
    case ArrowDirection::Up:
      arrow << c + QPointF(0, -h) << c + QPointF(-2 * h, h) << c + QPointF(2 * h, h);
      break;
    case ArrowDirection::Down:
      arrow << c + QPointF(0, h) << c + QPointF(-2 * h, -h) << c + QPointF(2 * h, -h);
      break;
  }
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  painter.drawPolygon(arrow);
  painter.restore();
}

void DrawCheckMark(QPainter& painter, const QRectF& box, const QColor& color) {
  QPainterPath tick;
  // The tick's points are fractions of the box, so the mark scales with it; the pen is at least
  // 1.5 px wide.
  tick.moveTo(box.left() + box.width() * 0.22, box.top() + box.height() * 0.52);
  tick.lineTo(box.left() + box.width() * 0.42, box.top() + box.height() * 0.72);
  tick.lineTo(box.left() + box.width() * 0.78, box.top() + box.height() * 0.30);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(
      QPen(color, std::max(1.5, box.width() / 8.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(tick);
  painter.restore();
}

}  // namespace mv::controls
