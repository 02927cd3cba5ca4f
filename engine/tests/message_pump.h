#pragma once

// Handling this thread's messages for a while: the part an entry thread plays in a test whose
// windows belong to the test's own thread.

#include <cstdint>

#include "platform/base/ticks.h"
#include "platform/windowing/windowing.h"

namespace mv::engine::testing {

// Handles this thread's messages for a while.
inline void PumpFor(uint32_t ms) {
  uint32_t start = TickCount();
  while (TickCount() - start < ms) {
    MSG msg;
    while (PeekMessage(&msg, HWND(), 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    WaitMessage(5);
  }
}

// Pumps until done() holds, at most timeoutMs; returns done().
template <typename Done>
bool PumpUntil(Done done, uint32_t timeoutMs) {
  uint32_t start = TickCount();
  while (!done() && TickCount() - start < timeoutMs) PumpFor(5);
  return done();
}

}  // namespace mv::engine::testing
