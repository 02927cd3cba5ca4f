/*
 * Runs a render host or the screensaver. SetupScreenRender records the given window as every
 * desktop attachment and starts the entry thread. That thread starts the engine and the render
 * loop, then pumps messages. About every 250 ms it checks whether the host went stale and ends the
 * process with _exit when it has; the loop returns only when the keep-running flag is cleared.
 */
#include "engine/core/host_entry.h"

#include <unistd.h>

#include "common/control_names.h"
#include "engine/core/desktop_window.h"
#include "engine/core/engine_start.h"
#include "engine/core/entry_thread.h"
#include "engine/core/render_loop.h"
#include "platform/base/platform_profile.h"
#include "platform/base/ticks.h"
#include "platform/windowing/windowing.h"

namespace mv::engine {
namespace {

constexpr int kMessageWaitMs = 250;  // how often the stale-host rule is looked at when idle

HWND AsHwnd(Window window) { return HWND(static_cast<uint32_t>(window)); }

// The host is stale when the first screen window's generation property differs from the one on the
// host window's parent, unless the show-desktop atom exists.
bool GenerationDiffers(const EngineState& s) {
  HWND first = AsHwnd(s.slots[0].window);
  if (!first || !IsWindow(first)) return false;
  intptr_t own = GetProp(first, control::kGenerationProperty);
  intptr_t current = GetProp(GetParent(AsHwnd(s.hostWindow)), control::kGenerationProperty);
  return own != current && GlobalFindAtom(control::kShowDesktopAtom) == 0;
}

// Ends the process when the host went stale; returns when the engine is shut down.
void RunMessageLoop(EngineState& s) {
  uint32_t lastCheck = TickCount();
  for (;;) {
    if (!s.keepRunning.load()) return;
    MSG msg;
    while (PeekMessage(&msg, HWND(), 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessage(&msg);
    }
    if (TickCount() - lastCheck >= kMessageWaitMs) {
      lastCheck = TickCount();
      if (HostIsStale()) break;
    }
    WaitMessage(kMessageWaitMs);
  }
  _exit(0);
}

void HostEntryThread() {
  EngineState& s = State();
  s.detached.store(control::notify::kDetached);
  RegisterDesktopClass();
  if (StartEngine(s.hostWindow) == 0) {
    StartRenderLoop(s.hostWindow, 0);
  } else {
    // A failed start still runs the message loop, so the stale check can end the process.
    ReleaseDeviceResources();
  }
  RunMessageLoop(s);
}

}  // namespace

bool HostIsStale() {
  EngineState& s = State();
  if (!IsWindow(AsHwnd(s.hostWindow))) return true;
  // The difference is checked again after one second, and only one that persists counts.
  if (!GenerationDiffers(s)) return false;
  SleepMs(1000);
  return GenerationDiffers(s);
}

int32_t SetupScreenRender(Window window, int32_t monitorNumber) {
  EngineState& s = State();
  if (!s.hostAllowed.load()) return 0;
  SleepMs(200);
  s.hostWindow = window;
  for (std::atomic<Window>* place : {&s.shellWindow, &s.viewHost, &s.iconView, &s.iconList}) {
    place->store(window);
  }
  // The screensaver always takes monitor 0, the host of all monitors.
  s.monitorNumber.store(s.screensaver.load() ? 0 : monitorNumber);
  if (!CurrentPlatformProfile().safeMode) StartEntryThread(HostEntryThread);
  return 1;
}

}  // namespace mv::engine
