#include "engine/core/reload.h"

#include <algorithm>

#include "common/control_names.h"
#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "engine/core/attach.h"
#include "engine/core/device_objects.h"
#include "engine/core/engine_start.h"
#include "engine/core/engine_state.h"
#include "engine/core/plugin_host.h"
#include "engine/core/render_loop.h"
#include "engine/core/seams.h"
#include "engine/core/settings_access.h"
#include "engine/core/video_playback.h"
#include "platform/base/ticks.h"
#include "platform/windowing/windowing.h"

namespace mv::engine {
namespace {

namespace names = mv::settings;

constexpr uint32_t kDuplicateWindowMs = 251;
constexpr uint32_t kShortestLookMs = 10;
constexpr uint32_t kSnapshotDelayMs = 1500;

// The restart on the window's own thread, for a render host or the screensaver.
void RunRestartHere(HWND window) {
  EngineState& s = State();
  ReloadSettings();
  if (!s.reloadInProgress.load() && window) KillTimer(window, kAttachTimer);
}

// A renderer asked for the restart from inside a call on the render thread. The restart stops
// the loop and waits for that very thread, and it must run where the engine's windows live: it
// goes to the thread of slot 0's screen window, which runs it once the render thread's call has
// returned.
void HandRestartToEntryThread(const EngineState& s) {
  HWND screen(static_cast<uint32_t>(s.slots[0].window));
  if (screen) {
    PostMessage(screen, WM_NULL, control::kRestartRequestWParam, control::kRestartRequestLParam);
  }
}

// The quiet way of letting go when the background was switched off: the final detach follows
// in the next start, which finds no renderer.
void LetGoQuietly() {
  if (State().inShell.load()) {
    ShellQuietDetach();
  } else {
    ReleaseGraphicsObject();
  }
}

}  // namespace

int32_t ReloadSettings() {
  EngineState& s = State();
  if (OnRenderThread()) {
    HandRestartToEntryThread(s);
    return 1;
  }
  bool locked = s.engineLock.Acquire();  // after 30 s the restart runs anyway
  StopRenderLoop();
  FreeRendererAndReleaseDevice();
  if (!ReadPathSetting(names::kProduct, names::kPlugin, "").empty()) {
    ReleaseDeviceResources();
  } else {
    LetGoQuietly();
  }
  s.restartMarker.store(true);
  if (StartEngine(s.parentWindow) != 0) {
    s.reloadInProgress.store(false);
    ReleaseDeviceResources();
    if (s.reloadPending.exchange(false)) ReloadSettings();
  } else {
    StartRenderLoop(s.parentWindow, 0);
    s.reloadInProgress.store(false);
  }
  if (locked) s.engineLock.Release();
  return 1;
}

int32_t ForceReloadOfSettings() {
  EngineState& s = State();
  ApplyRendererFrameRate();
  s.fitMode.store(PluginQuery(plugin::QueryFitMode, 0));
  s.keepAspect.store(PluginQuery(plugin::QueryKeepAspect, 0));
  // The speed of the video this engine plays: the screensaver's and a monitor's own are stored
  // under their own paths.
  SetVideoRate(VideoRateFromSettings());
  s.updateOnce.store(10);
  uint32_t due = TickCount() + kSnapshotDelayMs;
  s.snapshotDue.store(due);
  s.snapshotPending.store(true);
  return static_cast<int32_t>(due);
}

ReloadAdmission AdmitReloadRequest(EngineState& s, uint32_t now) {
  uint32_t sinceAccepted = now - s.reloadStartTick.load();
  if (s.reloadInProgress.load()) {
    if (sinceAccepted >= kDuplicateWindowMs) s.reloadPending.store(true);
    return ReloadAdmission::kDropped;
  }
  // A restart on the receiving thread is over before a queued duplicate is read, so the
  // duplicate is recognised by its time alone.
  if (s.reloadStartTick.load() != 0 && sinceAccepted < kDuplicateWindowMs) {
    return ReloadAdmission::kDropped;
  }
  s.reloadPending.store(false);
  s.reloadStartTick.store(now != 0 ? now : 1);
  s.reloadInProgress.store(true);
  return ReloadAdmission::kRun;
}

uint32_t MsUntilDuplicateWindowEnds(const EngineState& s, uint32_t now) {
  uint32_t sinceAccepted = now - s.reloadStartTick.load();
  uint32_t left = sinceAccepted < kDuplicateWindowMs ? kDuplicateWindowMs - sinceAccepted : 0;
  return std::max(left, kShortestLookMs);
}

bool AdmitRestartForChangeSinceStart(EngineState& s, uint32_t now) {
  if (s.reloadInProgress.load()) return false;
  if (ReadStartSettings(s) == s.startedWith) return false;
  s.reloadPending.store(false);
  s.reloadStartTick.store(now != 0 ? now : 1);
  s.reloadInProgress.store(true);
  return true;
}

void HandleReloadRequest(HWND window, RestartRunner run) {
  EngineState& s = State();
  uint32_t now = TickCount();
  if (AdmitReloadRequest(s, now) == ReloadAdmission::kRun) {
    run(window);
  } else if (window) {
    SetTimer(window, kReloadCheckTimer, MsUntilDuplicateWindowEnds(s, now));
  }
}

void HandleReloadCheckTimer(HWND window, RestartRunner run) {
  EngineState& s = State();
  KillTimer(window, kReloadCheckTimer);
  uint32_t now = TickCount();
  if (s.reloadInProgress.load()) {
    SetTimer(window, kReloadCheckTimer, MsUntilDuplicateWindowEnds(s, now));
    return;
  }
  if (AdmitRestartForChangeSinceStart(s, now)) run(window);
}

void HandleReloadRequest(HWND window) { HandleReloadRequest(window, RunRestartHere); }

void HandleReloadCheckTimer(HWND window) { HandleReloadCheckTimer(window, RunRestartHere); }

}  // namespace mv::engine
