// Waiting in the window's tests: the gallery lists on a thread of its own and shows its list
// from Qt's loop, so a test runs the loop until what it needs has arrived.
#pragma once

#include <QElapsedTimer>
#include <QTest>
#include <functional>

#include "config/gallery/gallery.h"

namespace mv::config {

// Runs Qt's loop until the condition holds (true) or timeoutMs passed (false).
inline bool RunLoopUntil(int timeoutMs, const std::function<bool()>& condition) {
  QElapsedTimer clock;
  clock.start();
  while (!condition()) {
    if (clock.elapsed() > timeoutMs) return false;
    QTest::qWait(5);
  }
  return true;
}

// Runs Qt's loop until the gallery shows a list of `count` items, the closing link item
// included. A count is what tells scans apart here: a test changes the files between them.
inline bool WaitForList(const Gallery& gallery, int count, int timeoutMs = 10000) {
  return RunLoopUntil(timeoutMs, [&] { return gallery.itemCount() == count; });
}

}  // namespace mv::config
