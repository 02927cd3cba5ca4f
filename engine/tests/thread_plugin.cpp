// A plug-in for the engine's thread-tracking tests: its threads come and go in the ways that
// real plug-ins start them, and each returns into the plug-in's own code after a delay, so a
// library unmapped too early crashes the test program.
//
// The test picks a behaviour with ThreadPluginSetMode before it drives the engine:
//   kChain        SetupPlugin starts thread A (std::thread), which starts B (pthread_create)
//                 and ends; B starts C (thrd_create) and ends; C lives for the given milliseconds
//   kCallback     SetupPlugin calls the callback the test installed (which calls the engine)
//   kFirstUpdate  the first UpdateScene starts a worker that records its scheduling policy
//   kTimer        SetupPlugin creates a timer whose expiry runs on a thread of the C library
// ThreadPluginSubmit gives work to a pool that starts a worker whenever no worker is idle, on
// whichever thread submits it, and whose workers end after a short idle time.

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <threads.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "plugin-api/plugin.h"

#define THREAD_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

enum Mode : int32_t { kNone = 0, kChain = 1, kCallback = 2, kFirstUpdate = 3, kTimer = 4 };

std::atomic<int32_t> g_mode{kNone};
std::atomic<int32_t> g_lifeMs{0};
std::atomic<int32_t> g_busy{0};  // threads of this library that have not finished
std::atomic<void (*)()> g_callback{nullptr};
std::atomic<bool> g_workerStarted{false};
std::atomic<int32_t> g_workerPolicy{-1};
std::atomic<int32_t> g_workerNice{100};

void Pause(int32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Work after the sleep, so the thread really executes this library's code when it wakes.
__attribute__((noinline)) void Finish() { g_busy.fetch_sub(1); }

int ThirdThread(void*) {
  Pause(g_lifeMs.load());
  Finish();
  return 0;
}

void* SecondThread(void*) {
  Pause(50);
  thrd_t third;
  if (thrd_create(&third, ThirdThread, nullptr) == thrd_success) {
    thrd_detach(third);
  } else {
    Finish();
  }
  Finish();
  return nullptr;
}

void StartChain() {
  g_busy.fetch_add(3);
  std::thread([] {
    Pause(50);  // B appears only after SetupPlugin has returned
    pthread_t second;
    if (pthread_create(&second, nullptr, SecondThread, nullptr) == 0) {
      pthread_detach(second);
    } else {
      Finish();
      Finish();
    }
    Finish();
  }).detach();
}

void TimerExpired(sigval) {}

void CreateTimer() {
  sigevent event{};
  event.sigev_notify = SIGEV_THREAD;
  event.sigev_notify_function = TimerExpired;
  timer_t timer;
  if (timer_create(CLOCK_MONOTONIC, &event, &timer) == 0) timer_delete(timer);
}

class Pool {
 public:
  void Submit(int32_t ms) {
    std::lock_guard lock(lock_);
    work_.push_back(ms);
    if (idle_ > 0) {
      wake_.notify_one();
      return;
    }
    g_busy.fetch_add(1);
    std::thread([this] { Work(); }).detach();
  }

 private:
  void Work() {
    std::unique_lock lock(lock_);
    for (;;) {
      ++idle_;
      bool woken =
          wake_.wait_for(lock, std::chrono::milliseconds(50), [&] { return !work_.empty(); });
      --idle_;
      if (!woken) break;
      int32_t ms = work_.front();
      work_.pop_front();
      lock.unlock();
      Pause(ms);
      lock.lock();
    }
    lock.unlock();
    Finish();
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<int32_t> work_;
  int32_t idle_ = 0;
};

// Destroyed when the library is unloaded, which the engine does only once no worker runs.
Pool g_pool;

void RecordWorkerPriority() {
  g_busy.fetch_add(1);
  std::thread([] {
    g_workerNice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    g_workerPolicy = sched_getscheduler(0);
    Finish();
  }).detach();
}

}  // namespace

THREAD_PLUGIN_EXPORT int32_t SetupPlugin(mv::plugin::PluginDevice*, const mv::plugin::Rect*,
                                         uint32_t, mv::plugin::PluginWindow) {
  if (g_mode == kChain) StartChain();
  if (g_mode == kCallback && g_callback.load()) g_callback.load()();
  if (g_mode == kTimer) CreateTimer();
  return 1;
}

THREAD_PLUGIN_EXPORT void FreePlugin(mv::plugin::PluginDevice*, uint32_t,
                                     mv::plugin::PluginWindow) {}

THREAD_PLUGIN_EXPORT void UpdateScene() {
  if (g_mode == kFirstUpdate && !g_workerStarted.exchange(true)) RecordWorkerPriority();
}

THREAD_PLUGIN_EXPORT void ThreadPluginSetMode(int32_t mode, int32_t lifeMs) {
  g_mode = mode;
  g_lifeMs = lifeMs;
}

THREAD_PLUGIN_EXPORT int32_t ThreadPluginMode() { return g_mode.load(); }

THREAD_PLUGIN_EXPORT void ThreadPluginSetCallback(void (*callback)()) { g_callback = callback; }

THREAD_PLUGIN_EXPORT void ThreadPluginSubmit(int32_t ms) { g_pool.Submit(ms); }

THREAD_PLUGIN_EXPORT int32_t ThreadPluginBusy() { return g_busy.load(); }

// The worker's scheduling policy and nice value, once it has recorded them (policy -1 before).
THREAD_PLUGIN_EXPORT int32_t ThreadPluginWorkerPolicy(int32_t* nice) {
  *nice = g_workerNice.load();
  return g_workerPolicy.load();
}
