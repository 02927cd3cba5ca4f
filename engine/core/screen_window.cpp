#include "engine/core/screen_window.h"

#include <unistd.h>

#include "common/control_names.h"
#include "engine/core/control_messages.h"
#include "engine/core/pause_decision.h"
#include "engine/core/plugin_host.h"
#include "engine/core/reload.h"
#include "engine/core/render_loop.h"
#include "engine/core/seams.h"
#include "engine/core/video_playback.h"
#include "platform/windowing/windowing.h"

namespace mv::engine {
namespace {

namespace notify = control::notify;

void EnsureClassRegistered() {
  WNDCLASS existing;
  if (GetClassInfo(control::kScreenWindowClass, &existing)) return;
  WNDCLASS windowClass;
  windowClass.className = control::kScreenWindowClass;
  windowClass.procedure = ScreenWindowProc;
  // Over a screensaver the saver's own window decides the pointer (it hides it).
  windowClass.cursor = State().screensaver.load() ? Cursor::None : Cursor::Arrow;
  windowClass.background = 0x00FFFFFF;  // white
  RegisterClass(windowClass);
}

void ReloadEffectsHere() {
  EngineState& s = State();
  if (s.starting.load()) return;
  bool locked = s.engineLock.Acquire();
  // A host the shell engine paused stays paused: only a running loop is paused around the
  // reload and resumed after it.
  bool wasRunning = s.paused.load() == 0;
  if (wasRunning) SetRenderLoopState(1);
  LoadEffects();
  if (wasRunning) SetRenderLoopState(0);
  if (locked) s.engineLock.Release();
  TheFrameClock().Set();
  s.sceneUnchanged.store(false);
  ApplyRendererFrameRate();
}

LRESULT HandleNotify(HWND hwnd, WPARAM code, LPARAM value) {
  EngineState& s = State();
  switch (static_cast<int32_t>(code)) {
    case notify::kStopRenderLoop:
      StopRenderLoop();
      return 0;
    case notify::kReloadEffects:
      ReloadEffectsHere();
      return 0;
    case notify::kRestart:
      if (value == notify::kRestartValue) HandleReloadRequest(hwnd);
      return 0;
    case notify::kPause:
      if (s.detached.load() == notify::kAttached) SetUserPauseReason(true);
      return 0;
    case notify::kResume:
      if (s.detached.load() == notify::kAttached) SetUserPauseReason(false);
      return 0;
    case notify::kQueryPause:
      if (s.detached.load() != notify::kAttached) return notify::kQueryPauseDetached;
      return UserPauseReason() ? notify::kQueryPauseUser : notify::kQueryPauseRunning;
    case notify::kSettingsChanged:
      PluginNotify(plugin::NotifySettingsChanged, static_cast<int32_t>(value));
      return 0;
    case notify::kQueryDetach:
      return s.detached.load();
    default:
      return 0;
  }
}

bool IsForwardedInput(UINT message) {
  return (message >= WM_MOUSEMOVE && message <= WM_MOUSEHWHEEL) || message == WM_KEYDOWN;
}

}  // namespace

Window CreateScreenWindow(Window parent) {
  EnsureClassRegistered();
  EngineMessages();
  HWND parentHwnd(static_cast<uint32_t>(parent));
  HWND window = CreateWindowEx(0, control::kScreenWindowClass, "", WS_CHILD | WS_CLIPCHILDREN, 0, 0,
                               0, 0, parentHwnd);
  if (window && !State().inShell.load()) {
    // The shell engine's generation at the time of creation: a render host ends itself when the
    // shell engine has started again since.
    HWND grandparent = GetParent(parentHwnd);
    SetProp(window, control::kGenerationProperty,
            grandparent ? GetProp(grandparent, control::kGenerationProperty) : 0);
  }
  return window.id;
}

LRESULT ScreenWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  EngineState& s = State();
  const ControlMessages& m = EngineMessages();
  if (message == m.notify) return HandleNotify(hwnd, wParam, lParam);
  if (message == m.update) {
    s.sceneUnchanged.store(false);
    TheFrameClock().Set();
    return 0;
  }
  if (!s.inShell.load()) {
    if (message == m.destroy) _exit(0);
    if (message == m.pause) {
      // The shell engine keeps the reasons; a host learns only whether the maximised window
      // is the whole of it.
      Reasons().maximisedOnly.store(wParam != 0 && lParam == control::kPauseForMaximisedOnly);
      SetLoopStateQuiet(static_cast<int32_t>(wParam));
      return 0;
    }
  }
  if (message == WM_NULL && wParam == control::kSnapshotRequestWParam) {
    if (TakesWallpaperSnapshots(s)) WriteSnapshot();
    return 0;
  }
  if (message == WM_NULL && wParam == control::kRestartRequestWParam &&
      lParam == control::kRestartRequestLParam) {
    ReloadSettings();  // asked for on the render thread, which handed it here
    return 0;
  }
  if (message == kVideoEventMessage) {
    HandleVideoEvents();
    return 0;
  }
  if (message == WM_TIMER && wParam == kVideoEndTimer) {
    HandleVideoEndTimer(hwnd);
    return 0;
  }
  if (message == WM_TIMER && wParam == kReloadCheckTimer) {
    HandleReloadCheckTimer(hwnd);
    return 0;
  }
  if (s.screensaver.load() && IsForwardedInput(message)) {
    // The screensaver program closes on input; it must see what reaches the monitor windows.
    HWND parent = GetParent(hwnd);
    LRESULT ignored = 0;
    if (parent) {
      SendMessageTimeout(parent, message, wParam, lParam, SMTO_ABORTIFHUNG, 1000, &ignored);
    }
    return 0;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

}  // namespace mv::engine
