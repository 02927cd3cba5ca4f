// Automatic pausing of the engine in the desktop shell, on a real display: explorer.exe runs with
// the engine brought in by the global hook and the recording test plug-in on one monitor. Each
// reason is set the way another program, the user or the machine sets it, and the test watches
// from its own process: the engine's answer to the pause query, whether the plug-in still
// draws, and whether the pause left its wallpaper snapshot (deskwall2.bmp).

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/control_names.h"
#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "engine/tests/fake_supplies.h"
#include "engine/tests/message_pump.h"
#include "engine/tests/test_support.h"
#include "platform/base/known_folders.h"
#include "platform/base/ticks.h"
#include "platform/power/power.h"
#include "platform/power/testing/private_bus.h"
#include "platform/windowing/displays.h"
#include "platform/windowing/tests/child_process.h"
#include "platform/windowing/windowing.h"
#include "platform/windowing/x11/tests/other_client.h"

namespace mv::engine {
namespace {

namespace notify = control::notify;
using mv::testing::AppProgram;
using mv::testing::ChildProcess;
using mv::testing::OtherClient;
using testing::PumpFor;
using testing::PumpUntil;

constexpr const char* kOneMonitor = "640x480+0+0@60";
constexpr const char* kTwoMonitors = "640x480+0+0@60,640x480+640+0@60";
constexpr uint32_t kAttachMs = 15000;
constexpr uint32_t kReasonMs = 1000;   // a reason shows within a decision or three
constexpr uint32_t kRestartMs = 8000;  // a restart of the engine in the shell

const std::vector<std::string> kMaximised = {"_NET_WM_STATE_MAXIMIZED_VERT",
                                             "_NET_WM_STATE_MAXIMIZED_HORZ"};

// How the engine stands: its answer to the pause query, and for a pause whether it left the
// wallpaper snapshot.
struct Kind {
  LRESULT answer;
  bool snapshot = false;
};
const Kind kRunning{notify::kQueryPauseRunning};
const Kind kQuiet{notify::kQueryPauseDetached};
const Kind kSnapshot{notify::kQueryPauseDetached, true};
const Kind kUser{notify::kQueryPauseUser};
const Kind kLoggingOff{notify::kQueryPauseUser, true};

class PauseOnDisplay : public ::testing::Test {
 public:
  void SetUp() override {
    if (!HasDisplay()) GTEST_SKIP() << "needs an X display";
    StartDesktop();
  }

  void StartDesktop() {
    setenv("MURAVEL_DISPLAYS", kOneMonitor, 1);
    supplies_ = TempFolder() + "/pause-supplies-" + std::to_string(getpid());
    log_ = TempFolder() + "/pause-display-" + std::to_string(getpid()) + ".log";
    std::filesystem::remove(log_);
    setenv("MURAVEL_TEST_PLUGIN_LOG_FILE", log_.c_str(), 1);
    setenv("MURAVEL_TEST_PLUGIN_RATE", "60", 1);
    WriteSetting(settings::kPlugin, testing::PatternPlugin());
    WriteSetting(settings::kWasloading, "0");
    shell_ = std::make_unique<ChildProcess>(AppProgram("explorer.exe"), std::vector<std::string>{},
                                            ChildProcess::Output::kStdoutAndStderr);
    ASSERT_TRUE(
        PumpUntil([] { return static_cast<bool>(FindWindow("Progman", nullptr)); }, kAttachMs));
    hook_ = std::make_unique<ChildProcess>(
        AppProgram("shellhook"),
        std::vector<std::string>{"add", testing::AppFile("muracore.dll"), "CBTProc"});
    ASSERT_TRUE(PumpUntil([&] { return Query() == notify::kQueryPauseRunning; }, kAttachMs))
        << "the engine attached and runs";
    ASSERT_TRUE(Draws());
    WaitForStartSnapshot();
  }

  void TearDown() override {
    if (shell_) {
      kill(shell_->pid(), SIGTERM);
      shell_->Wait(10000);
      shell_.reset();
    }
    hook_.reset();
    for (auto name : {settings::kMaxPause, settings::kBatteryPause, settings::kPlugin}) {
      WriteSetting(name, "-");
    }
    testing::ForgetScriptedPower(supplies_);
    SetDisplayDescription(std::nullopt);
    for (const char* name :
         {"MURAVEL_DISPLAYS", "MURAVEL_TEST_PLUGIN_LOG_FILE", "MURAVEL_TEST_PLUGIN_RATE"}) {
      unsetenv(name);
    }
    std::filesystem::remove(log_);
  }

  static HWND Desktop() { return FindWindow(control::kDesktopWindowClass, nullptr); }

  static LRESULT Send(HWND hwnd, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    LRESULT answer = 0;
    SendMessageTimeout(hwnd, message, wParam, lParam, SMTO_ABORTIFHUNG, 5000, &answer);
    return answer;
  }
  static LRESULT Notify(int32_t code, LPARAM value = notify::kUserValue) {
    return Send(Desktop(), RegisterWindowMessage(control::kNotifyMessage),
                static_cast<WPARAM>(code), value);
  }
  static LRESULT Query() {
    HWND desktop = Desktop();
    return desktop ? Notify(notify::kQueryPause) : 0;
  }

