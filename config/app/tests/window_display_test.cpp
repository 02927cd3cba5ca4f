// The configuration program on a display, as other processes and the user see it: found by its
// stand-in, answering while a box is open, closing with its rectangle stored, one window per
// display. Geometry is read from the display server, never from Qt.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "common/control_names.h"
#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "platform/base/testing/private_home.h"
#include "platform/base/ticks.h"
#include "platform/windowing/tests/child_process.h"
#include "platform/windowing/windowing.h"

namespace mv::config {
namespace {

using testing::AppProgram;
using testing::ChildProcess;
namespace names = mv::settings;

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
  uint64_t end = TickCount64() + static_cast<uint64_t>(timeoutMs);
  while (!condition()) {
    if (TickCount64() >= end) return false;
    SleepMs(20);
  }
  return true;
}

HWND StandIn() { return FindWindow(control::kConfigWindowClass, control::kConfigWindowTitle); }

// The window the user sees: the top-level window with the title that is not the stand-in.
HWND MainWindowOf(pid_t pid) {
  for (HWND hwnd : EnumWindows()) {
    if (GetWindowText(hwnd) != control::kConfigWindowTitle) continue;
    if (GetClassName(hwnd) == control::kConfigWindowClass) continue;
    if (auto who = GetWindowOwner(hwnd); who && who->pid == pid) return hwnd;
  }
  return nullptr;
}

HWND TopLevelTitled(const char* title) {
  for (HWND hwnd : EnumWindows()) {
    if (GetWindowText(hwnd) == title && IsWindowVisible(hwnd)) return hwnd;
  }
  return nullptr;
}

int StoredInt(std::string_view key) {
  return ReadIniSetting(names::kTessaConfigSection, key, 30000, names::kMV8Ini);
}
void Store(std::string_view key, int value) {
  WriteIniSetting(names::kTessaConfigSection, key, std::to_string(value), names::kMV8Ini);
}

// Sends with winmsg from another process; the milliseconds it took, or -1 when it failed.
long SendFromOtherProcess(const std::vector<std::string>& arguments) {
  auto start = std::chrono::steady_clock::now();
  ChildProcess sender(AppProgram("winmsg"), arguments);
  if (sender.Wait(5000) != 0) return -1;
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count());
}

class ConfigWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(HasDisplay()) << "needs a display (scripts/with-display)";
    ASSERT_TRUE(home_.ok());
    setenv("XDG_DOCUMENTS_DIR", home_.Folder("home").c_str(), 1);
    std::filesystem::create_directories(Packages());
  }

  std::string Packages() const { return home_.Folder("home") + "/Halvorne/Nuvras"; }

  // Starts the program and waits for its window to show.
  std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& arguments = {}) {
    auto child = std::make_unique<ChildProcess>(AppProgram("MuravelConfig.exe"), arguments,
                                                ChildProcess::Output::kStdoutAndStderr);
    pid_t pid = child->pid();
    EXPECT_TRUE(WaitUntil([&] { return StandIn() && MainWindowOf(pid); }))
        << "no configuration window appeared";
    return child;
  }

  testing::PrivateHome home_{"config-window"};
};

TEST_F(ConfigWindowTest, OpensWhereItWasAndStoresWhereItIsWhenClosed) {
  Store(names::kWindowLeft, 100);
  Store(names::kWindowTop, 120);
  Store(names::kWindowWidth, 900);
  Store(names::kWindowHeight, 600);
  auto app = Start({"apply"});  // a word in lower case opens the window like no word
  HWND window = MainWindowOf(app->pid());
  RECT rect{};
  ASSERT_TRUE(WaitUntil([&] {
    GetWindowRect(window, &rect);
    return rect == RECT{100, 120, 1000, 720};
  })) << rect.left
      << "," << rect.top << " " << rect.width() << "x" << rect.height();

  ASSERT_TRUE(SetWindowPos(window, nullptr, 210, 160, 1000, 650, SWP_NOZORDER));
  ASSERT_TRUE(WaitUntil([&] {
    GetWindowRect(window, &rect);
    return rect == RECT{210, 160, 1210, 810};
  }));
  SleepMs(200);  // Qt learns the new place from the server's configure event
  // The close word, in any case, asks the open window to close.
  ChildProcess close(AppProgram("MuravelConfig.exe"), {"close"});
  EXPECT_EQ(close.Wait(5000), 0);
  EXPECT_EQ(app->Wait(5000), 0);
  EXPECT_EQ(StoredInt(names::kWindowLeft), 210);
  EXPECT_EQ(StoredInt(names::kWindowTop), 160);
  EXPECT_EQ(StoredInt(names::kWindowWidth), 1000);
  EXPECT_EQ(StoredInt(names::kWindowHeight), 650);
  EXPECT_EQ(StoredInt(names::kWindowMax), 0);
}

