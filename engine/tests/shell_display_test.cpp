// The engine inside a shell process on a real display: a small stand-in shell ("explorer.exe",
// fake_shell.cpp) loads the engine, which attaches to its desktop with the recording test
// plug-in on two monitors. The tests watch from their own process, as other programs do:
// through the display server's windows, properties and atoms, and the control messages.

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/control_names.h"
#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "engine/tests/display_fixture.h"
#include "engine/tests/test_support.h"
#include "platform/base/ticks.h"
#include "platform/windowing/tests/child_process.h"
#include "platform/windowing/windowing.h"

namespace mv::engine {
namespace {

namespace notify = control::notify;
using mv::testing::ChildProcess;
using testing::PumpFor;
using testing::PumpUntil;

constexpr uint32_t kAttachMs = 15000;
constexpr uint32_t kChangeMs = 5000;

HWND ParseWindow(std::istringstream& in) {
  uint32_t id = 0;
  in >> id;
  return HWND(id);
}

// The compositing manager of this display (scripts/with-display starts one), by its process.
std::optional<pid_t> CompositorOfThisDisplay() {
  const char* display = getenv("DISPLAY");
  if (!display) return std::nullopt;
  std::string wanted = std::string("DISPLAY=") + display;
  DIR* proc = opendir("/proc");
  if (!proc) return std::nullopt;
  std::optional<pid_t> found;
  while (dirent* entry = readdir(proc)) {
    pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
    std::string base = "/proc/" + std::string(entry->d_name);
    struct stat info;
    if (pid <= 0 || stat(base.c_str(), &info) != 0 || info.st_uid != getuid()) continue;
    std::string comm;
    std::getline(std::ifstream(base + "/comm"), comm);
    if (comm != "xcompmgr") continue;
    std::ifstream environ(base + "/environ");
    for (std::string variable; std::getline(environ, variable, '\0');) {
      if (variable == wanted) found = pid;
    }
  }
  closedir(proc);
  return found;
}

std::vector<std::string> g_configSaw;
LRESULT ConfigProc(HWND hwnd, UINT m, WPARAM w, LPARAM l) {
  std::string name = RegisteredMessageName(m);
  if (!name.empty()) g_configSaw.push_back(name);
  return DefWindowProc(hwnd, m, w, l);
}

class ShellOnDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HasDisplay()) GTEST_SKIP() << "needs an X display";
    setenv("MURAVEL_DISPLAYS", testing::kTwoMonitors, 1);
    WriteSetting(settings::kPlugin, testing::PatternPlugin());
    WriteSetting(settings::kWasloading, "0");
    shell_.emplace(MURAVEL_FAKE_SHELL, std::vector<std::string>{testing::AppFile("muracore.dll")});
    std::optional<std::string> ready = shell_->ReadLine(kAttachMs);
    ASSERT_TRUE(ready && ready->starts_with("ready ")) << ready.value_or("no answer");
    std::istringstream in(ready->substr(6));
    progman_ = ParseWindow(in);
    view_ = ParseWindow(in);
    list_ = ParseWindow(in);
    taskbar_ = ParseWindow(in);
    ASSERT_TRUE(PumpUntil([&] { return IconsOnDesktopWindow(); }, kAttachMs));
  }

  void TearDown() override {
    if (!shell_) return;
    kill(shell_->pid(), SIGTERM);
    EXPECT_EQ(shell_->Wait(10000), 0) << "the shell ends cleanly with the engine in it";
    shell_.reset();
    WriteSetting(settings::kPlugin, "-");
    WriteSetting(settings::kAppliedNuvra, "-");
    unsetenv("MURAVEL_DISPLAYS");
  }

  HWND Desktop() { return FindWindow(control::kDesktopWindowClass, control::kDesktopWindowTitle); }

  bool IconsOnDesktopWindow() {
    HWND desktop = Desktop();
    return desktop && GetParent(view_) == desktop && IsWindowVisible(desktop);
  }

  bool IconsBackInShell() {
    HWND desktop = Desktop();
    return GetParent(view_) == progman_ && (!desktop || !IsWindowVisible(desktop));
  }

  std::vector<HWND> MonitorWindows() {
    std::vector<HWND> found;
    for (HWND w = FindWindowEx(progman_, HWND(), control::kScreenWindowClass, nullptr); w;
         w = FindWindowEx(progman_, w, control::kScreenWindowClass, nullptr)) {
      found.push_back(w);
    }
    return found;
  }

  LRESULT Notify(int32_t code, LPARAM value = notify::kUserValue) {
    LRESULT answer = 0;
    EXPECT_TRUE(SendMessageTimeout(Desktop(), RegisterWindowMessage(control::kNotifyMessage),
                                   static_cast<WPARAM>(code), value, SMTO_ABORTIFHUNG, 5000,
                                   &answer));
    return answer;
  }

  COLORREF ListColour() { return static_cast<COLORREF>(SendMessage(list_, LVM_GETBKCOLOR, 0, 0)); }

  bool FinallyDetached() {
    return IconsBackInShell() && MonitorWindows().empty() && GetProp(list_, "FAKE_F5") >= 1 &&
           Notify(notify::kQueryPause) == notify::kQueryPauseDetached;
  }

  std::optional<ChildProcess> shell_;
  HWND progman_, view_, list_, taskbar_;
};

