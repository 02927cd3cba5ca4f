/*
 * Runs the engine's desktop window: a subclassed procedure that answers session, power, tray and
 * timer messages itself, then the registered control messages, and passes the rest either to the
 * replaced class procedure (detached) or, attached, to the shell's desktop after pushing this
 * window back to the bottom. Timers keep the attached window fitted, shown, ordered and clear of
 * the slide show's workers. Restarts arrive from any thread through StartShellRestart, whose
 * sender thread posts a WM_NULL request back to this window so RunRestart runs on the entry
 * thread. Shell() and State() hold the shared flags and handles.
 */
#include "engine/core/desktop_window.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/control_names.h"
#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "engine/core/control_messages.h"
#include "engine/core/engine_state.h"
#include "engine/core/pause_decision.h"
#include "engine/core/pause_sources.h"
#include "engine/core/platform_glue.h"
#include "engine/core/plugin_host.h"
#include "engine/core/reload.h"
#include "engine/core/render_hosts.h"
#include "engine/core/render_loop.h"
#include "engine/core/seams.h"
#include "engine/core/shell_attach.h"
#include "engine/core/shell_state.h"
#include "engine/core/wallpaper_snapshot.h"
#include "platform/base/ticks.h"
#include "platform/windowing/displays.h"
#include "platform/windowing/windowing.h"

namespace mv::engine {
namespace {

namespace notify = control::notify;

// ReloadEffectsForDesktop puts the snapshot this far ahead through snapshotDue.
constexpr uint32_t kSnapshotDelayMs = 1500;
// A double click older than this no longer keeps the shell's desktop placed right behind this
// window.
constexpr uint32_t kDoubleClickKeepsHostMs = 4000;
// Input passed on to the shell's desktop: the shell answers at once unless it hangs.
constexpr UINT kViewHostSendMs = 2000;
// Z order only: position, size and activation stay, and the call does not wait for the other
// window's thread.
constexpr UINT kPlaceFlags = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS;

// Hands a message to the procedure SubclassWindow replaced; while none is stored (null) the
// default procedure answers.
LRESULT CallPrevious(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC previous = Shell().desktopClassProc.load();
  if (!previous) return DefWindowProc(hwnd, message, wParam, lParam);
  return CallWindowProc(previous, hwnd, message, wParam, lParam);
}

// The class procedure: painting is swallowed, everything else gets default handling.
LRESULT DesktopClassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) return 0;
  return DefWindowProc(hwnd, message, wParam, lParam);
}

// ---- Control messages ------------------------------------------------------------------------

void RunRestartThroughThread(HWND) { StartShellRestart(); }

// LoadEffects runs even when the lock cannot be taken; Release follows only a successful Acquire.
// Afterwards the scene counts as changed, a snapshot is due 1500 ms later and the frame clock
// restarts.
void ReloadEffectsForDesktop(EngineState& s) {
  ApplyNormalIconOpacity();
  bool locked = s.engineLock.Acquire();
  LoadEffects();
  if (locked) s.engineLock.Release();
  s.snapshotDue.store(TickCount() + kSnapshotDelayMs);
  s.snapshotPending.store(true);
  s.sceneUnchanged.store(false);
  TheFrameClock().Set();
  ApplyRendererFrameRate();
  // An effect on the desktop moves at 10 frames a second at least.
  if (EffectsActive() && s.frameRate.load() < 10) SetScreenUpdateFrequency(10);
}

// Not attached reads as detached; a user pause outranks the engine's own paused flag, and any
// nonzero paused value reads as detached too.
LRESULT QueryPause(const EngineState& s) {
  if (!Attached()) return notify::kQueryPauseDetached;
  if (UserPauseReason()) return notify::kQueryPauseUser;
  return s.paused.load() != 0 ? notify::kQueryPauseDetached : notify::kQueryPauseRunning;
}

