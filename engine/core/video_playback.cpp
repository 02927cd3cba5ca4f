#include "engine/core/video_playback.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "engine/core/device_objects.h"
#include "engine/core/engine_error.h"
#include "engine/core/pause_decision.h"
#include "engine/core/plugin_host.h"
#include "engine/core/render_loop.h"
#include "engine/core/seams.h"
#include "engine/core/video_presenter.h"
#include "engine/core/video_triggers.h"
#include "platform/base/paths.h"
#include "platform/base/platform_profile.h"
#include "platform/media/video.h"
#include "platform/windowing/windowing.h"

namespace mv::engine {
namespace {

namespace names = mv::settings;

constexpr int kMostEmptyCompletions = 5;
constexpr uint32_t kEmptyEndDelayMs = 1000;

// The video state. Building, tearing down and switching hold `lock` (entry thread, and the
// plug-in's calls on it); the presenter thread reads only `presenter` through the frame it draws
// and posts events.
struct Video {
  std::recursive_mutex lock;
  std::string requested;  // the path last asked for, before the screensaver's own and triggers
  std::string current;    // the file playing; empty when none
  std::string speedPath;  // the path the speed is stored under
  Window graphWindow = 0;
  std::unique_ptr<VideoPlayer> player;
  std::unique_ptr<CAllocator> presenter;
  std::atomic<CAllocator*> presenterNow{nullptr};
  VideoInfo info;       // of the file the player holds
  bool opened = false;  // the player holds a file that opened
  std::atomic<bool> graphReleased{true};
  std::atomic<double> rate{1.0};
  int emptyCompletions = 0;  // entry thread
  std::atomic<bool> settingUp{false};
  std::optional<std::string> reportedFor;  // the file whose failure was reported
  std::mutex eventLock;
  std::vector<VideoEvent> events;
  std::atomic<uint32_t> opens{0};
};

Video& V() {
  static Video* video = new Video;
  return *video;
}

HWND AsHwnd(Window window) { return HWND(static_cast<uint32_t>(window)); }

double RateForPath(const std::string& path) {
  const int percent =
      path.empty() ? 100 : ReadSettingIntCreatingKey(names::kVideoSettings, path, 100);
  return std::max(percent / 100.0, VideoPlayer::kMinRate);
}

// Once per file: a failure that repeats on every rebuild of the same file is not news.
void ReportFailure(Video& v, const std::string& file) {
  const EngineState& s = State();
  if (s.inShell.load() && UserInterfaceExports("GetPointerInfo")) return;
  if (v.reportedFor == file) return;
  v.reportedFor = file;
  ReportEngineError(kErrorVideo, -10);
}

void ReportFailure(Video& v) { ReportFailure(v, v.current); }

VideoOptions OptionsForDevice() {
  VideoOptions options;
  gfx::Caps caps;
  gfx::Device* device = EngineDevice();
  if (device && gfx::Succeeded(device->GetDeviceCaps(&caps)) && caps.maxTextureWidth > 0) {
    options.maxWidth = static_cast<int>(caps.maxTextureWidth);
    options.maxHeight = static_cast<int>(caps.maxTextureHeight);
  }
  return options;
}

// keepReleased: a paused player keeps its file and position for a resume of the same file.
void TearDown(Video& v, bool keepReleased) {
  std::lock_guard guard(v.lock);
  v.graphReleased.store(true);
  if (v.player) {
    if (keepReleased && v.opened) {
      v.player->Release();
    } else {
      v.player->Close();
      v.opened = false;
    }
    if (v.presenter) v.player->RemoveSink(*v.presenter);
  }
  v.presenterNow.store(nullptr);
  v.presenter.reset();
}

// The screensaver plays its own video when one is set.
std::string ScreensaverPath(const std::string& path) {
  if (!State().screensaver.load()) return path;
  std::string own = ReadPathSetting(names::kVideoSample, names::kScreenSaverLastVideo, "");
  return own.empty() ? path : own;
}

// Opens the file, or continues the released one where it stopped when it is the same file.
bool OpenPlayer(Video& v, const std::string& path, bool resume) {
  if (resume && v.player && v.player->Released() && v.player->Path() == path) {
    v.opens.fetch_add(1);
    if (v.player->Resume()) return true;
  }
  if (v.player) v.player->Close();
  v.opened = false;
  v.player = std::make_unique<VideoPlayer>(OptionsForDevice());
  v.opens.fetch_add(1);
  auto info = v.player->Open(path);
  if (!info) return false;
  v.info = *info;
  v.opened = true;
  return true;
}

int32_t BuildGraph(Window window, const std::string& asked, bool resume) {
  Video& v = V();
  EngineState& s = State();
  std::lock_guard guard(v.lock);
  v.requested = asked;
  std::string path = ScreensaverPath(ToSlashes(asked));
  if (!FitsVideoPathBuffer(asked) || !FitsVideoPathBuffer(path)) {
    // Nothing plays it, whatever was playing stops, as for any file that does not play.
    TearDown(v, false);
    v.current.clear();
    ReportFailure(v, path);
    v.graphReleased.store(false);
    return 1;
  }
  v.speedPath = path;
  path = ApplyTriggers(path);
  if (path.empty() || !FileExists(path)) return 0;
  v.current = path;
  v.rate.store(RateForPath(v.speedPath));
  FramePresentedFlag().store(false);
  // Reading files sequentially and buffered is the demuxer's own way; nothing to redirect here.
  v.graphWindow = window;
  TearDown(v, resume);
  v.presenter = std::make_unique<CAllocator>(window, EngineDevice(), QueueVideoEvent);
  v.settingUp.store(true);
  bool playing = false;
  {
    RaisedThreadPriority raised;
    playing = OpenPlayer(v, path, resume);
  }
  if (playing && gfx::Failed(v.presenter->InitializeDevice(v.info.width, v.info.height))) {
    v.player->Close();
    v.opened = playing = false;
  }
  if (playing) {
    v.player->AddSink(*v.presenter);
    v.presenterNow.store(v.presenter.get());
    v.player->SetRate(v.rate.load());
    v.player->Play();
  } else {
    ReportFailure(v);
  }
  v.settingUp.store(false);
  s.snapshotPending.store(true);
  v.graphReleased.store(false);
  return 1;
}

}  // namespace

RaisedThreadPriority::RaisedThreadPriority() {
  const auto self = static_cast<id_t>(gettid());
  errno = 0;
  const int now = getpriority(PRIO_PROCESS, self);
  if (now == -1 && errno != 0) return;
  original_ = now;
  int wanted = std::max(now - kSteps, -20);
  if (setpriority(PRIO_PROCESS, self, wanted) != 0) {
    // Without the capability, as far as the soft limit allows.
    rlimit limit{};
    if (getrlimit(RLIMIT_NICE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
    wanted = std::max(wanted, 20 - static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 40)));
    if (wanted >= now || setpriority(PRIO_PROCESS, self, wanted) != 0) return;
  }
  raised_ = wanted != now;
}

RaisedThreadPriority::~RaisedThreadPriority() {
  // Lowering a thread's priority back needs no right.
  if (raised_) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), original_);
}

