// MuravelLauncher.exe: installs the global hook whose module is MuravelShell.dll and keeps it for
// as long as the session lasts. The shell maps the hook's module, and inside the shell the
// library loads the engine. The launcher has a window only so that others can find it and close
// it; the window is never shown.
//
//   MuravelLauncher.exe [START]   start the launcher unless one runs on this display
//   MuravelLauncher.exe UNLOAD    close the running launcher (any letter case); starts nothing

#include <malloc.h>
#include <unistd.h>

#include <string>

#include "common/control_names.h"
#include "hosts/command_line.h"
#include "platform/base/modules.h"
#include "platform/base/paths.h"
#include "platform/base/platform_profile.h"
#include "platform/base/text.h"
#include "platform/base/ticks.h"
#include "platform/desktop-shell/client/shell_client.h"
#include "platform/registry/hive.h"
#include "platform/windowing/displays.h"
#include "platform/windowing/windowing.h"
#include "shell/hook_entry.h"

namespace {

using namespace mv;

// Held from before the window exists until the process ends: two launchers started at the same
// moment both find no window, and only the one that holds this goes on to make one.
constexpr const char* kStartLock = "MURAVEL8_STARTING";
// A launcher that does not answer the close request in this time is left running.
constexpr uint32_t kCloseTimeoutMs = 5000;
// The shell's last moments with the engine before the session proceeds.
constexpr uint32_t kSessionEndGraceMs = 3000;

struct Launcher {
  HWND window;
  HHOOK hook = 0;
  UINT closeMessage = 0;
};
Launcher g_launcher;

LRESULT LauncherProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == g_launcher.closeMessage) _exit(0);  // the hook ends with the process
  switch (message) {
    case WM_QUERYENDSESSION:
      // The hook goes first, so the shell is rid of it before the session ends.
      if (g_launcher.hook) UnhookWindowsHookEx(g_launcher.hook);
      g_launcher.hook = 0;
      SleepMs(kSessionEndGraceMs);
      break;
    case WM_ENDSESSION:
    case WM_QUIT:
      _exit(0);
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      BeginPaint(hwnd, &paint);
      EndPaint(hwnd, &paint);
      return 0;
    }
    case WM_SHOWWINDOW:
      return 0;
    default:
      break;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

// Asks the running launcher, if any, to end. The send is bounded: a hung launcher must not hang
// whoever wants it gone.
void CloseRunningLauncher(HWND running) {
  if (!running) return;
  LRESULT ignored = 0;
  SendMessageTimeout(running, g_launcher.closeMessage, 0, 0, SMTO_ABORTIFHUNG, kCloseTimeoutMs,
                     &ignored);
}

bool CreateLauncherWindow() {
  WNDCLASS windowClass;
  windowClass.className = control::kLauncherWindowClass;
  windowClass.procedure = LauncherProc;
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.cursor = Cursor::None;
  windowClass.background = 0x00FFFFFF;  // the window colour; never seen, the window stays hidden
  RegisterClass(windowClass);
  g_launcher.window =
      CreateWindowEx(WS_EX_TOOLWINDOW, control::kLauncherWindowClass, control::kLauncherWindowTitle,
                     WS_OVERLAPPEDWINDOW, -16000, -16000, 1, 1, HWND());
  return static_cast<bool>(g_launcher.window);
}

// The hook's module lies beside the launcher. Its registration is not checked: without it the
// launcher still runs, and the shell refuses a module outside the application folder, so a
// launcher copied elsewhere simply runs without a hook.
void InstallHook() {
  std::string module = JoinPath(DirName(ExecutablePath()), shell::kShellLibraryFile);
  auto hook = SetWindowsHookEx(WH_CBT, module, shell::kHookProcedure, 0);
  g_launcher.hook = hook.ok() ? hook.value() : 0;
}

int RunMessageLoop() {
  MSG msg;
  while (GetMessage(&msg, HWND(), 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessage(&msg);
    if (!IsWindow(g_launcher.window)) return 0;
  }
  return static_cast<int>(msg.wParam);
}

}  // namespace

int main(int argc, char** argv) {
  // The hive reads the profile by itself when it loads, but nothing else here uses the hive, and
  // the linker drops a library nobody calls: the launcher would then play the default system.
  LoadPlatformProfileFromHive();
  // Only the newer system generation runs the animated desktop.
  if (!UserInterfaceExports("SetWindowRgnEx")) return 0;
  g_launcher.closeMessage = RegisterWindowMessage(control::kLauncherCloseMessage);
  HWND running = FindWindow(control::kLauncherWindowClass, nullptr);
  if (EqualNoCase(hosts::CommandText(argc, argv), "UNLOAD")) {
    CloseRunningLauncher(running);
    return 0;
  }
  if (running) return 0;
  if (GetSystemMetrics(SM_CLEANBOOT) != 0) return 0;
  if (!AcquireDisplayLock(kStartLock)) return 0;
  if (!CreateLauncherWindow()) return 0;
  InstallHook();
  malloc_trim(0);
  return RunMessageLoop();
}