// Unknown codes, and a restart carrying any other value, get 0.
LRESULT HandleNotify(HWND hwnd, int32_t code, LPARAM value) {
  EngineState& s = State();
  switch (code) {
    case notify::kRestart:
      if (value != notify::kRestartValue) return 0;
      // On battery with battery pausing on, the restart waits for the end of that pause.
      if (BatteryPauseApplies()) {
        // RunRestart clears this flag when the restart runs.
        Shell().reattachNeeded.store(true);
      } else {
        HandleReloadRequest(hwnd, RunRestartThroughThread);
      }
      return 0;
    case notify::kReloadEffects:
      ForwardToRenderHosts(code, value);
      // While the engine is starting only the render hosts reload; the desktop's own effects are
      // skipped.
      if (!s.starting.load()) ReloadEffectsForDesktop(s);
      return 0;
    case notify::kPause:
    case notify::kResume:
      // Detached, the request is dropped, so nothing is remembered for a later attach.
      if (Attached()) SetUserPauseReason(code == notify::kPause);
      return 0;
    case notify::kQueryPause:
      return QueryPause(s);
    case notify::kSettingsChanged:
      ForwardToRenderHosts(code, value);
      PluginNotify(plugin::NotifySettingsChanged, static_cast<int32_t>(value));
      return 0;
    case notify::kQueryDetach:
      // A paused engine reports kDetached whatever the detached flag holds.
      return s.paused.load() != 0 ? notify::kDetached : s.detached.load();
    default:
      return 0;
  }
}

// The restart request of the restart thread, on the entry thread.
void RunRestart(HWND hwnd) {
  Shell().reattachNeeded.store(false);
  ClearIconListBackground();
  // The window is shown again 200 ms later through kRestartShowTimer, which is answered only while
  // attached.
  SetTimer(hwnd, kRestartShowTimer, 200);
  ReloadSettings();
  // A restart while composition is off must not leave the icons on glass nobody blends.
  if (Attached() && !Shell().subclassesQuiet.load() && !CompositionEnabled()) {
    Reasons().compositionOff.store(true);
    DetachForCompositionOff();
  }
}

// Returns nullopt for messages it does not own, so the caller goes on. The notify and register
// numbers are registered at run time, so they are compared rather than switched on; WM_NULL
// carries snapshot and restart requests, told apart by wParam and lParam.
std::optional<LRESULT> HandleControlMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  const ControlMessages& m = EngineMessages();
  if (message == m.notify) return HandleNotify(hwnd, static_cast<int32_t>(wParam), lParam);
  if (message == m.registerHost) return RegisterRenderHost(wParam, lParam);
  if (message == m.destroy) return 0;  // a shell engine is not ended by message
  // Any other WM_NULL falls through, so a plain WM_NULL still reaches the previous procedure.
  if (message != WM_NULL) return std::nullopt;
  if (wParam == control::kSnapshotRequestWParam) {
    WriteSnapshot();
    return 0;
  }
  if (wParam == control::kRestartRequestWParam && lParam == control::kRestartRequestLParam) {
    RunRestart(hwnd);
    return 0;
  }
  return std::nullopt;
}

// ---- Timers ----------------------------------------------------------------------------------

void FitToVirtualScreen(HWND hwnd) {
  RECT screen = VirtualScreenRect();
  RECT now;
  // No move when the window already covers the virtual screen exactly, so a steady timer changes
  // nothing.
  if (GetWindowRect(hwnd, &now) && now == screen) return;
  SetWindowPos(hwnd, HWND(), screen.left, screen.top, screen.width(), screen.height(),
               SWP_NOZORDER | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS);
}

// The system's wallpaper slide show puts windows of its own right under the icons; they would
// cover the picture.
void HideSlideShowWorkers(HWND hwnd) {
  // Only the one or two windows directly below this one are checked, and only while it is visible.
  if (!IsWindowVisible(hwnd)) return;
  HWND next = GetWindow(hwnd, GW_HWNDNEXT);
  if (!HasClass(next, control::kWorkerWindowClass)) return;
  ShowWindowAsync(next, SW_HIDE);
  HWND after = GetWindow(next, GW_HWNDNEXT);
  if (HasClass(after, control::kWorkerWindowClass)) ShowWindowAsync(after, SW_HIDE);
}

