// The engine inside the desktop shell on a real display: explorer.exe runs, and the engine comes
// in as programs bring code into the shell, through a registered global hook
// (`shellhook add muracore.dll CBTProc`). It attaches to the shell's desktop with the recording
// test plug-in on two monitors. The tests watch from their own process, as other programs do:
// through the display server's windows, properties and atoms, the control messages, and the
// screen.

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/control_names.h"
#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "engine/core/icon_transparency.h"
#include "engine/core/shell_attach.h"
#include "engine/core/wallpaper_snapshot.h"
#include "engine/tests/display_fixture.h"
#include "engine/tests/screen_colours.h"
#include "engine/tests/test_support.h"
#include "platform/base/known_folders.h"
#include "platform/base/ticks.h"
#include "platform/desktop-shell/client/desktop_wallpaper.h"
#include "platform/desktop-shell/shell_messages.h"
#include "platform/windowing/displays.h"
#include "platform/windowing/tests/child_process.h"
#include "platform/windowing/windowing.h"
#include "platform/windowing/x11/capture/capture.h"
#include "platform/windowing/x11/connection.h"

namespace mv::engine {
namespace {

namespace notify = control::notify;
using mv::testing::AppProgram;
using mv::testing::ChildProcess;
using testing::PumpUntil;
using testing::ShareOf;

// Attaching waits up to 15 s for the hook to bring the engine into the shell. Later changes on
// screen or among the windows get 5 s.
constexpr uint32_t kAttachMs = 15000;
constexpr uint32_t kChangeMs = 5000;

// Colours (0xRRGGBB): the desktop without the engine, and the test plug-in's per monitor.
constexpr uint32_t kDesktopColour = 0x2050A0;
// Index 0 is the first monitor's pattern colour and index 1 the second's. kDesktopColour is the
// "32 80 160" SetUp writes as the shell's background: 0x20, 0x50, 0xA0.
constexpr uint32_t kMonitorColour[] = {0xC00000, 0x00A000};
// A solid list background the engine has to take away.
constexpr COLORREF kSolidList = 0x00336699;

// The two monitors of kTwoMonitors, side by side, and one icon put on the second.
constexpr RECT kMonitor[] = {{0, 0, 640, 480}, {640, 0, 1280, 480}};
// x = 900 lies on the second monitor (640 to 1280). kOnIcon is the 16 x 16 square from (942, 222)
// to (958, 238) around the icon's centre (950, 230). kBesideIcon spans x 840 to 900, still on the
// second monitor, left of the icon. kAwayFromIcons lies inside the first monitor.
constexpr POINT kPlaced{900, 200};
// An item put at P shows its icon around P + (50, 30).
constexpr RECT kOnIcon{kPlaced.x + 42, kPlaced.y + 22, kPlaced.x + 58, kPlaced.y + 38};
constexpr RECT kBesideIcon{kPlaced.x - 60, kPlaced.y - 20, kPlaced.x, kPlaced.y + 120};
constexpr RECT kAwayFromIcons{250, 250, 600, 450};

// The process of a program with this name running on this display, if any.
std::optional<pid_t> ProgramOfThisDisplay(const std::string& name) {
  // Scans /proc for processes of this user whose comm equals name and whose environment holds this
  // process's DISPLAY value. There is no break, so the last match in directory order wins. Without
  // a DISPLAY it finds nothing.
  const char* display = getenv("DISPLAY");
  if (!display) return std::nullopt;
  std::string wanted = std::string("DISPLAY=") + display;
  DIR* proc = opendir("/proc");
  if (!proc) return std::nullopt;
  std::optional<pid_t> found;
  while (dirent* entry = readdir(proc)) {
    // Entries such as "self" are not numbers, and atoi gives 0 for them, so the pid <= 0 check
    // skips them.
    pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
    std::string base = "/proc/" + std::string(entry->d_name);
    struct stat info;
    if (pid <= 0 || stat(base.c_str(), &info) != 0 || info.st_uid != getuid()) continue;
    std::string comm;
    std::getline(std::ifstream(base + "/comm"), comm);
    if (comm != name) continue;
    std::ifstream environ(base + "/environ");
    for (std::string variable; std::getline(environ, variable, '\0');) {
      if (variable == wanted) found = pid;
    }
  }
  closedir(proc);
  return found;
}

// Share of the region's pixels that look the same in both pictures.
double SameShare(const Picture& a, const Picture& b, const RECT& region) {
  // Unlike ShareOf, every pixel is compared, not every seventh. Only the three colour bytes
  // (shifts 0, 8, 16) are checked, each within 24, so alpha is ignored. An empty region gives 0.
  int same = 0, total = 0;
  for (int y = region.top; y < region.bottom; ++y) {
    for (int x = region.left; x < region.right; ++x) {
      uint32_t p = a.ArgbAt(x, y), q = b.ArgbAt(x, y);
      bool near = true;
      for (int shift : {0, 8, 16}) {
        int d = static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((q >> shift) & 0xFF);
        near = near && std::abs(d) <= 24;
      }
      same += near ? 1 : 0;
      ++total;
    }
  }
  return total ? static_cast<double>(same) / total : 0;
}

// The screen as it is now: the moving pattern never settles.
Picture Screen() {
  CaptureOptions now;
  // A timeout of 0 takes the picture at once instead of waiting for a still screen.
  now.settleTimeoutMs = 0;
  return CaptureScreen(now).value();
}

// Whether the first monitor's picture changes after `shot` was taken.
bool Moves(const Picture& shot) {
  // True once less than 99% of the first monitor still matches the shot. The screen is captured
  // again on each poll for up to kChangeMs.
  return PumpUntil([&] { return SameShare(shot, Screen(), kMonitor[0]) < 0.99; }, kChangeMs);
}

// The names of the registered messages the configuration window received. A test clears it just
// before the step it watches.
std::vector<std::string> g_configSaw;
LRESULT ConfigProc(HWND hwnd, UINT m, WPARAM w, LPARAM l) {
  // Ordinary messages have no registered name and are not recorded.
  std::string name = RegisteredMessageName(m);
  if (!name.empty()) g_configSaw.push_back(name);
  return DefWindowProc(hwnd, m, w, l);
}

// The window is created hidden (no WS_VISIBLE), 200 x 200 at the origin. The class is registered
// each time the function is called.
HWND MakeWindow(const char* className, const char* title = "") {
  WNDCLASS windowClass;
  windowClass.className = className;
  windowClass.procedure = DefWindowProc;
  RegisterClass(windowClass);
  return CreateWindowEx(0, className, title, WS_POPUP, 0, 0, 200, 200, HWND());
}

// The shell runs from SetUp on; a test brings the engine in with Attach(), so it can look at or
// change the desktop before.
class ShellOnDisplay : public ::testing::Test {
 protected:
  // SetUp describes two monitors, selects the pattern plug-in, and sets wasloading to 0. It gives
  // the shell a plain background of kDesktopColour and leaves one file, notes.txt, in the desktop
  // folder. It then starts explorer, waits for its windows, and moves that single item to kPlaced.
  void SetUp() override {
    if (!HasDisplay()) GTEST_SKIP() << "needs an X display";
    setenv("MURAVEL_DISPLAYS", testing::kTwoMonitors, 1);
    WriteSetting(settings::kPlugin, testing::PatternPlugin());
    // The desktop-window test writes 1 and expects the engine to put back this 0.
    WriteSetting(settings::kWasloading, "0");
    WriteUserSetting(KeyPath(settings::kColorsKeyPath), settings::kBackgroundColour, "32 80 160");
    desktopFolder_ = DesktopFolder();
    std::filesystem::remove_all(desktopFolder_);
    std::filesystem::create_directories(desktopFolder_);
    // One item only, so a file added later makes FinallyDetached's expected count 2.
    std::ofstream(desktopFolder_ + "/notes.txt") << "x";
    shell_ = std::make_unique<ChildProcess>(AppProgram("explorer.exe"), std::vector<std::string>{},
                                            ChildProcess::Output::kStdoutAndStderr);
    // FindShellWindows also requires that the list has painted at least once, so the later screen
    // checks see icons that were drawn.
    ASSERT_TRUE(PumpUntil([&] { return FindShellWindows(); }, kAttachMs)) << "the shell's windows";
    // Item 0 is notes.txt, the only item. The shell answers 1 when the position was set.
    ASSERT_EQ(Send(list_, LVM_SETITEMPOSITION, 0, MAKELPARAM(kPlaced.x, kPlaced.y)), 1);
  }

