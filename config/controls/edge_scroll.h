// Scrolling by holding the pointer near an edge: while a button is held and the pointer stays
// within the margin of the start or end edge, the owner scrolls by kStep every kIntervalMs.
#pragma once

#include <QBasicTimer>
#include <QObject>
#include <QPoint>
#include <functional>

class QWidget;

namespace mv::controls {

class EdgeAutoScroll : public QObject {
 public:
  static constexpr int kIntervalMs = 80;
  static constexpr int kStep = 30;
  // How close to an edge, in pixels, the pointer must be.
  static constexpr int kEdgeMargin = 20;

  // `scrollBy` receives -kStep (towards the start) or +kStep (towards the end).
  EdgeAutoScroll(QWidget* owner, Qt::Orientation orientation, std::function<void(int)> scrollBy);

  // Called on every pointer move while a button is held: starts, turns or stops the repeat.
  void track(QPoint pos);
  // The button was released or the pointer left: no more scrolling.
  void stop();
  bool isScrolling() const { return timer_.isActive(); }

 protected:
  void timerEvent(QTimerEvent* event) override;

 private:
  int directionAt(QPoint pos) const;

  QWidget* owner_;
  Qt::Orientation orientation_;
  std::function<void(int)> scrollBy_;
  QBasicTimer timer_;
  int direction_ = 0;
};

}  // namespace mv::controls
