/*
 * A base widget that paints itself whole and turns Qt's mouse, key, focus and timer events into a
 * few virtual hooks, plus a push button, a check box and a search field built on it. The base
 * tracks hover and press state, blinks a caret with a QBasicTimer and shows the text cursor over
 * the input rectangle. Subclasses draw in draw() and act in onButtonUp or onKeyDown. Because
 * pressed_ is cleared only after onButtonUp returns, subclasses read isPressed() there to tell a
 * real click from a release that arrived without a press.
 */
#include "config/controls/control.h"

#include <QCursor>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainterPath>
#include <algorithm>

namespace mv::controls {
namespace {

// A key that activates a focused button or check box, as a click would.
bool IsActivationKey(int key) {
  // Both Return and the keypad's Enter count.
  return key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter;
}

void FillRounded(QPainter& painter, const QRectF& box, const QColor& fill, const QColor& edge,
                 double radius) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(edge, 1.0));
  painter.setBrush(fill);
  // Insetting by half a pixel keeps the 1-pixel antialiased edge sharp and inside the box.
  painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  painter.restore();
}

}  // namespace

Control::Control(QWidget* parent) : QWidget(parent) {
  setMouseTracking(true);
  setFocusPolicy(Qt::ClickFocus);
  // Every pixel is ours: Qt need not clear the background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void Control::setInputRect(const QRect& rect) {
  inputRect_ = rect;
  // Updates the cursor at once from the pointer's current position, without waiting for the next
  // mouse move.
  updateCursor(mapFromGlobal(QCursor::pos()));
}

void Control::setCaretBlinking(bool blinking) {
  // Does nothing when the state is unchanged, so a running blink is not restarted.
  if (blinking == caretTimer_.isActive()) return;
  if (blinking) {
    caretTimer_.start(kCaretBlinkMs, this);
    // Starting shows the caret immediately instead of after the first 500 ms tick.
    caretVisible_ = true;
  } else {
    caretTimer_.stop();
    caretVisible_ = false;
  }
  update();
}

// Keys from the keyboard and keys forwarded by a page both reach onKeyDown through this one entry.
void Control::keyDown(int key, const QString& text) { onKeyDown(key, text); }

void Control::onKeyDown(int, const QString&) {}
void Control::onMouseMove(QPoint) {}
void Control::onButtonDown(QPoint) {}
void Control::onButtonUp(QPoint) {}

void Control::paintEvent(QPaintEvent*) {
  // The widget's backing store is the one off-screen buffer: the control is drawn whole into it
  // and shown at once, so it never flickers.
  QPainter painter(this);
  draw(painter, rect());
}

void Control::mousePressEvent(QMouseEvent* event) {
  // Only the left button starts a press; a right press is ignored here.
  if (event->button() != Qt::LeftButton) return;
  pressed_ = true;
  onButtonDown(event->position().toPoint());
  update();
}

void Control::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  if (event->button() == Qt::RightButton) {
    // A right click acts as a whole left click, delivered on the release.
    pressed_ = true;
    // For a right button, the press hook is replayed just before the release hook, so the pair
    // looks like a left click.
    onButtonDown(pos);
  } else if (event->button() != Qt::LeftButton) {
    return;
  }
  onButtonUp(pos);
  // Cleared after onButtonUp, so the hook can still see whether a press came first.
  pressed_ = false;
  update();
}

void Control::mouseMoveEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  updateCursor(pos);
  onMouseMove(pos);
}

void Control::keyPressEvent(QKeyEvent* event) { keyDown(event->key(), event->text()); }

void Control::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  updateCursor(event->position().toPoint());
  update();
}

void Control::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

void Control::focusInEvent(QFocusEvent*) {
  // Only controls that take text blink a caret when focused.
  if (!inputRect_.isEmpty()) setCaretBlinking(true);
}

void Control::focusOutEvent(QFocusEvent*) { setCaretBlinking(false); }

