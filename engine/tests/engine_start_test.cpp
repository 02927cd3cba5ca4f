// Engine starts and frames on a real display with the recording plug-in: the order of the calls,
// the screen table, the answers that present nothing or hide a monitor, and the frame rate.

#include "engine/core/engine_start.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <utility>

#include "common/control_names.h"
#include "engine/core/attach.h"
#include "engine/core/engine_state.h"
#include "engine/core/host_entry.h"
#include "engine/core/plugin_host.h"
#include "engine/core/reload.h"
#include "engine/core/render_loop.h"
#include "engine/core/screen_window.h"
#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "engine/tests/test_support.h"
#include "platform/base/ticks.h"
#include "platform/windowing/windowing.h"
#include "platform/windowing/x11/capture/capture.h"

namespace mv::engine {
namespace {

using testing::LoadedPluginEntry;
using testing::PatternPlugin;
using testing::TakePluginLog;

constexpr const char* kTwoMonitors = "640x480+0+0@60,640x480+640+0@60";

void PumpFor(uint32_t ms) {
  uint32_t start = TickCount();
  while (TickCount() - start < ms) {
    MSG msg;
    while (PeekMessage(&msg, HWND(), 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    WaitMessage(5);
  }
}

// The first word of each line and, for queries, the code: "Query 3", "SetupPlugin", ...
std::vector<std::string> CallNames(const std::vector<std::string>& lines) {
  std::vector<std::string> names;
  for (const std::string& line : lines) {
    std::istringstream in(line);
    std::string word, code;
    in >> word;
    if (word == "Query" || word == "Notify" || word == "Render") {
      in >> code;
      word += " " + code;
    }
    names.push_back(word);
  }
  return names;
}

void SetAnswer(int32_t answer) {
  auto set = LoadedPluginEntry<void (*)(int32_t)>(PatternPlugin(), "TestPluginSetAnswer");
  ASSERT_NE(set, nullptr);
  set(answer);
}

class EngineStartTest : public ::testing::Test {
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
    StopRenderLoop();
    PluginFree(EngineDevice(), static_cast<uint32_t>(s.screenCount.load()), s.slots[0].window);
    ReleaseDeviceResources();
    DetachEngine(true);
    if (host_) DestroyWindow(host_);
    s.monitorNumber = 0;
    for (const char* name : {"Plugin", "Plugin5", "AllScreens3D", "OverrideBack", "BackWidth"}) {
      WriteSetting(name, "-");
    }
    for (const char* name :
         {"MURAVEL_DISPLAYS", "MURAVEL_TEST_PLUGIN_SHARED", "MURAVEL_TEST_PLUGIN_RATE"}) {
      unsetenv(name);
    }
    if (PluginLibraryLoaded()) SetAnswer(INT32_MIN);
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
      ShowWindow(HWND(static_cast<uint32_t>(State().slots[i].window)), SW_SHOWNA);
    }
  }

  HWND host_;
};

TEST_F(EngineStartTest, CallOrderOfAStartAFrameAndAStop) {
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(State().screenCount.load(), 2);
  std::vector<std::string> start = CallNames(TakePluginLog());
  EXPECT_EQ(start, (std::vector<std::string>{"Query 3", "Query 4", "Query 5", "Query 1", "Query 2",
                                             "Query 6", "SetupPlugin", "Query 3"}));
  ASSERT_EQ(StartRenderLoop(host_.id, 0), 0);
  PumpFor(500);
  StopRenderLoop();
  PluginFree(EngineDevice(), 2, State().slots[0].window);
  std::vector<std::string> calls = CallNames(TakePluginLog());
  ASSERT_GE(calls.size(), 6u);
  EXPECT_EQ(calls.front(), "Notify 1");
  EXPECT_EQ(calls[calls.size() - 2], "Notify 2");
  EXPECT_EQ(calls.back(), "FreePlugin");
  // Every frame: at most one scene update, then each monitor in order.
  for (size_t i = 1; i + 2 < calls.size(); ++i) {
    if (calls[i] == "UpdateScene") {
      EXPECT_EQ(calls[i + 1], "Render 0") << i;
    }
    if (calls[i] == "Render 0") {
      EXPECT_EQ(calls[i + 1], "Render 1") << i;
    }
  }
  EXPECT_EQ(testing::CountOf(calls, "UpdateScene"), 1) << "held for the snapshot";
}

TEST_F(EngineStartTest, SpanningSceneAsksForAspectCorrection) {
  setenv("MURAVEL_TEST_PLUGIN_SHARED", "1", 1);
  ASSERT_EQ(Start(), 0);
  std::vector<std::string> calls = CallNames(TakePluginLog());
  EXPECT_EQ(testing::CountOf(calls, "Query 7"), 1);
  EXPECT_FALSE(State().perScreen.load());
}

TEST_F(EngineStartTest, AllScreens3DOffKeepsTheFirstAdapter) {
  WriteSetting(settings::kAllScreens3D, "0");
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(State().screenCount.load(), 1);
}

TEST_F(EngineStartTest, OverrideBackScalesTheSharedBackBuffer) {
  setenv("MURAVEL_DISPLAYS", "1920x1080+0+0@60", 1);
  setenv("MURAVEL_TEST_PLUGIN_SHARED", "1", 1);
  WriteSetting(settings::kOverrideBack, "1");
  WriteSetting(settings::kBackWidth, "0.5");
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(State().backBufferWidth.load(), 960);
  EXPECT_EQ(State().backBufferHeight.load(), 1080);
  std::vector<std::string> calls = TakePluginLog();
  EXPECT_EQ(testing::CountOf(calls, "SetupPlugin 960x1080 1 device"), 1);
}

TEST_F(EngineStartTest, StartsThatCannotRun) {
  WriteSetting(settings::kPlugin, "-");
  EXPECT_EQ(Start(), -1) << "no plug-in path";
  DestroyWindow(host_);

  WriteSetting(settings::kPlugin, PatternPlugin());
  WriteSetting("Plugin5", PatternPlugin());
  State().monitorNumber = 5;  // the display has two monitors
  EXPECT_EQ(Start(), -1);
}

TEST_F(EngineStartTest, SingleMonitorEngineTakesItsOwnMonitor) {
  EngineState& s = State();
  s.monitorNumber = 2;
  WriteSetting("Plugin2", PatternPlugin());
  WriteSetting("AppliedNuvra2", "/somewhere/else.nuvra");  // this monitor is delegated here
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(s.screenCount.load(), 1);
  EXPECT_EQ(s.slots[0].monitor, (Rect{640, 0, 1280, 480}));
  EXPECT_TRUE(s.slots[0].renderedHere.load());
  EXPECT_FALSE(s.perScreen.load());
  std::vector<std::string> calls = TakePluginLog();
  EXPECT_EQ(testing::CountOf(calls, "Query 10 2"), 1) << "told which monitor before setup";
  WriteSetting("Plugin2", "-");
  WriteSetting("AppliedNuvra2", "-");
}

// The render thread sends the snapshot request to a window of the entry thread; a stop that
// comes meanwhile must not wait out the send's timeout.
TEST_F(EngineStartTest, StopWhileTheSnapshotRequestWaitsIsPrompt) {
  ASSERT_EQ(Start(), 0);
  EngineState& s = State();
  s.snapshotDue = TickCount();
  s.snapshotPending = true;
  ASSERT_EQ(StartRenderLoop(host_.id, 0), 0);
  SleepMs(200);  // not pumping: the request waits for this thread
  uint32_t before = TickCount();
  StopRenderLoop();
  EXPECT_LT(TickCount() - before, 1000u);
  EXPECT_FALSE(s.snapshotPending.load());
}

TEST_F(EngineStartTest, NothingToShowHidesTheScreenWindows) {
  ASSERT_EQ(Start(), 0);
  ShowScreenWindows();
  SetAnswer(-1);
  ASSERT_EQ(StartRenderLoop(host_.id, 0), 0);
  PumpFor(300);
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(IsWindowVisible(HWND(static_cast<uint32_t>(State().slots[i].window)))) << i;
  }
}

TEST_F(EngineStartTest, UnchangedAnswerPresentsNothing) {
  ASSERT_EQ(Start(), 0);
  ShowScreenWindows();
  State().snapshotPending = false;  // let the scene move from the first frame
  ASSERT_EQ(StartRenderLoop(host_.id, 0), 0);
  PumpFor(400);
  CaptureOptions quick;
  quick.settleTimeoutMs = 100;
  auto moving1 = CaptureScreen(quick);
  PumpFor(200);
  auto moving2 = CaptureScreen(quick);
  ASSERT_TRUE(moving1.ok() && moving2.ok());
  EXPECT_NE(moving1->pixels, moving2->pixels) << "the pattern moves while frames are presented";

  SetAnswer(-2);
  PumpFor(300);
  TakePluginLog();
  auto still1 = CaptureScreen(quick);
  PumpFor(300);
  auto still2 = CaptureScreen(quick);
  ASSERT_TRUE(still1.ok() && still2.ok());
  EXPECT_EQ(still1->pixels, still2->pixels) << "nothing presented, so nothing changes";
  EXPECT_GT(testing::CountOf(TakePluginLog(), "UpdateScene"), 5) << "while the scene advances";
}

TEST_F(EngineStartTest, FrameRateTheRendererAsksForIsMet) {
  setenv("MURAVEL_DISPLAYS", "640x480+0+0@60", 1);
  for (int rate : {60, 30}) {
    setenv("MURAVEL_TEST_PLUGIN_RATE", std::to_string(rate).c_str(), 1);
    ASSERT_EQ(Start(), 0);
    EXPECT_EQ(State().frameRate.load(), rate);
    ShowScreenWindows();
    ASSERT_EQ(StartRenderLoop(host_.id, 0), 0);
    auto drawn = LoadedPluginEntry<uint32_t (*)()>(PatternPlugin(), "TestPluginDrawnFrames");
    ASSERT_NE(drawn, nullptr);
    PumpFor(300);
    uint32_t before = drawn();
    uint32_t start = TickCount();
    PumpFor(2000);
    uint32_t frames = drawn() - before;
    double seconds = (TickCount() - start) / 1000.0;
    EXPECT_GE(frames, static_cast<uint32_t>(0.85 * rate * seconds)) << rate;
    EXPECT_LE(frames, static_cast<uint32_t>(rate * seconds) + 1) << rate;
    StopRenderLoop();
    ReleaseDeviceResources();
    DestroyWindow(host_);
  }
}

TEST_F(EngineStartTest, RestartWithPendingRequestAfterAFailureRunsOnceMore) {
  ASSERT_EQ(Start(), 0);
  EngineState& s = State();
  WriteSetting(settings::kPlugin, "-");  // the restart finds no renderer and fails
  int32_t generation = s.generation.load();
  s.reloadInProgress = true;
  s.reloadPending = true;
  ReloadSettings();
  EXPECT_EQ(s.generation.load(), generation + 2);
  EXPECT_FALSE(s.reloadPending.load());
  EXPECT_FALSE(s.reloadInProgress.load());

  ReloadSettings();
  EXPECT_EQ(s.generation.load(), generation + 3) << "without a pending request: one start";
}

TEST_F(EngineStartTest, RequestsCloseTogetherRestartOnce) {
  ASSERT_EQ(Start(), 0);
  EngineState& s = State();
  int32_t generation = s.generation.load();
  HandleReloadRequest(HWND());
  SleepMs(100);
  HandleReloadRequest(HWND());
  EXPECT_EQ(s.generation.load(), generation + 1);
  EXPECT_EQ(s.runState.load() != kStopped, true) << "the restart started the loop again";
  SleepMs(300);
  HandleReloadRequest(HWND());
  EXPECT_EQ(s.generation.load(), generation + 2) << "a later request restarts again";
}

}  // namespace
}  // namespace mv::engine