  // The shell is ended with SIGTERM and must exit 0 within 10 s with the engine loaded in it. Only
  // then is the hook's process handle dropped and the settings reset.
  void TearDown() override {
    if (shell_) {
      kill(shell_->pid(), SIGTERM);
      EXPECT_EQ(shell_->Wait(10000), 0) << "the shell ends cleanly with the engine in it";
      shell_.reset();
    }
    hook_.reset();
    WriteSetting(settings::kPlugin, "-");
    WriteSetting(settings::kAppliedNuvra, "-");
    // Undoes the monitor layout MonitorWindowsFollowTheMonitorsAfterARestart switches to.
    SetDisplayDescription(std::nullopt);
    unsetenv("MURAVEL_DISPLAYS");
  }

  bool FindShellWindows() {
    // Progman is found by its class and title, the icon view as its child, and the list as the
    // view's first child. Each step stays null when the one before found nothing.
    progman_ = FindWindow(control::kShellWindowClass, "Program Manager");
    view_ = progman_ ? FindWindowEx(progman_, HWND(), control::kIconViewClass, nullptr) : HWND();
    list_ = view_ ? GetWindow(view_, GW_CHILD) : HWND();
    taskbar_ = FindWindow("Shell_TrayWnd", nullptr);
    return list_ && taskbar_ && Send(list_, shell::kMsgListPaintCount) > 0;
  }

