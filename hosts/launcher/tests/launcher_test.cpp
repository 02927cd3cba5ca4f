// MuravelLauncher.exe as the session service, the configuration application and users start it:
// its command words, one launcher and one hook per display however many are started at once,
// the systems it refuses to run on, and the hook's life beside the desktop shell's.
//
// With a desktop shell in the build every test runs beside it, and the hooks are checked too.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "common/control_names.h"
#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "engine/tests/screen_colours.h"
#include "hosts/testing/desktop_session.h"
#include "platform/base/process.h"
#include "platform/base/testing/private_home.h"
#include "platform/base/ticks.h"
#include "platform/registry/hive.h"
#include "platform/windowing/windowing.h"
#include "platform/windowing/x11/capture/capture.h"
#include "shell/hook_entry.h"

namespace mv {
namespace {

using testing::DesktopSession;
using testing::WaitUntil;

constexpr uint32_t kHookChangeMs = 3000;  // a registration reaches the shell within a second

std::vector<HWND> LauncherWindows() {
  std::vector<HWND> found;
  for (HWND hwnd : EnumWindows()) {
    if (GetClassName(hwnd) == control::kLauncherWindowClass) found.push_back(hwnd);
  }
  return found;
}

int ExitCode(pid_t pid, int timeoutMs) { return DesktopSession::ExitCode(pid, timeoutMs); }

class Launcher : public ::testing::Test {
 protected:
  // Launchers read the platform profile from the hive, and the shell the hooks' socket from
  // the runtime folder: private ones.
  static void SetUpTestSuite() { home_ = new testing::PrivateHome("muravel-launcher-test"); }
  static void TearDownTestSuite() {
    delete home_;
    home_ = nullptr;
  }

  void SetUp() override {
    if (!HasDisplay()) GTEST_SKIP() << "needs an X display";
    ASSERT_TRUE(LauncherWindows().empty()) << "a launcher of someone else runs on this display";
    WriteSetting(settings::kPlugin, session_.Path("TestPattern.dll"));
    if (DesktopSession::ShellBuilt()) {
      ASSERT_TRUE(session_.StartShell());
    }
  }
  void TearDown() override {
    for (pid_t pid : started_) {
      kill(pid, SIGKILL);
      (void)WaitProcess(pid, 5000);
    }
    WaitUntil([] { return LauncherWindows().empty(); }, 5000);
  }

  bool ShellRuns() const { return session_.shell() > 0; }

  pid_t Start(const std::vector<std::string>& arguments) {
    return session_.Start("MuravelLauncher.exe", arguments);
  }

  // Starts a launcher and waits until its window is there.
  pid_t StartRunning(const std::vector<std::string>& arguments) {
    pid_t pid = Start(arguments);
    EXPECT_TRUE(WaitUntil([] { return LauncherWindows().size() == 1; }, 10000));
    return pid;
  }

  // Launchers held at a gate (each waits to open a pipe for reading) and let go together, so
  // their start-ups overlap as closely as the system allows.
  std::vector<pid_t> StartAtOnce(int count) {
    std::string gate = home_->root() + "/gate";
    unlink(gate.c_str());
    EXPECT_EQ(mkfifo(gate.c_str(), 0600), 0);
    std::vector<pid_t> pids;
    for (int i = 0; i < count; ++i) {
      auto pid = StartProcess("/bin/sh", {"-c", "read _ < \"$0\"; exec \"$1\" START", gate,
                                          session_.Path("MuravelLauncher.exe")});
      if (pid.ok()) pids.push_back(pid.value());
    }
    started_.insert(started_.end(), pids.begin(), pids.end());
    SleepMs(200);  // every one waits at the gate
    int open = ::open(gate.c_str(), O_WRONLY);
    if (open >= 0) close(open);
    return pids;
  }

  // With a shell running: whether it comes to hold exactly the hook of these launchers.
  bool ShellHoldsHooksOf(const std::vector<pid_t>& owners) {
    if (!ShellRuns()) return true;
    return WaitUntil(
        [&] {
          std::vector<ShellHookEntry> hooks = DesktopSession::Hooks();
          if (hooks.size() != owners.size()) return false;
          for (size_t i = 0; i < hooks.size(); ++i) {
            if (hooks[i].owner != owners[i] ||
                hooks[i].modulePath != session_.Path(shell::kShellLibraryFile) ||
                hooks[i].procedureName != shell::kHookProcedure) {
              return false;
            }
          }
          return true;
        },
        kHookChangeMs);
  }