TEST_F(ShellOnDisplay, AttachesBehindTheIconsAndGivesEverythingBackWhenSwitchedOff) {
  EXPECT_EQ(MonitorWindows().size(), 2u);
  EXPECT_TRUE(PumpUntil(
      [&] {
        std::vector<HWND> monitors = MonitorWindows();
        return std::all_of(monitors.begin(), monitors.end(), IsWindowVisible);
      },
      kChangeMs))
      << "the first frames show the monitor windows";
  EXPECT_EQ(ListColour(), CLR_NONE);
  EXPECT_EQ(Notify(notify::kQueryPause), notify::kQueryPauseRunning);
  EXPECT_EQ(Notify(notify::kQueryDetach), notify::kAttached);

  WriteSetting(settings::kPlugin, "-");
  Notify(notify::kRestart, notify::kRestartValue);
  EXPECT_TRUE(PumpUntil([&] { return FinallyDetached(); }, kChangeMs));
  EXPECT_EQ(Notify(notify::kQueryDetach), notify::kDetached);
}

TEST_F(ShellOnDisplay, PausesForTheUserAndResumes) {
  EXPECT_EQ(Notify(notify::kPause), 0);
  EXPECT_EQ(Notify(notify::kQueryPause), notify::kQueryPauseUser);
  EXPECT_TRUE(
      PumpUntil([&] { return Notify(notify::kQueryDetach) == notify::kDetached; }, kChangeMs))
      << "the next decision pauses the loop";
  EXPECT_EQ(Notify(notify::kResume), 0);
  EXPECT_TRUE(PumpUntil([&] { return Notify(notify::kQueryPause) == notify::kQueryPauseRunning; },
                        kChangeMs));
}

TEST_F(ShellOnDisplay, ShowDesktopLendsTheIconsToTheShellAndTakesThemBack) {
  ASSERT_EQ(GlobalFindAtom(control::kShowDesktopAtom), 0);
  EXPECT_EQ(SendMessage(taskbar_, control::kShowDesktop, 1, 1), 77) << "the taskbar's own answer";
  EXPECT_EQ(GetProp(taskbar_, "FAKE_1401"), 2) << "the taskbar's own procedure saw it";
  EXPECT_EQ(GetParent(view_), progman_);
  EXPECT_NE(GlobalFindAtom(control::kShowDesktopAtom), 0);
  EXPECT_TRUE(PumpUntil([&] { return !IsWindowVisible(Desktop()); }, kChangeMs));

  EXPECT_EQ(SendMessage(taskbar_, control::kShowDesktop, 0, 1), 77);
  uint32_t restored = TickCount();
  EXPECT_EQ(GetParent(view_), Desktop());
  EXPECT_TRUE(PumpUntil([&] { return GlobalFindAtom(control::kShowDesktopAtom) == 0; }, kChangeMs));
  EXPECT_GE(TickCount() - restored, 950u) << "the atom stays a second after the restore";
  EXPECT_TRUE(PumpUntil([&] { return IconsOnDesktopWindow(); }, kChangeMs));
}

