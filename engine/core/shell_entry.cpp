#include "engine/core/shell_entry.h"

#include <dlfcn.h>
#include <unistd.h>

#include "common/control_names.h"
#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "engine/core/desktop_window.h"
#include "engine/core/engine_start.h"
#include "engine/core/engine_state.h"
#include "engine/core/entry_thread.h"
#include "engine/core/pause_decision.h"
#include "engine/core/pause_sources.h"
#include "engine/core/platform_glue.h"
#include "engine/core/render_loop.h"
#include "engine/core/seams.h"
#include "engine/core/shell_attach.h"
#include "engine/core/shell_state.h"
#include "engine/core/show_desktop.h"
#include "platform/base/modules.h"
#include "platform/base/ticks.h"
#include "platform/windowing/windowing.h"

namespace mv::engine {
namespace {

namespace notify = control::notify;

constexpr uint32_t kShellLookMs = 1000;
constexpr uint32_t kShellRetryMs = 200;
// How often the loop looks whether its desktop window still exists when nothing else happens.
constexpr int kLoopLookMs = 1000;

// The shell may let go of the library that brought the engine in; the engine stays for the life
// of the shell process, since its threads and subclasses run on.
void PinEngineLibrary() {
  std::string self = ModulePathOf(reinterpret_cast<const void*>(&PinEngineLibrary));
  if (!self.empty()) dlopen(self.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

void HandleWaitingMessages() {
  MSG msg;
  while (PeekMessage(&msg, HWND(), 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
}

// Waits on this thread's queue for ms, handling what arrives. false: the engine is shutting down.
bool WaitOnQueue(uint32_t ms) {
  EngineState& s = State();
  uint32_t start = TickCount();
  for (;;) {
    HandleWaitingMessages();
    if (!s.keepRunning.load()) return false;
    uint32_t passed = TickCount() - start;
    if (passed >= ms) return true;
    WaitMessage(static_cast<int>(ms - passed));
  }
}

bool OwnedByThisProcess(HWND window) {
  pid_t process = 0;
  GetWindowThreadProcessId(window, &process);
  return process == getpid();
}

// One look for the shell's desktop: true once the icon view and its list are found.
bool FindShellDesktop(EngineState& s, HWND shellWindow) {
  s.shellWindow.store(shellWindow.id);
  s.viewHost.store(shellWindow.id);
  HWND taskbar = FindWindow(control::kTaskbarClass, nullptr);
  HWND shown = FindShellWindow();
  if (!taskbar || !shown) return false;
  s.viewHost.store(shown.id);
  // A slide show may already have moved the view from Progman into a WorkerW of its own.
  HWND view = FindWindowEx(shown, HWND(), control::kIconViewClass, nullptr);
  if (!view || !IsWindowVisible(view)) return false;
  HWND list = GetWindow(view, GW_CHILD);
  s.iconView.store(view.id);
  s.iconList.store(list.id);
  Shell().taskbar.store(taskbar.id);
  return list && IsWindow(list);
}

// Waits for the shell's desktop. false: the engine does nothing in this process (the desktop
// belongs to another process, or the engine is shutting down meanwhile).
bool WaitForShellDesktop(EngineState& s) {
  for (;;) {
    HWND shellWindow = FindWindow(control::kShellWindowClass, control::kShellWindowTitle);
    if (shellWindow) {
      if (!OwnedByThisProcess(shellWindow)) return false;
      if (FindShellDesktop(s, shellWindow)) return true;
      if (!WaitOnQueue(kShellRetryMs)) return false;
    }
    if (!WaitOnQueue(kShellLookMs)) return false;
  }
}

void SubclassIconWindows(EngineState& s) {
  ShellState& shell = Shell();
  HWND view = AsWindow(s.iconView);
  HWND list = AsWindow(s.iconList);
  shell.iconViewProc.store(SubclassWindow(view, IconViewProc));
  shell.iconListProc.store(SubclassWindow(list, IconListProc));
  shell.iconViewDocked.store(HasProp(view, control::kDesktopDockProperty));
}

// The shell's desktop keeps its drag-and-drop and change notifications working when the icons
// hang in the engine's window.
void CopyViewHostProperties(HWND viewHost, HWND desktop) {
  for (const char* name : control::kCopiedViewProperties) {
    if (!HasProp(viewHost, name)) continue;
    if (void* pointer = GetPropPtr(viewHost, name)) {
      SetPropPtr(desktop, name, pointer);
    } else {
      SetProp(desktop, name, GetProp(viewHost, name));
    }
  }
  SetProp(desktop, control::kNonRudeProperty, 1);
}

void ArmDesktopTimers(HWND desktop) {
  SetTimer(desktop, kPauseDecisionTimer, 300);
  SetTimer(desktop, kListCheckTimer, 10000);
  SetTimer(desktop, kWorkerHideTimer, 100);
}

void StartOnShellWindow(EngineState& s) {
  Window shellWindow = s.shellWindow.load();
  if (StartEngine(shellWindow) == 0) {
    StartRenderLoop(shellWindow, 0);
  } else {
    ReleaseDeviceResources();
  }
  if (!CompositionEnabled()) {
    Reasons().compositionOff.store(true);
    if (Attached()) {
      DetachForCompositionOff();
      RedrawDesktop();
    }
  }
}

void RunMessageLoop(EngineState& s, HWND desktop) {
  while (s.keepRunning.load() && IsWindow(desktop)) {
    HandleWaitingMessages();
    if (!s.keepRunning.load()) break;
    WaitMessage(kLoopLookMs);
  }
}

// Passes on a message to the procedure a subclass replaced.
LRESULT PassOn(std::atomic<WNDPROC>& kept, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC procedure = kept.load();
  if (!procedure) return DefWindowProc(hwnd, message, wParam, lParam);
  return CallWindowProc(procedure, hwnd, message, wParam, lParam);
}

void ShellEntryThread() {
  EngineState& s = State();
  s.detached.store(notify::kDetached);
  RegisterDesktopClass();
  if (!WaitForShellDesktop(s)) return;
  SubclassTaskbar(AsWindow(Shell().taskbar.load()));
  SubclassIconWindows(s);
  HWND desktop = CreateDesktopWindow(AsWindow(s.shellWindow));
  if (!desktop) return;
  Shell().viewParent.store(GetParent(AsWindow(s.iconView)).id);
  if (BatteryPauseApplies()) Reasons().battery.store(true);
  SetTimer(desktop, kCrashGuardTimer, 10000);
  RegisterPauseNotifications(desktop);
  ArmDesktopTimers(desktop);
  CopyViewHostProperties(AsWindow(s.viewHost), desktop);
  StartOnShellWindow(s);
  RunMessageLoop(s, desktop);
  UnregisterPauseNotifications(desktop);
  Shell().desktopWindow.store(0);
  if (IsWindow(desktop)) DestroyWindow(desktop);
  UnregisterClass(control::kDesktopWindowClass);
}

}  // namespace

LRESULT IconViewProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (!Shell().subclassesQuiet.load() && IconViewMessage(hwnd, message, wParam, lParam, &result)) {
    return result;
  }
  return PassOn(Shell().iconViewProc, hwnd, message, wParam, lParam);
}

LRESULT IconListProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!Shell().subclassesQuiet.load()) {
    // A log-off pauses with a snapshot, so the wallpaper shows the picture the user left.
    if (message == WM_QUERYENDSESSION || message == WM_ENDSESSION) {
      OnIconListEndSession(message == WM_QUERYENDSESSION, wParam != 0);
    }
    LRESULT result = 0;
    if (IconListMessage(hwnd, message, wParam, lParam, &result)) return result;
  }
  return PassOn(Shell().iconListProc, hwnd, message, wParam, lParam);
}

void StartShellEntryThread() {
  // Pinned before any thread of ours runs: whoever loaded the engine may unload it again at once
  // (a hook registration refused after the load), and the thread must not lose its code.
  PinEngineLibrary();
  StartEntryThread(ShellEntryThread);
}

}  // namespace mv::engine
