#pragma once

// The engine on a real display in the test process: a host window like the one a render host
// program gives the engine, a start on it, and everything put back afterwards (settings the
// tests write, role flags, the loop, the device and the renderer).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <climits>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "engine/core/attach.h"
#include "engine/core/engine_start.h"
#include "engine/core/engine_state.h"
#include "engine/core/plugin_host.h"
#include "engine/core/render_loop.h"
#include "engine/tests/message_pump.h"
#include "engine/tests/test_support.h"
#include "platform/base/ticks.h"
#include "platform/windowing/windowing.h"

namespace mv::engine::testing {

inline constexpr const char* kTwoMonitors = "640x480+0+0@60,640x480+640+0@60";

inline HWND AsHwnd(Window window) { return HWND(static_cast<uint32_t>(window)); }

class EngineOnDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HasDisplay()) GTEST_SKIP() << "needs an X display";
    setenv("MURAVEL_DISPLAYS", kTwoMonitors, 1);
    WriteSetting(settings::kPlugin, PatternPlugin());
    WNDCLASS windowClass;
    windowClass.className = "EngineTestHost";
    windowClass.procedure = DefWindowProc;
    RegisterClass(windowClass);
  }

  void TearDown() override {
    if (!HasDisplay()) return;
    EngineState& s = State();
    StopEngine();
    s.monitorNumber = 0;
    s.firstStart = false;
    s.reloadInProgress = false;
    s.reloadPending = false;
    s.reloadStartTick = 0;
    for (const std::string& name : written_) WriteSetting(name, "-");
    for (const char* name :
         {"MURAVEL_DISPLAYS", "MURAVEL_TEST_PLUGIN_SHARED", "MURAVEL_TEST_PLUGIN_RATE",
          "MURAVEL_TEST_PLUGIN_MULTISAMPLE", "MURAVEL_TEST_PLUGIN_BANDS"}) {
      unsetenv(name);
    }
    WriteSetting(settings::kPlugin, "-");
    auto set = LoadedPluginEntry<void (*)(int32_t)>(PatternPlugin(), "TestPluginSetAnswer");
    if (set) set(INT32_MIN);
  }

  // Ends a start: the loop, the renderer, the device, the monitor windows and the host window.
  void StopEngine() {
    EngineState& s = State();
    StopRenderLoop();
    FreeRendererAndReleaseDevice();
    s.inShell = false;  // the final detach of a test's start destroys its monitor windows
    s.screensaver = false;
    DetachEngine(true);
    if (host_) DestroyWindow(host_);
    host_ = HWND();
  }

  // Writes a setting that TearDown removes again.
  void Set(std::string_view name, const std::string& text) {
    WriteSetting(name, text);
    written_.emplace_back(name);
  }

  int32_t Start() {
    RECT screen = VirtualScreenRect();
    host_ = CreateWindowEx(WS_EX_TOOLWINDOW, "EngineTestHost", "", WS_POPUP, screen.left,
                           screen.top, screen.width(), screen.height(), HWND());
    ShowWindow(host_, SW_SHOWNORMAL);
    State().hostWindow = host_.id;
    TakePluginLog();
    return StartEngine(host_.id);
  }

  void ShowScreenWindows() {
    for (int i = 0; i < State().screenCount.load(); ++i) {
      ShowWindow(AsHwnd(State().slots[i].window), SW_SHOWNA);
    }
  }

  HWND host_;
  std::vector<std::string> written_;
};

}  // namespace mv::engine::testing