  static testing::PrivateHome* home_;
  DesktopSession session_;
  std::vector<pid_t> started_;
};
testing::PrivateHome* Launcher::home_ = nullptr;

TEST_F(Launcher, StartOrNothingRunsOneHiddenLauncher) {
  for (std::vector<std::string> words : {std::vector<std::string>{"START"}, {}}) {
    std::string name = words.empty() ? "(none)" : words[0];
    pid_t first = StartRunning(words);
    std::vector<HWND> windows = LauncherWindows();
    ASSERT_EQ(windows.size(), 1u) << name;
    EXPECT_FALSE(IsWindowVisible(windows[0])) << name;
    EXPECT_EQ(GetWindowText(windows[0]), control::kLauncherWindowTitle);
    EXPECT_TRUE(ShellHoldsHooksOf({first})) << name;

    EXPECT_EQ(ExitCode(Start(words), 5000), 0) << "a second one leaves at once: " << name;
    EXPECT_EQ(LauncherWindows(), windows) << name;
    EXPECT_EQ(ExitCode(first, 0), -1) << "the first runs on: " << name;
    EXPECT_TRUE(ShellHoldsHooksOf({first})) << name;
    kill(first, SIGKILL);
    ExitCode(first, 5000);
    ASSERT_TRUE(WaitUntil([] { return LauncherWindows().empty(); }, 5000));
    // The hook ends with its process.
    EXPECT_TRUE(ShellHoldsHooksOf({})) << name;
  }
}

TEST_F(Launcher, UnloadInAnyLetterCaseEndsTheRunningLauncher) {
  for (const char* word : {"UNLOAD", "unload", "UnLoad"}) {
    pid_t running = StartRunning({"START"});
    EXPECT_EQ(ExitCode(Start({word}), 5000), 0) << word;
    EXPECT_EQ(ExitCode(running, 5000), 0) << word;
    EXPECT_TRUE(LauncherWindows().empty()) << word;
    EXPECT_TRUE(ShellHoldsHooksOf({})) << word;
  }
  // With none running it starts nothing.
  EXPECT_EQ(ExitCode(Start({"UNLOAD"}), 5000), 0);
  SleepMs(300);
  EXPECT_TRUE(LauncherWindows().empty());
  EXPECT_TRUE(ShellHoldsHooksOf({}));
}

TEST_F(Launcher, LaunchersStartedAtOnceLeaveOne) {
  constexpr int kAtOnce = 8;
  for (int round = 0; round < 3; ++round) {
    std::vector<pid_t> running = StartAtOnce(kAtOnce);
    // All but one leave by themselves.
    auto reapLeavers = [&] {
      std::erase_if(running, [](pid_t pid) { return ExitCode(pid, 0) == 0; });
      return running.size() <= 1;
    };
    WaitUntil(reapLeavers, 10000);
    SleepMs(300);  // a late second window would show now
    reapLeavers();
    ASSERT_EQ(running.size(), 1u) << "round " << round;
    EXPECT_EQ(LauncherWindows().size(), 1u) << "round " << round;
    EXPECT_TRUE(ShellHoldsHooksOf(running)) << "round " << round;
    kill(running[0], SIGKILL);
    ExitCode(running[0], 5000);
    ASSERT_TRUE(WaitUntil([] { return LauncherWindows().empty(); }, 5000));
  }
}

TEST_F(Launcher, OlderSystemsAndSafeModeGetNoLauncher) {
  const KeyPath platform("SOFTWARE\\Halvorne\\Platform");
  struct Case {
    const char* value;
    const char* data;
  } cases[] = {{"WindowsVersion", "601"}, {"SafeMode", "1"}};
  for (const Case& c : cases) {
    ASSERT_TRUE(SetValue(HiveRoot::kCurrentUser, platform, c.value, HiveValue::Text(c.data)).ok());
    EXPECT_EQ(ExitCode(Start({"START"}), 5000), 0) << c.value;
    EXPECT_TRUE(LauncherWindows().empty()) << c.value;
    EXPECT_TRUE(ShellHoldsHooksOf({})) << c.value;
    ASSERT_TRUE(DeleteTree(HiveRoot::kCurrentUser, platform).ok());
  }
}

// ---- Beside the desktop shell ----------------------------------------------------------------

class LauncherAndShell : public Launcher {
 protected:
  void SetUp() override {
    if (!DesktopSession::ShellBuilt()) GTEST_SKIP() << "needs the desktop shell";
    Launcher::SetUp();
  }

  // The engine's desktop window, drawn in by the shell process.
  HWND EngineInShell() {
    HWND desk = DesktopSession::WaitForEngine();
    pid_t owner = 0;
    if (desk) GetWindowThreadProcessId(desk, &owner);
    return owner == session_.shell() ? desk : HWND();
  }

