// Which video the time-of-day triggers choose, and what the graph window does with stream ends
// that come without a frame.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/control_names.h"
#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "engine/core/engine_state.h"
#include "engine/core/pause_decision.h"
#include "engine/core/render_loop.h"
#include "engine/core/seams.h"
#include "engine/core/video_playback.h"
#include "engine/core/video_triggers.h"
#include "platform/windowing/windowing.h"

namespace mv::engine {
namespace {

namespace fs = std::filesystem;

class VideoTriggersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One folder per process: ctest runs each test of this fixture in a process of its own, side
    // by side.
    root_ = fs::path(::testing::TempDir()) / ("video-triggers-" + std::to_string(getpid()));
    folder_ = root_ / "triggers";
    fs::remove_all(root_);
    fs::create_directories(folder_ / "sub");
    for (const char* name : {"a.mp4", "b.mp4", "sub/c.mp4"}) std::ofstream(folder_ / name) << "v";
    std::ofstream(folder_.parent_path() / "outside.mp4") << "v";
  }

  std::string Triggers(const std::string& body, const char* name = "t.xml") {
    const fs::path file = folder_ / name;
    std::ofstream(file) << body;
    return file.string();
  }

  std::string In(const char* name) const { return (folder_ / name).string(); }

  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
  fs::path folder_;
};

constexpr const char* kDay =
    R"(<scene><triggerset><trigger Hour="8" Minute="0" video="a.mp4"/>)"
    R"(<trigger Hour="20" Minute="0" video="b.mp4"/></triggerset></scene>)";

TEST_F(VideoTriggersTest, TheLastStartedTriggerPlaysAndBeforeTheFirstTheLastOne) {
  const std::string file = Triggers(kDay);
  const struct {
    TimeOfDay now;
    const char* video;
  } cases[] = {{{0, 0}, "b.mp4"},   {{7, 59}, "b.mp4"}, {{8, 0}, "a.mp4"},
               {{19, 59}, "a.mp4"}, {{20, 0}, "b.mp4"}, {{23, 59}, "b.mp4"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.now.hour) + ":" + std::to_string(c.now.minute));
    EXPECT_EQ(ApplyTriggerFile("/caller.mp4", file, c.now), In(c.video));
  }
}

TEST_F(VideoTriggersTest, AnythingButAnExistingFileInTheFolderKeepsTheCallersPath) {
  const auto one = [](const std::string& video) {
    return R"(<r><triggerset><trigger Hour="0" Minute="0" video=")" + video +
           R"("/></triggerset></r>)";
  };
  const struct {
    const char* name;
    std::string xml;
  } cases[] = {
      {"missing video", one("gone.mp4")},
      {"way out", one("../outside.mp4")},
      {"absolute", one((folder_ / "a.mp4").string())},
      {"bad XML", R"(<r><triggerset><trigger Hour="0" video="a.mp4"></r>)"},
      {"no triggerset", R"(<r><trigger Hour="0" Minute="0" video="a.mp4"/></r>)"},
      {"no video attribute", R"(<r><triggerset><trigger Hour="0" Minute="0"/></triggerset></r>)"},
      {"empty file", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ApplyTriggerFile("/caller.mp4", Triggers(c.xml), {12, 0}), "/caller.mp4");
  }
  EXPECT_EQ(ApplyTriggerFile("/caller.mp4", "", {12, 0}), "/caller.mp4");
  EXPECT_EQ(ApplyTriggerFile("/caller.mp4", In("nothing.xml"), {12, 0}), "/caller.mp4");
  EXPECT_EQ(ApplyTriggerFile("/caller.mp4", Triggers(one("sub/c.mp4")), {12, 0}), In("sub/c.mp4"))
      << "a file in a folder below is inside";
}

TimeOfDay Evening() { return {21, 30}; }

// Each kind of engine reads its own trigger file, at the injected time.
TEST_F(VideoTriggersTest, EachEngineReadsItsOwnTriggerFile) {
  EngineState& s = State();
  const std::string desktop = Triggers(kDay, "desktop.xml");
  const std::string other = Triggers(
      R"(<r><triggerset><trigger Hour="0" Minute="0" video="sub/c.mp4"/></triggerset></r>)",
      "other.xml");
  SetTimeSourceForTesting(Evening);
  const struct {
    bool screensaver;
    int monitor;
    const char* valueName;
  } cases[] = {{false, 0, "LastXML"}, {true, 0, "ScreenSaverLastXML"}, {false, 2, "LastXML2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.valueName);
    s.screensaver = c.screensaver;
    s.monitorNumber = c.monitor;
    for (const char* name : {"LastXML", "ScreenSaverLastXML", "LastXML2"}) {
      WriteSettingIn(settings::kVideoSample, name,
                     name == std::string(c.valueName) ? other : desktop);
    }
    EXPECT_EQ(TriggerValueName(s), c.valueName);
    EXPECT_EQ(ApplyTriggers("/caller.mp4"), In("sub/c.mp4"));
  }
  for (const char* name : {"LastXML", "ScreenSaverLastXML", "LastXML2"}) {
    WriteSettingIn(settings::kVideoSample, name, "-");
  }
  EXPECT_EQ(ApplyTriggers("/caller.mp4"), "/caller.mp4");
  s.screensaver = false;
  s.monitorNumber = 0;
  SetTimeSourceForTesting(nullptr);
}

// ---- Stream ends without a frame ---------------------------------------------------------

int g_reports = 0;
LRESULT ConfigWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == control::kEngineErrorReport && wParam == 1 && lParam == -10) ++g_reports;
  return DefWindowProc(hwnd, message, wParam, lParam);
}

// A stream that ends at once every time would be rewound for ever: the sixth empty end in a row
// pauses the engine for the user and reports once; the earlier ones are passed on (after a
// second, on a timer).
TEST(VideoCompletionTest, SixEmptyEndsInARowPauseOnceAndReportOnce) {
  EngineState& s = State();
  WNDCLASS windowClass;
  windowClass.className = control::kConfigWindowClass;
  windowClass.procedure = ConfigWindowProc;
  RegisterClass(windowClass);
  HWND config = CreateWindowEx(0, control::kConfigWindowClass, control::kConfigWindowTitle,
                               WS_POPUP, 0, 0, 10, 10, HWND());
  ASSERT_TRUE(config);
  s.videoMode = 1;
  ASSERT_EQ(StartRenderLoop(0, 0), 0);
  g_reports = 0;
  FramePresentedFlag() = false;
  for (int i = 1; i <= 5; ++i) {
    QueueVideoEvent(VideoEvent::kComplete);
    HandleVideoEvents();
    EXPECT_EQ(s.paused.load(), 0) << i;
  }
  EXPECT_EQ(g_reports, 0);
  QueueVideoEvent(VideoEvent::kComplete);
  QueueVideoEvent(VideoEvent::kComplete);
  HandleVideoEvents();
  EXPECT_EQ(s.paused.load(), 1);
  EXPECT_TRUE(UserPauseReason());
  EXPECT_EQ(g_reports, 1) << "one report for the file";

  // A stream that showed frames ends normally and starts the count anew.
  SetRenderLoopState(0);
  FramePresentedFlag() = true;
  QueueVideoEvent(VideoEvent::kComplete);
  HandleVideoEvents();
  FramePresentedFlag() = false;
  QueueVideoEvent(VideoEvent::kComplete);
  HandleVideoEvents();
  EXPECT_EQ(s.paused.load(), 0);

  StopRenderLoop();
  s.videoMode = 0;
  ClearUserPauseReason();
  DestroyWindow(config);
}

}  // namespace
}  // namespace mv::engine