void Control::timerEvent(QTimerEvent* event) {
  // Timers other than the caret timer are passed on to QWidget.
  if (event->timerId() != caretTimer_.timerId()) return QWidget::timerEvent(event);
  caretVisible_ = !caretVisible_;
  update();
}

void Control::updateCursor(QPoint pos) {
  if (!inputRect_.isEmpty() && inputRect_.contains(pos)) {
    setCursor(Qt::IBeamCursor);
  } else {
    // Outside the input area, the widget's own cursor is removed, so the parent's cursor shows
    // through.
    unsetCursor();
  }
}

PushButton::PushButton(const QString& text, QWidget* parent) : Control(parent), text_(text) {
  // StrongFocus lets the button take focus by Tab as well as by a click, so activation keys can
  // reach it.
  setFocusPolicy(Qt::StrongFocus);
}

void PushButton::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  update();
}

void PushButton::setAccent(bool accent) {
  if (accent == accent_) return;
  accent_ = accent;
  update();
}

QSize PushButton::sizeHint() const {
  const QFontMetrics metrics(fonts().regular);
  // The text width plus 32 pixels, by the font height plus 14 pixels.
  return {metrics.horizontalAdvance(text_) + 32, metrics.height() + 14};
}

void PushButton::draw(QPainter& painter, const QRect& rect) {
  const Palette& colours = ControlPalette();
  painter.fillRect(rect, colours.window);
  QColor fill = accent_ ? colours.accent : colours.surface;
  if (isPressed()) {
    // The accent colour is darkened when pressed and lightened when hovered; plain buttons use the
    // palette's pressed and hover colours instead.
    fill = accent_ ? colours.accent.darker(115) : colours.pressed;
  } else if (isHovered()) {
    fill = accent_ ? colours.accent.lighter(110) : colours.hover;
  }
  FillRounded(painter, QRectF(rect).adjusted(1, 1, -1, -1), fill,
              accent_ ? fill.darker(110) : colours.border, 4);
  painter.setFont(accent_ ? fonts().bold : fonts().regular);
  painter.setPen(accent_ ? colours.accentText : colours.text);
  // A disabled control draws its label at alpha 110 instead of fully opaque.
  DrawControlText(painter, text_, rect, Qt::AlignCenter, isEnabled() ? 255 : 110);
}

void PushButton::onKeyDown(int key, const QString&) {
  if (IsActivationKey(key)) emit clickEvent(this);
}

void PushButton::onButtonUp(QPoint pos) {
  // Fires only if the press began in this button and the release is still inside it.
  if (isPressed() && rect().contains(pos)) emit clickEvent(this);
}

CheckBox::CheckBox(const QString& text, QWidget* parent) : Control(parent), text_(text) {
  setFocusPolicy(Qt::StrongFocus);
}

void CheckBox::setChecked(bool checked) {
  if (checked == checked_) return;
  checked_ = checked;
  update();
}

QSize CheckBox::sizeHint() const {
  const QFontMetrics metrics(fonts().regular);
  return {metrics.horizontalAdvance(text_) + metrics.height() + 16, metrics.height() + 8};
}

void CheckBox::draw(QPainter& painter, const QRect& rect) {
  const Palette& colours = ControlPalette();
  painter.fillRect(rect, colours.window);
  // The box follows the font height but is capped to fit. With height 30 and font height 16, the
  // side is min(24, 16) = 16.
  const int side = std::min(rect.height() - 6, QFontMetrics(fonts().regular).height());
  const QRectF box(rect.left() + 2, rect.center().y() - side / 2.0 + 0.5, side, side);
  if (checked_) {
    FillRounded(painter, box, colours.accent, colours.accent.darker(110), 3);
    DrawCheckMark(painter, box, colours.accentText);
  } else {
    FillRounded(painter, box, isHovered() ? colours.hover : colours.surface,
                isHovered() ? colours.accent : colours.border, 3);
  }
  painter.setFont(fonts().regular);
  painter.setPen(colours.text);
  // The label starts 10 pixels past the box.
  const QRect label = rect.adjusted(side + 10, 0, 0, 0);
  DrawControlText(painter, text_, label, Qt::AlignLeft | Qt::AlignVCenter, isEnabled() ? 255 : 110);
}

