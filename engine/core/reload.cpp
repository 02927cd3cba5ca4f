#include "engine/core/reload.h"

#include <algorithm>

#include "engine/core/attach.h"
#include "engine/core/engine_start.h"
#include "engine/core/engine_state.h"
#include "engine/core/plugin_host.h"
#include "engine/core/render_loop.h"
#include "engine/core/seams.h"
#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "platform/base/ticks.h"
#include "platform/windowing/windowing.h"

namespace mv::engine {
namespace {

namespace names = mv::settings;

constexpr uint32_t kDuplicateWindowMs = 251;
constexpr uint32_t kSnapshotDelayMs = 1500;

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
  bool locked = s.engineLock.Acquire();  // after 30 s the restart runs anyway
  StopRenderLoop();
  PluginFree(EngineDevice(), static_cast<uint32_t>(s.screenCount.load()), s.slots[0].window);
  ReleaseDeviceResources();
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
  SetScreenUpdateFrequency(
      PluginQuery(plugin::QueryFrameRate, static_cast<uint32_t>(s.frameRate.load())));
  s.fitMode.store(PluginQuery(plugin::QueryFitMode, 0));
  s.keepAspect.store(PluginQuery(plugin::QueryKeepAspect, 0));
  std::string video = ReadPathSetting(names::kVideoSample, names::kLastVideo, "");
  int percent = video.empty() ? 100 : ReadSettingIntCreatingKey(names::kVideoSettings, video, 100);
  SetVideoRate(std::max(percent / 100.0, 0.1));
  s.updateOnce.store(10);
  uint32_t due = TickCount() + kSnapshotDelayMs;
  s.snapshotDue.store(due);
  s.snapshotPending.store(true);
  return static_cast<int32_t>(due);
}

void HandleReloadRequest(HWND window) {
  EngineState& s = State();
  uint32_t now = TickCount();
  uint32_t sinceAccepted = now - s.reloadStartTick.load();
  if (s.reloadInProgress.load()) {
    if (sinceAccepted >= kDuplicateWindowMs) s.reloadPending.store(true);
    return;
  }
  // A restart on this thread is over before a queued duplicate is read, so the duplicate is
  // recognised by its time alone.
  if (s.reloadStartTick.load() != 0 && sinceAccepted < kDuplicateWindowMs) return;
  s.reloadPending.store(false);
  s.reloadStartTick.store(now != 0 ? now : 1);
  s.reloadInProgress.store(true);
  ReloadSettings();
  if (!s.reloadInProgress.load() && window) KillTimer(window, kAttachTimer);
}

}  // namespace mv::engine
