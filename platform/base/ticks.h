#pragma once

#include <cstdint>

#include "platform/base/export.h"

namespace mv {

// Milliseconds since an arbitrary start, from the monotonic clock. The 32-bit form wraps after
// 49.7 days exactly as the tick counts the system's timing rules were written for; compare
// 32-bit ticks by unsigned subtraction.
MV_EXPORT uint32_t TickCount();
MV_EXPORT uint64_t TickCount64();

// Sleeps for the given milliseconds, resuming after signals.
MV_EXPORT void SleepMs(uint32_t milliseconds);

}  // namespace mv