void CheckBox::onKeyDown(int key, const QString&) {
  // Only Space toggles a check box; Return and Enter do not.
  if (key == Qt::Key_Space) toggle();
}

void CheckBox::onButtonUp(QPoint pos) {
  if (isPressed() && rect().contains(pos)) toggle();
}

void CheckBox::toggle() {
  checked_ = !checked_;
  update();
  // clickEvent is emitted before checkEvent, and both are sent after the new state is stored.
  emit clickEvent(this);
  emit checkEvent(this, checked_);
}

SearchField::SearchField(const QString& placeholder, QWidget* parent)
    : Control(parent), placeholder_(placeholder) {
  setFocusPolicy(Qt::StrongFocus);
}

void SearchField::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  update();
}

QSize SearchField::sizeHint() const {
  const QFontMetrics metrics(fonts().regular);
  return {metrics.averageCharWidth() * 24, metrics.height() + 12};
}

void SearchField::resizeEvent(QResizeEvent*) {
  // The input area leaves room for the square clear mark on the right, plus 4 pixels.
  setInputRect(rect().adjusted(8, 2, -(clearRect().width() + 4), -2));
}

// A square as wide as the control is tall, at the right end.
QRect SearchField::clearRect() const { return {width() - height(), 0, height(), height()}; }

void SearchField::draw(QPainter& painter, const QRect& rect) {
  const Palette& colours = ControlPalette();
  painter.fillRect(rect, colours.window);
  FillRounded(painter, QRectF(rect).adjusted(1, 1, -1, -1), colours.surface,
              hasFocus() ? colours.accent : colours.border, rect.height() / 2.0 - 1);
  painter.setFont(fonts().regular);
  const QRect input = inputRect().adjusted(4, 0, 0, 0);
  if (text_.isEmpty()) {
    painter.setPen(colours.text);
    // The placeholder is drawn at alpha 120 and only while the field is empty.
    DrawControlText(painter, placeholder_, input, Qt::AlignLeft | Qt::AlignVCenter, 120);
  } else {
    painter.setPen(colours.text);
    DrawControlText(painter, text_, input, Qt::AlignLeft | Qt::AlignVCenter);
    // The clear mark: two short strokes, drawn rather than taken from a symbol font.
    const QRectF mark =
        QRectF(clearRect())
            .adjusted(height() * 0.34, height() * 0.34, -height() * 0.34, -height() * 0.34);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colours.mutedText, 1.6, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(mark.topLeft(), mark.bottomRight());
    painter.drawLine(mark.topRight(), mark.bottomLeft());
    painter.restore();
  }
  if (caretVisible()) {
    // The caret goes just past the end of the text and is clamped so it never leaves the input
    // area.
    const int x = input.left() + QFontMetrics(fonts().regular).horizontalAdvance(text_) + 1;
    painter.fillRect(QRect(std::min(x, input.right()), input.top() + 4, 1, input.height() - 8),
                     colours.text);
  }
}

void SearchField::onKeyDown(int key, const QString& text) {
  QString edited = text_;
  if (key == Qt::Key_Backspace) {
    // Removes one UTF-16 unit from the end; an empty text stays empty.
    edited.chop(1);
  } else if (key == Qt::Key_Escape) {
    edited.clear();
  } else if (!text.isEmpty() && text.at(0).isPrint()) {
    edited += text;
  }
  // Unchanged text emits nothing, so keys such as the arrows send no textEdited.
  if (edited == text_) return;
  text_ = edited;
  update();
  emit textEdited(text_);
}

void SearchField::onButtonUp(QPoint pos) {
  // Clears only for a click that began in the field and ended on the clear mark, and only when
  // there is text.
  if (!isPressed() || text_.isEmpty() || !clearRect().contains(pos)) return;
  text_.clear();
  update();
  emit textEdited(text_);
}

}  // namespace mv::controls
