// MVHost.exe as the shell's engine starts it: which monitor it asks for, what it hands its own
// engine, what it refuses, and that it lives exactly as long as the window it draws into; then in
// the start chain beside the desktop shell, once the build has one.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/control_names.h"
#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "engine/tests/screen_colours.h"
#include "hosts/testing/desktop_session.h"
#include "platform/base/testing/private_home.h"
#include "platform/base/ticks.h"
#include "platform/windowing/tests/child_process.h"
#include "platform/windowing/windowing.h"
#include "platform/windowing/x11/capture/capture.h"

namespace mv {
namespace {

namespace fs = std::filesystem;

constexpr UINT kDestroyTarget = WM_USER + 1;

// The shell's engine as a host meets it: a window "NDesk" that answers "MURAVEL_REGISTER" with
// the window to draw into, on a thread of its own so it answers while the test waits.
class ShellEngineStandIn {
 public:
  ShellEngineStandIn() {
    std::promise<void> ready;
    thread_ = std::thread([this, &ready] { Run(ready); });
    ready.get_future().wait();
  }
  ~ShellEngineStandIn() {
    PostMessage(desk_, WM_CLOSE, 0, 0);
    thread_.join();
  }

  HWND target() const { return target_; }
  std::vector<WPARAM> Registered() {
    std::lock_guard lock(mutex_);
    return registered_;
  }
  void Forget() {
    std::lock_guard lock(mutex_);
    registered_.clear();
  }
  // What the registration answers (default: the target), and how long it takes.
  void AnswerWith(LRESULT answer) { answer_ = answer; }
  void AnswerAfter(uint32_t delayMs) { delayMs_ = delayMs; }
  void DestroyTarget() { PostMessage(desk_, kDestroyTarget, 0, 0); }

 private:
  static LRESULT Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<ShellEngineStandIn*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
    if (self && message == RegisterWindowMessage(control::kRegisterMessage)) {
      {
        std::lock_guard lock(self->mutex_);
        self->registered_.push_back(wParam);
      }
      SleepMs(self->delayMs_);
      return self->answer_.load();
    }
    if (self && message == kDestroyTarget) {
      DestroyWindow(self->target_);
      return 0;
    }
    if (message == WM_CLOSE) {
      if (self && IsWindow(self->target_)) DestroyWindow(self->target_);
      DestroyWindow(hwnd);
      PostQuitMessage(0);
      return 0;
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
  }

  void Run(std::promise<void>& ready) {
    WNDCLASS windowClass;
    windowClass.className = control::kDesktopWindowClass;
    windowClass.procedure = Procedure;
    if (!GetClassInfo(windowClass.className, &windowClass)) RegisterClass(windowClass);
    desk_ = CreateWindowEx(0, control::kDesktopWindowClass, "", WS_POPUP, 0, 0, 10, 10, HWND());
    target_ =
        CreateWindowEx(0, control::kDesktopWindowClass, "target", WS_POPUP, 0, 0, 10, 10, HWND());
    SetWindowLongPtr(desk_, GWLP_USERDATA, reinterpret_cast<intptr_t>(this));
    SetWindowLongPtr(target_, GWLP_USERDATA, reinterpret_cast<intptr_t>(this));
    answer_ = HwndToParam(target_);
    ready.set_value();
    MSG msg;
    while (GetMessage(&msg, HWND(), 0, 0) > 0) DispatchMessage(&msg);
  }

