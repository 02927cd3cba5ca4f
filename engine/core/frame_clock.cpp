#include "engine/core/frame_clock.h"

#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>

namespace mv::engine {

bool FrameClock::Create() {
  if (eventFd_.load() >= 0) return true;
  int event = eventfd(1, EFD_NONBLOCK | EFD_CLOEXEC);  // signalled at first
  if (event < 0) return false;
  int timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (timer < 0) {
    close(event);
    return false;
  }
  timerFd_.store(timer);
  eventFd_.store(event);
  return true;
}

void FrameClock::Set() {
  int fd = eventFd_.load();
  if (fd < 0) return;
  uint64_t one = 1;
  ssize_t written = write(fd, &one, sizeof one);
  (void)written;  // a full counter already means "set"
}

bool FrameClock::Arm(uint32_t periodMs, uint64_t exactPeriodNs) {
  int fd = timerFd_.load();
  if (fd < 0 || periodMs == 0) return false;
  uint64_t periodNs = exactPeriodNs != 0 ? exactPeriodNs : uint64_t{periodMs} * 1000000u;
  itimerspec timing{};
  timing.it_interval.tv_sec = static_cast<time_t>(periodNs / 1000000000u);
  timing.it_interval.tv_nsec = static_cast<long>(periodNs % 1000000000u);
  timing.it_value = timing.it_interval;
  if (timerfd_settime(fd, 0, &timing, nullptr) != 0) return false;
  periodMs_.store(periodMs);
  return true;
}

void FrameClock::Disarm() {
  int fd = timerFd_.load();
  if (fd >= 0) {
    itimerspec off{};
    timerfd_settime(fd, 0, &off, nullptr);
    uint64_t drained;
    ssize_t got = read(fd, &drained, sizeof drained);  // a pending expiry must not wake anyone
    (void)got;
  }
  periodMs_.store(0);
}

bool FrameClock::Wait(uint32_t timeoutMs) {
  int event = eventFd_.load();
  int timer = timerFd_.load();
  if (event < 0) return false;
  pollfd fds[2] = {{event, POLLIN, 0}, {timer, POLLIN, 0}};
  int ready;
  do {
    ready = poll(fds, timer >= 0 ? 2 : 1, static_cast<int>(timeoutMs));
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  uint64_t count;
  bool woken = false;
  for (const pollfd& p : fds) {
    if (p.fd >= 0 && (p.revents & POLLIN) && read(p.fd, &count, sizeof count) == sizeof count) {
      woken = true;
    }
  }
  return woken;
}

uint32_t PeriodForFrameRate(int32_t framesPerSecond) {
  if (framesPerSecond <= 0) return 1000 / 60;
  if (framesPerSecond > 1000) return static_cast<uint32_t>(framesPerSecond);
  return 1000u / static_cast<uint32_t>(framesPerSecond);
}

uint64_t ExactPeriodForFrameRate(int32_t framesPerSecond) {
  if (framesPerSecond <= 0) return 1000000000u / 60;
  if (framesPerSecond > 1000) return uint64_t{static_cast<uint32_t>(framesPerSecond)} * 1000000u;
  return 1000000000u / static_cast<uint32_t>(framesPerSecond);
}

void RaiseToHighestAllowedPriority() {
  // Real-time scheduling when the process may have it (a privileged process, or RLIMIT_RTPRIO
  // above 0). The thread only ever blocks on the frame clock, and a modest real-time level is
  // already above every normal thread; the kernel's real-time throttling keeps a runaway plug-in
  // from taking the whole machine. The priority is this thread's alone: a thread it starts (a
  // plug-in's worker, started from UpdateScene) is reset to normal scheduling and a nice value
  // of at least 0, or a busy worker would run above everything else.
  constexpr int kRealTimeLevel = 10;
  rlimit rt{};
  int level = kRealTimeLevel;
  if (getrlimit(RLIMIT_RTPRIO, &rt) == 0 && rt.rlim_cur != RLIM_INFINITY && rt.rlim_cur > 0 &&
      static_cast<int>(rt.rlim_cur) < level) {
    level = static_cast<int>(rt.rlim_cur);
  }
  sched_param param{};
  param.sched_priority = level;
  if (sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0) return;
  // Without real-time rights, the nicest we may be: RLIMIT_NICE allows nice values down to
  // 20 - limit; an unprivileged process usually may not go below its current value.
  rlimit nice{};
  int lowest = 0;
  if (getrlimit(RLIMIT_NICE, &nice) == 0 && nice.rlim_cur != RLIM_INFINITY) {
    lowest = 20 - static_cast<int>(nice.rlim_cur);
  } else if (nice.rlim_cur == RLIM_INFINITY) {
    lowest = -20;
  }
  sched_param normal{};
  sched_setscheduler(0, SCHED_OTHER | SCHED_RESET_ON_FORK, &normal);
  pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
  errno = 0;
  int current = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (errno == 0 && lowest < current) setpriority(PRIO_PROCESS, static_cast<id_t>(tid), lowest);
}

}  // namespace mv::engine
