// A renderer plug-in for the engine's tests of render threads that outlive their stop, and of
// renderers that call back into the engine from the render thread. It draws nothing; on request
// its next RenderSceneOnScreen blocks for a while, or calls a function the test gave it, on the
// render thread. Every call is recorded with the calling thread and the device it got:
//   "Render <index> <thread> <device>", "Blocked <thread>", "Unblocked <thread>",
//   "SetupPlugin <device>", "FreePlugin", "Notify <code> <value>".

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include "engine/tests/test_plugin_log.h"
#include "plugin-api/plugin.h"

namespace {

using mv::engine::testing::RecordCall;
using mv::plugin::PluginDevice;
using mv::plugin::PluginWindow;
using mv::plugin::Rect;

std::atomic<uint32_t> g_blockNextMs{0};
std::atomic<void (*)()> g_callNext{nullptr};
std::atomic<bool> g_blocking{false};

std::string ThreadText() { return std::to_string(gettid()); }

std::string DeviceText(const PluginDevice* device) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", static_cast<const void*>(device));
  return text;
}

void BlockIfAsked() {
  uint32_t ms = g_blockNextMs.exchange(0);
  if (ms == 0) return;
  g_blocking = true;
  RecordCall("Blocked " + ThreadText());
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  RecordCall("Unblocked " + ThreadText());
  g_blocking = false;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t QueryDefaultSettings(uint32_t code, uint32_t value) {
  if (code == mv::plugin::QueryFrameRate) return 60;
  if (code == mv::plugin::QueryMultisample) return 0;
  if (code == mv::plugin::QueryPerMonitor) return 1;
  return static_cast<int32_t>(value);
}

__attribute__((visibility("default"))) int32_t SetupPlugin(PluginDevice* device, const Rect*,
                                                           uint32_t, PluginWindow) {
  RecordCall("SetupPlugin " + DeviceText(device));
  return 1;
}

__attribute__((visibility("default"))) void FreePlugin(PluginDevice*, uint32_t, PluginWindow) {
  RecordCall("FreePlugin");
}

__attribute__((visibility("default"))) void NotificationProcedure(int32_t code, int32_t value) {
  RecordCall("Notify " + std::to_string(code) + " " + std::to_string(value));
}

__attribute__((visibility("default"))) void UpdateScene() {}

__attribute__((visibility("default"))) int32_t RenderSceneOnScreen(uint32_t index,
                                                                   PluginDevice* device,
                                                                   const Rect*, const Rect*,
                                                                   PluginWindow) {
  RecordCall("Render " + std::to_string(index) + " " + ThreadText() + " " + DeviceText(device));
  BlockIfAsked();
  if (auto call = g_callNext.exchange(nullptr)) call();
  return 0;
}

// For the tests.
__attribute__((visibility("default"))) void TestBlockingBlockNextRender(uint32_t ms) {
  g_blockNextMs = ms;
}
__attribute__((visibility("default"))) void TestBlockingCallOnNextRender(void (*call)()) {
  g_callNext = call;
}
__attribute__((visibility("default"))) int32_t TestBlockingIsBlocking() {
  return g_blocking ? 1 : 0;
}

}  // extern "C"