  // How often the plug-in recorded a call that begins with this.
  size_t Calls(const std::string& start) const {
    std::ifstream in(log_);
    size_t count = 0;
    for (std::string line; std::getline(in, line);) count += line.starts_with(start) ? 1 : 0;
    return count;
  }
  // The plug-in's frames so far (one line per drawing of the first monitor).
  size_t Frames() const { return Calls("Render 0"); }
  // The engine's starts so far.
  size_t Starts() const { return Calls("SetupPlugin"); }

  void OnMains(bool mains) { testing::UseSupplies(supplies_, mains); }
  static void DisplayPower(const char* state) {
    WriteUserSetting(KeyPath(testing::kPlatformKey), kDisplayPowerValue, state);
  }
  bool Draws() const {
    size_t before = Frames();
    return PumpUntil([&] { return Frames() >= before + 3; }, kReasonMs);
  }
  // No frame for 300 ms, within kReasonMs (the pause comes with the next decision).
  bool StandsStill() const {
    size_t last = Frames();
    uint32_t since = TickCount();
    return PumpUntil(
        [&] {
          size_t now = Frames();
          if (now != last) {
            last = now;
            since = TickCount();
          }
          return TickCount() - since >= 300;
        },
        kReasonMs + 300);
  }

  static std::string PauseSnapshot() { return DataHome() + "/Halvorne/deskwall2.bmp"; }

  // Waits for the state kind within kReasonMs and checks it held.
  void Expect(const Kind& kind) {
    EXPECT_TRUE(PumpUntil([&] { return Query() == kind.answer; }, kReasonMs))
        << "answer " << Query() << ", wanted " << kind.answer;
    if (kind.answer == notify::kQueryPauseRunning) {
      EXPECT_TRUE(Draws()) << "the plug-in draws";
      return;
    }
    EXPECT_TRUE(StandsStill()) << "the plug-in stands still";
    if (kind.snapshot) {
      EXPECT_TRUE(PumpUntil([] { return std::filesystem::exists(PauseSnapshot()); }, kReasonMs))
          << "the pause left its snapshot";
    } else {
      EXPECT_FALSE(std::filesystem::exists(PauseSnapshot())) << "a quiet pause leaves none";
    }
  }

  // The start's own snapshot is written a moment after the start; a pause's comes after it.
  void WaitForStartSnapshot() {
    ASSERT_TRUE(PumpUntil(
        [] { return std::filesystem::exists(DataHome() + "/Halvorne/deskwall.bmp"); }, 5000));
    std::filesystem::remove(PauseSnapshot());
  }