  std::thread thread_;
  HWND desk_;
  HWND target_;
  std::mutex mutex_;
  std::vector<WPARAM> registered_;
  std::atomic<LRESULT> answer_{0};
  std::atomic<uint32_t> delayMs_{0};
};

class RenderHost : public ::testing::Test {
 protected:
  // Copies of the host beside the stand-in engine, and without one. Copies, since the host
  // looks for the engine beside the real file behind any link.
  static void SetUpTestSuite() {
    home_ = new testing::PrivateHome("muravel-host-test");
    for (const char* folder : {"app", "app-without-engine"}) {
      fs::path path = fs::path(home_->root()) / folder;
      fs::create_directories(path);
      for (const auto& entry : fs::directory_iterator(MURAVEL_APP_DIR)) {
        std::string name = entry.path().filename().string();
        if (name.rfind("lib", 0) == 0) fs::create_symlink(entry.path(), path / name);
      }
      fs::copy_file(fs::path(MURAVEL_APP_DIR) / "MVHost.exe", path / "MVHost.exe");
    }
    fs::copy_file(FAKE_ENGINE_PATH, fs::path(home_->root()) / "app" / "muracore.dll");
  }
  static void TearDownTestSuite() {
    delete home_;
    home_ = nullptr;
  }

  void SetUp() override {
    if (!HasDisplay()) GTEST_SKIP() << "needs an X display";
    ASSERT_FALSE(FindWindow(control::kDesktopWindowClass, nullptr)) << "an engine runs here";
  }

  static std::string Host(const char* folder = "app") {
    return home_->root() + "/" + folder + "/MVHost.exe";
  }

  // What the host told its engine: the line of the call, once it came; nothing when the host
  // ended without one.
  static std::optional<std::string> SetupCall(testing::ChildProcess& host) {
    while (auto line = host.ReadLine(10000)) {
      if (line->rfind("SetupScreenRender", 0) == 0) return line;
    }
    return std::nullopt;
  }

  static std::string CallFor(HWND target, int index) {
    return "SetupScreenRender " + std::to_string(target.id) + " " + std::to_string(index);
  }

  static testing::PrivateHome* home_;
};
testing::PrivateHome* RenderHost::home_ = nullptr;

TEST_F(RenderHost, ReadsItsMonitorLikeTheEngineWritesIt) {
  ShellEngineStandIn shellEngine;
  struct Case {
    std::vector<std::string> arguments;
    std::optional<int> index;  // none: the host ends without asking
  } cases[] = {
      {{}, 0},      {{"2"}, 2},   {{" 2x"}, 2}, {{"16"}, 16},
      {{"abc"}, 0}, {{"17"}, {}}, {{"-3"}, {}}, {{"4294967298"}, {}},
  };
  for (const Case& c : cases) {
    std::string name = c.arguments.empty() ? "(none)" : "\"" + c.arguments[0] + "\"";
    shellEngine.Forget();
    testing::ChildProcess host(Host(), c.arguments);
    std::optional<std::string> call = SetupCall(host);
    if (c.index) {
      EXPECT_EQ(call, CallFor(shellEngine.target(), *c.index)) << name;
      EXPECT_EQ(shellEngine.Registered(), std::vector<WPARAM>{WPARAM(*c.index)}) << name;
      EXPECT_EQ(host.Wait(0), -1) << "it runs while its window exists: " << name;
    } else {
      EXPECT_EQ(call, std::nullopt) << name;
      EXPECT_EQ(host.Wait(5000), 0) << name;
      EXPECT_TRUE(shellEngine.Registered().empty()) << name;
    }
  }
}

// Whatever goes wrong before the host has a window to draw into, it ends quietly and hands its
// engine nothing.
TEST_F(RenderHost, EndsWithoutAWindowToDrawInto) {
  struct Case {
    const char* what;
    const char* folder;
    LRESULT answer;  // 0: a null window; 1: the target; anything else: not a window
    uint32_t delayMs;
    bool shellEngineRuns;
  } cases[] = {
      {"the shell's engine answers 0", "app", 0, 0, true},
      {"the answer is not a window", "app", 0x7FFFFF, 0, true},
      {"the shell's engine hangs", "app", 1, 3000, true},
      {"no shell engine", "app", 1, 0, false},
      {"no engine beside the host", "app-without-engine", 1, 0, true},
  };
  for (const Case& c : cases) {
    std::optional<ShellEngineStandIn> shellEngine;
    if (c.shellEngineRuns) {
      shellEngine.emplace();
      if (c.answer != 1) shellEngine->AnswerWith(c.answer);
      shellEngine->AnswerAfter(c.delayMs);
    }
    testing::ChildProcess host(Host(c.folder), {"1"});
    EXPECT_EQ(SetupCall(host), std::nullopt) << c.what;
    EXPECT_EQ(host.Wait(5000), 0) << c.what;
  }
}

TEST_F(RenderHost, EndsWithItsWindow) {
  ShellEngineStandIn shellEngine;
  testing::ChildProcess host(Host(), {"1"});
  ASSERT_EQ(SetupCall(host), CallFor(shellEngine.target(), 1));
  SleepMs(300);
  EXPECT_EQ(host.Wait(0), -1);
  shellEngine.DestroyTarget();
  EXPECT_EQ(host.Wait(3000), 0) << "within about a second of its window";
}

// ---- In the start chain -----------------------------------------------------------------------

using testing::DesktopSession;
using testing::ProcessesOf;
using testing::WaitUntil;

constexpr const char* kTwoMonitors = "960x540+0+0@60,960x540+960+0@60";
const RECT kFirstMonitor{0, 0, 960, 540};
const RECT kSecondMonitor{960, 0, 1920, 540};

// The desktop as at logon with two monitors, monitor 2 with a background of its own: the test
// pattern everywhere, monitor 2 in the other build's colours.
class RenderHostOnADesktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new testing::PrivateHome("muravel-host-chain-test");
    setenv("MURAVEL_DISPLAYS", kTwoMonitors, 1);
  }
  static void TearDownTestSuite() {
    unsetenv("MURAVEL_DISPLAYS");
    delete home_;
    home_ = nullptr;
  }

