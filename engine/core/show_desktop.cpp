#include "engine/core/show_desktop.h"

#include "common/control_names.h"
#include "engine/core/engine_state.h"
#include "engine/core/shell_state.h"
#include "platform/windowing/windowing.h"

namespace mv::engine {
namespace {

// The taskbar's timer that ends the bare-desktop state a second after the windows came back
// (the shell needs that long to put them back in place). An id far from the taskbar's own.
constexpr uintptr_t kShowDesktopEndTimer = 0x4D563134;
constexpr UINT kShowDesktopEndMs = 1000;

WNDPROC TaskbarProcedure(HWND taskbar) {
  return reinterpret_cast<WNDPROC>(GetPropPtr(taskbar, control::kTaskbarProcProperty));
}

LRESULT PassOn(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC own = TaskbarProcedure(hwnd);
  if (!own || own == ShowDesktopProc) return DefWindowProc(hwnd, message, wParam, lParam);
  return CallWindowProc(own, hwnd, message, wParam, lParam);
}

void ResetGlassParent() {
  HWND parent = AsWindow(Shell().glassParent.exchange(0));
  if (parent) DwmExtendFrameIntoClientArea(parent, MARGINS{});
}

void IconsBackToDesktopWindow() {
  HWND desktop = DesktopHwnd();
  SetParent(AsWindow(State().iconView), desktop);
  ShowWindowAsync(desktop, SW_SHOWNA);
  ResetGlassParent();
}

void ShowBareDesktop(HWND taskbar) {
  EngineState& s = State();
  // A second show before the end of the last restore keeps the atom.
  KillTimer(taskbar, kShowDesktopEndTimer);
  if (GlobalFindAtom(control::kShowDesktopAtom) == 0) GlobalAddAtom(control::kShowDesktopAtom);
  HWND view = AsWindow(s.iconView);
  SetParent(view, AsWindow(s.shellWindow));
  ShowWindowAsync(DesktopHwnd(), SW_HIDE);
  SetFocus(view);
  SetForegroundWindow(view);
}

void EndShowDesktop(HWND taskbar) {
  KillTimer(taskbar, kShowDesktopEndTimer);
  if (ATOM atom = GlobalFindAtom(control::kShowDesktopAtom)) GlobalDeleteAtom(atom);
  Shell().showDesktopInProgress.store(false);
}

LRESULT HandleShowDesktop(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  ShellState& shell = Shell();
  shell.showDesktopInProgress.store(true);
  if (wParam == 1) ShowBareDesktop(hwnd);
  shell.desktopShown.store(wParam == 1);
  LRESULT answer = PassOn(hwnd, message, wParam, lParam);
  if (wParam == 0) {
    IconsBackToDesktopWindow();
    // The bare-desktop state ends a second later, on a timer rather than in a sleep that would
    // hold up the taskbar.
    SetTimer(hwnd, kShowDesktopEndTimer, kShowDesktopEndMs);
    return answer;
  }
  shell.showDesktopInProgress.store(false);
  return answer;
}

}  // namespace

void SubclassTaskbar(HWND taskbar) {
  WNDPROC previous = SubclassWindow(taskbar, ShowDesktopProc);
  if (!HasProp(taskbar, control::kTaskbarProcProperty) && previous != ShowDesktopProc) {
    SetPropPtr(taskbar, control::kTaskbarProcProperty, reinterpret_cast<void*>(previous));
  }
  Shell().taskbar.store(taskbar.id);
}

void RestoreTaskbarProcedure() {
  HWND taskbar = AsWindow(Shell().taskbar.exchange(0));
  if (!taskbar) return;
  WNDPROC own = TaskbarProcedure(taskbar);
  if (own &&
      reinterpret_cast<WNDPROC>(GetWindowLongPtr(taskbar, GWLP_WNDPROC)) == ShowDesktopProc) {
    SubclassWindow(taskbar, own);
  }
}

LRESULT ShowDesktopProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  ShellState& shell = Shell();
  if (message == WM_TIMER && wParam == kShowDesktopEndTimer) {
    EndShowDesktop(hwnd);
    return 0;
  }
  if (message != control::kShowDesktop || shell.subclassesQuiet.load()) {
    return PassOn(hwnd, message, wParam, lParam);
  }
  if (Attached() && lParam != 0) return HandleShowDesktop(hwnd, message, wParam, lParam);
  if (shell.desktopShown.exchange(false)) IconsBackToDesktopWindow();
  return PassOn(hwnd, message, wParam, lParam);
}

}  // namespace mv::engine
