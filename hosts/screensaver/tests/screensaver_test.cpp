// MuravelSaver.scr as the system starts it: its command words, the background it shows on every
// monitor, and the input that ends it.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/control_names.h"
#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "engine/tests/screen_colours.h"
#include "platform/base/process.h"
#include "platform/base/testing/private_home.h"
#include "platform/base/ticks.h"
#include "platform/windowing/windowing.h"
#include "platform/windowing/x11/capture/capture.h"

namespace mv {
namespace {

constexpr const char* kTwoMonitors = "960x540+0+0@60,960x540+960+0@60";

std::string AppFile(const std::string& name) { return std::string(MURAVEL_APP_DIR) + "/" + name; }

class ScreensaverTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new mv::testing::PrivateHome("muravel-saver-test");
    setenv("MURAVEL_DISPLAYS", kTwoMonitors, 1);
  }
  static void TearDownTestSuite() {
    delete home_;
    home_ = nullptr;
  }

  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      (void)WaitProcess(pid_, 5000);
    }
  }

  pid_t Run(const std::vector<std::string>& arguments, const ProcessOptions& options = {},
            const std::string& program = AppFile("MuravelSaver.scr")) {
    auto started = StartProcess(program, arguments, options);
    EXPECT_TRUE(started.ok());
    pid_ = started.ok() ? started.value() : -1;
    return pid_;
  }

  // The exit code once the saver ended within timeoutMs, or -1.
  int EndedWith(int timeoutMs) {
    auto code = WaitProcess(pid_, timeoutMs);
    if (!code.ok()) return -1;
    pid_ = -1;
    return code.value();
  }

  // The saver's window once the engine's monitor window is inside it.
  static HWND SaverWithEngine() {
    for (uint32_t start = TickCount(); TickCount() - start < 15000; SleepMs(100)) {
      HWND saver = FindWindow("MVHOST", "MVHost");
      if (saver && FindWindowEx(saver, HWND(), control::kScreenWindowClass, nullptr)) return saver;
    }
    return HWND();
  }

  static mv::testing::PrivateHome* home_;
  pid_t pid_ = -1;
};
mv::testing::PrivateHome* ScreensaverTest::home_ = nullptr;

using engine::testing::ShareOf;

// Configuring ends the saver at once too; ConfigureStartsTheConfigurationProgram checks it with a
// stand-in, since the real program would open its window and stay.
TEST_F(ScreensaverTest, PreviewRequestsExitAtOnce) {
  for (const char* word : {"/p", "-p"}) {
    Run({word});
    EXPECT_EQ(EndedWith(5000), 0) << word;
  }
}

TEST_F(ScreensaverTest, WithoutABackgroundItEnds) {
  WriteSetting(settings::kPlugin, "-");
  WriteSetting(settings::kScreensaverPlugin, "-");
  Run({"/s"});
  EXPECT_EQ(EndedWith(10000), 0);
}

TEST_F(ScreensaverTest, ShowsThePatternOnEveryMonitorAndEndsOnTheSecondMove) {
  if (!HasDisplay()) GTEST_SKIP() << "needs an X display";
  WriteSetting(settings::kScreensaverPlugin, AppFile("TestPattern.dll"));
  SetCursorPos(5, 5);
  Run({"/s"});
  CaptureOptions quick;
  quick.settleTimeoutMs = 100;
  const RECT left{0, 0, 960, 540}, right{960, 0, 1920, 540};
  bool shown = false;
  for (uint32_t start = TickCount(); !shown && TickCount() - start < 15000;) {
    SleepMs(200);
    auto shot = CaptureScreen(quick);
    if (!shot.ok()) continue;
    shown = ShareOf(*shot, left, 0xC00000) > 0.8 && ShareOf(*shot, right, 0x00A000) > 0.8;
  }
  ASSERT_TRUE(shown) << "each monitor shows its colour";
  SleepMs(1600);  // the scene stands still until the start's snapshot moment has passed
  auto moving1 = CaptureScreen(quick);
  SleepMs(300);
  auto moving2 = CaptureScreen(quick);
  ASSERT_TRUE(moving1.ok() && moving2.ok());
  EXPECT_NE(moving1->pixels, moving2->pixels) << "the pattern moves";

  HWND saver = FindWindow("MVHOST", "MVHost");
  ASSERT_TRUE(saver);
  PostMessage(saver, WM_KEYDOWN, 0x41, 0);
  SleepMs(500);
  EXPECT_EQ(EndedWith(0), -1) << "a key does not end the saver";

  SetCursorPos(200, 200);  // the first move is only recorded
  SleepMs(700);
  EXPECT_EQ(EndedWith(0), -1) << "the first move does not end the saver";
  SetCursorPos(400, 300);
  EXPECT_EQ(EndedWith(10000), 0);
}