TEST_F(ConfigWindowTest, AWindowLeftOnAMonitorThatWentOpensAtTheTopLeft) {
  Store(names::kWindowLeft, 2500);
  Store(names::kWindowTop, 300);
  Store(names::kWindowWidth, 900);
  Store(names::kWindowHeight, 600);
  auto app = Start();
  HWND window = MainWindowOf(app->pid());
  RECT rect{};
  EXPECT_TRUE(WaitUntil([&] {
    GetWindowRect(window, &rect);
    return rect == RECT{0, 0, 900, 600};
  })) << rect.left
      << "," << rect.top;
}

TEST_F(ConfigWindowTest, ALowScreenGetsItMaximisedWithoutAWindowManager) {
  // No window manager runs on the test display: the window layer keeps the state one would.
  setenv("MURAVEL_DISPLAYS", "1366x700+0+0", 1);
  auto app = Start();
  unsetenv("MURAVEL_DISPLAYS");
  HWND window = MainWindowOf(app->pid());
  RECT rect{};
  EXPECT_TRUE(WaitUntil([&] {
    GetWindowRect(window, &rect);
    return rect == RECT{0, 0, 1366, 700} && IsZoomed(window);
  })) << rect.left
      << "," << rect.top << " " << rect.width() << "x" << rect.height();
  EXPECT_TRUE(WaitUntil([&] { return GetForegroundWindow() == window; }));
}

TEST_F(ConfigWindowTest, AnswersOtherProcessesWhileABoxIsOpen) {
  std::ofstream(Packages() + "/First.nuvra") << "x";
  WriteSetting(names::kAppliedNuvra, Packages() + "/First.nuvra");
  auto app = Start();

  // The engine's error report: the sender is answered before the box opens.
  long took =
      SendFromOtherProcess({"send", "--class", "#32770", "--title", control::kConfigWindowTitle,
                            "--timeout", "2000", "1105", "3", "0"});
  ASSERT_GE(took, 0);
  EXPECT_LT(took, 1500);
  ASSERT_TRUE(WaitUntil([] { return static_cast<bool>(TopLevelTitled("Unable to play nuvra")); }))
      << "the error box did not appear";

  // With the box open, PX_NEWSKIN is answered at once.
  took = SendFromOtherProcess({"send", "--class", "#32770", "--title", control::kConfigWindowTitle,
                               "--timeout", "2000", control::kNewSkinMessage, "0", "0"});
  ASSERT_GE(took, 0);
  EXPECT_LT(took, 1500);

  // And WM_CLOSE, with the box still open, closes the window and ends the process.
  took = SendFromOtherProcess({"send", "--class", "#32770", "--title", control::kConfigWindowTitle,
                               "--timeout", "2000", "16", "0", "0"});
  ASSERT_GE(took, 0);
  EXPECT_LT(took, 1500);
  EXPECT_EQ(app->Wait(5000), 0);
  EXPECT_NE(StoredInt(names::kWindowWidth), 30000) << "closing stored the rectangle";
}

TEST_F(ConfigWindowTest, ASecondStartRaisesTheFirstAndEnds) {
  auto first = Start();
  HWND window = MainWindowOf(first->pid());
  ChildProcess other(AppProgram("winmsg"), {"window", "--class", "Other", "--reply", "0"});
  ASSERT_TRUE(WaitUntil([] { return static_cast<bool>(FindWindow("Other", nullptr)); }));
  HWND otherWindow = FindWindow("Other", nullptr);
  ShowWindow(otherWindow, SW_SHOW);
  SetForegroundWindow(otherWindow);
  ASSERT_TRUE(WaitUntil([&] { return GetForegroundWindow() == otherWindow; }));

  ChildProcess second(AppProgram("MuravelConfig.exe"), {});
  EXPECT_EQ(second.Wait(8000), 0);
  EXPECT_TRUE(WaitUntil([&] { return GetForegroundWindow() == window; }))
      << "the first window did not come to the front";
  EXPECT_EQ(first->Wait(100), -1) << "the first run goes on";
}

}  // namespace
}  // namespace mv::config