  OtherClient other_;
  std::string log_, supplies_;
  std::unique_ptr<ChildProcess> shell_, hook_;
};

struct Row {
  const char* what;
  std::function<void(PauseOnDisplay&)> set;
  Kind kind;
  std::function<void(PauseOnDisplay&)> clear;
};

TEST_F(PauseOnDisplay, OneTableOfReasons) {
  xcb_window_t window = 0;
  auto maximise = [&](PauseOnDisplay& t) {
    window = t.other_.MakeWindow(0, 0, 640, 480);
    t.other_.SetState(window, kMaximised);
    t.other_.Map(window);
  };
  auto restore = [&](PauseOnDisplay& t) { t.other_.SetState(window, {}); };
  auto destroy = [&](PauseOnDisplay& t) { t.other_.Destroy(window); };
  auto logOff = [](PauseOnDisplay&) {
    HWND desktop = Desktop();
    HWND view = FindWindowEx(desktop, HWND(), control::kIconViewClass, nullptr);
    for (HWND w : {GetWindow(view, GW_CHILD), desktop}) Send(w, WM_QUERYENDSESSION);
  };
  auto cancelLogOff = [](PauseOnDisplay&) {
    HWND desktop = Desktop();
    HWND view = FindWindowEx(desktop, HWND(), control::kIconViewClass, nullptr);
    for (HWND w : {GetWindow(view, GW_CHILD), desktop}) Send(w, WM_ENDSESSION, 0);
  };
  const Row rows[] = {
      {"a maximised window over the only monitor", maximise, kQuiet, restore},
      {"a full-screen window",
       [&](PauseOnDisplay& t) {
         window = t.other_.MakeWindow(0, 0, 640, 480, true);
         t.other_.SetState(window, {"_NET_WM_STATE_FULLSCREEN"});
         t.other_.Map(window);
       },
       kQuiet, destroy},
      {"the user's pause", [](PauseOnDisplay&) { Notify(notify::kPause); }, kUser,
       [](PauseOnDisplay&) { Notify(notify::kResume); }},
      {"a log-off query called off", logOff, kLoggingOff, cancelLogOff},
      {"battery power", [](PauseOnDisplay& t) { t.OnMains(false); }, kSnapshot,
       [](PauseOnDisplay& t) { t.OnMains(true); }},
      {"the display switched off", [](PauseOnDisplay&) { DisplayPower("off"); }, kSnapshot,
       [](PauseOnDisplay&) { DisplayPower("on"); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    row.set(*this);
    Expect(row.kind);
    row.clear(*this);
    Expect(kRunning);
    std::filesystem::remove(PauseSnapshot());
  }
  // Reasons that hold nothing.
  WriteSetting(settings::kMaxPause, "0");
  maximise(*this);
  WriteUserSetting(KeyPath(testing::kPlatformKey), kPowerSupplyRootValue,
                   supplies_ + "/none");  // no folder: mains
  PumpFor(kReasonMs);
  Expect(kRunning);
  destroy(*this);
  WriteSetting(settings::kMaxPause, "-");
  WriteSetting(settings::kBatteryPause, "0");
  OnMains(false);
  PumpFor(kReasonMs);
  Expect(kRunning);
}

// The balloon comes 4 seconds after the battery pause began, not before.
TEST_F(PauseOnDisplay, TheBatteryPauseShowsTheBalloonFourSecondsLater) {
  uint32_t unplugged = TickCount();
  OnMains(false);
  Expect(kSnapshot);
  auto balloonShown = [] { return static_cast<bool>(FindWindow("BalloonTip", nullptr)); };
  ASSERT_TRUE(PumpUntil(balloonShown, 8000)) << "the balloon";
  EXPECT_GE(TickCount() - unplugged, 4000u) << "not before 4 s";
}

// A change of monitors asks for a restart, which waits while the machine runs on battery.
TEST_F(PauseOnDisplay, ADisplayChangeDuringTheBatteryPauseRestartsOnlyOnMains) {
  OnMains(false);
  Expect(kSnapshot);
  size_t starts = Starts();
  ASSERT_TRUE(SetDisplayDescription(std::string("800x600+0+0@60")));
  PumpFor(2 * kReasonMs);
  EXPECT_EQ(Starts(), starts) << "no restart on battery";
  EXPECT_TRUE(StandsStill());
  OnMains(true);
  EXPECT_TRUE(PumpUntil([&] { return Starts() > starts; }, kRestartMs)) << "the restart";
  EXPECT_TRUE(PumpUntil([] { return Query() == notify::kQueryPauseRunning; }, kRestartMs));
  EXPECT_TRUE(Draws());
}

// The login through a stand-in logind on a private system bus, which the shell is started on.
class PauseOnDisplayWithLogin : public PauseOnDisplay {
 public:
  void SetUp() override {
    if (!HasDisplay()) GTEST_SKIP() << "needs an X display";
    busFolder_ = TempFolder() + "/pause-bus-" + std::to_string(getpid());
    std::filesystem::create_directories(busFolder_);
    bus_.emplace(busFolder_);
    ASSERT_TRUE(bus_->ok()) << "a private bus";
    logind_.emplace(std::vector<std::string>{"--session", "3"});
    ASSERT_TRUE(logind_->ready());
    StartDesktop();
  }
  void TearDown() override {
    PauseOnDisplay::TearDown();
    logind_.reset();
    bus_.reset();
    std::filesystem::remove_all(busFolder_);
  }

  std::string busFolder_;
  std::optional<mv::testing::PrivateSystemBus> bus_;
  std::optional<mv::testing::StandinLogind> logind_;
};

TEST_F(PauseOnDisplayWithLogin, ALockPausesWithTheSnapshotAndTheUnlockResumes) {
  ASSERT_TRUE(logind_->Command("lock 3"));
  Expect(kSnapshot);
  ASSERT_TRUE(logind_->Command("unlock 3"));
  Expect(kRunning);
}

// Two monitors: a maximised window covers one of them only, and the picture runs on. The
// change of monitors itself restarts the engine.
TEST_F(PauseOnDisplay, TwoMonitorsKeepRunningUnderAMaximisedWindow) {
  ASSERT_TRUE(SetDisplayDescription(std::string(kTwoMonitors)));
  ASSERT_TRUE(PumpUntil([] { return GetSystemMetrics(SM_CMONITORS) == 2; }, kRestartMs));
  xcb_window_t window = other_.MakeWindow(0, 0, 640, 480);
  other_.SetState(window, kMaximised);
  other_.Map(window);
  PumpFor(kReasonMs);
  ASSERT_TRUE(PumpUntil([] { return Query() == notify::kQueryPauseRunning; }, kRestartMs));
  Expect(kRunning);
  other_.Destroy(window);
}

// The user's pause lasts until a restart of the engine, which clears it.
TEST_F(PauseOnDisplay, ARestartClearsTheUsersPause) {
  Notify(notify::kPause);
  Expect(kUser);
  Notify(notify::kRestart, notify::kRestartValue);
  EXPECT_TRUE(PumpUntil([] { return Query() == notify::kQueryPauseRunning; }, kRestartMs));
  EXPECT_TRUE(Draws());
}

}  // namespace
}  // namespace mv::engine
