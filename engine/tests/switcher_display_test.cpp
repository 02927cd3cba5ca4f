// The shell engine's hand-overs to the configuration application, end to end: explorer.exe runs
// from a copy of the application folder whose MuravelConfig.exe is a stand-in that records how
// it was started (config_receiver.cpp); the engine comes in through a global hook, as on a
// user's desktop. Covers the battery balloon and its click, the timed switch, and the pick at
// the first start.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/control_names.h"
#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "engine/core/battery_balloon.h"
#include "engine/tests/test_support.h"
#include "platform/base/testing/application_copy.h"
#include "platform/base/ticks.h"
#include "platform/desktop-shell/shell_messages.h"
#include "platform/windowing/tests/child_process.h"
#include "platform/windowing/tests/message_loop.h"
#include "platform/windowing/windowing.h"

namespace mv::engine {
namespace {

namespace fs = std::filesystem;
namespace names = mv::settings;
using mv::testing::ChildProcess;
using mv::testing::PumpUntil;

// Upper bound, in milliseconds, for waiting on the shell's windows, on the engine attaching
// through the hook, and on the hand-over at the first start.
constexpr int kAttachMs = 20000;

// A copy of the application folder with the stand-in receiver as the configuration application.
std::string MakeApplicationCopy() {
  // mkdtemp rewrites the trailing six X's in place, so afterwards folder holds the name of the
  // directory it created.
  std::string folder = std::string(MURAVEL_TEST_DIR) + "/switcher-app-XXXXXX";
  // An empty path tells SetUp the copy failed, and SetUp asserts on it.
  if (!mkdtemp(folder.data())) return "";
  // The receiver is copied in under the configuration application's name, so each hand-over starts
  // the receiver, and it records its arguments in the log.
  return mv::testing::CopyApplicationFolder(folder, "MuravelConfig.exe",
                                            std::string(MURAVEL_TEST_DIR) + "/config_receiver");
}

// A left click where the pointer is put, as a user's.
void ClickAt(POINT at) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return;
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  // The pointer is moved on the root window first; the press and release carry no position, so
  // they land wherever the pointer now is.
  xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, static_cast<int16_t>(at.x),
                      static_cast<int16_t>(at.y), 0);
  xcb_test_fake_input(c, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_test_fake_input(c, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  // A round trip: the server answers requests in order, so this reply comes only after it has
  // handled the three fake events, and the click is not lost when the connection closes.
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
}

// Each test gets its own shell from a fresh application copy; the engine comes in only with
// AddHook, so a test can write its settings between SetUp and AddHook.
class HandOver : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HasDisplay()) GTEST_SKIP() << "needs an X display";
    app_ = MakeApplicationCopy();
    ASSERT_FALSE(app_.empty());
    log_ = app_ + "/receiver.log";
    // The receiver writes its lines to the file this variable names; the final 1 overwrites a
    // value left by an earlier test.
    setenv("MURAVEL_RECEIVER_LOG", log_.c_str(), 1);
    // The settings are written before the shell starts, so the engine reads these values when the
    // hook brings it in.
    WriteSetting(names::kPlugin, app_ + "/TestPattern.dll");
    WriteSetting(names::kWasloading, "0");
    WriteSetting(names::kRandomNuvra, "0");
    WriteSetting(names::kBatteryNotify, "-");
    WriteSetting(names::kNuvraToApply, "-");
    WriteSetting(names::kNoDisableRand, "-");
    (void)DeleteTree(HiveRoot::kCurrentUser,
                     KeyPath(names::kSettingsRoot) /
                         IniSettingKey(names::kMuravelIni, names::kBackgroundSection));
    shell_ = std::make_unique<ChildProcess>(app_ + "/explorer.exe", std::vector<std::string>{},
                                            ChildProcess::Output::kStdoutAndStderr);
    // The shell counts as up once both its desktop window and its taskbar window exist; their
    // handles are kept for later messages.
    ASSERT_TRUE(PumpUntil(
        [&] {
          progman_ = FindWindow(control::kShellWindowClass, "Program Manager");
          tray_ = FindWindow("Shell_TrayWnd", nullptr);
          return progman_ && tray_;
        },
        kAttachMs))
        << "the shell's windows";
  }

  void TearDown() override {
    if (shell_) {
      // The shell is asked to end with SIGTERM and is given 10 seconds to exit with status 0.
      kill(shell_->pid(), SIGTERM);
      EXPECT_EQ(shell_->Wait(10000), 0) << "the shell ends cleanly";
    }
    hook_.reset();
    WriteSetting(names::kPlugin, "-");
    WriteSetting(names::kRandomNuvra, "-");
    unsetenv("MURAVEL_RECEIVER_LOG");
    std::error_code ignored;
    if (!app_.empty()) fs::remove_all(app_, ignored);
  }

  void AddHook() {
    // Runs shellhook to add CBTProc from muracore.dll as the global hook through which the engine
    // enters the shell.
    hook_ = std::make_unique<ChildProcess>(
        app_ + "/shellhook", std::vector<std::string>{"add", app_ + "/muracore.dll", "CBTProc"});
  }

  static HWND Desktop() {
    return FindWindow(control::kDesktopWindowClass, control::kDesktopWindowTitle);
  }
  // The desktop window must both exist and be visible, so a window left hidden counts as not
  // attached.
  static bool Attached() { return Desktop() && IsWindowVisible(Desktop()); }

  static LRESULT Send(HWND hwnd, UINT message) {
    LRESULT answer = 0;
    // Waits at most 5 seconds and gives up on a hung window; answer then stays 0, which the tests
    // read as no tray icon.
    SendMessageTimeout(hwnd, message, 0, 0, SMTO_ABORTIFHUNG, 5000, &answer);
    return answer;
  }

  // The receiver's lines so far.
  std::vector<std::string> Received() const {
    std::vector<std::string> lines;
    // The whole log is read again on each call; before the receiver has written, the file is
    // missing and the list is empty.
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // A list of backgrounds that exist, taken in order.
  std::vector<std::string> WriteList(int count) {
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
      // Each entry names a file that exists, and key i holds path i.
      paths.push_back(app_ + "/background" + std::to_string(i) + ".nuvra");
      std::ofstream(paths.back()) << "x";
      WriteIniSetting(names::kRandBackgroundsSection, std::to_string(i), paths.back(),
                      names::kMuravelIni);
    }
    WriteIniSetting(names::kBackgroundSection, names::kRandomWallpaperCount, std::to_string(count),
                    names::kMuravelIni);
    WriteIniSetting(names::kBackgroundSection, names::kSwitcherSeq, "1", names::kMuravelIni);
    return paths;
  }

  std::string app_, log_;
  std::unique_ptr<ChildProcess> shell_, hook_;
  HWND progman_, tray_;
};

