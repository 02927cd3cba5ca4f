#pragma once

// Message loops for the window layer's tests: pumping this thread until something happened, and
// a window owned by a thread of its own.

#include <atomic>
#include <functional>
#include <thread>

#include "platform/base/ticks.h"
#include "platform/windowing/windowing.h"

namespace mv::testing {

// Handles this thread's messages until condition holds; false when timeoutMs passed first.
template <typename Condition>
bool PumpUntil(Condition condition, int timeoutMs = 5000) {
  uint64_t end = TickCount64() + static_cast<uint64_t>(timeoutMs);
  while (!condition()) {
    if (TickCount64() >= end) return false;
    WaitMessage(20);
    PumpMessages();
  }
  return true;
}

// A window made by make() on a thread of its own, which runs a message loop until the object
// goes and then destroys the window.
class WindowThread {
 public:
  explicit WindowThread(std::function<HWND()> make) {
    thread_ = std::thread([this, make] {
      hwnd_ = make();
      tid_ = GetCurrentThreadId();
      ready_ = true;
      MSG msg;
      while (GetMessage(&msg, nullptr, 0, 0) > 0) DispatchMessage(&msg);
      DestroyWindow(hwnd_);
    });
    while (!ready_) SleepMs(1);
  }
  ~WindowThread() {
    PostThreadMessage(tid_, WM_QUIT, 0, 0);
    thread_.join();
  }
  WindowThread(const WindowThread&) = delete;
  WindowThread& operator=(const WindowThread&) = delete;

  HWND hwnd() const { return hwnd_; }
  pid_t tid() const { return tid_; }

 private:
  std::thread thread_;
  std::atomic<bool> ready_{false};
  HWND hwnd_;
  pid_t tid_ = 0;
};

}  // namespace mv::testing
