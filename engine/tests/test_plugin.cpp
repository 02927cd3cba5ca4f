// A renderer plug-in for the engine's tests and the demo. It draws a known moving pattern on
// every monitor (a colour per monitor with a white bar that moves right by 8 pixels per frame)
// and records every call it receives, so a test can check the order and arguments of the calls.
//
// Behaviour is chosen through the environment of the process that loads it:
//   MURAVEL_TEST_PLUGIN_ANSWER   what RenderSceneOnScreen answers (default 0: drawn)
//   MURAVEL_TEST_PLUGIN_RATE     the frame rate it asks for (default 30)
//   MURAVEL_TEST_PLUGIN_SHARED   "1": one scene over all monitors instead of one per monitor
//   MURAVEL_TEST_PLUGIN_THREAD_MS  SetupPlugin starts a thread that lives this long
//   MURAVEL_TEST_PLUGIN_THROW    "1": NotificationProcedure throws
//   MURAVEL_TEST_PLUGIN_MULTISAMPLE  the multisample type it asks for (default 0)
//   MURAVEL_TEST_PLUGIN_BANDS    "1": blue bands over the top and bottom sixth of the whole area
//   MURAVEL_TEST_PLUGIN_LOG_FILE the record also goes to this file
//   MURAVEL_TEST_PLUGIN_SETUP_FAILS  "1": SetupPlugin reports failure
// Built three times: TestPattern.dll with every entry, TestPatternBare.dll (TEST_PLUGIN_BARE)
// without SetupPlugin and RenderSceneOnScreen, and TestPatternOther.dll
// (TEST_PLUGIN_OTHER_COLOURS) in colours none of the others use, so a picture of two monitors
// shows which process drew which.

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "engine/tests/test_plugin_log.h"
#include "plugin-api/plugin.h"

