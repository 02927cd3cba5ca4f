#pragma once

// The engine's single process-wide state. There is one engine per process; every thread of it
// (the entry thread, the render thread, the video presenter) shares this record. Values that
// several threads read and write are atomics; everything else is owned by the entry thread and
// only touched while the render loop is stopped.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plugin-api/plugin.h"

namespace mv::engine {

using Rect = plugin::Rect;
using Window = plugin::PluginWindow;

// Which kind of process the engine was loaded into; decided once, at load.
enum class Role {
  kPlain,          // none of the known programs (tests, tools): nothing starts by itself
  kConfiguration,  // the configuration application: only the preview entries are used
  kRenderHost,     // one render host per delegated monitor
  kScreensaver,
  kShell,
};

// runState values besides a render thread's identity (any other value).
inline constexpr uint32_t kStopped = 0;
inline constexpr uint32_t kVideoDriven = 1;

inline constexpr int kMaxScreens = 16;

struct ScreenSlot {
  uint32_t adapter = 0;                  // the adapter head that drives the monitor
  Rect monitor;                          // virtual-screen coordinates
  Window window = 0;                     // the monitor window the engine presents into
  std::atomic<bool> renderedHere{true};  // false: another process renders this monitor
};

// The settings an engine start reads (renderer, applied backgrounds, fit, effect, device
// options), as text, in a fixed order. Kept from the beginning of each start, so a reload request
// that the debounce drops can tell whether the hive has changed since.
struct StartSettings {
  std::vector<std::string> values;
  bool operator==(const StartSettings&) const = default;
};

// Waits on the engine lock are bounded; after the bound the holder goes on without it. Re-entrant
// for the thread that holds it (a failed restart restarts again from inside itself).
class EngineLock {
 public:
  // Returns whether the lock was taken (false: the 30-second bound passed).
  bool Acquire();
  // Gives back one Acquire of the calling thread; nothing when it does not hold the lock.
  void Release();

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  std::thread::id owner_;
  int depth_ = 0;
};

struct EngineState {
  // Role and places.
  std::atomic<bool> inShell{false};
  std::atomic<bool> hostAllowed{false};
  std::atomic<bool> screensaver{false};
  std::atomic<int32_t> monitorNumber{0};
  std::string engineFolder;
  double dpiScale = 1.0;
  std::atomic<int32_t> generation{999};
  Role role = Role::kPlain;

  // Screen table.
  std::array<ScreenSlot, kMaxScreens> slots;
  std::atomic<int32_t> screenCount{0};

  // Render loop.
  std::atomic<int32_t> frameRate{0};
  std::atomic<int32_t> minFrameRate{20};
  std::atomic<uint32_t> runState{kStopped};
  std::atomic<bool> stopRequest{false};
  std::atomic<int32_t> paused{1};
  // The last pause asked for the wallpaper snapshot (whether one could be taken or not).
  std::atomic<bool> pausedWithSnapshot{false};
  std::atomic<bool> timerResolutionHeld{false};

  // Engine options fixed at each start.
  std::atomic<int32_t> videoMode{0};
  std::atomic<int32_t> fitMode{0};
  std::atomic<int32_t> keepAspect{0};
  std::atomic<bool> perScreen{false};
  std::atomic<bool> correctAspect{false};
  std::atomic<int32_t> backBufferWidth{0};
  std::atomic<int32_t> backBufferHeight{0};
  std::atomic<bool> backBufferOverride{false};
  std::atomic<int32_t> multisampleType{4};

  // Maintained by the effects subsystem.
  std::atomic<bool> effectsActive{false};
  std::atomic<int32_t> effectLibraryCount{0};

  // Wallpaper snapshot.
  std::atomic<bool> snapshotPending{false};
  std::atomic<uint32_t> snapshotDue{0};
  std::atomic<int32_t> updateOnce{0};

  // Other shared state.
  std::atomic<bool> starting{false};
  std::atomic<bool> firstFrame{false};
  std::atomic<bool> sceneUnchanged{false};
  std::atomic<int32_t> detached{6};
  std::atomic<bool> keepRunning{true};

  // Start bookkeeping.
  std::atomic<bool> firstStart{true};
  std::atomic<bool> restartMarker{false};
  std::atomic<bool> pluginLoaded{false};
  Window parentWindow = 0;    // the window the last start ran on
  Window hostWindow = 0;      // render host / screensaver: the window given to SetupScreenRender
  StartSettings startedWith;  // entry thread only
  // Configuration process: the renderer the preview was last switched to (entry thread only).
  std::string previewPluginPath;

  // Desktop attachment. In a render host or the screensaver all four are the window given to
  // SetupScreenRender.
  std::atomic<Window> shellWindow{0};
  std::atomic<Window> viewHost{0};
  std::atomic<Window> iconView{0};
  std::atomic<Window> iconList{0};
  // The registered render hosts' screen windows: entry N - 1 for monitor N, the last entry also
  // for the host of all monitors (see RenderHostEntry).
  std::array<std::atomic<Window>, kMaxScreens> renderHosts{};

  // Reload protocol.
  std::atomic<bool> reloadInProgress{false};
  std::atomic<bool> reloadPending{false};
  std::atomic<uint32_t> reloadStartTick{0};

  EngineLock engineLock;
};

// The process-wide state. Allocated once and never destroyed, so no destructor runs while other
// threads may still read it at process end.
EngineState& State();

// The host table entry of a render host of monitor 0 (all monitors) to 16; -1 for any other
// number.
inline int RenderHostEntry(int32_t monitorNumber) {
  if (monitorNumber == 0) return kMaxScreens - 1;
  return monitorNumber >= 1 && monitorNumber <= kMaxScreens ? monitorNumber - 1 : -1;
}

// Whether this engine renders every monitor it is responsible for (not a single-monitor host).
inline bool RendersAllMonitors(const EngineState& s) { return s.monitorNumber.load() == 0; }

// Whether this engine's picture may become the wallpaper: neither the screensaver's nor the
// configuration application's preview may.
inline bool TakesWallpaperSnapshots(const EngineState& s) {
  return !s.screensaver.load() && s.role != Role::kConfiguration;
}

}  // namespace mv::engine
