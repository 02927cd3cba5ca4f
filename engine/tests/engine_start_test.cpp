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
#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "engine/core/attach.h"
#include "engine/core/device_objects.h"
#include "engine/core/engine_state.h"
#include "engine/core/entry_thread.h"
#include "engine/core/graphics_glue.h"
#include "engine/core/host_entry.h"
#include "engine/core/plugin_host.h"
#include "engine/core/reload.h"
#include "engine/core/render_loop.h"
#include "engine/core/role.h"
#include "engine/core/screen_window.h"
#include "engine/tests/display_fixture.h"
#include "engine/tests/screen_colours.h"
#include "engine/tests/test_support.h"
#include "platform/base/ticks.h"
#include "platform/gfx/graphics.h"
#include "platform/windowing/windowing.h"
#include "platform/windowing/x11/capture/capture.h"

namespace mv::engine {
namespace {

using testing::AsHwnd;
using testing::LoadedPluginEntry;
using testing::PatternPlugin;
using testing::PumpFor;
using testing::TakePluginLog;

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

class EngineStartTest : public testing::EngineOnDisplay {
 protected:
  // Ends a start of a test that starts several times.
  void EndStart() {
    FreeRendererAndReleaseDevice();
    DestroyWindow(host_);  // and the monitor windows in it
  }
};

using Report = std::pair<WPARAM, LPARAM>;

// A stand-in for the configuration window, recording the engine's error reports.
class ConfigWindowStandIn {
 public:
  ConfigWindowStandIn() {
    window_ = CreateWindowEx(0, control::kConfigWindowClass, control::kConfigWindowTitle, WS_POPUP,
                             0, 0, 10, 10, HWND());
    SubclassWindow(window_, Record);
    Reports().clear();
  }
  ~ConfigWindowStandIn() { DestroyWindow(window_); }
  const std::vector<Report>& reports() const { return Reports(); }

