/*
 * Moves the shell's icon view between the shell's own host window (Progman or a WorkerW) and the
 * engine's desktop window, and keeps the per-monitor windows inside the shell window. The shared
 * state is EngineState's window ids, slots and detached flag, plus ShellState's flags. ShellAttach
 * reparents the view, arms the desktop window's timers and starts the render hosts. ShellDetach
 * and ShellQuietDetach undo this, ShellFrameCheck runs every frame and returns false once another
 * party has taken the monitor windows, and ShellProcessDetach puts back the replaced window
 * procedures.
 */
#include "engine/core/shell_attach.h"

#include <algorithm>
#include <vector>

#include "common/control_names.h"
#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "engine/core/control_messages.h"
#include "engine/core/desktop_window.h"
#include "engine/core/engine_start.h"
#include "engine/core/engine_state.h"
#include "engine/core/pause_decision.h"
#include "engine/core/render_hosts.h"
#include "engine/core/screen_window.h"
#include "engine/core/seams.h"
#include "engine/core/shell_state.h"
#include "engine/core/show_desktop.h"
#include "engine/core/wallpaper_snapshot.h"
#include "platform/base/platform_profile.h"
#include "platform/windowing/displays.h"
#include "platform/windowing/windowing.h"

namespace mv::engine {
namespace {

namespace notify = control::notify;

// Bound for the questions put to the icon list, which lives on the shell's thread.
constexpr UINT kListSendMs = 1000;
// The F5 key's scan code, in the key messages' parameter.
constexpr LPARAM kF5Down = 0x003F0001;        // repeat 1
constexpr LPARAM kF5Up = LPARAM{0xC03F0001};  // previous state and transition set

void PlaceMonitorWindows(EngineState& s, HWND shellWindow) {
  RECT virtualScreen = VirtualScreenRect();
  // The bound is the smaller of the screen count and kMaxScreens, so a larger count cannot index
  // past the slots. Positions are relative to the virtual screen's origin: with the virtual screen
  // at left -1920, a monitor at left 0 lands at x 1920.
  for (int i = 0; i < std::min(s.screenCount.load(), kMaxScreens); ++i) {
    ScreenSlot& slot = s.slots[i];
    // A missing one hangs where the frame check expects every monitor window: in the shell
    // window.
    if (!slot.window || !IsWindow(HWND(static_cast<uint32_t>(slot.window)))) {
      slot.window = CreateScreenWindow(shellWindow.id);
    }
    MoveWindow(HWND(static_cast<uint32_t>(slot.window)), slot.monitor.left - virtualScreen.left,
               slot.monitor.top - virtualScreen.top, slot.monitor.width(), slot.monitor.height(),
               false);
  }
}

void DestroyMonitorWindows(EngineState& s) {
  for (ScreenSlot& slot : s.slots) {
    HWND window(static_cast<uint32_t>(slot.window));
    // Every slot is cleared, not only the first screenCount, and the id is zeroed before the
    // window is destroyed.
    slot.window = 0;
    if (!window) continue;
    ShowWindow(window, SW_HIDE);
    DestroyWindow(window);
  }
}

void ReturnMonitorWindows(EngineState& s, HWND shellWindow) {
  for (int i = 0; i < std::min(s.screenCount.load(), kMaxScreens); ++i) {
    HWND window(static_cast<uint32_t>(s.slots[i].window));
    // The windows go back under the shell window, the parent that ShellFrameCheck accepts.
    if (window) SetParent(window, shellWindow);
  }
}

// After the shell's desktop changed, the icons go to the last visible, enabled "WorkerW" right
// above the shell window (where the shell now shows its desktop).
void FollowShellWorker(EngineState& s) {
  // The walk goes upward in the window order from the shell window. It stops at the first window
  // that is neither a WorkerW nor the engine's desktop class, so only the workers directly above
  // are considered.
  for (HWND w = GetWindow(AsWindow(s.shellWindow), GW_HWNDPREV); w; w = GetWindow(w, GW_HWNDPREV)) {
    bool worker = HasClass(w, control::kWorkerWindowClass);
    if (!worker && !HasClass(w, control::kDesktopWindowClass)) return;
    if (worker && IsWindowVisible(w) && IsWindowEnabled(w)) {
      s.viewHost.store(w.id);
      ShowWindowAsync(w, SW_SHOWNA);
      return;
    }
  }
}

void PostRefreshKeys(HWND list) {
  if (!list) return;
  // The F5 press and release are posted, not sent, so the list refreshes on its own thread without
  // blocking this one.
  PostMessage(list, WM_KEYDOWN, VK_F5, kF5Down);
  PostMessage(list, WM_KEYUP, VK_F5, kF5Up);
}

void ValidViewHostOrShellWindow(EngineState& s) {
  // A null or foreign host falls back to the shell window, so later reparenting always has a
  // Progman/WorkerW target.
  if (!IsViewHostClass(AsWindow(s.viewHost))) s.viewHost.store(s.shellWindow.load());
}

void PostNewSkin() {
  HWND config = FindWindow(control::kConfigWindowClass, control::kConfigWindowTitle);
  if (config) PostMessage(config, EngineMessages().newSkin, 0, 0);
}

void RestoreProcedure(HWND window, std::atomic<WNDPROC>& kept) {
  // The exchange empties the stored procedure, so a second restore does nothing.
  WNDPROC procedure = kept.exchange(nullptr);
  if (window && procedure) SubclassWindow(window, procedure);
}

}  // namespace

HWND FindShellWindow() {
  std::vector<HWND> candidates;
  for (const char* name : {control::kWorkerWindowClass, control::kShellWindowClass}) {
    for (HWND w = FindWindowEx(HWND(), HWND(), name, nullptr); w;
         w = FindWindowEx(HWND(), w, name, nullptr)) {
      if (FindWindowEx(w, HWND(), control::kIconViewClass, nullptr)) candidates.push_back(w);
    }
  }
  // A single candidate needs no ordering. With several, the first one met in the EnumWindows order
  // wins.
  if (candidates.size() < 2) return candidates.empty() ? HWND() : candidates.front();
  for (HWND w : EnumWindows()) {
    if (std::find(candidates.begin(), candidates.end(), w) != candidates.end()) return w;
  }
  return HWND();
}

void ClearIconListBackground() {
  HWND list = AsWindow(State().iconList);
  LRESULT colour = 0;
  if (!list ||
      !SendMessageTimeout(list, LVM_GETBKCOLOR, 0, 0, SMTO_ABORTIFHUNG, kListSendMs, &colour)) {
    return;
  }
  if (static_cast<COLORREF>(colour) == CLR_NONE) return;
  SendMessageTimeout(list, LVM_SETBKCOLOR, 0, static_cast<LPARAM>(CLR_NONE), SMTO_ABORTIFHUNG,
                     kListSendMs, &colour);
}

void ExtendGlass(HWND window) {
  MARGINS whole;
  whole.top = -1;
  DwmExtendFrameIntoClientArea(window, whole);
}

void RedrawDesktop() {
  HWND host = AsWindow(State().viewHost);
  if (!host) return;
  InvalidateRect(host, nullptr, true);
  for (HWND child : EnumChildWindows(host)) InvalidateRect(child, nullptr, true);
}

void ShellAttach() {
  EngineState& s = State();
  ShellState& shell = Shell();
  HWND desktop = DesktopHwnd();
  HWND view = AsWindow(s.iconView);
  HWND shellWindow = AsWindow(s.shellWindow);
  s.timerResolutionHeld.store(true);
  shell.subclassesQuiet.store(false);
  HWND parent = GetParent(view);
  // When the view already hangs in the engine's desktop window (a reattach), the recorded host is
  // kept. Otherwise its current parent becomes the host.
  if (parent != desktop) s.viewHost.store(parent.id);
  ValidViewHostOrShellWindow(s);
  s.detached.store(notify::kAttached);
  RememberWallpaperAtAttach();
  // A view that is already in place needs only the show timer. Otherwise it is moved in, the list
  // background is cleared, the recent/fit timers are armed and the monitor windows are placed.
  if (parent == desktop) {
    SetTimer(desktop, kShowTimer, 10);
  } else {
    SetParent(view, desktop);
    ClearIconListBackground();
    SetTimer(desktop, kAttachRecentTimer, 200);
    SetTimer(desktop, kShowTimer, 10);
    SetTimer(desktop, kFitTimer, 500);
    PlaceMonitorWindows(s, shellWindow);
  }
  StartRenderHosts();
  SetWindowText(desktop, "");
}

void ShellDetach(bool final) {
  EngineState& s = State();
  ShellState& shell = Shell();
  ShellDestroyRenderHosts();
  // A final detach marks the engine detached. Otherwise the detached flag is left alone, the
  // subclasses pass everything on, and a reattach is requested.
  if (final) {
    s.detached.store(notify::kDetached);
  } else {
    shell.subclassesQuiet.store(true);
    shell.reattachNeeded.store(true);
  }
  HWND desktop = DesktopHwnd();
  if (desktop) KillTimer(desktop, kFitTimer);
  // Visibility is read before the desktop window is hidden further down.
  bool wasVisible = desktop && IsWindowVisible(desktop);
  if (UserInterfaceExports("IsTouchWindow") &&
      !HasClass(AsWindow(s.viewHost), control::kWorkerWindowClass)) {
    FollowShellWorker(s);
  }
  ValidViewHostOrShellWindow(s);
  HWND host = AsWindow(s.viewHost);
  HWND list = AsWindow(s.iconList);
  // The view is returned to its host before the engine's desktop window is hidden, so the icons
  // stay visible.
  if (HWND view = AsWindow(s.iconView)) SetParent(view, host);
  ShowWindowAsync(host, SW_SHOWNA);
  if (wasVisible) {
    InvalidateRect(list, nullptr, true);
    InvalidateRect(AsWindow(shell.viewParent.load()), nullptr, true);
    ShowWindowAsync(desktop, SW_HIDE);
    PostRefreshKeys(list);
  }
  DestroyMonitorWindows(s);
  ReleaseGraphicsObject();
  ShowWindow(host, SW_SHOWNA);
}

void ShellQuietDetach() {
  EngineState& s = State();
  ShellDestroyRenderHosts();
  if (HWND desktop = DesktopHwnd()) KillTimer(desktop, kFitTimer);
  // Moving the view out and straight back makes the shell place its desktop again; the
  // subclasses see the engine detached meanwhile.
  int32_t was = s.detached.exchange(notify::kDetached);
  HWND view = AsWindow(s.iconView);
  if (view) {
    HWND back = GetParent(view);
    // The view leaves for the host and returns to its old parent at once. The saved detached value
    // is restored afterward.
    SetParent(view, AsWindow(s.viewHost));
    SetParent(view, back);
  }
  s.detached.store(was);
  ReleaseGraphicsObject();
}

bool ShellFrameCheck() {
  EngineState& s = State();
  ShellState& shell = Shell();
  // While the taskbar subclass is moving windows for show-desktop, a foreign parent is expected,
  // so the frame goes on.
  if (shell.showDesktopInProgress.load()) return true;
  HWND monitor(static_cast<uint32_t>(s.slots[0].window));
  HWND shellWindow = AsWindow(s.shellWindow);
  HWND parent = monitor ? GetAncestor(monitor, GA_PARENT) : HWND();
  // Only slot 0's window is checked. No window, or the shell window as its parent, counts as
  // undisturbed.
  if (!parent || parent == shellWindow) return true;
  if (shell.desktopShown.load()) {
    // The shell showed the bare desktop and took the picture along: let it show through.
    ExtendGlass(parent);
    shell.glassParent.store(parent.id);
    ReturnMonitorWindows(s, shellWindow);
    return true;
  }
  // During a session end the windows are left where they are and no settings are cleared.
  if (Reasons().endingSession.load()) return true;
  // Someone else took the engine's windows: switch the moving background off.
  if (IsViewHostClass(parent)) s.viewHost.store(parent.id);
  ReturnMonitorWindows(s, shellWindow);
  // Emptying both values switches the engine off for later starts. The configuration window is
  // told, the shell restarts, and false stops the frame.
  WriteSetting(settings::kPlugin, "");
  WriteSetting(settings::kAppliedNuvra, "");
  PostNewSkin();
  StartShellRestart();
  return false;
}

void ShellProcessDetach() {
  EngineState& s = State();
  ShellState& shell = Shell();
  HWND view = AsWindow(s.iconView);
  HWND list = AsWindow(s.iconList);
  // The procedures are restored before WM_CLOSE is posted, so no message reaches the engine's
  // procedures afterward.
  RestoreProcedure(view, shell.iconViewProc);
  RestoreProcedure(list, shell.iconListProc);
  RestoreTaskbarProcedure();
  if (HWND desktop = DesktopHwnd()) {
    RestoreProcedure(desktop, shell.desktopClassProc);
    PostMessage(desktop, WM_CLOSE, 0, 0);
  }
  if (!view) return;
  // The view goes back to the parent recorded when the engine first found it.
  if (HWND parent = AsWindow(shell.viewParent.load())) SetParent(view, parent);
  InvalidateRect(list, nullptr, true);
  InvalidateRect(AsWindow(shell.viewParent.load()), nullptr, true);
  PostRefreshKeys(list);
}

}  // namespace mv::engine
