// The engine as the configuration application uses it for its preview. This program carries the
// application's name (MuravelConfig.exe), lives outside the application folder and loads the
// engine from the folder's UI/, as the application does; it reaches the engine only through its
// exports, the preview's child window and the screen.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/control_names.h"
#include "engine/tests/message_pump.h"
#include "engine/tests/screen_colours.h"
#include "engine/tests/test_support.h"
#include "platform/windowing/windowing.h"
#include "platform/windowing/x11/capture/capture.h"
#include "plugin-api/plugin.h"

namespace mv::engine {
namespace {

using testing::PatternPlugin;
using testing::PumpFor;

struct EngineExports {
  int32_t (*previewEngine)(plugin::PluginWindow, const char*) = nullptr;
  int32_t (*setPreviewCoords)(const plugin::Rect*) = nullptr;
};

// Loaded once and never unloaded, as the application does.
const EngineExports& Engine() {
  static const EngineExports exports = [] {
    EngineExports e;
    std::string path = std::string(MURAVEL_APP_DIR) + "/UI/muracore.dll";
    void* engine = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!engine) return e;
    e.previewEngine = reinterpret_cast<decltype(e.previewEngine)>(dlsym(engine, "PreviewEngine"));
    e.setPreviewCoords =
        reinterpret_cast<decltype(e.setPreviewCoords)>(dlsym(engine, "SetPreviewCoords"));
    return e;
  }();
  return exports;
}

constexpr uint32_t kPaneColour = 0x404040;  // the same in COLORREF and RGB
constexpr uint32_t kPatternRed = 0xC00000;  // the pattern's colour on the first monitor
constexpr int kPaneWidth = 400;
constexpr int kPaneHeight = 300;

class PreviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HasDisplay()) GTEST_SKIP() << "needs an X display";
    setenv("MURAVEL_DISPLAYS", "640x480+0+0@60", 1);
    // One frame at the start and then only the frames asked for, so every frame a test sees is
    // one it caused.
    setenv("MURAVEL_TEST_PLUGIN_RATE", "100000", 1);
    ASSERT_TRUE(Engine().previewEngine && Engine().setPreviewCoords);
    pane_ = MakePane();
  }

  void TearDown() override {
    if (!HasDisplay() || !Engine().previewEngine) return;
    Engine().previewEngine(pane_.id, nullptr);
    for (HWND pane : panes_) DestroyWindow(pane);
    unsetenv("MURAVEL_DISPLAYS");
    unsetenv("MURAVEL_TEST_PLUGIN_RATE");
  }

  // A window of the application's kind at the top left of the screen, in its own colour.
  HWND MakePane() {
    WNDCLASS paneClass;
    paneClass.className = "PreviewPane";
    paneClass.procedure = DefWindowProc;
    paneClass.background = kPaneColour;
    RegisterClass(paneClass);
    HWND pane = CreateWindowEx(WS_EX_TOOLWINDOW, "PreviewPane", "", WS_POPUP, 0, 0, kPaneWidth,
                               kPaneHeight, HWND());
    ShowWindow(pane, SW_SHOWNORMAL);
    panes_.push_back(pane);
    PumpFor(100);
    return pane;
  }

  int32_t Show(const char* path, HWND pane) {
    int32_t answer = Engine().previewEngine(pane.id, path);
    Settle();  // the start's own frames
    return answer;
  }
  int32_t Show(const std::string& path) { return Show(path.c_str(), pane_); }

  int32_t Coords(const plugin::Rect& rect) { return Engine().setPreviewCoords(&rect); }

  HWND Child(HWND pane) { return FindWindowEx(pane, HWND(), control::kScreenWindowClass, nullptr); }
  HWND Child() { return Child(pane_); }

  // What the renderer was asked to do since the last look, once the preview has had time.
  std::vector<std::string> Settle() {
    PumpFor(400);
    return testing::TakePluginLog();
  }

  HWND pane_;
  std::vector<HWND> panes_;
};

int Frames(const std::vector<std::string>& calls) { return testing::CountOf(calls, "Render 0"); }

// Needs a process in which no rectangle was set before: ctest gives every test a process of its
// own, and this test comes first when the program runs them all.
TEST_F(PreviewTest, PictureFillsTheWindowUntilARectangleIsSetThenOnlyTheRectangle) {
  ASSERT_EQ(Show(PatternPlugin()), 1);
  ASSERT_TRUE(IsWindowVisible(Child()));
  RECT placed;
  ASSERT_TRUE(GetWindowRect(Child(), &placed));
  EXPECT_EQ(placed, (RECT{0, 0, kPaneWidth, kPaneHeight}));  // the pane lies at the origin
  auto whole = CaptureScreen();
  ASSERT_TRUE(whole.ok());
  EXPECT_GT(testing::ShareOf(*whole, {0, 0, kPaneWidth, kPaneHeight}, kPatternRed), 0.9);

  EXPECT_EQ(Coords({60, 40, 340, 250}), 0);
  Settle();
  auto shot = CaptureScreen();
  ASSERT_TRUE(shot.ok());
  EXPECT_GT(testing::ShareOf(*shot, {60, 40, 340, 250}, kPatternRed), 0.9);
  // Around the rectangle the pane keeps its own picture.
  for (RECT band : {RECT{0, 0, kPaneWidth, 40}, RECT{0, 250, kPaneWidth, kPaneHeight},
                    RECT{0, 40, 60, 250}, RECT{340, 40, kPaneWidth, 250}}) {
    EXPECT_GT(testing::ShareOf(*shot, band, kPaneColour), 0.95) << band.left << "," << band.top;
  }
}