int32_t SetupVideoTexture(const std::string& path) {
  const EngineState& s = State();
  if (s.videoMode.load() == 0) return 0;
  return BuildGraph(s.slots[0].window, path, false);
}

gfx::Texture* GetVideoTexture() {
  CAllocator* presenter = V().presenterNow.load();
  return presenter ? presenter->VideoTexture() : nullptr;
}

void FreeVideoTexture() {
  Video& v = V();
  std::lock_guard guard(v.lock);
  TearDown(v, false);
  v.player.reset();
  v.current.clear();
}

void PauseVideo() {
  Video& v = V();
  std::lock_guard guard(v.lock);
  if (!v.player || v.graphReleased.load()) return;
  v.player->Pause();
  // A maximised window is expected to go away soon: keep everything for an instant resume.
  if (Reasons().pausedWhileMaximisedOnly.load()) return;
  TearDown(v, true);
  // The decoder's pictures were freed into the allocator's arenas, which keep them; a long
  // pause should give the memory back to the system.
  malloc_trim(0);
}

void ResumeVideo() {
  Video& v = V();
  std::lock_guard guard(v.lock);
  if (v.graphReleased.load()) {
    if (v.requested.empty()) return;
    BuildGraph(v.graphWindow, v.requested, true);
    return;
  }
  if (v.player && v.opened) v.player->Play();
}