namespace mv::engine {
namespace {

// The rule that ends a render host nobody told to end: its monitor window carries the shell
// engine's generation from when it was made; once the shell window carries another, the host
// is stale, unless the user is looking at the bare desktop.
TEST(HostEntryTest, StaleHostRule) {
  if (!HasDisplay()) GTEST_SKIP() << "needs an X display";
  WNDCLASS windowClass;
  windowClass.className = "StaleRuleTest";
  windowClass.procedure = DefWindowProc;
  RegisterClass(windowClass);
  HWND shell = CreateWindowEx(0, "StaleRuleTest", "", WS_POPUP, 0, 0, 200, 200, HWND());
  HWND host = CreateWindowEx(0, "StaleRuleTest", "", WS_CHILD, 0, 0, 100, 100, shell);
  SetProp(shell, control::kGenerationProperty, 1000);
  EngineState& s = State();
  s.hostWindow = host.id;
  s.slots[0].window = CreateScreenWindow(host.id);
  EXPECT_EQ(GetProp(HWND(static_cast<uint32_t>(s.slots[0].window)), control::kGenerationProperty),
            1000);
  EXPECT_FALSE(HostIsStale());

  SetProp(shell, control::kGenerationProperty, 1001);  // the shell engine started again
  ATOM showing = GlobalAddAtom(control::kShowDesktopAtom);
  EXPECT_FALSE(HostIsStale()) << "not while the bare desktop is shown";
  GlobalDeleteAtom(showing);
  EXPECT_TRUE(HostIsStale());

  SetProp(shell, control::kGenerationProperty, 1000);
  DestroyWindow(HWND(static_cast<uint32_t>(s.slots[0].window)));
  s.slots[0].window = 0;
  DestroyWindow(host);
  EXPECT_TRUE(HostIsStale()) << "a host whose window is gone ends";
  DestroyWindow(shell);
  s.hostWindow = 0;
}

TEST(HostEntryTest, OnlyHostProcessesMaySetUpScreenRendering) {
  EXPECT_EQ(SetupScreenRender(0, 1), 0);
}

}  // namespace
}  // namespace mv::engine

