// Which video the time-of-day triggers choose, and what the graph window does with stream ends
// that come without a frame.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "common/control_names.h"
#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "engine/core/engine_state.h"
#include "engine/core/pause_decision.h"
#include "engine/core/render_loop.h"
#include "engine/core/seams.h"
#include "engine/core/video_planes.h"
#include "engine/core/video_playback.h"
#include "engine/core/video_triggers.h"
#include "platform/base/text.h"
#include "platform/windowing/windowing.h"

namespace mv::engine {
namespace {

namespace fs = std::filesystem;

int g_reports = 0;
LRESULT ConfigWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == control::kEngineErrorReport && wParam == 1 && lParam == -10) ++g_reports;
  return DefWindowProc(hwnd, message, wParam, lParam);
}

// The configuration window, counting the engine's video error reports (1, -10) in g_reports.
struct ConfigWindow {
  ConfigWindow() {
    WNDCLASS windowClass;
    windowClass.className = control::kConfigWindowClass;
    windowClass.procedure = ConfigWindowProc;
    RegisterClass(windowClass);
    hwnd = CreateWindowEx(0, control::kConfigWindowClass, control::kConfigWindowTitle, WS_POPUP, 0,
                          0, 10, 10, HWND());
    g_reports = 0;
  }
  ~ConfigWindow() { DestroyWindow(hwnd); }
  HWND hwnd;
};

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

// A file whose path is `chars` characters long (UTF-16 units), made of `fill` (one character) in
// folders short enough for any file system.
std::string MakeFileOfLength(const fs::path& folder, size_t chars, const std::string& fill) {
  std::string path = folder.string();
  const auto repeat = [&](size_t n) {
    std::string text;
    for (size_t i = 0; i < n; ++i) text += fill;
    return text;
  };
  size_t left = chars - Utf8ToUtf16(path).size();
  for (; left > 66; left -= 61) {
    path += "/" + repeat(60);
    fs::create_directories(path);
  }
  path += "/" + repeat(left - 5) + ".mp4";
  std::ofstream(path) << "v";
  EXPECT_EQ(Utf8ToUtf16(path).size(), chars);
  return path;
}

// Paths travel in buffers of 259 characters: a longer one is refused, reported once, and never
// opened; characters count, not bytes. A trigger leading to such a path is ignored.
TEST_F(VideoTriggersTest, PathsLongerThanTheirBuffersAreRefusedAndReported) {
  EngineState& s = State();
  ConfigWindow config;
  s.videoMode = 1;
  const struct {
    size_t chars;
    const char* fill;
    bool fits;
  } cases[] = {{259, "x", true}, {260, "x", false}, {259, "\xc3\xa9", true}, {300, "y", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.chars) + " characters of " + c.fill);
    const std::string path = MakeFileOfLength(folder_, c.chars, c.fill);
    const uint32_t opens = VideoOpenCount();
    g_reports = 0;
    EXPECT_EQ(SetupVideoTexture(path), 1);
    EXPECT_EQ(VideoOpenCount() - opens, c.fits ? 1u : 0u);
    EXPECT_EQ(g_reports, 1) << "the file does not play (it is no video) or is refused";
    EXPECT_EQ(ApplyTriggerFile(
                  "/caller.mp4",
                  Triggers(R"(<r><triggerset><trigger Hour="0" Minute="0" video=")" +
                           path.substr(folder_.string().size() + 1) + R"("/></triggerset></r>)"),
                  {12, 0}),
              c.fits ? path : "/caller.mp4");
    FreeVideoTexture();
  }
  s.videoMode = 0;
}

int ThreadNice() { return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); }

// Threads a video's opening starts inherit a raised priority, as far as this process may raise
// one (asked of a thread of its own here); the opener gets its own back.
TEST(VideoPriorityTest, ThreadsStartedWhileAVideoOpensRunRaised) {
  const int before = ThreadNice();
  bool mayRaise = false;
  std::thread([&] {
    mayRaise = setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()),
                           before - RaisedThreadPriority::kSteps) == 0;
  }).join();
  int started = 0;
  {
    RaisedThreadPriority raised;
    std::thread([&] { started = ThreadNice(); }).join();
  }
  EXPECT_EQ(started, mayRaise ? before - RaisedThreadPriority::kSteps : before);
  EXPECT_EQ(ThreadNice(), before);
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

// The shader's conversion of each matrix and range, applied to known colours: red, white and
// black as encoders write them.
TEST(VideoPlanesTest, ConstantsTurnEachMatrixAndRangeIntoTheColoursEncodersMeant) {
  const struct {
    YuvMatrix matrix;
    bool fullRange;
    int y, u, v;
    int r, g, b;
  } cases[] = {
      {YuvMatrix::kBt601, false, 81, 90, 240, 255, 0, 0},
      {YuvMatrix::kBt709, false, 63, 102, 240, 255, 0, 0},
      {YuvMatrix::kBt601, true, 76, 85, 255, 255, 0, 0},
      {YuvMatrix::kBt709, true, 54, 99, 255, 255, 0, 0},
      {YuvMatrix::kBt601, false, 235, 128, 128, 255, 255, 255},
      {YuvMatrix::kBt709, false, 16, 128, 128, 0, 0, 0},
      {YuvMatrix::kBt709, true, 255, 128, 128, 255, 255, 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.y) + "," + std::to_string(c.u) + "," + std::to_string(c.v) +
                 (c.fullRange ? " full" : " video") + " range");
    const std::array<float, 16> k = YuvToRgbConstants(c.matrix, c.fullRange);
    const float yuv[3] = {c.y / 255.0f, c.u / 255.0f, c.v / 255.0f};
    const int expected[3] = {c.r, c.g, c.b};
    for (int channel = 0; channel < 3; ++channel) {
      float value = k[12 + channel];
      for (int input = 0; input < 3; ++input) value += yuv[input] * k[4 * input + channel];
      EXPECT_NEAR(std::clamp(value, 0.0f, 1.0f) * 255, expected[channel], 2.5) << channel;
    }
  }
}

// ---- Stream ends without a frame ---------------------------------------------------------

// A stream that ends at once every time would be rewound for ever: the sixth empty end in a row
// pauses the engine for the user and reports once; the earlier ones are passed on (after a
// second, on a timer).
TEST(VideoCompletionTest, SixEmptyEndsInARowPauseOnceAndReportOnce) {
  EngineState& s = State();
  ConfigWindow config;
  ASSERT_TRUE(config.hwnd);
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
}

}  // namespace
}  // namespace mv::engine