void ResetVideo(const std::string& path) {
  Video& v = V();
  EngineState& s = State();
  if (!v.current.empty() && ApplyTriggers(ScreensaverPath(ToSlashes(path))) == v.current) {
    RestartVideo();
    return;
  }
  {
    std::lock_guard guard(v.lock);
    v.current.clear();
    StopRenderLoop();
    if (v.player) v.player->Pause();
    TearDown(v, false);
  }
  s.fitMode.store(PluginQuery(plugin::QueryFitMode, 0));
  BuildGraph(v.graphWindow ? v.graphWindow : s.slots[0].window, path, false);
  std::lock_guard guard(v.lock);
  StartRenderLoop(s.slots[0].window, 0);
}

void RestartVideo() {
  Video& v = V();
  std::unique_lock guard(v.lock);
  const std::string chosen = ApplyTriggers(v.current);
  if (chosen != v.current) {
    guard.unlock();
    ResetVideo(chosen);
    return;
  }
  if (v.player && v.opened) {
    v.player->Seek(0);
    v.player->Play();
  }
}

void QueueVideoEvent(VideoEvent event) {
  Video& v = V();
  {
    std::lock_guard guard(v.eventLock);
    v.events.push_back(event);
  }
  PostMessage(AsHwnd(v.graphWindow), kVideoEventMessage, 0, 0);
}

void HandleVideoEvents() {
  Video& v = V();
  std::vector<VideoEvent> events;
  {
    std::lock_guard guard(v.eventLock);
    events.swap(v.events);
  }
  for (VideoEvent event : events) {
    if (event == VideoEvent::kFailed) {
      ReportFailure(v);
      continue;
    }
    if (FramePresentedFlag().load()) {
      v.emptyCompletions = 0;
      PluginNotify(plugin::NotifyVideoEnded, 0);
      continue;
    }
    if (++v.emptyCompletions > kMostEmptyCompletions) {
      // A stream that ends at once every time would spin: stop until someone resumes.
      SetUserPauseReason(true);
      SetRenderLoopState(1);
      ReportFailure(v);
      continue;
    }
    // The end's notice waits a second on a timer, so the window thread keeps answering.
    SetTimer(AsHwnd(v.graphWindow), kVideoEndTimer, kEmptyEndDelayMs);
  }
}

void HandleVideoEndTimer(HWND window) {
  KillTimer(window, kVideoEndTimer);
  PluginNotify(plugin::NotifyVideoEnded, 0);
}

double VideoRateFromSettings() {
  Video& v = V();
  std::lock_guard guard(v.lock);
  if (!v.speedPath.empty()) return RateForPath(v.speedPath);
  return RateForPath(ReadPathSetting(names::kVideoSample, names::kLastVideo, ""));
}

std::string CurrentVideoPath() {
  Video& v = V();
  std::lock_guard guard(v.lock);
  return v.current;
}

uint32_t VideoOpenCount() { return V().opens.load(); }

// ---- Seams of the render loop -----------------------------------------------------------

void PauseVideoPlayback() { PauseVideo(); }
void ResumeVideoPlayback() { ResumeVideo(); }

void SetVideoRate(double rate) {
  Video& v = V();
  std::lock_guard guard(v.lock);
  v.rate.store(std::max(rate, VideoPlayer::kMinRate));
  if (v.player) v.player->SetRate(v.rate.load());
}

void JoinVideoPresenter() {
  if (CAllocator* presenter = V().presenterNow.load()) presenter->WaitForFrame();
}

void ReleaseVideo() { FreeVideoTexture(); }

}  // namespace mv::engine