  // The engine comes into the shell through a global hook, as it does on a user's desktop.
  void Attach() {
    AddHook();
    // The icon view must hang under the engine's visible desktop window, and both monitor windows
    // must be shown.
    ASSERT_TRUE(PumpUntil([&] { return IconsOnDesktopWindow() && MonitorsShown(); }, kAttachMs))
        << "the engine attached";
  }

  // Used on its own where a test watches the steps between the hook and the finished attach.
  void AddHook() {
    hook_ = std::make_unique<ChildProcess>(
        AppProgram("shellhook"),
        std::vector<std::string>{"add", testing::AppFile("muracore.dll"), "CBTProc"});
  }

  // A hung or slow window yields 0 after 5 s instead of blocking the test.
  static LRESULT Send(HWND hwnd, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    LRESULT answer = 0;
    SendMessageTimeout(hwnd, message, wParam, lParam, SMTO_ABORTIFHUNG, 5000, &answer);
    return answer;
  }

  // Found by its class and title. It is null until the engine attached.
  HWND Desktop() { return FindWindow(control::kDesktopWindowClass, control::kDesktopWindowTitle); }

  bool IconsOnDesktopWindow() {
    HWND desktop = Desktop();
    return desktop && GetParent(view_) == desktop && IsWindowVisible(desktop);
  }

  // Also true when the engine's desktop window was destroyed, not only when it is hidden.
  bool IconsBackInShell() {
    HWND desktop = Desktop();
    return GetParent(view_) == progman_ && (!desktop || !IsWindowVisible(desktop));
  }

  // Only the screen windows under Progman are collected. Passing the previous one continues the
  // search after it.
  std::vector<HWND> MonitorWindows() {
    std::vector<HWND> found;
    for (HWND w = FindWindowEx(progman_, HWND(), control::kScreenWindowClass, nullptr); w;
         w = FindWindowEx(progman_, w, control::kScreenWindowClass, nullptr)) {
      found.push_back(w);
    }
    return found;
  }

  // The count check matters because all_of is true for an empty list.
  bool MonitorsShown(size_t count = 2) {
    std::vector<HWND> monitors = MonitorWindows();
    return monitors.size() == count &&
           std::all_of(monitors.begin(), monitors.end(), IsWindowVisible);
  }

  // Sorted by top, then left, so the result compares with kMonitor, or a stacked layout, whatever
  // order the windows were found in.
  std::vector<RECT> MonitorRects() {
    std::vector<RECT> rects;
    for (HWND monitor : MonitorWindows()) {
      RECT rect;
      GetWindowRect(monitor, &rect);
      rects.push_back(rect);
    }
    std::sort(rects.begin(), rects.end(), [](const RECT& a, const RECT& b) {
      return std::pair(a.top, a.left) < std::pair(b.top, b.left);
    });
    return rects;
  }

  // Sent to the engine's desktop window, so with no engine there it goes to a null window and
  // answers 0.
  LRESULT Notify(int32_t code, LPARAM value = notify::kUserValue) {
    return Send(Desktop(), RegisterWindowMessage(control::kNotifyMessage),
                static_cast<WPARAM>(code), value);
  }

  LRESULT ListCount() { return Send(list_, LVM_GETITEMCOUNT); }

  // Each monitor's pattern around the icons, the icon itself as the shell drew it.
  void ExpectPatternAroundIcons(const Picture& before) {
    // Waits until the first monitor's colour covers more than 60% of kAwayFromIcons and the
    // second's more than 60% of kBesideIcon. Both patterns are then up, each on its own monitor.
    ASSERT_TRUE(PumpUntil(
        [&] {
          Picture shot = Screen();
          return ShareOf(shot, kAwayFromIcons, kMonitorColour[0]) > 0.6 &&
                 ShareOf(shot, kBesideIcon, kMonitorColour[1]) > 0.6;
        },
        kChangeMs))
        << "each monitor's pattern surrounds the icons";
    Picture now = Screen();
    // More than 90% of the icon square looks as it did before the engine came, so the icon is
    // drawn over the pattern, not under it.
    EXPECT_GT(SameShare(before, now, kOnIcon), 0.9) << "the icon's glyph is unchanged";
    EXPECT_TRUE(Moves(now)) << "the pattern moves";
  }