// Timers that run in every state. Returns whether the timer was one of them.
bool HandleStandingTimer(HWND hwnd, uintptr_t id) {
  if (id == kCrashGuardTimer) {
    // One-shot: ArmCrashGuard sets it for 5000 ms and the first tick clears the loading mark.
    KillTimer(hwnd, id);
    WriteSetting(settings::kWasloading, "0");
    return true;
  }
  if (id == kReloadCheckTimer) {
    HandleReloadCheckTimer(hwnd, RunRestartThroughThread);
    return true;
  }
  if (id == kBatteryBalloonTimer) {
    OnBatteryBalloonTimer(hwnd);
    return true;
  }
  if (id == kWallpaperWatchTimer) {
    OnWallpaperWatchTimer(hwnd);
    return true;
  }
  return false;
}

// Declared ahead because the worker timer calls it before its definition.
void KeepAtBottom(HWND hwnd);

// Timers of the attached engine. Returns whether the timer was one of them.
bool HandleAttachedTimer(HWND hwnd, uintptr_t id) {
  switch (id) {
    // These timers mark a recent event only by existing; the first tick ends them.
    case kAttachRecentTimer:
    case kRestartRecentTimer:
      KillTimer(hwnd, id);
      return true;
    case kShowTimer:
    case kRestartShowTimer:
      KillTimer(hwnd, id);
      // With composition off the window stays hidden, and the timer is gone either way.
      if (CompositionEnabled()) {
        ExtendGlass(hwnd);
        ShowWindowAsync(hwnd, SW_SHOWNA);
      }
      return true;
    case kFitTimer:
      FitToVirtualScreen(hwnd);
      return true;
    case kPauseDecisionTimer:
      RunPauseDecision();
      return true;
    case kListCheckTimer:
      ClearIconListBackground();
      if (CompositionEnabled()) ExtendGlass(hwnd);
      return true;
    case kWorkerHideTimer:
      // Only messages to the window put it back down otherwise, and an idle desktop sends none:
      // shown above everything, it would leave the workers it checks out of reach.
      KeepAtBottom(hwnd);
      HideSlideShowWorkers(hwnd);
      return true;
    default:
      return false;
  }
}

// ---- Window order and input ------------------------------------------------------------------

// After a double click on an icon the shell's desktop may come forward; it stays right behind
// the icons for a few seconds instead of covering them.
void KeepViewHostBehindAfterDoubleClick(HWND hwnd) {
  ShellState& shell = Shell();
  uint32_t click = shell.listDoubleClickTick.load();
  // 0 means no double click is pending.
  if (click == 0) return;
  HWND host = AsWindow(State().viewHost);
  HWND foreground = GetForegroundWindow();
  // Something else came forward: the pending click is forgotten.
  if (foreground != host && foreground != hwnd) {
    shell.listDoubleClickTick.store(0);
    return;
  }
  // A click at tick 10000 still holds the host at 13999 but not at 14000; the unsigned subtraction
  // stays right across a tick wrap.
  if (foreground == hwnd && TickCount() - click < kDoubleClickKeepsHostMs) {
    // Inserting after hwnd places the host directly below this window in z order.
    SetWindowPos(host, hwnd, 0, 0, 0, 0, kPlaceFlags);
  }
}

void KeepAtBottom(HWND hwnd) {
  HWND next = GetWindow(hwnd, GW_HWNDNEXT);
  if (!next) return;  // already the lowest
  std::string name = GetClassName(next);
  // Stays put when the window below is one it sits above by design: a class with the ignored
  // prefix or the shell's view host.
  if (name.starts_with(control::kIgnoredClassPrefix) || IsViewHostClass(next)) return;
  SetWindowPos(hwnd, HWND_BOTTOM, 0, 0, 0, 0, kPlaceFlags);
}

// Rewrites a pending position change so the window goes to the bottom over the whole virtual
// screen; clearing the three flags makes the system apply the forced values.
void ForceBottomOverVirtualScreen(LPARAM lParam) {
  auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
  if (!pos) return;
  RECT screen = VirtualScreenRect();
  pos->insertAfter = HWND_BOTTOM;
  pos->x = screen.left;
  pos->y = screen.top;
  pos->cx = screen.width();
  pos->cy = screen.height();
  pos->flags &= ~(SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER);
}