namespace {

using mv::plugin::PluginDevice;
using mv::plugin::PluginWindow;
using mv::plugin::Rect;

// Taken by the settings reload and by the two frame entries, so a reload never runs under a
// frame in progress.
std::mutex g_sceneLock;
std::atomic<uint32_t> g_frame{0};
std::atomic<uint32_t> g_drawn{0};
std::atomic<bool> g_threadRunning{false};
constexpr int32_t kNoAnswerSet = INT32_MIN;
std::atomic<int32_t> g_answer{kNoAnswerSet};

int EnvInt(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::atoi(text) : fallback;
}

void Record(const std::string& line) { mv::engine::testing::RecordCall(line); }

[[maybe_unused]] mv::gfx::Color MonitorColour(uint32_t index) {
#ifdef TEST_PLUGIN_OTHER_COLOURS
  static const mv::gfx::Color kColours[] = {0xFF00C0C0, 0xFFC000C0, 0xFFC06000, 0xFF606060};
#else
  static const mv::gfx::Color kColours[] = {0xFFC00000, 0xFF00A000, 0xFF0000C0, 0xFFC0C000};
#endif
  return kColours[index % 4];
}

// Bands that an aspect crop of the shared picture cuts away: a monitor shaped unlike the whole
// area, shown the centred part of it, shows none of them.
[[maybe_unused]] void DrawBands(PluginDevice* device, const Rect& whole) {
  int32_t width = whole.right - whole.left;
  int32_t band = (whole.bottom - whole.top) / 6;
  mv::gfx::Rect bands[] = {{0, 0, width, band},
                           {0, whole.bottom - whole.top - band, width, whole.bottom - whole.top}};
  device->Clear(2, bands, mv::gfx::kClearTarget, 0xFF0000FF, 1.0f, 0);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t QueryDefaultSettings(uint32_t code, uint32_t value) {
  int32_t answer = static_cast<int32_t>(value);
  if (code == mv::plugin::QueryFrameRate) answer = EnvInt("MURAVEL_TEST_PLUGIN_RATE", 30);
  if (code == mv::plugin::QueryPerMonitor) {
    answer = EnvInt("MURAVEL_TEST_PLUGIN_SHARED", 0) == 1 ? 0 : 1;
  }
  if (code == mv::plugin::QueryMultisample) answer = EnvInt("MURAVEL_TEST_PLUGIN_MULTISAMPLE", 0);
  Record("Query " + std::to_string(code) + " " + std::to_string(value));
  return answer;
}

__attribute__((visibility("default"))) void FreePlugin(PluginDevice*, uint32_t count,
                                                       PluginWindow) {
  Record("FreePlugin " + std::to_string(count));
}

#ifndef TEST_PLUGIN_BARE
__attribute__((visibility("default"))) int32_t SetupPlugin(PluginDevice* device,
                                                           const Rect* backBuffer, uint32_t count,
                                                           PluginWindow) {
  Record("SetupPlugin " + std::to_string(backBuffer ? backBuffer->right : -1) + "x" +
         std::to_string(backBuffer ? backBuffer->bottom : -1) + " " + std::to_string(count) +
         (device ? " device" : " none"));
  int threadMs = EnvInt("MURAVEL_TEST_PLUGIN_THREAD_MS", 0);
  if (threadMs > 0) {
    g_threadRunning = true;
    std::thread([threadMs] {
      std::this_thread::sleep_for(std::chrono::milliseconds(threadMs));
      g_threadRunning = false;
    }).detach();
  }
  return EnvInt("MURAVEL_TEST_PLUGIN_SETUP_FAILS", 0) == 1 ? 0 : 1;
}
#endif

__attribute__((visibility("default"))) void NotificationProcedure(int32_t code, int32_t value) {
  Record("Notify " + std::to_string(code) + " " + std::to_string(value));
  if (code == mv::plugin::NotifySettingsChanged) {
    std::lock_guard scene(g_sceneLock);
    g_frame = 0;
  }
  if (EnvInt("MURAVEL_TEST_PLUGIN_THROW", 0) == 1) throw std::runtime_error("notification");
}

__attribute__((visibility("default"))) void UpdateScene() {
  std::lock_guard scene(g_sceneLock);
  ++g_frame;
  Record("UpdateScene");
}

#ifndef TEST_PLUGIN_BARE
__attribute__((visibility("default"))) int32_t RenderSceneOnScreen(
    uint32_t index, PluginDevice* device, const Rect* whole, const Rect* target, PluginWindow) {
  std::lock_guard scene(g_sceneLock);
  Record("Render " + std::to_string(index));
  int32_t answer = g_answer.load();
  if (answer == kNoAnswerSet) answer = EnvInt("MURAVEL_TEST_PLUGIN_ANSWER", 0);
  if (answer == mv::plugin::kRenderUnchanged || answer == mv::plugin::kRenderNothing) {
    return answer;
  }
  if (device && whole && target) {
    int32_t width = target->right - target->left;
    int32_t height = target->bottom - target->top;
    device->BeginScene();
    device->Clear(0, nullptr, mv::gfx::kClearTarget, MonitorColour(index), 1.0f, 0);
    if (width > 16 && height > 0) {
      int32_t x = static_cast<int32_t>((g_frame.load() * 8u) % static_cast<uint32_t>(width - 16));
      mv::gfx::Rect bar{x, 0, x + 16, height};
      device->Clear(1, &bar, mv::gfx::kClearTarget, 0xFFFFFFFF, 1.0f, 0);
    }
    if (EnvInt("MURAVEL_TEST_PLUGIN_BANDS", 0) == 1) DrawBands(device, *whole);
    device->EndScene();
  }
  ++g_drawn;
  return answer;
}
#endif

__attribute__((visibility("default"))) int32_t GetPluginDetails(
    mv::plugin::PluginDetails* details) {
  if (!details) return static_cast<int32_t>(mv::plugin::kPluginDetailsSize);
  details->Size = mv::plugin::kPluginDetailsSize;
  const char16_t name[] = u"Test pattern";
  std::memcpy(details->Name, name, sizeof name);
  return 0;
}

// For the tests: frames drawn, the answer to give, the helper thread.
__attribute__((visibility("default"))) uint32_t TestPluginDrawnFrames() { return g_drawn; }

__attribute__((visibility("default"))) void TestPluginSetAnswer(int32_t answer) {
  g_answer = answer;
}

__attribute__((visibility("default"))) int32_t TestPluginThreadRunning() {
  return g_threadRunning ? 1 : 0;
}

}  // extern "C"
