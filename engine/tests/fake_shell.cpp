// A small stand-in for the desktop shell, built as "explorer.exe" in a test folder, so the engine
// takes this process for the shell: the desktop window "Progman" ("Program Manager") with its
// icon view and icon list, and a taskbar. It loads the engine library named on its command line
// and runs until SIGTERM, when it shuts the engine down as the shell does at log-off.
//
// What the tests read back, from their own process: the list's background colour (it answers
// LVM_GETBKCOLOR), and window properties counting the F5 refreshes the list saw and the last
// show-desktop message the taskbar's own procedure saw.
//
// Prints "ready PROGMAN VIEW LIST TASKBAR" (window ids) once the engine is loaded.

#include <dlfcn.h>
#include <signal.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>

#include "common/control_names.h"
#include "platform/windowing/displays.h"
#include "platform/windowing/windowing.h"

namespace {

using namespace mv;

constexpr COLORREF kListColour = 0x00336699;
constexpr LRESULT kTaskbarAnswer = 77;

std::atomic<bool> g_stop{false};
COLORREF g_listColour = kListColour;
intptr_t g_refreshes = 0;

LRESULT ListProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case LVM_GETBKCOLOR:
      return static_cast<LRESULT>(static_cast<int32_t>(g_listColour));
    case LVM_SETBKCOLOR:
      g_listColour = static_cast<COLORREF>(lParam);
      return 1;
    case WM_KEYDOWN:
      if (wParam == VK_F5) SetProp(hwnd, "FAKE_F5", ++g_refreshes);
      return 0;
    default:
      return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

LRESULT TaskbarProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == control::kShowDesktop) {
    SetProp(hwnd, "FAKE_1401", static_cast<intptr_t>(wParam) + 1);
    return kTaskbarAnswer;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

void Register(const char* name, WNDPROC procedure) {
  WNDCLASS windowClass;
  windowClass.className = name;
  windowClass.procedure = procedure;
  windowClass.background = 0x00203040;
  RegisterClass(windowClass);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: explorer.exe ENGINE_LIBRARY\n", stderr);
    return 64;
  }
  signal(SIGTERM, [](int) { g_stop = true; });
  Register("Progman", DefWindowProc);
  Register("SHELLDLL_DefView", DefWindowProc);
  Register("SysListView32", ListProc);
  Register("Shell_TrayWnd", TaskbarProc);
  RECT screen = VirtualScreenRect();
  HWND progman =
      CreateWindowEx(WS_EX_TOOLWINDOW, "Progman", "Program Manager", WS_POPUP | WS_VISIBLE,
                     screen.left, screen.top, screen.width(), screen.height(), HWND());
  SetWindowRole(progman, WindowRole::kDesktop);
  HWND view = CreateWindowEx(WS_EX_GLASS, "SHELLDLL_DefView", "", WS_CHILD | WS_VISIBLE, 0, 0,
                             screen.width(), screen.height(), progman);
  HWND list = CreateWindowEx(WS_EX_GLASS, "SysListView32", "FolderView", WS_CHILD | WS_VISIBLE, 0,
                             0, screen.width(), screen.height(), view);
  HWND taskbar = CreateWindowEx(WS_EX_TOOLWINDOW, "Shell_TrayWnd", "", WS_POPUP | WS_VISIBLE,
                                screen.left, screen.bottom - 30, screen.width(), 30, HWND());
  if (!progman || !view || !list || !taskbar) return 1;
  void* engine = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!engine) {
    std::fprintf(stderr, "explorer.exe: %s\n", dlerror());
    return 1;
  }
  std::printf("ready %" PRIu32 " %" PRIu32 " %" PRIu32 " %" PRIu32 "\n", progman.id, view.id,
              list.id, taskbar.id);
  std::fflush(stdout);
  while (!g_stop) {
    MSG msg;
    while (PeekMessage(&msg, HWND(), 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessage(&msg);
    }
    WaitMessage(100);
  }
  auto shutdown = reinterpret_cast<void (*)()>(dlsym(engine, "ShutdownEngine"));
  if (shutdown) shutdown();
  return 0;
}