// Messages about the window itself, which its own procedure answers; everything else reaches
// the shell's desktop.
bool IsOwnWindowMessage(UINT message) {
  switch (message) {
    case WM_NULL:
    case WM_CREATE:
    case WM_DESTROY:
    case WM_NCCREATE:
    case WM_NCDESTROY:
    case WM_MOVE:
    case WM_SIZE:
    case WM_ACTIVATE:
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH:
    case WM_PAINT:
    case WM_ERASEBKGND:
    case WM_SHOWWINDOW:
    case WM_SETTINGCHANGE:
    case WM_ACTIVATEAPP:
    case WM_MOUSEACTIVATE:
    case WM_WINDOWPOSCHANGED:
    case WM_DISPLAYCHANGE:
    case WM_NCCALCSIZE:
    case WM_NCHITTEST:
    case WM_NCPAINT:
    case WM_NCACTIVATE:
    case WM_TIMER:
    case WM_DWMCOMPOSITIONCHANGED:
      return true;
    default:
      return false;
  }
}

LRESULT PassToViewHost(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND host = AsWindow(State().viewHost);
  // With no host, or the host being this window, the message stays with the previous procedure
  // instead of being sent to itself.
  if (!host || host == hwnd) return CallPrevious(hwnd, message, wParam, lParam);
  LRESULT answer = 0;
  // A hung host or a send over 2000 ms leaves the answer at 0.
  SendMessageTimeout(host, message, wParam, lParam, SMTO_ABORTIFHUNG, kViewHostSendMs, &answer);
  return answer;
}

LRESULT HandleAttached(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) return 0;  // all glass: nothing to paint
  if (message == WM_WINDOWPOSCHANGING) {
    // Forced before and after the previous procedure, so whatever that procedure changes is
    // overwritten again.
    ForceBottomOverVirtualScreen(lParam);
    LRESULT answer = CallPrevious(hwnd, message, wParam, lParam);
    ForceBottomOverVirtualScreen(lParam);
    return answer;
  }
  if (IsOwnWindowMessage(message)) return CallPrevious(hwnd, message, wParam, lParam);
  // Each forwarded message is a chance to restore the order, since nothing else reorders the
  // windows between timer ticks.
  KeepViewHostBehindAfterDoubleClick(hwnd);
  KeepAtBottom(hwnd);
  return PassToViewHost(hwnd, message, wParam, lParam);
}

// ---- The restart thread ----------------------------------------------------------------------

struct RestartThread {
  // busy: a sender thread exists; again: a request came while it was sending. Both change only
  // under lock.
  std::mutex lock;
  bool busy = false;
  bool again = false;
};

RestartThread& TheRestartThread() {
  // Never freed, so a detached sender never meets a destroyed object.
  static RestartThread* thread = new RestartThread;
  return *thread;
}

void SendRestartRequests() {
  RestartThread& restart = TheRestartThread();
  // Each round sends synchronously and takes the lock only after the send returns, so a request
  // arriving meanwhile sets again and causes exactly one more round, however many arrive.
  for (;;) {
    HWND desktop = DesktopHwnd();
    // Without a desktop window the round sends nothing but still consumes again.
    if (desktop) {
      SendMessage(desktop, WM_NULL, control::kRestartRequestWParam, control::kRestartRequestLParam);
    }
    std::lock_guard guard(restart.lock);
    if (!restart.again) {
      restart.busy = false;
      return;
    }
    restart.again = false;
  }
}

}  // namespace

void RegisterDesktopClass() {
  WNDCLASS existing;
  // An existing class means this process already registered it, possibly on another thread.
  if (GetClassInfo(control::kDesktopWindowClass, &existing)) return;
  WNDCLASS windowClass;
  windowClass.className = control::kDesktopWindowClass;
  windowClass.procedure = DesktopClassProc;
  windowClass.cursor = Cursor::Arrow;
  windowClass.background = 0x00000000;  // erased with black
  RegisterClass(windowClass);
}