TEST_F(HandOver, TheBatteryBalloonShowsItsTextsAndAClickOpensTheConfiguration) {
  AddHook();
  ASSERT_TRUE(PumpUntil(Attached, kAttachMs)) << "the engine attached";
  // The balloon is asked for by message, so the test does not depend on the machine's battery.
  PostMessage(Desktop(), control::kBatteryBalloon, 1, 0);
  HWND balloon;
  ASSERT_TRUE(PumpUntil([&] { return bool(balloon = FindWindow("BalloonTip", nullptr)); }));
  EXPECT_EQ(GetWindowText(balloon), kBatteryBalloonTitle);
  EXPECT_EQ(GetWindowText(GetWindow(balloon, GW_CHILD)), kBatteryBalloonText);
  EXPECT_EQ(Send(tray_, shell::kMsgTrayIconCount), 1);

  RECT rect;
  ASSERT_TRUE(GetWindowRect(balloon, &rect));
  // Clicks at the balloon's horizontal centre, 12 pixels above its bottom edge.
  ClickAt(POINT{rect.left + rect.width() / 2, rect.bottom - 12});
  ASSERT_TRUE(PumpUntil([&] { return !Received().empty(); }, 10000)) << "the receiver started";
  EXPECT_EQ(Received()[0], "args=|nuvra=|nodisable=") << "started without arguments";
  EXPECT_TRUE(PumpUntil([&] { return Send(tray_, shell::kMsgTrayIconCount) == 0; }))
      << "the click removed the icon";

  WriteSetting(names::kBatteryNotify, "0");
  PostMessage(Desktop(), control::kBatteryBalloon, 1, 0);
  // A fixed wait, because the check is that no balloon appears and there is nothing to poll for.
  SleepMs(1500);
  EXPECT_FALSE(FindWindow("BalloonTip", nullptr)) << "BatteryNotify 0 shows none";
  EXPECT_EQ(Send(tray_, shell::kMsgTrayIconCount), 0);
}

TEST_F(HandOver, TheFirstTimedSwitchComesAtTheFirstPollAfterTheInterval) {
  std::vector<std::string> paths = WriteList(2);
  WriteIniSetting(names::kBackgroundSection, names::kSwitcherFreq, "1", names::kMuravelIni);
  WriteIniSetting(names::kBackgroundSection, names::kSpeed, "1", names::kMuravelIni);
  WriteSetting(names::kRandomNuvra, "1");
  // Taken before AddHook, so switched minus hooked is at least the time since the engine started.
  uint64_t hooked = TickCount64();
  AddHook();
  ASSERT_TRUE(PumpUntil(Attached, kAttachMs)) << "the engine attached";
  uint64_t attached = TickCount64();
  ASSERT_TRUE(PumpUntil([&] { return !Received().empty(); }, 70000)) << "a switch came";
  uint64_t switched = TickCount64();
  // With the sequence on and no last image set, the first switch takes the first path.
  EXPECT_EQ(Received()[0], "args=APPLYNUVRA|nuvra=" + paths[0] + "|nodisable=1");
  // Over 27 seconds, which rules out a switch made at the start itself.
  EXPECT_GT(switched - hooked, 27000u) << "not before the interval after the start";
  EXPECT_LT(switched - attached, 65000u) << "at the first poll after it";
  EXPECT_TRUE(Attached()) << "the engine itself applies nothing";
}

TEST_F(HandOver, AtTheFirstStartTheSwitcherPicksAndTheStartGivesUp) {
  std::vector<std::string> paths = WriteList(2);
  // The last image is index 0, so the pick is the next one in order, paths[1].
  WriteIniSetting(names::kBackgroundSection, names::kLastImage, "0", names::kMuravelIni);
  WriteSetting(names::kRandomNuvra, "1");
  AddHook();
  // The hand-over happens while the engine starts, so the attach timeout applies here rather than
  // a switch interval.
  ASSERT_TRUE(PumpUntil([&] { return !Received().empty(); }, kAttachMs)) << "handed over";
  EXPECT_EQ(Received()[0], "args=APPLYNUVRA|nuvra=" + paths[1] + "|nodisable=1");
  SleepMs(2000);
  EXPECT_FALSE(Attached()) << "that start was abandoned";
  // Wasloading is back to 0 after the abandoned start.
  EXPECT_EQ(ReadSetting(names::kProduct, names::kWasloading, ""), "0");
}

}  // namespace
}  // namespace mv::engine
