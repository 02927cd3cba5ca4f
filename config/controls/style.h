// The look shared by every owner-drawn control: colours, fonts, the one text routine and the
// symbols (stars, arrows, the check mark) drawn as paths rather than taken from symbol fonts.
#pragma once

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QRect>
#include <QString>

namespace mv::controls {

// A light, calm palette: one accent, soft borders, text dark enough to read at small sizes.
struct Palette {
  QColor window{0xf6, 0xf7, 0xf9};
  QColor surface{0xff, 0xff, 0xff};
  QColor hover{0xec, 0xf1, 0xf8};
  QColor pressed{0xdc, 0xe6, 0xf4};
  QColor border{0xd3, 0xd9, 0xe1};
  QColor text{0x2a, 0x2f, 0x37};
  QColor mutedText{0x6b, 0x73, 0x80};
  QColor accent{0x3a, 0x78, 0xc9};
  QColor accentText{0xff, 0xff, 0xff};
  QColor star{0xe8, 0xa8, 0x2a};
};
const Palette& ControlPalette();

// The family every control's fonts use. Empty means the desktop's general sans-serif font.
void SetControlFontFamily(const QString& family);
QString ControlFontFamily();

// The fonts one control creates once: the regular face at 12 or 13 points and its bold,
// underlined and light variants. Points already follow the screen's scale in Qt.
struct ControlFonts {
  explicit ControlFonts(int pointSize = 12);
  QFont regular;
  QFont bold;
  QFont underlined;
  QFont light;
};

// The one routine every owner-drawn text goes through. `flags` are Qt's alignment flags plus
// Qt::TextWordWrap (wrapping happens only when asked). `opacity` runs 0 (invisible) to 255
// (opaque); the text takes the painter's pen colour and font.
void DrawControlText(QPainter& painter, const QString& text, const QRect& rect, int flags,
                     int opacity = 255);

// Symbols. A star is filled when `filled`, outlined otherwise; arrows point the given way.
enum class ArrowDirection { Left, Right, Up, Down };
void DrawStar(QPainter& painter, const QRectF& box, bool filled);
void DrawRating(QPainter& painter, QPointF topLeft, double starSize, int stars, int outOf = 5);
void DrawArrow(QPainter& painter, const QRectF& box, ArrowDirection direction, const QColor& color);
void DrawCheckMark(QPainter& painter, const QRectF& box, const QColor& color);

}  // namespace mv::controls
