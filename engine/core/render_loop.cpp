#include "engine/core/render_loop.h"

#include <thread>

#include "engine/core/engine_start.h"
#include "engine/core/platform_glue.h"
#include "engine/core/plugin_host.h"
#include "engine/core/seams.h"
#include "platform/base/ticks.h"

namespace mv::engine {
namespace {

std::atomic<FrameDrawer> g_frameDrawer{nullptr};
std::atomic<bool> g_deviceClaimed{false};
std::atomic<uint32_t> g_nextThreadIdentity{2};

int32_t RateOr60(int32_t rate) { return rate == 0 ? 60 : rate; }

bool ArmFrameTimer() {
  int32_t rate = RateOr60(State().frameRate.load());
  return TheFrameClock().Arm(PeriodForFrameRate(rate), ExactPeriodForFrameRate(rate));
}

void DrawFrame() {
  FrameDrawer drawer = g_frameDrawer.load();
  if (drawer) {
    drawer();
  } else {
    RenderFrame();
  }
}

// Idles while the loop is paused (and always in video mode, where the video presenter draws).
// Returns false when a stop was requested meanwhile.
bool IdleWhilePaused(EngineState& s) {
  while (s.paused.load() != 0 || s.videoMode.load() != 0) {
    SleepMs(50);
    if (s.stopRequest.load()) return false;
  }
  return true;
}

void AdvanceScene(EngineState& s) {
  // While a wallpaper snapshot is pending the scene stands still after one update, so the
  // snapshot shows the picture that was on the screen.
  if (!s.snapshotPending.load()) {
    PluginUpdate();
  } else if (s.updateOnce.load() > 0) {
    PluginUpdate();
    s.updateOnce.store(0);
  }
}

void RenderThread(uint32_t identity) {
  EngineState& s = State();
  FrameClock& clock = TheFrameClock();
  RegisterEngineThread();  // never held against a plug-in, even one that started the loop
  RaiseToHighestAllowedPriority();
  bool first = true;
  for (;;) {
    // A thread that outlived its stop timeout leaves as soon as a newer loop has taken over.
    if (s.stopRequest.load() || s.runState.load() != identity) break;
    if (!IdleWhilePaused(s)) break;
    if (s.paused.load() != 0) {
      SleepMs(1000);
      if (s.paused.load() != 0) continue;
    }
    if (!clock.armed()) ArmFrameTimer();
    if (!first) {
      uint32_t bound = clock.armed() ? 60000 : 1000 / RateOr60(s.frameRate.load());
      clock.Wait(bound);
    }
    if (first && s.inShell.load() && RendersAllMonitors(s)) ApplyNormalIconOpacity();
    if (DeviceExists()) {
      if (s.stopRequest.load()) break;
      AdvanceScene(s);
      DrawFrame();
    }
    first = false;
  }
  // Only the thread the loop still belongs to hands the stop back; one that outlived its stop
  // timeout must not clear the request of a later loop.
  if (s.runState.load() == identity) s.stopRequest.store(false);
}

void RequestTimerResolution(int32_t state) {
  // The kernel's timers are precise already; only the ownership flag is kept.
  State().timerResolutionHeld.store(state != 0);
}

int32_t ChangeLoopState(int32_t state, bool withSnapshot) {
  EngineState& s = State();
  if (s.runState.load() == kStopped) return 4;
  RequestTimerResolution(state);
  if (state != 0) {
    s.paused.store(1);
    RememberMaximisedOnlyReason();
    if (withSnapshot && RendersAllMonitors(s) && !s.screensaver.load() && CompositionEnabled()) {
      WritePauseSnapshot();
    }
    PluginNotify(plugin::NotifyPaused, 0);
    if (s.videoMode.load() != 0) PauseVideoPlayback();
  } else {
    ForgetMaximisedMemory();
    PluginNotify(plugin::NotifyResumed, 0);
    if (withSnapshot) {
      if (s.videoMode.load() != 0) ResumeVideoPlayback();
      ClearUserPauseReason();
    } else {
      ClearUserPauseReason();
      if (s.videoMode.load() != 0) ResumeVideoPlayback();
    }
  }
  s.paused.store(state);
  if (s.inShell.load() && RendersAllMonitors(s)) ShellPauseRenderHosts(state);
  return 0;
}

}  // namespace

FrameClock& TheFrameClock() {
  static FrameClock* clock = new FrameClock;
  return *clock;
}

void SetFrameDrawerForTesting(FrameDrawer drawer) { g_frameDrawer.store(drawer); }
void SetDeviceClaimForTesting(bool claimed) { g_deviceClaimed.store(claimed); }
bool DeviceExists() { return g_deviceClaimed.load() || EngineDeviceExists(); }

int32_t StartRenderLoop(Window window, int32_t state) {
  (void)window;  // the loop draws into the screen table's windows
  EngineState& s = State();
  if (s.runState.load() != kStopped) return 0;
  s.stopRequest.store(false);
  s.paused.store(state);
  if (s.videoMode.load() == 0) {
    FrameClock& clock = TheFrameClock();
    clock.Create();
    if (s.frameRate.load() == 0) s.frameRate.store(60);
    clock.Disarm();
    if (!ArmFrameTimer()) {
      SleepMs(100);
      ArmFrameTimer();
    }
    PluginNotify(plugin::NotifyLoopStarted, 0);
    uint32_t identity = g_nextThreadIdentity.fetch_add(1);
    if (identity < 2) identity = g_nextThreadIdentity.fetch_add(2);
    try {
      s.runState.store(identity);
      std::thread(RenderThread, identity).detach();
    } catch (...) {
      s.runState.store(kStopped);
      return 4;
    }
    return 0;
  }
  if (s.frameRate.load() == 0) s.frameRate.store(60);
  PluginNotify(plugin::NotifyLoopStarted, 0);
  s.runState.store(kVideoDriven);
  return 0;
}

int32_t StopRenderLoop() {
  EngineState& s = State();
  FrameClock& clock = TheFrameClock();
  if (s.videoMode.load() != 0) {
    s.stopRequest.store(true);
    clock.Set();
    SleepMs(100);
    s.stopRequest.store(false);
    clock.Disarm();
    s.runState.store(kStopped);
  } else {
    uint32_t running = s.runState.load();
    if (running == kStopped) return 0;
    s.stopRequest.store(true);
    clock.Set();
    if (running != kVideoDriven) {
      // The render thread may be sending to a window of this thread (the snapshot request);
      // answering sent messages while waiting keeps the two from waiting on each other.
      for (int waited = 0; waited < 5000 && s.stopRequest.load(); ++waited) {
        HandleSentMessages();
        SleepMs(1);
      }
    }
    s.runState.store(kStopped);
    clock.Disarm();
  }
  PluginNotify(plugin::NotifyLoopStopped, 0);
  return 0;
}

int32_t SetRenderLoopState(int32_t state) { return ChangeLoopState(state, true); }

int32_t SetLoopStateQuiet(int32_t state) { return ChangeLoopState(state, false); }

void SetScreenUpdateFrequency(int32_t framesPerSecond) {
  EngineState& s = State();
  if (framesPerSecond != 0) {
    if (EffectsActive() && EffectLibraryLoaded() && framesPerSecond < s.minFrameRate.load()) {
      framesPerSecond = s.minFrameRate.load();
    }
    s.frameRate.store(framesPerSecond);
  } else {
    int32_t refresh = DisplayRefreshRate();
    if (refresh <= 0) refresh = 60;
    s.frameRate.store(refresh > 100 ? 100 : refresh);
  }
  uint32_t running = s.runState.load();
  if (running == kStopped || running == kVideoDriven) return;
  // Re-arming a timerfd replaces its period in one step, so the running loop needs no
  // pause around it.
  TheFrameClock().Disarm();
  ArmFrameTimer();
}

void SetMinFrameRate(int32_t framesPerSecond) {
  State().minFrameRate.store(framesPerSecond);
  SetScreenUpdateFrequency(State().frameRate.load());
}

}  // namespace mv::engine
