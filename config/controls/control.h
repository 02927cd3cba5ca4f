// The simple control family: a widget whose painting and mouse handling are its own, and the
// push button, check box and search field built on it.
//
// Every simple control follows the same rules: a right-button release counts as a left press
// followed by a left release (so a right click acts like a click), keys reach keyDown() whether
// they come from the keyboard focus or from a parent forwarding them, a caret blinks while the
// control is editing, and over the input area the pointer is the text cursor.
#pragma once

#include <QBasicTimer>
#include <QString>
#include <QWidget>

#include "config/controls/style.h"

namespace mv::controls {

class Control : public QWidget {
  Q_OBJECT

 public:
  // How often the caret shows or hides.
  static constexpr int kCaretBlinkMs = 500;

  explicit Control(QWidget* parent = nullptr);

  // The rectangle, in the control's coordinates, where text is typed. Over it the pointer is the
  // text cursor. An empty rectangle means the control takes no text.
  void setInputRect(const QRect& rect);
  QRect inputRect() const { return inputRect_; }

  // The caret shows and hides every kCaretBlinkMs while blinking; stopping leaves it hidden.
  void setCaretBlinking(bool blinking);
  bool caretVisible() const { return caretVisible_; }

  bool isHovered() const { return hovered_; }
  bool isPressed() const { return pressed_; }

 public slots:
  // A key for this control, from the keyboard or forwarded by the owning page.
  void keyDown(int key, const QString& text = {});

 signals:
  // The control was clicked (a press and release inside it).
  void clickEvent(QWidget* control);
  // A check box changed its state.
  void checkEvent(QWidget* control, bool checked);

 protected:
  // Draws the whole control into `painter`, which covers `rect`.
  virtual void draw(QPainter& painter, const QRect& rect) = 0;
  virtual void onKeyDown(int key, const QString& text);
  virtual void onMouseMove(QPoint pos);
  virtual void onButtonDown(QPoint pos);
  virtual void onButtonUp(QPoint pos);

  const ControlFonts& fonts() const { return fonts_; }

  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  void updateCursor(QPoint pos);

  ControlFonts fonts_;
  QRect inputRect_;
  QBasicTimer caretTimer_;
  bool caretVisible_ = false;
  bool hovered_ = false;
  bool pressed_ = false;
};

// A push button with a centred label; the accent style marks the main action of a page.
class PushButton : public Control {
  Q_OBJECT

 public:
  explicit PushButton(const QString& text, QWidget* parent = nullptr);
  void setText(const QString& text);
  void setAccent(bool accent);
  QSize sizeHint() const override;

 protected:
  void draw(QPainter& painter, const QRect& rect) override;
  void onKeyDown(int key, const QString& text) override;
  void onButtonUp(QPoint pos) override;

 private:
  QString text_;
  bool accent_ = false;
};

// A check box: the box (drawn, not a picture strip) and its label; a click toggles it.
class CheckBox : public Control {
  Q_OBJECT

 public:
  explicit CheckBox(const QString& text, QWidget* parent = nullptr);
  bool isChecked() const { return checked_; }
  void setChecked(bool checked);
  QSize sizeHint() const override;

 protected:
  void draw(QPainter& painter, const QRect& rect) override;
  void onKeyDown(int key, const QString& text) override;
  void onButtonUp(QPoint pos) override;

 private:
  void toggle();

  QString text_;
  bool checked_ = false;
};

// A one-line search field: an input area with a caret and a placeholder, and a clear mark on
// the right that empties it.
class SearchField : public Control {
  Q_OBJECT

 public:
  explicit SearchField(const QString& placeholder, QWidget* parent = nullptr);
  QString text() const { return text_; }
  void setText(const QString& text);
  QSize sizeHint() const override;

 signals:
  void textEdited(const QString& text);

 protected:
  void draw(QPainter& painter, const QRect& rect) override;
  void onKeyDown(int key, const QString& text) override;
  void onButtonUp(QPoint pos) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QRect clearRect() const;

  QString placeholder_;
  QString text_;
};

}  // namespace mv::controls