 private:
  static std::vector<Report>& Reports() {
    static std::vector<Report> reports;
    return reports;
  }
  static LRESULT Record(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == control::kEngineErrorReport) Reports().emplace_back(wParam, lParam);
    return DefWindowProc(hwnd, message, wParam, lParam);
  }
  HWND window_;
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

// One picture spans a 4:3 and a 2:1 monitor: the second shows the centred part of it with its
// own shape, so the bands over the top and bottom sixth of the picture are cut away there.
TEST_F(EngineStartTest, SpanningSceneIsCroppedToEachMonitorsShape) {
  setenv("MURAVEL_DISPLAYS", "640x480+0+0@60,800x400+640+0@60", 1);
  setenv("MURAVEL_TEST_PLUGIN_SHARED", "1", 1);
  setenv("MURAVEL_TEST_PLUGIN_BANDS", "1", 1);
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(testing::CountOf(CallNames(TakePluginLog()), "Query 7"), 1);
  ASSERT_FALSE(State().perScreen.load());
  ASSERT_TRUE(State().correctAspect.load());
  ShowScreenWindows();
  ASSERT_EQ(StartRenderLoop(host_.id, 0), 0);
  PumpFor(500);
  auto shot = CaptureScreen();
  ASSERT_TRUE(shot.ok());
  const uint32_t blue = 0x0000FF, green = 0x00A000;
  EXPECT_GT(testing::ShareOf(*shot, {0, 0, 640, 70}, blue), 0.9) << "the first shows the bands";
  EXPECT_GT(testing::ShareOf(*shot, {0, 410, 640, 480}, blue), 0.9);
  EXPECT_LT(testing::ShareOf(*shot, {640, 0, 1440, 400}, blue), 0.02) << "cropped away";
  EXPECT_GT(testing::ShareOf(*shot, {640, 0, 1440, 400}, green), 0.9);
}

TEST_F(EngineStartTest, AllScreens3DOffKeepsTheFirstAdapter) {
  Set(settings::kAllScreens3D, "0");
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(State().screenCount.load(), 1);
}

TEST_F(EngineStartTest, OverrideBackScalesTheSharedBackBuffer) {
  setenv("MURAVEL_DISPLAYS", "1920x1080+0+0@60", 1);
  setenv("MURAVEL_TEST_PLUGIN_SHARED", "1", 1);
  Set(settings::kOverrideBack, "1");
  Set(settings::kBackWidth, "0.5");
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
  Set("Plugin5", PatternPlugin());
  State().monitorNumber = 5;  // the display has two monitors
  EXPECT_EQ(Start(), -1);
}

TEST_F(EngineStartTest, SingleMonitorEngineTakesItsOwnMonitor) {
  EngineState& s = State();
  s.monitorNumber = 2;
  Set("Plugin2", PatternPlugin());
  Set("AppliedNuvra2", "/somewhere/else.nuvra");  // this monitor is delegated here
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(s.screenCount.load(), 1);
  EXPECT_EQ(s.slots[0].monitor, (Rect{640, 0, 1280, 480}));
  EXPECT_TRUE(s.slots[0].renderedHere.load());
  EXPECT_FALSE(s.perScreen.load());
  std::vector<std::string> calls = TakePluginLog();
  EXPECT_EQ(testing::CountOf(calls, "Query 10 2"), 1) << "told which monitor before setup";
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

// The system's graphics object with device creations that fail as a test says: the first
// `failures` attempts fail, and each attempt's adapter and multisample type is recorded.
class ScriptedGraphics final : public gfx::Graphics {
 public:
  static inline size_t failures = 0;
  static inline std::vector<std::pair<uint32_t, uint32_t>> attempts;
  static constexpr gfx::Result kRefused = gfx::kNotAvailable;

  static gfx::Graphics* Make() {
    gfx::Graphics* system = nullptr;
    if (gfx::Failed(gfx::CreateGraphics(gfx::kSdkVersion, &system))) return nullptr;
    return new ScriptedGraphics(system);
  }

  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override {
    uint32_t left = --refs_;
    if (left == 0) {
      system_->Release();
      delete this;
    }
    return left;
  }
  uint32_t GetAdapterCount() override { return system_->GetAdapterCount(); }
  gfx::Result GetAdapterIdentifier(uint32_t adapter, uint32_t flags,
                                   gfx::AdapterIdentifier* identifier) override {
    return system_->GetAdapterIdentifier(adapter, flags, identifier);
  }
  gfx::Result GetAdapterDisplayMode(uint32_t adapter, gfx::DisplayMode* mode) override {
    return system_->GetAdapterDisplayMode(adapter, mode);
  }
  gfx::MonitorHandle GetAdapterMonitor(uint32_t adapter) override {
    return system_->GetAdapterMonitor(adapter);
  }
  gfx::Result GetDeviceCaps(uint32_t adapter, gfx::DeviceType type, gfx::Caps* caps) override {
    return system_->GetDeviceCaps(adapter, type, caps);
  }
  gfx::Result CreateDevice(uint32_t adapter, gfx::DeviceType type, gfx::WindowHandle focus,
                           uint32_t flags, gfx::PresentParameters* params,
                           gfx::Device** device) override {
    attempts.emplace_back(adapter, params->multiSampleType);
    if (attempts.size() <= failures) return kRefused;
    return system_->CreateDevice(adapter, type, focus, flags, params, device);
  }

 private:
  explicit ScriptedGraphics(gfx::Graphics* system) : system_(system) {}
  gfx::Graphics* system_;
  std::atomic<uint32_t> refs_{1};
};

// The device is asked for on the monitor's adapter with the renderer's multisampling, then
// without multisampling, then on adapter 0 with the multisampling asked for again; when all
// three fail the configuration window hears of it and the start fails with 3.
TEST_F(EngineStartTest, DeviceCreationFallsBackThreeTimesThenReports) {
  setenv("MURAVEL_TEST_PLUGIN_MULTISAMPLE", "4", 1);
  State().monitorNumber = 2;  // its slot 0 is driven by adapter 1
  Set("Plugin2", PatternPlugin());
  SetGraphicsFactoryForTesting(ScriptedGraphics::Make);
  ConfigWindowStandIn config;
  using Attempts = std::vector<std::pair<uint32_t, uint32_t>>;
  const Attempts all{{1, 4}, {1, 0}, {0, 4}};
  struct Case {
    size_t failures;
    int32_t result;
    Attempts attempts;
  } cases[] = {
      {0, 0, {{1, 4}}},
      {1, 0, {{1, 4}, {1, 0}}},
      {2, 0, all},
      {3, 3, all},
  };
  for (const Case& c : cases) {
    ScriptedGraphics::failures = c.failures;
    ScriptedGraphics::attempts.clear();
    EXPECT_EQ(Start(), c.result) << c.failures;
    EXPECT_EQ(ScriptedGraphics::attempts, c.attempts) << c.failures;
    EXPECT_EQ(EngineDeviceExists(), c.result == 0) << c.failures;
    EndStart();
  }
  ASSERT_EQ(config.reports().size(), 1u) << "only the start without any device reports";
  EXPECT_EQ(config.reports()[0],
            Report(3, static_cast<LPARAM>(static_cast<int32_t>(ScriptedGraphics::kRefused))));
  SetGraphicsFactoryForTesting(nullptr);
}

// In the shell the first start gives up when the previous one never reached its 5-second mark
// (a crash during start-up), and marks itself until then; every later start goes on and clears
// the mark.
TEST_F(EngineStartTest, FirstShellStartGivesUpOnlyAfterAStartThatNeverFinished) {
  EngineState& s = State();
  s.inShell = true;
  struct Case {
    const char* wasloading;
    bool first;
    int32_t result;
    const char* after;
  } cases[] = {
      {"1", true, -1, "1"},
      {"1", false, 0, "0"},
      {"0", true, 0, "1"},
      {"0", false, 0, "0"},
  };
  for (const Case& c : cases) {
    Set(settings::kWasloading, c.wasloading);
    s.firstStart = c.first;
    EXPECT_EQ(Start(), c.result) << c.wasloading << c.first;
    EXPECT_EQ(ReadSetting(settings::kProduct, settings::kWasloading, ""), c.after)
        << c.wasloading << c.first;
    EXPECT_FALSE(s.firstStart.load());
    EndStart();
  }
}

// Random backgrounds changed at every start, with nothing to pick: the first start shows the
// background there is instead of giving up and leaving the desktop without one.
TEST_F(EngineStartTest, FirstStartWithNothingToPickKeepsTheBackground) {
  EngineState& s = State();
  s.inShell = true;
  s.firstStart = true;
  Set(settings::kRandomNuvra, "1");
  Set(settings::kWasloading, "0");
  EXPECT_EQ(Start(), 0);
  EXPECT_TRUE(EngineDeviceExists());
}

std::vector<WPARAM>& Registrations() {
  static std::vector<WPARAM> registrations;
  return registrations;
}

LRESULT ShellDesktopStandIn(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == RegisterWindowMessage(control::kRegisterMessage)) {
    Registrations().push_back(wParam);
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

// A render host registers with the shell engine; the screensaver, which is none, must not take
// the place of the host of all monitors.
TEST_F(EngineStartTest, ScreensaverDoesNotRegisterAsARenderHost) {
  WNDCLASS windowClass;
  windowClass.className = control::kDesktopWindowClass;
  windowClass.procedure = DefWindowProc;
  RegisterClass(windowClass);  // or the engine's own registration of it in this process
  HWND desktop = CreateWindowEx(0, control::kDesktopWindowClass, control::kDesktopWindowTitle,
                                WS_POPUP, 0, 0, 10, 10, HWND());
  SubclassWindow(desktop, ShellDesktopStandIn);
  for (bool saver : {false, true}) {
    State().screensaver = saver;
    Registrations().clear();
    ASSERT_EQ(Start(), 0);
    EXPECT_EQ(Registrations(), saver ? std::vector<WPARAM>{} : std::vector<WPARAM>{0}) << saver;
    EndStart();
  }
  DestroyWindow(desktop);
}

// The explicit shutdown ends the entry thread (which owns the engine's windows and may be
// restarting the engine) before it releases the device.
TEST_F(EngineStartTest, ShutdownEndsTheEntryThreadBeforeReleasingTheDevice) {
  EngineState& s = State();
  RECT screen = VirtualScreenRect();
  host_ = CreateWindowEx(WS_EX_TOOLWINDOW, "EngineTestHost", "", WS_POPUP, screen.left, screen.top,
                         screen.width(), screen.height(), HWND());
  s.hostAllowed = true;
  ASSERT_EQ(SetupScreenRender(host_.id, 0), 1);
  EXPECT_TRUE(testing::PumpUntil([&] { return s.runState.load() != kStopped; }, 10000));
  EXPECT_TRUE(EntryThreadRunning());
  ShutdownEngineNow();
  EXPECT_FALSE(EntryThreadRunning());
  EXPECT_EQ(s.runState.load(), kStopped);
  EXPECT_FALSE(EngineDeviceExists());
  s.hostAllowed = false;
  s.keepRunning = true;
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

// A plug-in file that exists but does not load is reported to the configuration window; a
// missing one is not.
TEST(EngineErrorReportTest, UnloadablePluginIsReported) {
  if (!HasDisplay()) GTEST_SKIP() << "needs an X display";
  ConfigWindowStandIn config;
  std::string broken = std::filesystem::temp_directory_path().string() + "/broken-" +
                       std::to_string(getpid()) + ".dll";
  std::FILE* file = std::fopen(broken.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fputs("not a library", file);
  std::fclose(file);

  EXPECT_FALSE(LoadPlugin(broken).ok());
  ASSERT_EQ(config.reports().size(), 1u);
  EXPECT_EQ(config.reports()[0].first, 2u);
  EXPECT_NE(config.reports()[0].second, 0);

  EXPECT_FALSE(LoadPlugin(broken + ".missing").ok());
  EXPECT_EQ(config.reports().size(), 1u) << "a missing file is reported by nothing";
  std::remove(broken.c_str());
}

}  // namespace
}  // namespace mv::engine
