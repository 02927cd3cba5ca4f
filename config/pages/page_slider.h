// The slider of the option pages: a track with a thumb, optional tick marks under it, and
// optionally the colour wheel's hues painted along the track (the colour page's hue slider).
// Left and right keys move it by one step; a press or a drag puts the thumb under the pointer.
#pragma once

#include <vector>

#include "config/controls/control.h"

namespace mv::config {

class PageSlider : public controls::Control {
  Q_OBJECT

 public:
  explicit PageSlider(QWidget* parent = nullptr);

  void setRange(int minimum, int maximum);
  int minimum() const { return minimum_; }
  int maximum() const { return maximum_; }
  // Emits valueChanged when the value changes, whoever changed it.
  void setValue(int value);
  int value() const { return value_; }
  void setTicks(std::vector<int> ticks);
  // Paints the track with the hues its values stand for; values below 0 show as grey ("off").
  void setHueBand(bool hueBand);

  // The value under x, in the widget's coordinates.
  int valueAt(int x) const;
  // The x of a value's thumb centre.
  int positionOf(int value) const;
  QSize sizeHint() const override;

 signals:
  void valueChanged(int value);

 protected:
  void draw(QPainter& painter, const QRect& rect) override;
  void onButtonDown(QPoint pos) override;
  void onMouseMove(QPoint pos) override;
  void onKeyDown(int key, const QString& text) override;

 private:
  QRect trackRect() const;
  void drawHueBand(QPainter& painter, const QRect& track) const;

  int minimum_ = 0;
  int maximum_ = 100;
  int value_ = 0;
  std::vector<int> ticks_;
  bool hueBand_ = false;
};

}  // namespace mv::config