HWND CreateDesktopWindow(HWND shellWindow) {
  RegisterDesktopClass();
  // Registers the control message numbers before the window can receive any.
  EngineMessages();
  HWND hwnd = CreateWindowEx(
      WS_EX_TOOLWINDOW | WS_EX_GLASS, control::kDesktopWindowClass, control::kDesktopWindowTitle,
      WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0, 100, 100, shellWindow);
  if (!hwnd) return hwnd;
  SetWindowRole(hwnd, WindowRole::kDesktop);
  RECT screen = VirtualScreenRect();
  // Sized over the virtual screen and kept hidden until a show timer reveals it.
  MoveWindow(hwnd, screen.left, screen.top, screen.width(), screen.height(), false);
  ShowWindowAsync(hwnd, SW_HIDE);
  ExtendGlass(hwnd);
  // What SubclassWindow returns is what CallPrevious forwards to; it is stored before the window
  // is published as the engine's.
  Shell().desktopClassProc.store(SubclassWindow(hwnd, DesktopWindowProc));
  Shell().desktopWindow.store(hwnd.id);
  return hwnd;
}

LRESULT DesktopWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Cases that return answer at once; those that break go on to control messages, then to the
  // previous procedure when detached or HandleAttached when attached.
  switch (message) {
    case WM_SETTEXT:  // the window keeps its empty title, whoever asks
      return CallPrevious(hwnd, message, wParam, reinterpret_cast<LPARAM>(""));
    case WM_CLOSE:  // only the engine ends its desktop window
      return 0;
    case WM_QUERYENDSESSION:
    case WM_ENDSESSION:
      OnEndSession(message == WM_QUERYENDSESSION, wParam != 0);
      // The session is always allowed to end.
      return message == WM_QUERYENDSESSION ? 1 : 0;
    case WM_POWERBROADCAST:
      OnPowerBroadcast(hwnd, wParam, lParam);
      // The power broadcast always reports handled.
      return 1;
    case WM_WTSSESSION_CHANGE:
      OnSessionChange(wParam);
      return 0;
    case WM_DISPLAYCHANGE:
      if (Attached()) Shell().reattachNeeded.store(true);
      return CallPrevious(hwnd, message, wParam, lParam);
    case WM_DWMCOMPOSITIONCHANGED:
      OnCompositionChanged(DwmIsCompositionEnabled());
      return CallPrevious(hwnd, message, wParam, lParam);
    case WM_SETTINGCHANGE:
    case WM_DWMCOLORIZATIONCOLORCHANGED:
      if (Attached()) WatchWallpaperChange(hwnd);
      // Breaks instead of returning, so these messages still reach the previous procedure or the
      // shell's desktop.
      break;
    case control::kTrayCallback:
      OnBatteryIconCallback(lParam);
      return 0;
    case control::kBatteryBalloon:
      if (Attached()) ShowBatteryBalloon();
      return 0;
    case WM_TIMER:
      if (HandleStandingTimer(hwnd, wParam)) return 0;
      // Unrecognised timers, and attached timers while detached, go on to the previous procedure.
      if (Attached() && HandleAttachedTimer(hwnd, wParam)) return 0;
      break;
    default:
      break;
  }
  if (auto answer = HandleControlMessage(hwnd, message, wParam, lParam)) return *answer;
  if (!Attached()) return CallPrevious(hwnd, message, wParam, lParam);
  return HandleAttached(hwnd, message, wParam, lParam);
}

void StartShellRestart() {
  RestartThread& restart = TheRestartThread();
  std::lock_guard guard(restart.lock);
  // A sender already runs: marking again is enough, it loops once more.
  if (restart.busy) {
    restart.again = true;
    return;
  }
  restart.busy = true;
  try {
    std::thread(SendRestartRequests).detach();
  } catch (...) {
    // A thread that cannot start clears busy, so this request is dropped and the next one starts
    // afresh.
    restart.busy = false;
  }
}

HWND EngineDesktopWindow() { return DesktopHwnd(); }

void ArmCrashGuard() {
  HWND desktop = DesktopHwnd();
  // Without a desktop window the guard is not armed.
  if (desktop) SetTimer(desktop, kCrashGuardTimer, 5000);
}

}  // namespace mv::engine