// A mouse button or a close request ends the saver; before it goes it tells the engine inside
// it to stop the render loop.
TEST_F(ScreensaverTest, ButtonsAndCloseStopTheEngineAndEnd) {
  if (!HasDisplay()) GTEST_SKIP() << "needs an X display";
  WriteSetting(settings::kScreensaverPlugin, AppFile("TestPattern.dll"));
  std::string log = home_->root() + "/saver-plugin.log";
  ProcessOptions options;
  options.environment = {{"MURAVEL_TEST_PLUGIN_LOG_FILE", log}};
  for (UINT message : {WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN, WM_CLOSE}) {
    std::filesystem::remove(log);
    Run({"/s"}, options);
    HWND saver = SaverWithEngine();
    ASSERT_TRUE(saver) << message;
    SleepMs(300);  // the engine's loop runs
    PostMessage(saver, message, 0, 0);
    EXPECT_EQ(EndedWith(10000), 0) << message;
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Notify 2 0"), std::string::npos) << "the loop was stopped: " << message;
  }
}

// "/c" starts the configuration program from the saver's own folder: here a stand-in beside a
// copy of the saver, which records its start.
TEST_F(ScreensaverTest, ConfigureStartsTheConfigurationProgram) {
  namespace fs = std::filesystem;
  fs::path folder = fs::path(home_->root()) / "saver-folder";
  fs::create_directories(folder);
  fs::copy_file(AppFile("MuravelSaver.scr"), folder / "MuravelSaver.scr",
                fs::copy_options::overwrite_existing);
  for (const auto& entry : fs::directory_iterator(MURAVEL_APP_DIR)) {
    std::string name = entry.path().filename().string();
    if (name.rfind("lib", 0) == 0 && !fs::exists(folder / name)) {
      fs::create_symlink(entry.path(), folder / name);
    }
  }
  fs::path marker = folder / "config-started";
  {
    std::ofstream script(folder / "MuravelConfig.exe");
    script << "#!/bin/sh\necho \"$#\" > \"$(dirname \"$0\")/config-started\"\n";
  }
  fs::permissions(folder / "MuravelConfig.exe", fs::perms::owner_all);
  Run({"/c"}, {}, (folder / "MuravelSaver.scr").string());
  EXPECT_EQ(EndedWith(5000), 0);
  for (uint32_t start = TickCount(); !fs::exists(marker) && TickCount() - start < 5000;) {
    SleepMs(50);
  }
  SleepMs(100);  // the stand-in finishes its line
  std::ifstream in(marker);
  std::string arguments;
  ASSERT_TRUE(std::getline(in, arguments)) << "the configuration program was not started";
  EXPECT_EQ(arguments, "0") << "started without arguments";
}

// The display as another client sees it: window attributes and the pointer's picture.
class DisplayClient {
 public:
  DisplayClient() : connection_(xcb_connect(nullptr, nullptr)) {
    // XFixes answers only clients that said which version they speak.
    free(xcb_xfixes_query_version_reply(connection_, xcb_xfixes_query_version(connection_, 4, 0),
                                        nullptr));
  }
  ~DisplayClient() { xcb_disconnect(connection_); }

  int OverrideRedirect(HWND hwnd) {
    auto reply = xcb_get_window_attributes_reply(
        connection_, xcb_get_window_attributes(connection_, hwnd.id), nullptr);
    int value = reply ? reply->override_redirect : -1;
    free(reply);
    return value;
  }

  // Pixels of the pointer's picture that are not fully transparent; -1 when unknown.
  int VisiblePointerPixels() {
    auto reply = xcb_xfixes_get_cursor_image_reply(
        connection_, xcb_xfixes_get_cursor_image(connection_), nullptr);
    if (!reply) return -1;
    const uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(reply);
    int count = xcb_xfixes_get_cursor_image_cursor_image_length(reply), visible = 0;
    for (int i = 0; i < count; ++i) visible += (pixels[i] >> 24) != 0 ? 1 : 0;
    free(reply);
    return visible;
  }

 private:
  xcb_connection_t* connection_;
};

TEST_F(ScreensaverTest, ItsWindowIsKeptFromWindowManagersAndHidesThePointer) {
  if (!HasDisplay()) GTEST_SKIP() << "needs an X display";
  WriteSetting(settings::kScreensaverPlugin, AppFile("TestPattern.dll"));
  DisplayClient display;
  SetCursorPos(5, 5);
  // After other programs on the display have ended, the server may refuse to hand out the
  // picture of a cursor whose owner is gone (-1); the saver's own cursor is readable again.
  int shown = display.VisiblePointerPixels();
  if (shown >= 0) {
    ASSERT_GT(shown, 0) << "the desktop shows a pointer";
  }
  Run({"/s"});
  HWND saver, monitor;
  for (uint32_t start = TickCount(); !monitor && TickCount() - start < 15000; SleepMs(100)) {
    saver = FindWindow("MVHOST", "MVHost");
    if (saver) monitor = FindWindowEx(saver, HWND(), control::kScreenWindowClass, nullptr);
  }
  ASSERT_TRUE(monitor) << "the engine's window inside the saver";
  EXPECT_EQ(display.OverrideRedirect(saver), 1);
  int visible = -1;
  for (uint32_t start = TickCount(); visible != 0 && TickCount() - start < 5000; SleepMs(100)) {
    visible = display.VisiblePointerPixels();
  }
  EXPECT_EQ(visible, 0) << "the pointer over the saver is invisible";
  EXPECT_EQ(EndedWith(0), -1) << "still running: the pointer never moved";
}

}  // namespace
}  // namespace mv