  // Whether the test pattern moves on the first monitor.
  static bool PatternMoves() {
    CaptureOptions quick;
    quick.settleTimeoutMs = 100;
    auto before = CaptureScreen(quick);
    SleepMs(300);
    auto after = CaptureScreen(quick);
    return before.ok() && after.ok() && before->pixels != after->pixels &&
           engine::testing::ShareOf(*after, RECT{0, 0, 400, 400}, 0xC00000) > 0.3;
  }
};

TEST_F(LauncherAndShell, AShellThatComesLaterOrAgainGetsTheHookAndTheEngine) {
  ASSERT_EQ(session_.LogOffShell(), 0);
  pid_t launcher = StartRunning({"START"});
  ASSERT_TRUE(session_.StartShell());
  EXPECT_TRUE(EngineInShell()) << "a launcher started before the shell";
  EXPECT_TRUE(ShellHoldsHooksOf({launcher}));

  // A shell that ends outside a log-off (a log-off would end the launcher too) and starts again.
  session_.KillShell();
  ASSERT_TRUE(session_.StartShell());
  EXPECT_TRUE(EngineInShell()) << "the shell started again";
  EXPECT_TRUE(ShellHoldsHooksOf({launcher}));
}

// At log-off the launcher lets the hook go at once, and ends only when the session does.
TEST_F(LauncherAndShell, AtLogOffTheHookGoesBeforeTheLauncher) {
  pid_t launcher = StartRunning({"START"});
  ASSERT_TRUE(EngineInShell());
  ASSERT_TRUE(ShellHoldsHooksOf({launcher}));
  session_.BeginLogOff();
  bool hookGoneFirst = WaitUntil(
      [] {
        auto hooks = ListShellHooks();
        return hooks.ok() && hooks->empty() && !LauncherWindows().empty();
      },
      10000);
  EXPECT_TRUE(hookGoneFirst);
  EXPECT_EQ(ExitCode(launcher, 20000), 0);
  EXPECT_EQ(session_.LogOffShell(), 0);
}

// The engine stays in the shell when the hook goes; a new launcher brings the shell library back
// but neither a second engine nor a new start of the one there is.
TEST_F(LauncherAndShell, KillingTheLauncherLeavesTheEngineDrawing) {
  pid_t launcher = StartRunning({"START"});
  HWND desk = EngineInShell();
  ASSERT_TRUE(desk);
  ASSERT_TRUE(WaitUntil(PatternMoves, 10000));
  intptr_t generation = GetProp(desk, control::kGenerationProperty);

  kill(launcher, SIGKILL);
  EXPECT_TRUE(ShellHoldsHooksOf({}));
  EXPECT_EQ(FindWindow(control::kDesktopWindowClass, nullptr), desk);
  // Soon after a start the picture stands still until the wallpaper snapshot is taken.
  EXPECT_TRUE(WaitUntil(PatternMoves, 10000));

  pid_t again = StartRunning({"START"});
  EXPECT_TRUE(ShellHoldsHooksOf({again}));
  std::ifstream maps("/proc/" + std::to_string(session_.shell()) + "/maps");
  std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  std::set<std::string> engines;
  for (size_t at = text.find("/muracore.dll"); at != std::string::npos;
       at = text.find("/muracore.dll", at + 1)) {
    size_t start = text.rfind(' ', at) + 1;
    engines.insert(text.substr(start, at - start));
  }
  EXPECT_EQ(engines.size(), 1u) << "one engine file mapped";
  EXPECT_EQ(FindWindow(control::kDesktopWindowClass, nullptr), desk);
  EXPECT_EQ(GetProp(desk, control::kGenerationProperty), generation) << "not started again";
  EXPECT_TRUE(WaitUntil(PatternMoves, 10000));
}

// The shell takes a hook's module only from the application folder: a launcher copied elsewhere,
// with a shell library beside it, runs without a hook.
TEST_F(LauncherAndShell, ACopyElsewhereRunsWithoutAHook) {
  namespace fs = std::filesystem;
  fs::path copy = fs::path(home_->root()) / "elsewhere";
  fs::create_directories(copy);
  for (const char* name : {"MuravelLauncher.exe", "MuravelShell.dll"}) {
    fs::copy_file(session_.Path(name), copy / name, fs::copy_options::overwrite_existing);
  }
  for (const auto& entry : fs::directory_iterator(MURAVEL_APP_DIR)) {
    std::string name = entry.path().filename().string();
    if (name.rfind("lib", 0) == 0 && !fs::exists(copy / name)) {
      fs::create_symlink(entry.path(), copy / name);
    }
  }
  auto pid = StartProcess((copy / "MuravelLauncher.exe").string(), {"START"});
  ASSERT_TRUE(pid.ok());
  started_.push_back(pid.value());
  EXPECT_TRUE(WaitUntil([] { return LauncherWindows().size() == 1; }, 10000));
  SleepMs(1500);  // a registration would have reached the shell by now
  EXPECT_TRUE(DesktopSession::Hooks().empty());
  EXPECT_EQ(ExitCode(pid.value(), 0), -1) << "it runs on";
}

}  // namespace
}  // namespace mv