TEST_F(ShellOnDisplay, MonitorWindowTakenByAnotherProgramSwitchesTheBackgroundOff) {
  WriteSetting(settings::kAppliedNuvra, "/backgrounds/one.nuvra");
  HWND config = CreateWindowEx(0, control::kConfigWindowClass, control::kConfigWindowTitle,
                               WS_POPUP, 0, 0, 10, 10, HWND());
  SubclassWindow(config, ConfigProc);
  WNDCLASS taker;
  taker.className = "EngineTestTaker";
  taker.procedure = DefWindowProc;
  RegisterClass(taker);
  HWND foreign = CreateWindowEx(0, "EngineTestTaker", "", WS_POPUP, 0, 0, 200, 200, HWND());
  // The first monitor's window: the engine watches that one.
  HWND first;
  for (HWND monitor : MonitorWindows()) {
    RECT rect;
    GetWindowRect(monitor, &rect);
    if (rect.left == VirtualScreenRect().left && rect.top == VirtualScreenRect().top) {
      first = monitor;
    }
  }
  ASSERT_TRUE(first);
  g_configSaw.clear();

  SetParent(first, foreign);
  EXPECT_TRUE(PumpUntil([] { return !g_configSaw.empty(); }, kChangeMs));
  EXPECT_EQ(g_configSaw, std::vector<std::string>{control::kNewSkinMessage});
  EXPECT_EQ(ReadSetting(settings::kProduct, settings::kPlugin, "unset"), "unset");
  EXPECT_EQ(ReadSetting(settings::kProduct, settings::kAppliedNuvra, "unset"), "unset");
  EXPECT_TRUE(PumpUntil([&] { return FinallyDetached(); }, kChangeMs));
  DestroyWindow(foreign);
  DestroyWindow(config);
}

TEST_F(ShellOnDisplay, DetachesWhileCompositionIsOffAndAttachesWhenItReturns) {
  std::optional<pid_t> compositor = CompositorOfThisDisplay();
  if (!DwmIsCompositionEnabled() || !compositor) GTEST_SKIP() << "needs this display's xcompmgr";
  kill(*compositor, SIGTERM);
  EXPECT_TRUE(PumpUntil(
      [&] {
        return IconsBackInShell() && MonitorWindows().empty() &&
               Notify(notify::kQueryPause) == notify::kQueryPauseDetached;
      },
      kChangeMs));

  ChildProcess restarted("/usr/bin/xcompmgr", {});
  ASSERT_TRUE(restarted.started());
  restarted.Release();  // the display keeps a compositing manager after this test
  EXPECT_TRUE(PumpUntil(
      [&] {
        return IconsOnDesktopWindow() && MonitorWindows().size() == 2 &&
               Notify(notify::kQueryPause) == notify::kQueryPauseRunning;
      },
      kAttachMs));
}

TEST_F(ShellOnDisplay, DesktopWindowKeepsItsTitleRefusesForgedHostsAndClearsTheCrashGuard) {
  HWND desktop = Desktop();
  EXPECT_TRUE(SetWindowText(desktop, "Not the desktop"));
  EXPECT_EQ(GetWindowText(desktop), "");

  WNDCLASS forger;
  forger.className = "EngineTestForger";
  forger.procedure = DefWindowProc;
  RegisterClass(forger);
  HWND forged = CreateWindowEx(0, "EngineTestForger", "", WS_POPUP, 0, 0, 10, 10, HWND());
  EXPECT_EQ(SendMessage(desktop, RegisterWindowMessage(control::kRegisterMessage), 1,
                        HwndToParam(forged)),
            0);
  DestroyWindow(forged);

  WriteSetting(settings::kWasloading, "1");
  SendMessage(desktop, WM_QUERYENDSESSION, 0, 0);
  EXPECT_EQ(ReadSetting(settings::kProduct, settings::kWasloading, ""), "0");
}

}  // namespace
}  // namespace mv::engine
