// MuravelLauncher.exe as the session service, the configuration application and users start it:
// its command words, one launcher per display however many are started at once, and the systems
// it refuses to run on.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/control_names.h"
#include "platform/base/process.h"
#include "platform/base/testing/private_home.h"
#include "platform/base/ticks.h"
#include "platform/registry/hive.h"
#include "platform/windowing/windowing.h"

namespace mv {
namespace {

const std::string kLauncher = std::string(MURAVEL_APP_DIR) + "/MuravelLauncher.exe";

std::vector<HWND> LauncherWindows() {
  std::vector<HWND> found;
  for (HWND hwnd : EnumWindows()) {
    if (GetClassName(hwnd) == control::kLauncherWindowClass) found.push_back(hwnd);
  }
  return found;
}

bool WaitFor(const std::function<bool()>& condition, uint32_t timeoutMs) {
  for (uint32_t start = TickCount(); TickCount() - start < timeoutMs; SleepMs(20)) {
    if (condition()) return true;
  }
  return condition();
}

class Launcher : public ::testing::Test {
 protected:
  // Launchers read the platform profile from the hive: a private one.
  static void SetUpTestSuite() { home_ = new testing::PrivateHome("muravel-launcher-test"); }
  static void TearDownTestSuite() {
    delete home_;
    home_ = nullptr;
  }

  void SetUp() override {
    if (!HasDisplay()) GTEST_SKIP() << "needs an X display";
    ASSERT_TRUE(LauncherWindows().empty()) << "a launcher of someone else runs on this display";
  }
  void TearDown() override {
    for (pid_t pid : started_) {
      kill(pid, SIGKILL);
      (void)WaitProcess(pid, 5000);
    }
    WaitFor([] { return LauncherWindows().empty(); }, 5000);
  }

  pid_t Start(const std::vector<std::string>& arguments) {
    auto pid = StartProcess(kLauncher, arguments);
    EXPECT_TRUE(pid.ok());
    if (!pid.ok()) return -1;
    started_.push_back(pid.value());
    return pid.value();
  }

  // The exit code once the process ended within timeoutMs; -1 while it runs.
  static int ExitCode(pid_t pid, int timeoutMs) {
    auto code = WaitProcess(pid, timeoutMs);
    return code.ok() ? code.value() : -1;
  }

  // Starts a launcher and waits until its window is there.
  pid_t StartRunning(const std::vector<std::string>& arguments) {
    pid_t pid = Start(arguments);
    EXPECT_TRUE(WaitFor([] { return LauncherWindows().size() == 1; }, 10000));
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
      auto pid =
          StartProcess("/bin/sh", {"-c", "read _ < \"$0\"; exec \"$1\" START", gate, kLauncher});
      if (pid.ok()) pids.push_back(pid.value());
    }
    started_.insert(started_.end(), pids.begin(), pids.end());
    SleepMs(200);  // every one waits at the gate
    int open = ::open(gate.c_str(), O_WRONLY);
    if (open >= 0) close(open);
    return pids;
  }

  static testing::PrivateHome* home_;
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

    EXPECT_EQ(ExitCode(Start(words), 5000), 0) << "a second one leaves at once: " << name;
    EXPECT_EQ(LauncherWindows(), windows) << name;
    EXPECT_EQ(ExitCode(first, 0), -1) << "the first runs on: " << name;
    kill(first, SIGKILL);
    ExitCode(first, 5000);
    ASSERT_TRUE(WaitFor([] { return LauncherWindows().empty(); }, 5000));
  }
}

TEST_F(Launcher, UnloadInAnyLetterCaseEndsTheRunningLauncher) {
  for (const char* word : {"UNLOAD", "unload", "UnLoad"}) {
    pid_t running = StartRunning({"START"});
    EXPECT_EQ(ExitCode(Start({word}), 5000), 0) << word;
    EXPECT_EQ(ExitCode(running, 5000), 0) << word;
    EXPECT_TRUE(LauncherWindows().empty()) << word;
  }
  // With none running it starts nothing.
  EXPECT_EQ(ExitCode(Start({"UNLOAD"}), 5000), 0);
  SleepMs(300);
  EXPECT_TRUE(LauncherWindows().empty());
}

TEST_F(Launcher, LaunchersStartedAtOnceLeaveOne) {
  constexpr int kAtOnce = 8;
  for (int round = 0; round < 3; ++round) {
    std::vector<pid_t> pids = StartAtOnce(kAtOnce);
    // All but one leave by themselves.
    std::vector<pid_t> running = pids;
    WaitFor(
        [&] {
          std::erase_if(running, [](pid_t pid) { return ExitCode(pid, 0) == 0; });
          return running.size() <= 1;
        },
        10000);
    SleepMs(300);  // a late second window would show now
    std::erase_if(running, [](pid_t pid) { return ExitCode(pid, 0) == 0; });
    EXPECT_EQ(running.size(), 1u) << "round " << round;
    EXPECT_EQ(LauncherWindows().size(), 1u) << "round " << round;
    for (pid_t pid : running) {
      kill(pid, SIGKILL);
      ExitCode(pid, 5000);
    }
    ASSERT_TRUE(WaitFor([] { return LauncherWindows().empty(); }, 5000));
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
    ASSERT_TRUE(DeleteTree(HiveRoot::kCurrentUser, platform).ok());
  }
}

}  // namespace
}  // namespace mv