namespace mv::engine {
namespace {

std::vector<std::pair<WPARAM, LPARAM>> g_reports;

LRESULT ConfigWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == control::kEngineErrorReport) g_reports.emplace_back(wParam, lParam);
  return DefWindowProc(hwnd, message, wParam, lParam);
}

// A plug-in file that exists but does not load is reported to the configuration window; a
// missing one is not.
TEST(EngineErrorReportTest, UnloadablePluginIsReported) {
  if (!HasDisplay()) GTEST_SKIP() << "needs an X display";
  WNDCLASS windowClass;
  windowClass.className = control::kConfigWindowClass;
  windowClass.procedure = ConfigWindowProc;
  RegisterClass(windowClass);
  HWND config = CreateWindowEx(0, control::kConfigWindowClass, control::kConfigWindowTitle,
                               WS_POPUP, 0, 0, 10, 10, HWND());
  ASSERT_TRUE(config);
  std::string broken = std::filesystem::temp_directory_path().string() + "/broken-" +
                       std::to_string(getpid()) + ".dll";
  std::FILE* file = std::fopen(broken.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fputs("not a library", file);
  std::fclose(file);

  g_reports.clear();
  EXPECT_FALSE(LoadPlugin(broken).ok());
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0].first, 2u);
  EXPECT_NE(g_reports[0].second, 0);

  EXPECT_FALSE(LoadPlugin(broken + ".missing").ok());
  EXPECT_EQ(g_reports.size(), 1u) << "a missing file is reported by nothing";
  std::remove(broken.c_str());
  DestroyWindow(config);
}

}  // namespace
}  // namespace mv::engine
