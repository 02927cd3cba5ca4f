#include "engine/core/render_frame.h"

#include <algorithm>

#include "common/control_names.h"
#include "engine/core/device_objects.h"
#include "engine/core/effects.h"
#include "engine/core/engine_state.h"
#include "engine/core/picture_fit.h"
#include "engine/core/plugin_host.h"
#include "engine/core/render_loop.h"
#include "engine/core/seams.h"
#include "platform/base/modules.h"
#include "platform/base/ticks.h"
#include "platform/windowing/windowing.h"

namespace mv::engine {
namespace {

HWND AsHwnd(Window window) { return HWND(static_cast<uint32_t>(window)); }

void PauseForSlideshowPlugins() {
  if (IsModuleLoaded("SLIDESHOW32.DLL")) SleepMs(1000);
  if (IsModuleLoaded("SLIDESHOW64.DLL")) SleepMs(1000);
}

void ShowIfHidden(HWND window) {
  // Asynchronous: the render thread must never wait for the thread that owns the window.
  if (window && !IsWindowVisible(window)) ShowWindowAsync(window, SW_SHOWNA);
}

HWND PresentTarget(const EngineState& s, int i) {
  HWND target = AsHwnd(s.slots[i].window);
  if (s.monitorNumber.load() > 0 && !s.inShell.load()) target = GetParent(target);
  return target;
}

void PresentWhole(const EngineState& s, HWND target, gfx::SwapChain* chain) {
  if (s.screensaver.load()) {
    ShowIfHidden(GetParent(target));
    ShowIfHidden(target);
  }
  chain->Present(nullptr, nullptr, target.id, nullptr, 0);
  // The shell engine's monitor windows, and a render host's own ones (the host of all monitors
  // presents into windows it made), start hidden.
  bool ownsTarget = s.inShell.load() || (s.role == Role::kRenderHost && RendersAllMonitors(s));
  if (ownsTarget && !IsWindowVisible(target)) {
    // A window shows only through ShowWindow here, never by its style alone; asynchronously, as
    // the render thread must not wait for the thread that owns the window.
    ShowWindowAsync(target, SW_SHOWNA);
    chain->Present(nullptr, nullptr, target.id, nullptr, 0);
    SetWindowLongPtr(target, GWL_EXSTYLE,
                     GetWindowLongPtr(target, GWL_EXSTYLE) & ~intptr_t{WS_EX_TRANSPARENT});
  }
}

void PresentCropped(const EngineState& s, HWND target, gfx::SwapChain* chain) {
  RECT client;
  GetClientRect(target, &client);
  gfx::Rect source = AspectCropSource(client.width(), client.height(), s.backBufferWidth.load(),
                                      s.backBufferHeight.load());
  ShowIfHidden(target);
  chain->Present(&source, nullptr, target.id, nullptr, 0);
}

void PresentSlot(const EngineState& s, int i, gfx::SwapChain* chain) {
  HWND target = PresentTarget(s, i);
  if (i == 0 || !s.correctAspect.load() || s.perScreen.load()) {
    PresentWhole(s, target, chain);
  } else {
    PresentCropped(s, target, chain);
  }
}

// Draws and presents one slot. Returns false when the frame must end: this render thread's loop
// was stopped while the renderer drew, and a restart may have replaced everything since.
bool DrawSlot(const EngineState& s, int i, const FrameObjects& frame, const Rect& wholeArea) {
  bool perScreen = s.perScreen.load();
  int own = perScreen ? i : 0;
  gfx::Surface* target = EffectsActive() ? EffectSourceSurface(own) : frame.backBuffers[own];
  gfx::SwapChain* chain = frame.swapChains[own];
  if (!target || !chain) return true;
  frame.device->SetRenderTarget(0, target);
  const ScreenSlot& slot = s.slots[i];
  int32_t answer =
      PluginRender(static_cast<uint32_t>(i), frame.device, wholeArea, slot.monitor, slot.window);
  if (CallerIsStaleRenderThread()) return false;
  if (!perScreen && s.correctAspect.load()) answer = 0;
  if (answer == plugin::kRenderUnchanged) return true;
  if (answer == plugin::kRenderNothing) {
    if (IsWindowVisible(AsHwnd(slot.window))) ShowWindowAsync(AsHwnd(slot.window), SW_HIDE);
    return true;
  }
  if (EffectsActive()) DrawEffectPass(own);
  PresentSlot(s, i, chain);
  return true;
}

void RequestSnapshotWhenDue(EngineState& s) {
  if (!s.snapshotPending.load()) return;
  if (static_cast<int32_t>(TickCount() - s.snapshotDue.load()) < 0) return;
  s.snapshotPending.store(false);
  if (!TakesWallpaperSnapshots(s)) return;
  HWND receiver = s.inShell.load() ? EngineDesktopWindow() : AsHwnd(s.slots[0].window);
  // A render host of one monitor has no desktop of its own to put a snapshot on.
  if (!s.inShell.load() && s.monitorNumber.load() > 0) return;
  if (!receiver) return;
  LRESULT ignored = 0;
  SendMessageTimeout(receiver, WM_NULL, control::kSnapshotRequestWParam, 0,
                     SMTO_ABORTIFHUNG | SMTO_BLOCK, control::kSnapshotTimeoutMs, &ignored);
}

Rect WholeArea(const EngineState& s) {
  Rect wholeArea = s.slots[0].monitor;
  if (s.backBufferOverride.load()) {
    wholeArea.right = s.backBufferWidth.load();
    wholeArea.bottom = s.backBufferHeight.load();
  }
  return wholeArea;
}

// Returns false when the frame ended early (see DrawSlot).
bool DrawEverySlot(EngineState& s, const FrameObjects& frame) {
  Rect wholeArea = WholeArea(s);
  int count = std::min(s.screenCount.load(), kMaxScreens);
  for (int i = 0; i < count; ++i) {
    if (!s.slots[i].renderedHere.load()) continue;
    try {
      if (!DrawSlot(s, i, frame, wholeArea)) return false;
    } catch (...) {
      // One monitor's failure skips that monitor for this frame only.
    }
  }
  return true;
}

}  // namespace

void RenderFrame() {
  EngineState& s = State();
  // Taken before the check below: once it passes, these are the objects of this thread's own
  // loop, which are released only after the thread has left (or never).
  FrameObjects frame = TakeFrameObjects();
  if (CallerIsStaleRenderThread()) return;
  if (s.inShell.load() && !ShellFrameCheck()) return;
  // A reload of the effect waits for this frame to end before it touches the tables.
  EffectFrameGuard effectFrame;
  IncEffect();
  if (s.firstFrame.exchange(false)) PauseForSlideshowPlugins();
  if (frame.device && !DrawEverySlot(s, frame)) return;
  RequestSnapshotWhenDue(s);
}

}  // namespace mv::engine
