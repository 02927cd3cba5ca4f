// Per-thread message queues: the descriptors a thread sleeps on, and the tables that find them.

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>

#include "platform/windowing/core/state.h"

namespace mv::windowing {
namespace {

uint64_t MonotonicUs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

}  // namespace

ThreadQueue::ThreadQueue() {
  eventFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  epollFd = epoll_create1(EPOLL_CLOEXEC);
  for (int fd : {eventFd, timerFd}) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event);
  }
}

ThreadQueue::~ThreadQueue() {
  for (int fd : {epollFd, timerFd, eventFd}) {
    if (fd >= 0) close(fd);
  }
}

void ThreadQueue::Wake() {
  wakes.fetch_add(1, std::memory_order_release);
  uint64_t one = 1;
  ssize_t written = write(eventFd, &one, sizeof one);
  (void)written;  // a full counter still wakes the reader
}

void ThreadQueue::Drain() {
  // One read empties an eventfd counter and a timerfd expiry count.
  uint64_t value = 0;
  ssize_t ignored = read(eventFd, &value, sizeof value);
  ignored = read(timerFd, &value, sizeof value);
  (void)ignored;
}

void ThreadQueue::Wait(int timeoutMs, int spinMicroseconds) {
  if (spinMicroseconds > 0) {
    // An answer often comes within microseconds; sleeping and being woken costs more than
    // that on a virtual machine, so look a little while before sleeping.
    uint32_t seen = wakes.load(std::memory_order_acquire);
    uint64_t end = MonotonicUs() + static_cast<uint64_t>(spinMicroseconds);
    while (wakes.load(std::memory_order_acquire) == seen) {
      if (MonotonicUs() >= end) break;
      __builtin_ia32_pause();
    }
    if (wakes.load(std::memory_order_acquire) != seen) return;
  }
  epoll_event event{};
  while (epoll_wait(epollFd, &event, 1, timeoutMs) < 0 && errno == EINTR) {
  }
}

void ThreadQueue::ArmTimerLocked() {
  uint64_t earliest = UINT64_MAX;
  for (const Timer& timer : timers) earliest = std::min(earliest, timer.dueMs);
  itimerspec deadline{};
  if (earliest != UINT64_MAX) {
    // Absolute on the monotonic clock, the same clock as TickCount64. A due time already past
    // still needs a non-zero value, or the descriptor would be disarmed instead.
    uint64_t when = std::max<uint64_t>(earliest, 1);
    deadline.it_value.tv_sec = static_cast<time_t>(when / 1000);
    deadline.it_value.tv_nsec = static_cast<long>(when % 1000) * 1000000L;
  }
  timerfd_settime(timerFd, TFD_TIMER_ABSTIME, &deadline, nullptr);
}

State& GetState() {
  // Never destroyed: the event thread may still report while the process exits.
  static State* state = new State;
  return *state;
}

pid_t CurrentTid() {
  static thread_local pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
  return tid;
}

namespace {

// When a thread ends, its queue is marked dead (senders stop waiting for it) and its windows
// go with it, as on Windows; their procedures are not called any more, since the thread that
// owned their state is gone. The main thread is the exception: its thread-local objects die in
// exit(), while other threads may still draw into its windows; its windows go with the process
// or with an explicit shutdown, never from a destructor.
struct QueueHolder {
  std::shared_ptr<ThreadQueue> queue;
  ~QueueHolder() {
    if (!queue || queue->tid == getpid()) return;
    queue->alive = false;
    std::vector<std::shared_ptr<WindowRecord>> orphans;
    {
      State& state = GetState();
      std::lock_guard lock(state.mutex);
      state.queues.erase(queue->tid);
      for (auto& [id, record] : state.windows) {
        if (record->owner == queue) orphans.push_back(record);
      }
    }
    for (auto& record : orphans) ForgetWindow(record);
    for (auto& record : orphans) NotifyWindowDestroyed(record->hwnd, WindowEnd::kGoing);
    if (orphans.empty()) return;
    Driver& driver = TheDriver();
    for (auto& record : orphans) driver.DestroyWindow(record->hwnd.id);
    driver.Flush();
  }
};

}  // namespace

std::shared_ptr<ThreadQueue> CurrentQueue() {
  static thread_local QueueHolder holder;
  if (!holder.queue) {
    auto queue = std::make_shared<ThreadQueue>();
    queue->tid = CurrentTid();
    State& state = GetState();
    {
      std::lock_guard lock(state.mutex);
      state.queues[queue->tid] = queue;
    }
    holder.queue = queue;
  }
  return holder.queue;
}

std::shared_ptr<WindowRecord> FindRecord(HWND hwnd) {
  if (!hwnd) return nullptr;
  State& state = GetState();
  std::lock_guard lock(state.mutex);
  auto it = state.windows.find(hwnd.id);
  return it == state.windows.end() ? nullptr : it->second;
}

void ForgetWindow(const std::shared_ptr<WindowRecord>& record) {
  {
    State& state = GetState();
    std::lock_guard lock(state.mutex);
    auto it = state.windows.find(record->hwnd.id);
    if (it != state.windows.end() && it->second == record) state.windows.erase(it);
  }
  // What waits for the window goes with it: a window made later with the same id must not
  // receive it.
  ThreadQueue& queue = *record->owner;
  std::lock_guard lock(queue.mutex);
  HWND hwnd = record->hwnd;
  std::erase_if(queue.timers, [&](const Timer& t) { return t.hwnd == hwnd; });
  std::erase_if(queue.posted, [&](const MSG& m) { return m.hwnd == hwnd; });
  std::erase(queue.paintPending, hwnd.id);
  queue.ArmTimerLocked();
}

}  // namespace mv::windowing
