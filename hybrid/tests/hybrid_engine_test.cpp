// MuravelHybrid.dll hosted for real: loaded by the engine by its settings path, and shown by the
// screensaver on two monitors, read back from the screen.

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "engine/core/attach.h"
#include "engine/core/device_objects.h"
#include "engine/core/engine_start.h"
#include "engine/core/engine_state.h"
#include "engine/core/plugin_host.h"
#include "engine/core/reload.h"
#include "engine/core/render_loop.h"
#include "engine/tests/display_fixture.h"
#include "hybrid/file/hybrid_file.h"
#include "hybrid/tests/scene_files.h"
#include "platform/base/modules.h"
#include "platform/base/process.h"
#include "platform/base/ticks.h"
#include "platform/windowing/windowing.h"
#include "platform/windowing/x11/capture/capture.h"

namespace mv::hybrid {
namespace {

constexpr uint32_t kSpriteColour = 0xFF30C090;

std::string AppFile(const std::string& name) { return std::string(MURAVEL_APP_DIR) + "/" + name; }

// Whether the screen shows the scene's 16 x 16 square at X 10, Y 10 on each monitor (a scene of
// its own per monitor, each 640 x 480 wide, side by side).
bool ShowsSquareOnEveryMonitor(const Picture& shot, int monitor_width, int monitor_height) {
  for (int monitor = 0; monitor < 2; ++monitor) {
    const int left = monitor * monitor_width + 10;
    const int top = monitor_height - 10 - 16 + 1;  // its lower edge 10 up, one row low
    for (int y : {top, top + 15}) {
      for (int x : {left, left + 15}) {
        if ((shot.ArgbAt(x, y) & 0xFFFFFF) != (kSpriteColour & 0xFFFFFF)) return false;
      }
    }
    if ((shot.ArgbAt(left - 1, top) & 0xFFFFFF) == (kSpriteColour & 0xFFFFFF)) return false;
  }
  return true;
}

class HybridHostedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HasDisplay()) GTEST_SKIP() << "needs an X display";
    setenv("MURAVEL_DISPLAYS", "640x480+0+0@60,640x480+640+0@60", 1);
    scene_.WritePicture("square.png", 16, 16, [](int, int) { return kSpriteColour; });
    path_ = scene_.WriteFile("scene.hybrid",
                             "[Hybrid]\nBaseTimer=40\n[Image1]\nImage=square.png\n"
                             "[Layer1]\nImageIndex=1\nX=10\nY=10\n");
  }
  void TearDown() override { unsetenv("MURAVEL_DISPLAYS"); }

  // Captures the screen until the square shows on both monitors, for at most timeout_ms.
  bool WaitForSquare(uint32_t timeout_ms, void (*pump)(uint32_t)) {
    CaptureOptions quick;
    quick.settleTimeoutMs = 100;
    for (uint32_t start = TickCount(); TickCount() - start < timeout_ms;) {
      pump(200);
      auto shot = CaptureScreen(quick);
      if (shot.ok() && ShowsSquareOnEveryMonitor(*shot, 640, 480)) return true;
    }
    return false;
  }

  testing::SceneFolder scene_{testing::SceneFolder::ForThisTest()};
  std::string path_;
};

using mv::engine::testing::PumpFor;

// The configuration application writes the plug-in's name in lower case; the engine finds the
// one file, asks for the scene's frame rate, and keeps the library across a restart.
TEST_F(HybridHostedTest, EngineLoadsItByAnySpellingAndKeepsItAcrossRestarts) {
  using namespace mv::engine;
  WriteHybridFileSetting("HybridFile", path_);
  WriteSetting(settings::kPlugin, AppFile("muravelhybrid.dll"));
  WNDCLASS window_class;
  window_class.className = "HybridTestHost";
  window_class.procedure = DefWindowProc;
  RegisterClass(window_class);
  const RECT screen = VirtualScreenRect();
  HWND host = CreateWindowEx(WS_EX_TOOLWINDOW, "HybridTestHost", "", WS_POPUP, screen.left,
                             screen.top, screen.width(), screen.height(), HWND());
  ShowWindow(host, SW_SHOWNORMAL);
  EngineState& s = State();
  s.hostWindow = host.id;
  ASSERT_EQ(StartEngine(host.id), 0);
  EXPECT_EQ(CurrentPluginLibraryPath(), AppFile("MuravelHybrid.dll"));
  EXPECT_EQ(s.frameRate.load(), 40);
  for (int i = 0; i < s.screenCount.load(); ++i) {
    ShowWindow(HWND(static_cast<uint32_t>(s.slots[i].window)), SW_SHOWNA);
  }
  s.snapshotPending = false;
  ASSERT_EQ(StartRenderLoop(host.id, 0), 0);
  EXPECT_TRUE(WaitForSquare(5000, PumpFor));

  const int32_t generation = s.generation.load();
  HandleReloadRequest(HWND());
  EXPECT_EQ(s.generation.load(), generation + 1);
  EXPECT_TRUE(IsPathLoaded(AppFile("MuravelHybrid.dll")));
  EXPECT_EQ(LibraryTableEntryFor(AppFile("MuravelHybrid.dll")).useCount, 1);
  EXPECT_EQ(s.frameRate.load(), 40);

  StopRenderLoop();
  PluginFree(EngineDevice(), static_cast<uint32_t>(s.screenCount.load()), s.slots[0].window);
  ReleaseDeviceResources();
  DetachEngine(true);
  DestroyWindow(host);
  WriteSetting(settings::kPlugin, "-");
}

TEST_F(HybridHostedTest, ScreensaverShowsItsSceneOnEveryMonitor) {
  WriteHybridFileSetting("ScreenSaverHybridFile", path_);
  WriteHybridFileSetting("HybridFile", "");
  WriteSetting(settings::kScreensaverPlugin, AppFile("MuravelHybrid.dll"));
  SetCursorPos(5, 5);
  auto saver = StartProcess(AppFile("MuravelSaver.scr"), {"/s"});
  ASSERT_TRUE(saver.ok());
  EXPECT_TRUE(WaitForSquare(15000, [](uint32_t ms) { SleepMs(ms); }));
  kill(*saver, SIGKILL);
  (void)WaitProcess(*saver, 5000);
}

}  // namespace
}  // namespace mv::hybrid