  void SetUp() override {
    if (!HasDisplay()) GTEST_SKIP() << "needs an X display";
    if (!DesktopSession::ShellBuilt()) GTEST_SKIP() << "needs the desktop shell";
    ASSERT_FALSE(FindWindow(control::kDesktopWindowClass, nullptr)) << "an engine runs here";
  }

  void StartDesktop(DesktopSession& session, const std::string& plugin,
                    const std::string& secondPlugin) {
    WriteSetting(settings::kPlugin, plugin);
    WriteSetting(settings::MonitorValueName(settings::kAppliedNuvra, 2),
                 secondPlugin.empty() ? "-" : home_->root() + "/monitor-2-background");
    WriteSetting(settings::MonitorValueName(settings::kPlugin, 2),
                 secondPlugin.empty() ? "-" : secondPlugin);
    ASSERT_TRUE(session.StartShell());
    session.Start("MuravelLauncher.exe", {"START"});
    ASSERT_TRUE(DesktopSession::WaitForEngine());
  }

  // The render hosts of an application folder, by pid, each with its argument.
  static std::vector<testing::RunningProgram> Hosts(const DesktopSession& session) {
    return ProcessesOf(session.Path("MVHost.exe"));
  }

  // The one host of this monitor once it runs; 0 while there is none.
  static pid_t HostOf(const DesktopSession& session, const std::string& index) {
    pid_t found = 0;
    WaitUntil(
        [&] {
          for (const auto& host : Hosts(session)) {
            if (host.arguments == std::vector<std::string>{index}) found = host.pid;
          }
          return found != 0;
        },
        15000);
    return found;
  }

  static bool Runs(const DesktopSession& session, pid_t pid) {
    for (const auto& host : Hosts(session)) {
      if (host.pid == pid) return true;
    }
    return false;
  }

  // Whether a region shows this colour over most of it, and whether it moves there.
  static bool Shows(const RECT& region, uint32_t rgb) {
    CaptureOptions quick;
    quick.settleTimeoutMs = 100;
    auto shot = CaptureScreen(quick);
    return shot.ok() && engine::testing::ShareOf(*shot, region, rgb) > 0.5;
  }
  static bool Moves(const RECT& region) {
    CaptureOptions quick;
    quick.settleTimeoutMs = 100;
    auto before = CaptureScreen(quick);
    SleepMs(300);
    auto after = CaptureScreen(quick);
    if (!before.ok() || !after.ok()) return false;
    for (int y = region.top; y < region.bottom; y += 3) {
      for (int x = region.left; x < region.right; x += 3) {
        if (before->ArgbAt(x, y) != after->ArgbAt(x, y)) return true;
      }
    }
    return false;
  }

