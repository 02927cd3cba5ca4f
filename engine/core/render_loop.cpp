#include "engine/core/render_loop.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/core/device_objects.h"
#include "engine/core/platform_glue.h"
#include "engine/core/plugin_host.h"
#include "engine/core/render_frame.h"
#include "engine/core/seams.h"
#include "platform/base/ticks.h"

namespace mv::engine {
namespace {

constexpr uint32_t kStopWaitMs = 5000;

std::atomic<FrameDrawer> g_frameDrawer{nullptr};
std::atomic<bool> g_deviceClaimed{false};
std::atomic<uint32_t> g_nextThreadIdentity{2};

// The render threads that started while one set of device objects was in place.
struct DeviceUsers {
  std::atomic<int> running{0};
  std::atomic<bool> givenUp{false};  // a stop stopped waiting for one of them
};

std::atomic<DeviceUsers*>& CurrentUsers() {
  static std::atomic<DeviceUsers*> users{new DeviceUsers};
  return users;
}

// The identity of the loop the calling thread renders for; 0 on every other thread.
thread_local uint32_t t_renderIdentity = 0;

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

bool ShouldLeave(const EngineState& s) {
  return s.stopRequest.load() || CallerIsStaleRenderThread();
}

// Wakes a render thread idling in a pause at once when the loop resumes or stops. Changes that
// do not wake it are seen within kIdleLookMs.
struct IdleWake {
  std::mutex lock;
  std::condition_variable changed;
};
constexpr auto kIdleLookMs = std::chrono::milliseconds(250);

IdleWake& TheIdleWake() {
  static IdleWake* wake = new IdleWake;
  return *wake;
}

// After the state was stored: a waiter checks it under the lock, so it cannot miss the change.
void WakeIdleThread() {
  IdleWake& wake = TheIdleWake();
  std::lock_guard guard(wake.lock);
  wake.changed.notify_all();
}

// Idles while the loop is paused (and always in video mode, where the video presenter draws),
// without waking for nothing: a paused desktop should cost next to nothing. Returns false when
// the thread should leave meanwhile.
bool IdleWhilePaused(EngineState& s) {
  IdleWake& wake = TheIdleWake();
  std::unique_lock guard(wake.lock);
  while (s.paused.load() != 0 || s.videoMode.load() != 0) {
    if (ShouldLeave(s)) return false;
    wake.changed.wait_for(guard, kIdleLookMs);
  }
  return !ShouldLeave(s);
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

// Waits for the next tick unless this is the first frame.
void WaitForTick(EngineState& s, bool first) {
  FrameClock& clock = TheFrameClock();
  if (!clock.armed()) ArmFrameTimer();
  if (first) return;
  uint32_t bound = clock.armed() ? 60000 : 1000 / RateOr60(s.frameRate.load());
  clock.Wait(bound);
}

void LeaveRenderThread(EngineState& s, uint32_t identity, DeviceUsers* users) {
  users->running.fetch_sub(1);
  // Only the thread the loop still belongs to hands the stop back; a stale one must not clear
  // the request of a later loop.
  if (s.runState.load() == identity) s.stopRequest.store(false);
}

// One pass of the loop. Returns false when the thread should leave.
bool RunOnePass(EngineState& s, bool& first) {
  if (!IdleWhilePaused(s)) return false;
  if (s.paused.load() != 0) {
    SleepMs(1000);
    if (s.paused.load() != 0) return true;
  }
  WaitForTick(s, first);
  if (first && s.inShell.load() && RendersAllMonitors(s)) ApplyNormalIconOpacity();
  first = false;
  if (!DeviceExists()) return true;
  if (ShouldLeave(s)) return false;
  AdvanceScene(s);
  if (CallerIsStaleRenderThread()) return false;
  DrawFrame();
  return true;
}

void RenderThread(uint32_t identity, DeviceUsers* users) {
  EngineState& s = State();
  t_renderIdentity = identity;
  RegisterEngineThread();  // never held against a plug-in, even one that started the loop
  RaiseToHighestAllowedPriority();
  bool first = true;
  while (!ShouldLeave(s) && RunOnePass(s, first)) {
  }
  LeaveRenderThread(s, identity, users);
}

// Polls every millisecond until done() holds, at most 5 seconds by the clock.
template <typename Done>
void WaitAnsweringSentMessages(Done done) {
  uint32_t start = TickCount();
  while (!done() && TickCount() - start < kStopWaitMs) {
    HandleSentMessages();
    SleepMs(1);
  }
}

// Polls until the render thread has handed the stop back, at most 5 seconds. The render thread
// may be sending to a window of this thread (the snapshot request); answering sent messages
// while waiting keeps the two from waiting on each other.
void WaitForRenderThreadToLeave(EngineState& s) {
  WaitAnsweringSentMessages([&] { return !s.stopRequest.load(); });
  if (s.stopRequest.load()) CurrentUsers().load()->givenUp.store(true);
}

// Returns false when there was no loop to stop.
bool StopThreadDrivenLoop(EngineState& s) {
  uint32_t running = s.runState.load();
  if (running == kStopped) return false;
  s.stopRequest.store(true);
  TheFrameClock().Set();
  WakeIdleThread();
  // A render thread that stops its own loop cannot wait for itself: it is inside a call of the
  // renderer and leaves when that returns.
  if (running != kVideoDriven && !OnRenderThread()) WaitForRenderThreadToLeave(s);
  s.runState.store(kStopped);
  TheFrameClock().Disarm();
  return true;
}

void StopVideoDrivenLoop(EngineState& s) {
  s.stopRequest.store(true);
  TheFrameClock().Set();
  JoinVideoPresenter();  // a frame the presenter draws ends before the loop counts as stopped
  s.stopRequest.store(false);
  TheFrameClock().Disarm();
  s.runState.store(kStopped);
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
    s.pausedWithSnapshot.store(withSnapshot);
    RememberMaximisedOnlyReason();
    if (withSnapshot && RendersAllMonitors(s) && TakesWallpaperSnapshots(s) &&
        CompositionEnabled()) {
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
  WakeIdleThread();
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

bool OnRenderThread() { return t_renderIdentity != 0; }

bool CallerIsStaleRenderThread() {
  return t_renderIdentity != 0 && State().runState.load() != t_renderIdentity;
}

bool RenderThreadMayStillRun() {
  DeviceUsers* users = CurrentUsers().load();
  if (users->running.load() == 0) return false;
  if (!users->givenUp.load() && !OnRenderThread()) {
    WaitAnsweringSentMessages([&] { return users->running.load() == 0; });
  }
  return users->running.load() > 0;
}

void BeginNextDeviceGeneration() {
  DeviceUsers* users = CurrentUsers().load();
  if (users->running.load() == 0) {
    users->givenUp.store(false);
    return;
  }
  // The stale threads keep their record; it is never freed, as they may count off at any time.
  static auto* retired = new std::vector<DeviceUsers*>;
  retired->push_back(CurrentUsers().exchange(new DeviceUsers));
}

int32_t StartRenderLoop(Window window, int32_t state) {
  (void)window;  // the loop draws into the screen table's windows
  EngineState& s = State();
  if (s.runState.load() != kStopped) return 0;
  s.stopRequest.store(false);
  s.paused.store(state);
  if (s.frameRate.load() == 0) s.frameRate.store(60);
  if (s.videoMode.load() != 0) {
    PluginNotify(plugin::NotifyLoopStarted, 0);
    s.runState.store(kVideoDriven);
    return 0;
  }
  FrameClock& clock = TheFrameClock();
  clock.Create();
  clock.Disarm();
  if (!ArmFrameTimer()) {
    SleepMs(100);
    ArmFrameTimer();
  }
  PluginNotify(plugin::NotifyLoopStarted, 0);
  uint32_t identity = g_nextThreadIdentity.fetch_add(1);
  if (identity < 2) identity = g_nextThreadIdentity.fetch_add(2);
  DeviceUsers* users = CurrentUsers().load();
  users->running.fetch_add(1);
  try {
    s.runState.store(identity);
    std::thread(RenderThread, identity, users).detach();
  } catch (...) {
    users->running.fetch_sub(1);
    s.runState.store(kStopped);
    return 4;
  }
  return 0;
}

int32_t StopRenderLoop() {
  EngineState& s = State();
  // A stale render thread's loop is stopped already; the loop running now is not its to stop.
  if (CallerIsStaleRenderThread()) return 0;
  if (s.videoMode.load() != 0) {
    StopVideoDrivenLoop(s);
  } else if (!StopThreadDrivenLoop(s)) {
    return 0;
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

void ApplyRendererFrameRate() {
  SetScreenUpdateFrequency(
      PluginQuery(plugin::QueryFrameRate, static_cast<uint32_t>(State().frameRate.load())));
}

}  // namespace mv::engine
