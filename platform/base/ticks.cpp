/*
 * Reads the monotonic clock in milliseconds and sleeps for a span, carrying on across signal
 * interruptions.
 */
#include "platform/base/ticks.h"

#include <cerrno>
#include <ctime>

namespace mv {

uint64_t TickCount64() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Whole seconds and the whole milliseconds of the nanosecond part are added; leftover
  // nanoseconds are dropped.
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

uint32_t TickCount() { return static_cast<uint32_t>(TickCount64()); }

void SleepMs(uint32_t milliseconds) {
  timespec wait{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  // nanosleep writes the time still left into wait, so a retry after EINTR sleeps only for the
  // remainder.
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

}  // namespace mv
