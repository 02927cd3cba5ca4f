#pragma once

// The frame tick: an auto-reset event that a periodic timer sets. The render thread waits only
// on it, so its pace comes from the kernel's timer and not from how long a frame took.
//
// Both the event and the timer are file descriptors (an eventfd and a timerfd) that one wait
// watches together: a timer expiry and an explicit Set() look the same to the waiter, and reading
// either resets it, which is the auto-reset behaviour.

#include <atomic>
#include <cstdint>

namespace mv::engine {

class FrameClock {
 public:
  FrameClock() = default;
  FrameClock(const FrameClock&) = delete;
  FrameClock& operator=(const FrameClock&) = delete;

  // Creates the event (signalled at first) and the timer descriptor once; false if the system
  // refused either.
  bool Create();
  bool created() const { return eventFd_.load() >= 0; }

  // Wakes the waiter now.
  void Set();

  // Arms the periodic timer with a period in milliseconds (at least 1), or with the finer
  // exactPeriodNs when given. Returns false when the timer cannot be armed.
  bool Arm(uint32_t periodMs, uint64_t exactPeriodNs = 0);
  void Disarm();
  bool armed() const { return periodMs_.load() != 0; }
  uint32_t periodMs() const { return periodMs_.load(); }

  // Waits until the event is set or the timer fires, at most timeoutMs. Returns true when woken
  // by either, false on timeout.
  bool Wait(uint32_t timeoutMs);

 private:
  std::atomic<int> eventFd_{-1};
  std::atomic<int> timerFd_{-1};
  std::atomic<uint32_t> periodMs_{0};
};

// The timer period for a frame rate: 1000 / f for f up to 1000; a larger value is taken as the
// period itself in milliseconds. f must not be 0 (callers replace it by 60).
uint32_t PeriodForFrameRate(int32_t framesPerSecond);

// The same period without the rounding to whole milliseconds, in nanoseconds. The timer runs
// with it: a 16-millisecond tick would present 62.5 frames a second to a 60 Hz display and
// drop one every 0.4 seconds.
uint64_t ExactPeriodForFrameRate(int32_t framesPerSecond);

// Gives the calling thread the highest scheduling priority this process is allowed to take:
// real-time FIFO within RLIMIT_RTPRIO, else the lowest nice value within RLIMIT_NICE. Threads it
// starts afterwards do not inherit it: they get normal scheduling, and nice 0 in place of a
// negative nice value.
void RaiseToHighestAllowedPriority();

}  // namespace mv::engine