  static testing::PrivateHome* home_;
};
testing::PrivateHome* RenderHostOnADesktop::home_ = nullptr;

// Monitor 2 in the other colours, drawn by "MVHost.exe 2", which follows the shell engine's
// pauses (so it is in its host table) and ends when the shell engine starts again or goes.
TEST_F(RenderHostOnADesktop, DrawsItsMonitorAndFollowsTheShellEngine) {
  DesktopSession session;
  StartDesktop(session, session.Path("TestPattern.dll"), session.Path("TestPatternOther.dll"));
  pid_t host = HostOf(session, "2");
  ASSERT_GT(host, 0);
  EXPECT_TRUE(WaitUntil([] { return Shows(kSecondMonitor, 0x00C0C0); }, 10000))
      << "monitor 2 in the other colours";
  EXPECT_TRUE(Shows(kFirstMonitor, 0xC00000)) << "monitor 1 from the shell";
  ASSERT_TRUE(WaitUntil([] { return Moves(kSecondMonitor); }, 10000));

  UINT notify = RegisterWindowMessage(control::kNotifyMessage);
  HWND desk = FindWindow(control::kDesktopWindowClass, nullptr);
  LRESULT answer = 0;
  SendMessageTimeout(desk, notify, control::notify::kPause, control::notify::kUserValue,
                     SMTO_ABORTIFHUNG, 2000, &answer);
  EXPECT_TRUE(WaitUntil([] { return !Moves(kSecondMonitor); }, 3000)) << "104 pauses the host";
  SendMessageTimeout(desk, notify, control::notify::kResume, control::notify::kUserValue,
                     SMTO_ABORTIFHUNG, 2000, &answer);
  EXPECT_TRUE(WaitUntil([] { return Moves(kSecondMonitor); }, 3000)) << "105 resumes it";

  PostMessage(desk, notify, control::notify::kRestart, control::notify::kRestartValue);
  // The hosts are the shell's children, not ours: their end shows only in the process list.
  EXPECT_TRUE(WaitUntil([&] { return !Runs(session, host); }, 5000))
      << "the old host ends on the restart";
  pid_t next = HostOf(session, "2");
  EXPECT_GT(next, 0) << "a new one comes";
  EXPECT_NE(next, host);
  EXPECT_TRUE(WaitUntil([] { return Shows(kSecondMonitor, 0x00C0C0); }, 10000));

  EXPECT_EQ(session.LogOffShell(), 0);
  EXPECT_TRUE(WaitUntil([&] { return Hosts(session).empty(); }, 3000))
      << "without the shell engine its hosts end";
}

// A video plug-in on the newer system: one host draws every monitor, and the shell engine
// draws none. The plug-in is the test pattern under the video plug-in's name, in a copy of the
// application folder (the build's folder is where the real one goes).
TEST_F(RenderHostOnADesktop, TheVideoPluginIsDrawnByOneHostOfEveryMonitor) {
  fs::path copy = fs::path(home_->root()) / "video-app";
  fs::create_directories(copy);
  for (const auto& entry : fs::directory_iterator(MURAVEL_APP_DIR)) {
    if (entry.is_regular_file()) fs::copy_file(entry.path(), copy / entry.path().filename());
  }
  fs::copy_file(copy / "TestPattern.dll", copy / "muravelvideo.dll");
  DesktopSession session(copy.string());
  StartDesktop(session, session.Path("muravelvideo.dll"), "");
  ASSERT_GT(HostOf(session, "0"), 0);
  EXPECT_TRUE(WaitUntil(
      [] { return Shows(kFirstMonitor, 0xC00000) && Shows(kSecondMonitor, 0x00A000); }, 10000));
  ASSERT_EQ(Hosts(session).size(), 1u) << "no host of a single monitor";
}

}  // namespace
}  // namespace mv
