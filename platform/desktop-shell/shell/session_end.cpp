#include "platform/desktop-shell/shell/session_end.h"

#include <dlfcn.h>

#include <set>
#include <utility>

#include "platform/windowing/windowing.h"

namespace mv::shell {
namespace {

// The engine's file name: a deliverable keeps it as its name on disk and its SONAME.
constexpr const char* kEngineLibrary = "muracore.dll";

using Thread = std::pair<pid_t, pid_t>;  // process, thread

// Sends one message to every window, skipping the threads that already let a wait pass.
void SendToAll(const std::vector<HWND>& windows, UINT message, WPARAM wParam,
               std::set<Thread>& hung) {
  for (HWND hwnd : windows) {
    pid_t process = 0;
    pid_t thread = GetWindowThreadProcessId(hwnd, &process);
    if (hung.count(Thread{process, thread})) continue;
    LRESULT ignored = 0;
    if (!SendMessageTimeout(hwnd, message, wParam, 0, SMTO_ABORTIFHUNG, kEndSessionWaitMs,
                            &ignored) &&
        IsWindow(hwnd)) {
      hung.insert(Thread{process, thread});
    }
  }
}

}  // namespace

std::vector<HWND> SessionWindows() {
  std::vector<HWND> windows;
  for (const TopLevelWindow& top : TopLevelWindows()) {
    if (!IsSystemWindow(top.client)) continue;
    windows.push_back(top.client);
    for (HWND child : EnumChildWindows(top.client)) {
      if (IsSystemWindow(child)) windows.push_back(child);
    }
  }
  return windows;
}

void EndSessionOfWindows() {
  std::set<Thread> hung;
  // One list for both messages: a window that comes meanwhile was not asked, so it is not told.
  std::vector<HWND> windows = SessionWindows();
  SendToAll(windows, WM_QUERYENDSESSION, 0, hung);
  SendToAll(windows, WM_ENDSESSION, 1, hung);
}

void ShutdownLoadedEngine() {
  void* engine = dlopen(kEngineLibrary, RTLD_NOW | RTLD_NOLOAD);
  if (!engine) return;
  if (auto shutdown = reinterpret_cast<void (*)()>(dlsym(engine, "ShutdownEngine"))) shutdown();
  dlclose(engine);  // only the reference taken here
}

}  // namespace mv::shell
