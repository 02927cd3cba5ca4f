// A stand-in for the preview engine that records what the pane asks of it: every start with
// the renderer, the calling thread and that thread's scheduling, every rectangle, and every
// message that reaches the window it makes inside the pane's surface (as the real engine, it
// makes a "MURAVEL" child there on a thread of its own).
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "common/control_names.h"
#include "platform/base/export.h"
#include "platform/windowing/windowing.h"
#include "plugin-api/plugin.h"

namespace {

std::mutex g_lock;  // guards everything below
std::string g_log;
uintptr_t g_parent = 0;
bool g_childMade = false;
std::condition_variable g_made;

void Record(const std::string& line) {
  std::lock_guard guard(g_lock);
  g_log += line + "\n";
}

mv::LRESULT ChildProc(mv::HWND hwnd, mv::UINT message, mv::WPARAM wParam, mv::LPARAM lParam) {
  static const mv::UINT notify = mv::RegisterWindowMessage(mv::control::kNotifyMessage);
  static const mv::UINT update = mv::RegisterWindowMessage(mv::control::kUpdateMessage);
  if (message == notify) {
    Record("notify " + std::to_string(int32_t(wParam)) + " " + std::to_string(int32_t(lParam)));
    return 0;
  }
  if (message == update) {
    Record("update");
    return 0;
  }
  return mv::DefWindowProc(hwnd, message, wParam, lParam);
}

void WindowThread(uintptr_t parent) {
  mv::WNDCLASS windowClass;
  windowClass.className = mv::control::kScreenWindowClass;
  windowClass.procedure = ChildProc;
  mv::RegisterClass(windowClass);
  mv::HWND child =
      mv::CreateWindowEx(0, mv::control::kScreenWindowClass, "", mv::WS_CHILD | mv::WS_VISIBLE, 0,
                         0, 8, 8, mv::HWND(uint32_t(parent)));
  {
    std::lock_guard guard(g_lock);
    g_childMade = bool(child);
    g_made.notify_all();
  }
  mv::MSG msg;
  while (mv::GetMessage(&msg, mv::HWND(), 0, 0) > 0) mv::DispatchMessage(&msg);
}

}  // namespace

extern "C" {

MV_EXPORT int32_t PreviewEngine(uintptr_t window, const char* path) {
  const int policy = sched_getscheduler(0);
  const int nice = getpriority(PRIO_PROCESS, 0);
  Record(std::string("start ") + (path ? path : "(null)") + " thread " + std::to_string(gettid()) +
         " policy " + std::to_string(policy) + " nice " + std::to_string(nice));
  if (!path) return 0;
  std::unique_lock guard(g_lock);
  if (g_parent != window) {
    g_parent = window;
    g_childMade = false;
    std::thread(WindowThread, window).detach();
    g_made.wait_for(guard, std::chrono::seconds(5), [] { return g_childMade; });
  }
  return 1;
}

MV_EXPORT int32_t SetPreviewCoords(const mv::plugin::Rect* rect) {
  Record("coords " + std::to_string(rect->width()) + "x" + std::to_string(rect->height()));
  return 0;
}

// The log since the last call, one line a record.
MV_EXPORT int FakeEngineTakeLog(char* buffer, int size) {
  std::lock_guard guard(g_lock);
  int length = int(std::min<size_t>(g_log.size(), size_t(size - 1)));
  std::memcpy(buffer, g_log.data(), size_t(length));
  buffer[length] = '\0';
  g_log.clear();
  return length;
}
}