  // The engine has let go of the desktop for good: icons in Progman, no monitor windows, the
  // list has read its folder again (one file more than it showed), the shell's own desktop is
  // back: its colour, or the still snapshot of the first monitor once the engine has left one.
  bool FinallyDetached(LRESULT itemsAfterRefresh) {
    // Every part must hold at once. Tests write later.txt just before switching off, so
    // itemsAfterRefresh 2 proves the list read its folder again.
    if (!IconsBackInShell() || !MonitorWindows().empty() || ListCount() != itemsAfterRefresh ||
        Notify(notify::kQueryPause) != notify::kQueryPauseDetached) {
      return false;
    }
    Picture shot = Screen();
    // Either the shell's colour covers more than 95%, or the wallpaper is the engine's own
    // snapshot showing the first monitor's colour.
    return ShareOf(shot, kAwayFromIcons, kDesktopColour) > 0.95 ||
           (IsOwnWallpaper(DesktopWallpaperPath()) &&
            ShareOf(shot, kAwayFromIcons, kMonitorColour[0]) > 0.6);
  }

  std::string desktopFolder_;
  std::unique_ptr<ChildProcess> shell_, hook_;
  HWND progman_, view_, list_, taskbar_;
};

TEST_F(ShellOnDisplay, AttachesBehindTheIconsAndGivesEverythingBackWhenSwitchedOff) {
  Picture before = Screen();
  // Before the engine comes, the shell's colour fills both bare regions, while the icon square is
  // mostly something else.
  EXPECT_GT(ShareOf(before, kAwayFromIcons, kDesktopColour), 0.95);
  EXPECT_GT(ShareOf(before, kBesideIcon, kDesktopColour), 0.95);
  EXPECT_LT(ShareOf(before, kOnIcon, kDesktopColour), 0.5) << "the icon is drawn";

  // The list answers 1 to the new colour. After attaching it must report CLR_NONE.
  ASSERT_EQ(Send(list_, LVM_SETBKCOLOR, 0, kSolidList), 1);
  Attach();
  EXPECT_EQ(static_cast<COLORREF>(Send(list_, LVM_GETBKCOLOR)), CLR_NONE)
      << "a solid list colour would hide the picture";
  ExpectPatternAroundIcons(before);
  EXPECT_EQ(Notify(notify::kQueryPause), notify::kQueryPauseRunning);
  EXPECT_EQ(Notify(notify::kQueryDetach), notify::kAttached);

  // The file is written while the engine holds the list, so a count of 2 afterwards shows a fresh
  // read of the folder.
  std::ofstream(desktopFolder_ + "/later.txt") << "x";
  WriteSetting(settings::kPlugin, "-");
  // With the renderer set to "-", the restart leaves the desktop instead of starting again.
  Notify(notify::kRestart, notify::kRestartValue);
  EXPECT_TRUE(PumpUntil([&] { return FinallyDetached(2); }, kChangeMs));
  EXPECT_FALSE(IsWindowVisible(Desktop()));
  EXPECT_EQ(Notify(notify::kQueryDetach), notify::kDetached);
}

TEST_F(ShellOnDisplay, AttachesTheSameWithAWindowManager) {
  // An openbox already on this display is reused. Otherwise one is started, or the test is skipped
  // when none is installed.
  std::optional<pid_t> running = ProgramOfThisDisplay("openbox");
  std::unique_ptr<ChildProcess> manager;
  if (!running) {
    if (access("/usr/bin/openbox", X_OK) != 0) GTEST_SKIP() << "openbox is not installed";
    manager = std::make_unique<ChildProcess>("/usr/bin/openbox", std::vector<std::string>{});
    ASSERT_TRUE(PumpUntil([] { return ProgramOfThisDisplay("openbox").has_value(); }, kChangeMs));
    SleepMs(500);  // it takes over the existing windows
  }
  Picture before = Screen();
  Attach();
  ExpectPatternAroundIcons(before);
  EXPECT_EQ(Notify(notify::kQueryPause), notify::kQueryPauseRunning);
  // The engine sends its window to the bottom again and again; the manager, which lowers a
  // window under all of its kind, must not take that for under the shell's desktop.
  SetWindowPos(Desktop(), HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  Notify(notify::kQueryPause);  // the move is carried out by now
  // The predicate is never true, so this is a 500 ms wait that keeps the test's messages flowing.
  PumpUntil([] { return false; }, 500);
  EXPECT_EQ(GetWindow(Desktop(), GW_HWNDNEXT), progman_) << "right above the shell's desktop";
  ExpectPatternAroundIcons(before);
  // Only a manager this test started is stopped. One found running is left alone.
  if (manager) {
    kill(manager->pid(), SIGTERM);
    manager->Wait();
  }
}

// kPause is answered at once with the user-pause state. The detach answer changes only once the
// loop's next pause decision has run, which is why it is polled.
TEST_F(ShellOnDisplay, PausesForTheUserAndResumes) {
  Attach();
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
  Attach();
  // The show-desktop atom must be absent before, so its appearance afterwards is this request's
  // doing.
  ASSERT_EQ(GlobalFindAtom(control::kShowDesktopAtom), 0);
  EXPECT_EQ(Send(taskbar_, shell::kMsgShowDesktop, 1, 1), 1) << "the bar's own answer";
  // The icon view is back under Progman as soon as the bar's message returns.
  EXPECT_EQ(GetParent(view_), progman_);
  EXPECT_NE(GlobalFindAtom(control::kShowDesktopAtom), 0);
  EXPECT_TRUE(PumpUntil([&] { return !IsWindowVisible(Desktop()); }, kChangeMs));
  // The list is cut to its icons on Progman: the picture goes on moving around them.
  EXPECT_TRUE(PumpUntil([&] { return ShareOf(Screen(), kBesideIcon, kMonitorColour[1]) > 0.6; },
                        kChangeMs));
  EXPECT_TRUE(Moves(Screen())) << "the pattern still moves";

  EXPECT_EQ(Send(taskbar_, shell::kMsgShowDesktop, 0, 1), 1);
  uint32_t restored = TickCount();
  EXPECT_EQ(GetParent(view_), Desktop());
  EXPECT_TRUE(PumpUntil([&] { return GlobalFindAtom(control::kShowDesktopAtom) == 0; }, kChangeMs));
  // The atom is removed no earlier than 950 ms after the restore, about one second with room for
  // the tick's granularity.
  EXPECT_GE(TickCount() - restored, 950u) << "the atom stays a second after the restore";
  EXPECT_TRUE(PumpUntil([&] { return IconsOnDesktopWindow(); }, kChangeMs));
}

// After the first monitor's window is reparented to a foreign window, the configuration window
// hears exactly one message, kNewSkinMessage. The renderer and applied-background settings are
// deleted, not set to "-", and the desktop is given back.
TEST_F(ShellOnDisplay, MonitorWindowTakenByAnotherProgramSwitchesTheBackgroundOff) {
  Attach();
  WriteSetting(settings::kAppliedNuvra, "/backgrounds/one.nuvra");
  HWND config = MakeWindow(control::kConfigWindowClass, control::kConfigWindowTitle);
  SubclassWindow(config, ConfigProc);
  HWND foreign = MakeWindow("EngineTestTaker");
  // The first monitor's window: the engine watches that one.
  HWND first;
  for (HWND monitor : MonitorWindows()) {
    RECT rect;
    GetWindowRect(monitor, &rect);
    // The first monitor's window is the one at the virtual screen's top-left corner.
    if (rect.left == VirtualScreenRect().left && rect.top == VirtualScreenRect().top) {
      first = monitor;
    }
  }
  ASSERT_TRUE(first);
  g_configSaw.clear();

  std::ofstream(desktopFolder_ + "/later.txt") << "x";
  SetParent(first, foreign);
  EXPECT_TRUE(PumpUntil([] { return !g_configSaw.empty(); }, kChangeMs));
  EXPECT_EQ(g_configSaw, std::vector<std::string>{control::kNewSkinMessage});
  // The default "unset" comes back only when the value is gone altogether.
  EXPECT_EQ(ReadSetting(settings::kProduct, settings::kPlugin, "unset"), "unset");
  EXPECT_EQ(ReadSetting(settings::kProduct, settings::kAppliedNuvra, "unset"), "unset");
  EXPECT_TRUE(PumpUntil([&] { return FinallyDetached(2); }, kChangeMs));
  DestroyWindow(foreign);
  DestroyWindow(config);
}

TEST_F(ShellOnDisplay, DetachesWhileCompositionIsOffAndAttachesWhenItReturns) {
  std::optional<pid_t> compositor = ProgramOfThisDisplay("xcompmgr");
  // Skipped unless composition is on and an xcompmgr runs for this very display, since that is the
  // one killed.
  if (!DwmIsCompositionEnabled() || !compositor) GTEST_SKIP() << "needs this display's xcompmgr";
  Attach();
  kill(*compositor, SIGTERM);
  // With composition gone, the engine leaves: icons back in Progman, no monitor windows, and the
  // detached answer.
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
        return IconsOnDesktopWindow() && MonitorsShown() &&
               Notify(notify::kQueryPause) == notify::kQueryPauseRunning;
      },
      kAttachMs));
}