TEST_F(PreviewTest, TheSameRectangleTwiceMovesAndDrawsNothing) {
  ASSERT_EQ(Show(PatternPlugin()), 1);
  const plugin::Rect rect{10, 20, 210, 170};
  EXPECT_EQ(Coords(rect), 0);
  EXPECT_EQ(Frames(Settle()), 1) << "a new rectangle is drawn at once";
  RECT placed;
  ASSERT_TRUE(GetWindowRect(Child(), &placed));
  EXPECT_EQ(placed, (RECT{10, 20, 210, 170}));

  EXPECT_NE(Coords(rect), 0);
  EXPECT_EQ(Frames(Settle()), 0);
}

TEST_F(PreviewTest, ControlMessagesAtThePreviewsChildWindow) {
  ASSERT_EQ(Show(PatternPlugin()), 1);
  UINT notify = RegisterWindowMessage(control::kNotifyMessage);
  UINT update = RegisterWindowMessage(control::kUpdateMessage);
  struct Step {
    const char* what;
    UINT message;
    WPARAM code;
    LPARAM value;
    int frames;
    const char* call;  // a call the renderer must see, if any
  } steps[] = {
      {"MURAVEL_UPD draws one frame", update, 0, 0, 1, nullptr},
      {"9999 asks for nothing", notify, 9999, 0, 0, nullptr},
      {"101 passes its value to the renderer", notify, 101, 4, 0, "Notify 6 4"},
      {"104 pauses", notify, 104, 0, 0, "Notify 3 0"},
      {"105 resumes", notify, 105, 0, 0, "Notify 4 0"},
      {"104 again", notify, 104, 0, 0, "Notify 3 0"},
      {"500 reloads the effects, draws, and resumes", notify, 500, 0, 1, "Notify 4 0"},
      {"99999 stops the loop", notify, 99999, 0, 0, "Notify 2 0"},
      {"a stopped preview draws nothing", update, 0, 0, 0, nullptr},
  };
  HWND child = Child();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    ASSERT_TRUE(PostMessage(child, step.message, step.code, step.value));
    std::vector<std::string> calls = Settle();
    EXPECT_EQ(Frames(calls), step.frames);
    if (step.call) {
      EXPECT_EQ(testing::CountOf(calls, step.call), 1);
    }
  }
  EXPECT_FALSE(IsWindowVisible(child)) << "the application shows its own text there";
}

// A path to file of exactly the most bytes the engine takes (4095 and the terminator), padded
// with "./" steps.
std::string LongestPathTo(const std::string& file) {
  const size_t longest = 4095;
  std::string folder = file.substr(0, file.rfind('/') + 1);
  std::string name = file.substr(folder.size());
  std::string path = folder;
  while (path.size() + name.size() + 2 <= longest) path += "./";
  if (path.size() + name.size() < longest) path += "/";
  return path + name;
}

TEST_F(PreviewTest, StartsThatFailLeaveNoPreviewBehind) {
  std::string longest = LongestPathTo(PatternPlugin());
  ASSERT_EQ(longest.size(), 4095u);
  std::string tooLong = longest + std::string(900, 'x');
  std::string pattern = PatternPlugin();
  HWND gone = MakePane();
  DestroyWindow(gone);
  struct Case {
    const char* what;
    const char* path;
    const char* environment;
    HWND window;
  } cases[] = {
      {"no path: the preview stops for good", nullptr, nullptr, pane_},
      {"an empty path", "", nullptr, pane_},
      {"a missing file", "/nonexistent/Missing.dll", nullptr, pane_},
      {"a renderer whose setup fails", pattern.c_str(), "MURAVEL_TEST_PLUGIN_SETUP_FAILS", pane_},
      {"a path past the bound, though it would name the renderer if cut", tooLong.c_str(), nullptr,
       pane_},
      {"no window", pattern.c_str(), nullptr, HWND()},
      {"a window that is gone", pattern.c_str(), nullptr, gone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Show(PatternPlugin()), 1);
    if (c.environment) setenv(c.environment, "1", 1);
    EXPECT_EQ(Show(c.path, c.window), 0);
    if (c.environment) unsetenv(c.environment);
    EXPECT_FALSE(Child());
    EXPECT_EQ(Frames(Settle()), 0);
  }
  EXPECT_EQ(Show(longest), 1) << "the longest path the bound takes is taken whole";
}

// A render host or the screensaver ends its process when its start fails; the configuration
// application must go on. Run in a process of its own, which tells whether it lived.
TEST_F(PreviewTest, NullPathAndFailedStartLeaveTheProcessRunning) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr int kLived = 42;
  EXPECT_EXIT(
      {
        int32_t answers = Engine().previewEngine(pane_.id, "/nonexistent/Missing.dll") +
                          Engine().previewEngine(pane_.id, nullptr);
        std::_Exit(answers == 0 ? kLived : kLived + 1);
      },
      ::testing::ExitedWithCode(kLived), "");
}

TEST_F(PreviewTest, AnotherWindowTakesThePreviewAlong) {
  ASSERT_EQ(Show(PatternPlugin()), 1);
  HWND second = MakePane();
  ASSERT_EQ(Show(PatternPlugin().c_str(), second), 1);
  EXPECT_FALSE(Child(pane_));
  EXPECT_TRUE(IsWindowVisible(Child(second)));
}

}  // namespace
}  // namespace mv::engine
