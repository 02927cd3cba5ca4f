/*
 * Repeats a scroll callback on a precise timer while the pointer is within kEdgeMargin of either
 * end of the owner. track() chooses the direction and starts, restarts or stops the timer; stop()
 * ends it.
 */
#include "config/controls/edge_scroll.h"

#include <QTimerEvent>
#include <QWidget>
#include <utility>

namespace mv::controls {

EdgeAutoScroll::EdgeAutoScroll(QWidget* owner, Qt::Orientation orientation,
                               std::function<void(int)> scrollBy)
    : QObject(owner), owner_(owner), orientation_(orientation), scrollBy_(std::move(scrollBy)) {}

void EdgeAutoScroll::track(QPoint pos) {
  const int direction = directionAt(pos);
  // Skips the restart when the direction is the same and the timer already matches it, so each
  // move does not reset the interval.
  if (direction == direction_ && (direction == 0) != timer_.isActive()) return;
  direction_ = direction;
  if (direction_ == 0) {
    timer_.stop();
  } else {
    // A precise timer: a coarse one may fire early, which would scroll faster than the pace.
    timer_.start(kIntervalMs, Qt::PreciseTimer, this);
  }
}

void EdgeAutoScroll::stop() {
  direction_ = 0;
  timer_.stop();
}

void EdgeAutoScroll::timerEvent(QTimerEvent* event) {
  if (event->timerId() != timer_.timerId()) return QObject::timerEvent(event);
  scrollBy_(direction_ * kStep);
}

int EdgeAutoScroll::directionAt(QPoint pos) const {
  const bool horizontal = orientation_ == Qt::Horizontal;
  const int along = horizontal ? pos.x() : pos.y();
  const int across = horizontal ? pos.y() : pos.x();
  const int length = horizontal ? owner_->width() : owner_->height();
  const int breadth = horizontal ? owner_->height() : owner_->width();
  if (across < 0 || across >= breadth) return 0;
  if (along < kEdgeMargin) return -1;
  // With width 300, x below 20 gives -1, x 280 or more gives +1, and a pointer outside the bar's
  // height gives 0.
  if (along >= length - kEdgeMargin) return 1;
  return 0;
}

}  // namespace mv::controls