// At first the windows match kMonitor side by side. After the description changes to two stacked
// monitors and a restart, they must cover (0, 0)-(640, 480) and (0, 480)-(640, 960).
TEST_F(ShellOnDisplay, MonitorWindowsFollowTheMonitorsAfterARestart) {
  Attach();
  EXPECT_EQ(MonitorRects(), std::vector<RECT>(std::begin(kMonitor), std::end(kMonitor)));
  ASSERT_TRUE(SetDisplayDescription("640x480+0+0@60,640x480+0+480@60"));
  Notify(notify::kRestart, notify::kRestartValue);
  const std::vector<RECT> stacked = {{0, 0, 640, 480}, {0, 480, 640, 960}};
  EXPECT_TRUE(PumpUntil([&] { return MonitorRects() == stacked && MonitorsShown(); }, kAttachMs));
}

TEST_F(ShellOnDisplay, TakesTheIconsFromASlideShowLayoutAndHidesItsWorker) {
  // Progman answers with the worker window of the slide-show layout. The icons live under it, and
  // an empty worker of the worker class follows it.
  HWND worker = HwndFromParam(Send(progman_, shell::kMsgSlideShowLayout));
  ASSERT_TRUE(worker);
  EXPECT_EQ(GetParent(view_), worker);
  EXPECT_EQ(FindShellWindow(), worker) << "the shell shows its icons there";
  HWND empty = GetWindow(worker, GW_HWNDNEXT);
  ASSERT_EQ(GetClassName(empty), control::kWorkerWindowClass);
  ASSERT_TRUE(IsWindowVisible(empty));

  Picture before = Screen();
  AddHook();
  ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(Desktop()); }, kAttachMs));
  uint32_t shown = TickCount();
  EXPECT_TRUE(PumpUntil([&] { return !IsWindowVisible(empty); }, kChangeMs));
  // The empty worker is hidden within 300 ms of the engine's desktop window appearing.
  EXPECT_LE(TickCount() - shown, 300u) << "the slide show's worker would cover the picture";
  EXPECT_TRUE(PumpUntil([&] { return IconsOnDesktopWindow() && MonitorsShown(); }, kAttachMs));
  ExpectPatternAroundIcons(before);
}

TEST_F(ShellOnDisplay, DesktopWindowKeepsItsTitleRefusesForgedHostsAndClearsTheCrashGuard) {
  Attach();
  HWND desktop = Desktop();
  // The call reports success, yet the title reads back empty.
  EXPECT_TRUE(SetWindowText(desktop, "Not the desktop"));
  EXPECT_EQ(GetWindowText(desktop), "");

  HWND forged = MakeWindow("EngineTestForger");
  // A host registration naming a window that is none of the engine's own is answered with 0.
  EXPECT_EQ(Send(desktop, RegisterWindowMessage(control::kRegisterMessage), 1, HwndToParam(forged)),
            0);
  DestroyWindow(forged);

  WriteSetting(settings::kWasloading, "1");
  // The engine's desktop window answers the end-of-session query by writing the wasloading setting
  // back from 1 to 0.
  Send(desktop, WM_QUERYENDSESSION, 0, 0);
  EXPECT_EQ(ReadSetting(settings::kProduct, settings::kWasloading, ""), "0");
}

// ---- The icons' opacity and the rename box -------------------------------------------------

// The compositing manager's opacity of a window, as it reads it; nothing when it is unset.
std::optional<uint8_t> WindowOpacity(HWND hwnd) {
  // Reads the 32-bit _NET_WM_WINDOW_OPACITY cardinal and returns its top byte, so 0xFFFFFFFF gives
  // 255. A missing property, or one shorter than 4 bytes, gives nothing.
  xcb_connection_t* c = x11::Connection();
  const char name[] = "_NET_WM_WINDOW_OPACITY";
  // sizeof counts the terminating zero, and the atom's name length excludes it.
  auto atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
  if (!atom) return std::nullopt;
  auto reply = xcb_get_property_reply(
      c, xcb_get_property(c, 0, hwnd.id, atom->atom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
  free(atom);
  std::optional<uint8_t> opacity;
  if (reply && xcb_get_property_value_length(reply) >= 4) {
    opacity = static_cast<uint8_t>(*static_cast<uint32_t*>(xcb_get_property_value(reply)) >> 24);
  }
  free(reply);
  return opacity;
}

// Sends one fake key or button event through XTest and flushes at once, so it takes effect before
// the next poll.
void FakeInput(uint8_t type, uint8_t detail) {
  xcb_test_fake_input(x11::Connection(), type, detail, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_flush(x11::Connection());
}

// Looks only at the first keysym of each keycode in the whole mapping. It returns 0 when no key
// carries the symbol, and 0 is below every X keycode.
xcb_keycode_t KeycodeOf(uint32_t symbol) {
  xcb_connection_t* c = x11::Connection();
  const xcb_setup_t* setup = xcb_get_setup(c);
  int count = setup->max_keycode - setup->min_keycode + 1;
  auto reply = xcb_get_keyboard_mapping_reply(
      c, xcb_get_keyboard_mapping(c, setup->min_keycode, count), nullptr);
  if (!reply) return 0;
  xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(reply);
  xcb_keycode_t found = 0;
  for (int code = 0; code < count && !found; ++code) {
    // The mapping is a flat table of keysyms_per_keycode entries per keycode, so the first for
    // code i sits at i * keysyms_per_keycode.
    if (symbols[code * reply->keysyms_per_keycode] == symbol) found = setup->min_keycode + code;
  }
  free(reply);
  return found;
}

void PressKey(uint32_t symbol) {
  xcb_keycode_t code = KeycodeOf(symbol);
  ASSERT_NE(code, 0) << "no key for symbol " << symbol;
  FakeInput(XCB_KEY_PRESS, code);
  FakeInput(XCB_KEY_RELEASE, code);
}

// Start writes the resting and pointer-over opacities and moves the pointer to the taskbar before
// attaching, so the engine begins with the pointer away from the icons.
class IconOpacity : public ShellOnDisplay {
 protected:
  void Start(int normal, int over) {
    WriteSetting(settings::kNormalIconTrans, std::to_string(normal));
    WriteSetting(settings::kMouseoverIconTrans, std::to_string(over));
    PointAtTaskbar();
    Attach();
  }
  // The button is released in case a test ended while holding it, and both opacities are put back
  // to 255.
  void TearDown() override {
    FakeInput(XCB_BUTTON_RELEASE, 1);
    WriteSetting(settings::kNormalIconTrans, "255");
    WriteSetting(settings::kMouseoverIconTrans, "255");
    ShellOnDisplay::TearDown();
  }

  void PointAtTaskbar() {
    RECT bar{};
    GetWindowRect(taskbar_, &bar);
    // The pointer goes to 100 px left of the taskbar's centre, at its middle height.
    SetCursorPos((bar.left + bar.right) / 2 - 100, (bar.top + bar.bottom) / 2);
  }
  // A bare part of the desktop, away from the icons and the taskbar.
  void PointAtList() { SetCursorPos(kAwayFromIcons.left + 50, kAwayFromIcons.top + 50); }

  // Milliseconds until the opacity is `wanted` (nothing: unset), or -1 after timeoutMs.
  int MsUntilOpacity(std::optional<uint8_t> wanted, uint32_t timeoutMs = 3000) {
    // Polls every 2 ms. It returns the elapsed milliseconds, or -1 after timeoutMs.
    uint32_t start = TickCount();
    while (TickCount() - start < timeoutMs) {
      if (WindowOpacity(Desktop()) == wanted) return static_cast<int>(TickCount() - start);
      SleepMs(2);
    }
    return -1;
  }

  // Fully opaque for a while, several fade-out checks long.
  void ExpectOpaqueStays(const char* why) {
    PumpUntil([] { return false; }, 600);
    EXPECT_EQ(WindowOpacity(Desktop()), std::nullopt) << why;
  }
};

// With both opacities at 255, the property never appears, whichever way the pointer moves, over
// three rounds.
TEST_F(IconOpacity, FullOpacityNeverLayersTheDesktopWindow) {
  Start(255, 255);
  for (int i = 0; i < 3; ++i) {
    PointAtList();
    PumpUntil([] { return false; }, 300);
    EXPECT_EQ(WindowOpacity(Desktop()), std::nullopt);
    PointAtTaskbar();
    PumpUntil([] { return false; }, 300);
    EXPECT_EQ(WindowOpacity(Desktop()), std::nullopt);
  }
}

// At rest the icons sit at 100. Over the list the property is removed, taking at least kIconFadeMs
// but under 1.5 s, and when the pointer leaves it returns to 100 just as gradually.
TEST_F(IconOpacity, FadesInOverTheIconsAndBackWhenThePointerLeaves) {
  Start(100, 255);
  ASSERT_GE(MsUntilOpacity(100), 0) << "the icons rest at 100";
  for (int round = 0; round < 2; ++round) {
    PointAtList();
    int in = MsUntilOpacity(std::nullopt);
    EXPECT_GE(in, static_cast<int>(kIconFadeMs)) << "a fade, not a jump";
    EXPECT_LT(in, 1500) << "fully opaque (the property gone) soon after the pointer came";
    PointAtTaskbar();
    int out = MsUntilOpacity(100);
    EXPECT_GE(out, static_cast<int>(kIconFadeMs));
    EXPECT_LT(out, 1500) << "back at rest soon after the pointer left";
  }
}

TEST_F(IconOpacity, StaysOpaqueWhileTheButtonIsHeldOrAMenuIsUnderThePointer) {
  Start(100, 255);
  ASSERT_GE(MsUntilOpacity(100), 0);
  PointAtList();
  ASSERT_GE(MsUntilOpacity(std::nullopt), 0);
  // The button is pressed over the list. Moving to the taskbar while it is held must not start the
  // fade-out.
  FakeInput(XCB_BUTTON_PRESS, 1);
  PointAtTaskbar();
  ExpectOpaqueStays("while the left button is held");
  FakeInput(XCB_BUTTON_RELEASE, 1);
  EXPECT_GE(MsUntilOpacity(100), 0) << "the release lets it fade out";

  PointAtList();
  ASSERT_GE(MsUntilOpacity(std::nullopt), 0);
  WNDCLASS menuClass;
  menuClass.className = control::kMenuClass;
  menuClass.procedure = DefWindowProc;
  menuClass.background = 0x00FFFFFF;
  RegisterClass(menuClass);
  HWND menu = CreateWindowEx(WS_EX_UNMANAGED | WS_EX_TOPMOST, control::kMenuClass, "",
                             WS_POPUP | WS_VISIBLE, 100, 100, 120, 160, HWND());
  ASSERT_TRUE(menu);
  // (150, 150) lies inside the menu window, which covers (100, 100) to (220, 260).
  SetCursorPos(150, 150);
  ExpectOpaqueStays("while a menu is under the pointer");
  DestroyWindow(menu);
  PointAtTaskbar();
  EXPECT_GE(MsUntilOpacity(100), 0);
}

TEST_F(IconOpacity, F2ShowsAnOpaqueRenameBoxWithAShadowBorderAndEnterRenames) {
  Start(255, 255);
  // The centre of the placed item's icon. A click there selects it before F2 asks to rename it.
  POINT icon{kPlaced.x + 50, kPlaced.y + 30};
  SetCursorPos(icon.x, icon.y);
  FakeInput(XCB_BUTTON_PRESS, 1);
  FakeInput(XCB_BUTTON_RELEASE, 1);
  PumpUntil([] { return false; }, 300);
  PressKey(0xFFBF);  // F2
  HWND box;
  ASSERT_TRUE(PumpUntil(
      [&] {
        box = FindWindowEx(list_, HWND(), "EDIT", nullptr);
        return box && IsWindowVisible(box);
      },
      kChangeMs))
      << "the rename box";
  RECT rect{};
  GetWindowRect(box, &rect);
  // The frame in the shadow colour, the inside white where no text is, the picture nowhere.
  const uint32_t shadow = kSysColorButtonShadow & 0xFFFFFF, white = 0xFFFFFF;
  // Checks one pixel at the left edge and one at the right edge, at mid height, and the top row
  // from 10 px in on each side, all in the shadow colour. It also checks a strip inside the right
  // end of the box, where no text reaches, is white. A result of 1 means every sampled pixel was
  // within 24.
  auto frameAndInside = [&] {
    Picture shot = Screen();
    int y = (rect.top + rect.bottom) / 2;
    return ShareOf(shot, RECT{rect.left, y, rect.left + 1, y + 1}, shadow) == 1 &&
           ShareOf(shot, RECT{rect.right - 1, y, rect.right, y + 1}, shadow) == 1 &&
           ShareOf(shot, RECT{rect.left + 10, rect.top, rect.right - 10, rect.top + 1}, shadow) ==
               1 &&
           ShareOf(shot, RECT{rect.right - 12, rect.top + 2, rect.right - 2, rect.bottom - 2},
                   white) == 1;
  };
  EXPECT_TRUE(PumpUntil(frameAndInside, kChangeMs)) << "an opaque box with a shadow border";

  // For lowercase letters and '.', the X keysym equals the character's code.
  for (uint32_t symbol :
       std::initializer_list<uint32_t>{'p', 'l', 'a', 'n', 's', '.', 't', 'x', 't'})
    PressKey(symbol);
  PressKey(0xFF0D);  // Return
  EXPECT_TRUE(PumpUntil(
      [&] {
        // The rename must have happened on disk: plans.txt exists and notes.txt is gone.
        return std::filesystem::exists(desktopFolder_ + "/plans.txt") &&
               !std::filesystem::exists(desktopFolder_ + "/notes.txt");
      },
      kChangeMs))
      << "typed name and Enter rename the file";
  // The rename box goes away once Enter has been handled.
  EXPECT_TRUE(PumpUntil([&] { return !FindWindowEx(list_, HWND(), "EDIT", nullptr); }, kChangeMs));
}

}  // namespace
}  // namespace mv::engine
