// The desktop shell as other processes meet it: explorer.exe runs on a display of the test's
// own, and the test talks to its windows the way the engine and the tools do, through the
// window layer, and looks at the screen.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "engine/tests/screen_colours.h"
#include "platform/base/testing/private_home.h"
#include "platform/base/ticks.h"
#include "platform/desktop-shell/client/notify_icon.h"
#include "platform/desktop-shell/shell/session_end.h"
#include "platform/desktop-shell/shell_messages.h"
#include "platform/desktop-shell/tests/private_display.h"
#include "platform/media/picture.h"
#include "platform/windowing/displays.h"
#include "platform/windowing/tests/child_process.h"
#include "platform/windowing/tests/message_loop.h"
#include "platform/windowing/windowing.h"
#include "platform/windowing/x11/capture/capture.h"

namespace mv::shell {
namespace {

using engine::testing::ShareOf;
using mv::testing::AppProgram;
using mv::testing::ChildProcess;
using mv::testing::PumpUntil;

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 720;

// One display per test program, made before the window layer connects.
class DisplayEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    display_ = new mv::testing::PrivateDisplay(std::to_string(kScreenWidth) + "x" +
                                               std::to_string(kScreenHeight) + "x24");
  }
  // The server is not stopped here: this process's window layer still talks to it, and a
  // process whose display goes away ends at once. It ends with this process.
  static bool ok() { return display_ && display_->ok(); }

 private:
  static inline mv::testing::PrivateDisplay* display_ = nullptr;
};
const auto* const kDisplay = ::testing::AddGlobalTestEnvironment(new DisplayEnvironment);

void Write(const std::string& path, const std::string& text, int mode = 0644) {
  std::ofstream(path) << text;
  chmod(path.c_str(), static_cast<mode_t>(mode));
}

// A picture file of one colour (0xRRGGBB).
void WritePicture(const std::string& path, int width, int height, uint32_t rgb) {
  Picture picture = MakePicture(width, height).value();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = picture.Row(y) + x * 4;
      p[0] = rgb & 0xFF, p[1] = (rgb >> 8) & 0xFF, p[2] = (rgb >> 16) & 0xFF, p[3] = 0xFF;
    }
  }
  ASSERT_TRUE(SavePng(picture, path));
}

// An item put at P shows its icon around P + (50, 30).
POINT IconPoint(POINT placed) { return POINT{placed.x + 50, placed.y + 30}; }

bool Covers(const std::vector<RECT>& shape, POINT point) {
  return std::any_of(shape.begin(), shape.end(), [&](const RECT& r) { return r.contains(point); });
}

LRESULT Send(HWND hwnd, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
  LRESULT result = 0;
  SendMessageTimeout(hwnd, message, wParam, lParam, SMTO_ABORTIFHUNG, 5000, &result);
  return result;
}

HWND MakeTestWindow(const char* className, uint32_t exStyle, uint32_t style, const RECT& rect,
                    HWND parent, std::optional<COLORREF> background = std::nullopt) {
  WNDCLASS wc;
  wc.className = className;
  wc.procedure = DefWindowProc;
  wc.background = background;
  RegisterClass(wc);
  return CreateWindowEx(exStyle, className, "", style, rect.left, rect.top, rect.width(),
                        rect.height(), parent);
}

class Shell : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(DisplayEnvironment::ok()) << "Xvfb did not start";
    ASSERT_TRUE(home_.ok());
    desktop_ = home_.Folder("home") + "/Desktop";
    std::filesystem::create_directories(desktop_);
  }

  // Starts the shell and waits until its icon list has painted.
  void Start() {
    shell_ = std::make_unique<ChildProcess>(AppProgram("explorer.exe"), std::vector<std::string>{},
                                            ChildProcess::Output::kStdoutAndStderr);
    ASSERT_TRUE(PumpUntil([&] { return FindWindows(); }, 15000)) << "the shell's windows";
  }

  bool FindWindows() {
    progman_ = FindWindow("Progman", "Program Manager");
    view_ = progman_ ? FindWindowEx(progman_, nullptr, "SHELLDLL_DefView", nullptr) : HWND();
    list_ = view_ ? GetWindow(view_, GW_CHILD) : HWND();
    tray_ = FindWindow("Shell_TrayWnd", nullptr);
    return list_ && tray_ && Send(list_, kMsgListPaintCount) > 0;
  }

  bool ShapeCovers(HWND hwnd, POINT point) { return Covers(GetWindowShape(hwnd), point); }

  mv::testing::PrivateHome home_{"shell-test"};
  std::string desktop_;
  std::unique_ptr<ChildProcess> shell_;
  HWND progman_, view_, list_, tray_;
};

TEST_F(Shell, TheIconListAnswersItsMessagesFromAnotherProcess) {
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) Write(desktop_ + "/" + name, "x");
  Start();
  EXPECT_EQ(GetClassName(list_), "SysListView32");
  EXPECT_EQ(GetWindowText(progman_), "Program Manager");
  struct Step {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    uint32_t answer;
  };
  const Step steps[] = {
      {LVM_GETBKCOLOR, 0, 0, CLR_NONE},
      {LVM_GETITEMCOUNT, 0, 0, 3},
      {LVM_SETBKCOLOR, 0, 0x00336699, 1},
      {LVM_GETBKCOLOR, 0, 0, 0x00336699},
      {LVM_SETBKCOLOR, 0, static_cast<LPARAM>(CLR_NONE), 1},
      {LVM_GETBKCOLOR, 0, 0, CLR_NONE},
      {LVM_SETITEMPOSITION, 1, MAKELPARAM(400, 300), 1},
      {LVM_SETITEMPOSITION, 3, MAKELPARAM(10, 10), 0},                      // no such item
      {LVM_SETITEMPOSITION, static_cast<WPARAM>(-1), MAKELPARAM(0, 0), 0},  // nor this
  };
  for (const Step& step : steps) {
    EXPECT_EQ(static_cast<uint32_t>(Send(list_, step.message, step.wParam, step.lParam)),
              step.answer)
        << MessageName(step.message) << " " << step.wParam;
  }
  // The moved item shows where it was put, and only there: the list on the bare desktop is
  // cut to its icons.
  EXPECT_TRUE(ShapeCovers(list_, IconPoint({400, 300})));
  EXPECT_TRUE(ShapeCovers(view_, IconPoint({400, 300}))) << "the view is cut the same way";
  EXPECT_FALSE(ShapeCovers(list_, POINT{900, 600}));
  uint32_t paints = static_cast<uint32_t>(Send(list_, kMsgListPaintCount));
  InvalidateRect(list_, nullptr, false);
  EXPECT_TRUE(PumpUntil([&] { return Send(list_, kMsgListPaintCount) > paints; }))
      << "the paint count follows the list's paints";
}

TEST_F(Shell, F5ReadsTheFolderAgainAndKeepsWhereItemsWerePut) {
  Write(desktop_ + "/one.txt", "x");
  Start();
  ASSERT_EQ(Send(list_, LVM_GETITEMCOUNT), 1);
  ASSERT_EQ(Send(list_, LVM_SETITEMPOSITION, 0, MAKELPARAM(600, 200)), 1);
  Write(desktop_ + "/two.txt", "x");
  std::filesystem::create_directories(desktop_ + "/folder");
  EXPECT_EQ(Send(list_, LVM_GETITEMCOUNT), 1) << "nothing changes before F5";
  // As the engine does it: a key-down and a key-up posted to the list.
  PostMessage(list_, WM_KEYDOWN, VK_F5, 0x003F0001);
  PostMessage(list_, WM_KEYUP, VK_F5, static_cast<LPARAM>(0xC03F0001u));
  EXPECT_TRUE(PumpUntil([&] { return Send(list_, LVM_GETITEMCOUNT) == 3; }));
  // one.txt sorts after the folder now, and still lies where it was put.
  EXPECT_TRUE(PumpUntil([&] { return ShapeCovers(list_, IconPoint({600, 200})); }));
}

TEST_F(Shell, ADoubleClickOpensATrustedLauncherOnly) {
  std::string out = home_.root() + "/started";
  std::string script = home_.root() + "/program.sh";
  Write(script, "#!/bin/sh\necho \"$@\" > \"$0.out.$1\"\n", 0755);
  Write(desktop_ + "/a.desktop",
        "[Desktop Entry]\nType=Application\nName=A\nExec=" + script + " trusted %U\n", 0700);
  Write(desktop_ + "/b.desktop",
        "[Desktop Entry]\nType=Application\nName=B\nExec=" + script + " untrusted %U\n", 0644);
  Start();
  ASSERT_EQ(Send(list_, LVM_GETITEMCOUNT), 2);
  const POINT places[] = {{300, 100}, {500, 100}};
  for (int i = 0; i < 2; ++i) {
    Send(list_, LVM_SETITEMPOSITION, i, MAKELPARAM(places[i].x, places[i].y));
    POINT at = IconPoint(places[i]);
    Send(list_, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(at.x, at.y));
  }
  std::string trusted = script + ".out.trusted";
  ASSERT_TRUE(PumpUntil([&] { return std::filesystem::exists(trusted); }, 10000));
  std::ifstream in(trusted);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "trusted") << "the field code is dropped";
  SleepMs(500);
  EXPECT_FALSE(std::filesystem::exists(script + ".out.untrusted"))
      << "a launcher not marked as trusted starts nothing";
  // A double click on the bare desktop opens nothing and upsets nothing.
  Send(list_, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(1000, 500));
  EXPECT_EQ(Send(list_, LVM_GETITEMCOUNT), 2);
}

// The rename box as another program drives it: clicks and keys sent to the list, characters to
// the box.
class Rename : public Shell {
 protected:
  void SetUp() override {
    Shell::SetUp();
    Write(desktop_ + "/notes.txt", "mine");
    Write(desktop_ + "/other.txt", "theirs");
    Start();
    ASSERT_EQ(Send(list_, LVM_GETITEMCOUNT), 2);
    Send(list_, LVM_SETITEMPOSITION, 0, MAKELPARAM(kPlaced.x, kPlaced.y));
  }

  void ClickIcon() {
    POINT at = IconPoint(kPlaced);
    Send(list_, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(at.x, at.y));
    Send(list_, WM_LBUTTONUP, 0, MAKELPARAM(at.x, at.y));
  }

  HWND Box() { return FindWindowEx(list_, nullptr, "EDIT", nullptr); }

  bool OpenWithF2() {
    ClickIcon();
    PostMessage(list_, WM_KEYDOWN, VK_F2, 0);
    return PumpUntil([&] { return Box() && IsWindowVisible(Box()); }, 5000);
  }

  void Type(const std::string& text) {
    HWND box = Box();
    for (char c : text) Send(box, WM_CHAR, static_cast<unsigned char>(c));
  }

  std::string Read(const std::string& name) {
    std::ifstream in(desktop_ + "/" + name);
    std::string text;
    std::getline(in, text);
    return text;
  }

  static constexpr POINT kPlaced{300, 100};
};

TEST_F(Rename, F2OpensTheBoxOverTheLabelWithTheNameAndEnterRenames) {
  ASSERT_TRUE(OpenWithF2());
  EXPECT_EQ(GetWindowText(Box()), "notes.txt");
  RECT box{};
  GetWindowRect(Box(), &box);
  EXPECT_GT(box.top, kPlaced.y + 48) << "below the icon, over the label";
  Type("plans.txt");
  EXPECT_EQ(GetWindowText(Box()), "plans.txt") << "typing replaces the selected name";
  Send(Box(), WM_KEYDOWN, VK_RETURN);
  ASSERT_TRUE(PumpUntil([&] { return !Box(); }, 5000)) << "the box closes";
  EXPECT_EQ(Read("plans.txt"), "mine");
  EXPECT_FALSE(std::filesystem::exists(desktop_ + "/notes.txt"));
  EXPECT_EQ(Send(list_, LVM_GETITEMCOUNT), 2);
  EXPECT_TRUE(PumpUntil([&] { return ShapeCovers(list_, IconPoint(kPlaced)); }))
      << "the renamed icon keeps its place";
}

TEST_F(Rename, RefusedNamesKeepTheBoxAndEveryFileAndEscapeGivesUp) {
  ASSERT_TRUE(OpenWithF2());
  for (const char* name : {"other.txt", "a/b.txt"}) {
    Send(Box(), WM_KEYDOWN, VK_BACK);  // the selected name goes at once
    for (size_t i = 0; i < 20; ++i) Send(Box(), WM_KEYDOWN, VK_BACK);
    Type(name);
    Send(Box(), WM_KEYDOWN, VK_RETURN);
    SleepMs(300);
    PumpUntil([] { return false; }, 200);
    EXPECT_TRUE(Box()) << name << ": the box stays open to mend the name";
    EXPECT_EQ(Read("notes.txt"), "mine") << name;
    EXPECT_EQ(Read("other.txt"), "theirs") << name;
  }
  Send(Box(), WM_KEYDOWN, VK_ESCAPE);
  ASSERT_TRUE(PumpUntil([&] { return !Box(); }, 5000));
  EXPECT_EQ(Read("notes.txt"), "mine");
  EXPECT_FALSE(std::filesystem::exists(desktop_ + "/a"));
}

TEST_F(Rename, ASlowSecondClickOnTheSelectedIconOpensTheBoxADoubleClickDoesNot) {
  ClickIcon();
  SleepMs(700);
  POINT at = IconPoint(kPlaced);
  Send(list_, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(at.x, at.y));
  Send(list_, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(at.x, at.y));
  PumpUntil([] { return false; }, 900);
  EXPECT_FALSE(Box()) << "a double click opens instead";
  SleepMs(700);
  ClickIcon();
  EXPECT_TRUE(PumpUntil([&] { return static_cast<bool>(Box()); }, 5000));
}

TEST_F(Shell, TheSlideShowLayoutPutsTheViewInAWorkerWJustAboveProgman) {
  Write(desktop_ + "/notes.txt", "x");
  Start();
  HWND worker = HwndFromParam(Send(progman_, kMsgSlideShowLayout));
  ASSERT_TRUE(worker);
  EXPECT_EQ(GetClassName(worker), "WorkerW");
  EXPECT_EQ(GetAncestor(view_, GA_PARENT), worker);
  HWND empty = GetWindow(worker, GW_HWNDNEXT);
  EXPECT_EQ(GetClassName(empty), "WorkerW");
  EXPECT_FALSE(GetWindow(empty, GW_CHILD)) << "the one after it is empty";
  EXPECT_EQ(GetWindow(empty, GW_HWNDNEXT), progman_);
  EXPECT_EQ(HwndFromParam(Send(progman_, kMsgSlideShowLayout)), worker) << "asked again";
  // The list on an opaque WorkerW is cut to its icons as on Progman.
  EXPECT_TRUE(PumpUntil([&] { return !GetWindowShape(list_).empty(); }));
  // Another program's window sent to the bottom stays above the whole desktop.
  HWND other = MakeTestWindow("MvOther", 0, WS_POPUP | WS_VISIBLE, RECT{10, 10, 110, 110}, nullptr);
  SetWindowPos(other, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_EQ(GetWindow(other, GW_HWNDNEXT), worker);
  DestroyWindow(other);
}

TEST_F(Shell, AViewHeldByAGlassWindowStaysThereAndIsNotCut) {
  Write(desktop_ + "/notes.txt", "x");
  Start();
  ASSERT_TRUE(PumpUntil([&] { return !GetWindowShape(list_).empty(); }))
      << "on the bare desktop without a colour the list is cut to its icons";
  // The engine's desktop window: a glass window over the virtual screen.
  HWND glass = MakeTestWindow("NDesk", WS_EX_GLASS | WS_EX_TOOLWINDOW, WS_POPUP,
                              RECT{0, 0, kScreenWidth, kScreenHeight}, progman_);
  ShowWindow(glass, SW_SHOWNA);
  SetParent(view_, glass);
  EXPECT_TRUE(PumpUntil([&] {
    return GetWindowShape(list_).empty() && GetWindowShape(view_).empty();
  })) << "on glass transparent pixels do what the cut does";
  HWND worker = HwndFromParam(Send(progman_, kMsgSlideShowLayout));
  ASSERT_TRUE(worker);
  EXPECT_EQ(GetAncestor(view_, GA_PARENT), glass) << "the layout does not take the view";
  SetParent(view_, progman_);
  EXPECT_TRUE(PumpUntil([&] { return !GetWindowShape(list_).empty(); })) << "back on the desktop";
  // A colour covers the whole list wherever it lies.
  Send(list_, LVM_SETBKCOLOR, 0, 0x000000FF);
  EXPECT_TRUE(GetWindowShape(list_).empty());
  DestroyWindow(glass);
}

TEST_F(Shell, ShowDesktopHidesOtherWindowsAndBringsThemBack) {
  Start();
  HWND app = MakeTestWindow("MvApp", 0, WS_POPUP, RECT{100, 100, 400, 300}, nullptr);
  HWND dock = MakeTestWindow("MvDock", 0, WS_POPUP, RECT{0, 0, 50, 50}, nullptr);
  SetWindowRole(dock, WindowRole::kDock);
  for (HWND hwnd : {app, dock}) ShowWindow(hwnd, SW_SHOWNA);
  RECT bar{};
  GetClientRect(tray_, &bar);
  // The bar's button, at its right end.
  Send(tray_, WM_LBUTTONUP, 0, MAKELPARAM(bar.right - 10, bar.bottom / 2));
  EXPECT_TRUE(PumpUntil([&] { return !IsWindowVisible(app); })) << "the application went";
  EXPECT_TRUE(IsWindowVisible(dock)) << "a dock stays";
  EXPECT_TRUE(IsWindowVisible(progman_) && IsWindowVisible(tray_));
  EXPECT_EQ(Send(tray_, kMsgShowDesktop, 0, 1), 1);
  EXPECT_TRUE(PumpUntil([&] { return IsWindowVisible(app); })) << "and came back";
  for (HWND hwnd : {app, dock}) DestroyWindow(hwnd);
}

TEST_F(Shell, ASecondShellOnTheDisplayExitsWithAReason) {
  Start();
  ChildProcess second(AppProgram("explorer.exe"), {}, ChildProcess::Output::kStdoutAndStderr);
  std::string said = second.ReadLine(10000).value_or("");
  EXPECT_EQ(second.Wait(10000), 1);
  EXPECT_NE(said.find("another desktop shell"), std::string::npos) << said;
  EXPECT_TRUE(IsWindow(progman_)) << "the first one runs on";
}

// The end of the session reaches the system's windows in other processes, each once per
// message, and a window that does not answer holds the shell up once, for the bound only.
TEST_F(Shell, SigtermEndsTheSessionOfEveryWindowAndExitsZero) {
  Start();
  auto probe = [](const char* className) {
    return std::make_unique<ChildProcess>(
        AppProgram("winmsg"),
        std::vector<std::string>{"window", "--class", className, "--reply", "0", "--log"});
  };
  auto live = probe("MvLiveProbe");
  auto hung = probe("MvHungProbe");
  ASSERT_TRUE(live->ReadLine() && hung->ReadLine()) << "the probes' windows";
  kill(hung->pid(), SIGSTOP);
  uint64_t start = TickCount64();
  kill(shell_->pid(), SIGTERM);
  EXPECT_EQ(shell_->Wait(20000), 0);
  uint64_t elapsed = TickCount64() - start;
  EXPECT_GE(elapsed, kEndSessionWaitMs) << "the hung window was waited for";
  EXPECT_LT(elapsed, 2 * kEndSessionWaitMs) << "but only once";
  std::vector<std::string> told;
  while (auto line = live->ReadLine(2000)) {
    if (line->find("ENDSESSION") != std::string::npos) told.push_back(*line);
  }
  EXPECT_EQ(told, (std::vector<std::string>{"message WM_QUERYENDSESSION 0 0",
                                            "message WM_ENDSESSION 1 0"}));
  kill(hung->pid(), SIGCONT);
}

// A standard window manager leaves the desktop's windows as they are: unframed, the desktop at
// the bottom, the bar along the bottom with its room kept, while it frames other programs.
TEST_F(Shell, UnderAWindowManagerTheDesktopStaysUnframedAtTheBottom) {
  const char* kWindowManager = "/usr/bin/openbox";
  if (!std::filesystem::exists(kWindowManager)) GTEST_SKIP() << "openbox is not installed";
  ChildProcess manager(kWindowManager, {"--sm-disable"});
  ASSERT_TRUE(PumpUntil([] { return FindWindow(nullptr, "Openbox"); }, 10000));
  Start();
  HWND app = MakeTestWindow("MvApp", 0, WS_POPUP, RECT{200, 150, 500, 350}, nullptr);
  ShowWindow(app, SW_SHOWNA);
  auto entry = [](HWND client) -> std::optional<std::pair<size_t, TopLevelWindow>> {
    std::vector<TopLevelWindow> tops = TopLevelWindows();
    for (size_t i = 0; i < tops.size(); ++i) {
      if (tops[i].client == client) return std::pair{i, tops[i]};
    }
    return std::nullopt;
  };
  ASSERT_TRUE(PumpUntil([&] {
    auto top = entry(app);
    return top && top->second.frame != app && top->second.visible;
  })) << "the manager frames other programs";
  auto desktop = entry(progman_), bar = entry(tray_), other = entry(app);
  ASSERT_TRUE(desktop && bar && other);
  EXPECT_EQ(desktop->second.rect, (RECT{0, 0, kScreenWidth, kScreenHeight})) << "no decoration";
  EXPECT_EQ(bar->second.rect, (RECT{0, kScreenHeight - 36, kScreenWidth, kScreenHeight}));
  EXPECT_GT(other->second.rect.height(), 200) << "a title bar at least";
  EXPECT_GT(desktop->first, other->first) << "the desktop lies below the program";
  EXPECT_TRUE(PumpUntil([] {
    MONITORINFO info;
    GetMonitorInfo(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info);
    return info.rcWork.bottom == kScreenHeight - 36;
  })) << "the bar keeps its room";

  // Show-desktop hides the framed program and brings it back.
  ASSERT_EQ(Send(tray_, kMsgShowDesktop, 1, 1), 1);
  EXPECT_TRUE(PumpUntil([&] { return !IsWindowVisible(app); }));
  ASSERT_EQ(Send(tray_, kMsgShowDesktop, 0, 1), 1);
  EXPECT_TRUE(PumpUntil([&] { return IsWindowVisible(app); }));
  DestroyWindow(app);
}

// ---- On the screen ----

class ShellOnScreen : public Shell {
 protected:
  static constexpr uint32_t kWallpaper = 0x2050A0;  // 0xRRGGBB
  static constexpr uint32_t kDesktopColour = 0xC86400;
  static constexpr uint32_t kPicture = 0x00C000;  // what the engine presents
  static constexpr POINT kPlaced{600, 300};
  static constexpr RECT kBeside{560, 250, 600, 400};  // left of the placed icon
  static constexpr RECT kFarAway{20, 400, 260, 650};  // in the wallpaper's left bar

  void SetUp() override {
    Shell::SetUp();
    // A square picture on a wide screen: fitted, it leaves bars of the desktop colour.
    std::string picture = home_.root() + "/wall.png";
    WritePicture(picture, 400, 400, kWallpaper);
    WriteUserSetting(KeyPath(settings::kDesktopKeyPath), "Wallpaper", picture);
    WriteUserSetting(KeyPath(settings::kColorsKeyPath), settings::kBackgroundColour, "200 100 0");
    Write(desktop_ + "/notes.txt", "x");
  }

  // The shell with its one icon at kPlaced.
  void StartWithIconPlaced() {
    Start();
    ASSERT_EQ(Send(list_, LVM_SETITEMPOSITION, 0, MAKELPARAM(kPlaced.x, kPlaced.y)), 1);
    ASSERT_TRUE(PumpUntil([&] { return ShapeCovers(list_, IconPoint(kPlaced)); }));
  }

  // A window of kPicture over all of Progman, below the icon view, as a monitor window of the
  // engine lies there.
  HWND AddMonitorWindow() {
    HWND monitor = MakeTestWindow("MvMonitor", 0, WS_CHILD | WS_VISIBLE,
                                  RECT{0, 0, kScreenWidth, kScreenHeight}, progman_, 0x0000C000);
    SetWindowPos(monitor, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    return monitor;
  }

  static RECT OnIcon() {
    POINT icon = IconPoint(kPlaced);
    return RECT{icon.x - 15, icon.y - 15, icon.x + 15, icon.y + 15};
  }
  static Picture Screen() { return CaptureScreen().value(); }
};

TEST_F(ShellOnScreen, TheWallpaperSurroundsTheIconsAndTheIconsAreDrawn) {
  StartWithIconPlaced();
  Picture shot = Screen();
  // 720 x 720 in the middle of 1280 x 720: bars of 280 on either side.
  EXPECT_GT(ShareOf(shot, kFarAway, kDesktopColour), 0.95) << "the left bar";
  EXPECT_GT(ShareOf(shot, RECT{700, 450, 980, 650}, kWallpaper), 0.95) << "the picture";
  EXPECT_GT(ShareOf(shot, kBeside, kWallpaper), 0.95) << "beside the icon";
  EXPECT_LT(ShareOf(shot, OnIcon(), kWallpaper), 0.5) << "the icon";
  RECT name{kPlaced.x + 30, kPlaced.y + 60, kPlaced.x + 70, kPlaced.y + 72};
  EXPECT_LT(ShareOf(shot, name, kWallpaper), 0.95) << "its name";
  EXPECT_GT(ShareOf(shot, RECT{20, kScreenHeight - 30, 1200, kScreenHeight - 5}, 0x1F2328), 0.9)
      << "the bar along the bottom";
}

// The wallpaper file is written again (as a snapshot is) and the settings change is announced:
// the new picture shows. An announcement that changes nothing repaints nothing.
TEST_F(ShellOnScreen, ANewWallpaperShowsWhenSettingsChange) {
  StartWithIconPlaced();
  // Counted once the list has settled: the placing above may still bring a paint of its own.
  uint32_t paints = static_cast<uint32_t>(Send(list_, kMsgListPaintCount));
  for (uint32_t previous = paints + 1; paints != previous; SleepMs(200)) {
    previous = paints;
    paints = static_cast<uint32_t>(Send(list_, kMsgListPaintCount));
  }
  Send(progman_, WM_SETTINGCHANGE, 0, 0);
  SleepMs(300);
  EXPECT_EQ(static_cast<uint32_t>(Send(list_, kMsgListPaintCount)), paints);
  constexpr uint32_t kNewWallpaper = 0x808000;
  WritePicture(home_.root() + "/wall.png", 400, 400, kNewWallpaper);
  Send(progman_, WM_SETTINGCHANGE, 0, 0);
  EXPECT_TRUE(PumpUntil([&] {
    return ShareOf(Screen(), RECT{700, 450, 980, 650}, kNewWallpaper) > 0.95 &&
           ShareOf(Screen(), kBeside, kNewWallpaper) > 0.95;
  })) << "on the desktop and behind the icons";
}

// What the engine presents into the desktop window shows around the icons, not behind a list
// that covers it; a colour set on the list covers it.
TEST_F(ShellOnScreen, WhatTheDesktopWindowHoldsShowsAroundTheIcons) {
  StartWithIconPlaced();
  HWND monitor = AddMonitorWindow();
  Picture shot = Screen();
  EXPECT_GT(ShareOf(shot, kBeside, kPicture), 0.95);
  EXPECT_LT(ShareOf(shot, OnIcon(), kPicture), 0.5);

  Send(list_, LVM_SETBKCOLOR, 0, 0x000000FF);  // red
  shot = Screen();
  EXPECT_GT(ShareOf(shot, kBeside, 0xFF0000), 0.95);
  Send(list_, LVM_SETBKCOLOR, 0, static_cast<LPARAM>(CLR_NONE));
  shot = Screen();
  EXPECT_GT(ShareOf(shot, kBeside, kPicture), 0.95);
  EXPECT_LT(ShareOf(shot, OnIcon(), kPicture), 0.5);
  DestroyWindow(monitor);
}

// Moved into a glass window over the desktop (as the engine does), the list lets the picture
// below show through everywhere but its icons, blended by the compositing manager.
TEST_F(ShellOnScreen, OnAGlassWindowOnlyTheIconsCoverWhatLiesBelow) {
  ChildProcess compositor("/usr/bin/xcompmgr", {});
  ASSERT_TRUE(PumpUntil([] { return DwmIsCompositionEnabled(); }, 10000));
  StartWithIconPlaced();
  HWND monitor = AddMonitorWindow();
  HWND glass = MakeTestWindow("NDesk", WS_EX_GLASS | WS_EX_TOOLWINDOW, WS_POPUP,
                              RECT{0, 0, kScreenWidth, kScreenHeight}, progman_);
  SetParent(view_, glass);
  ShowWindow(glass, SW_SHOWNA);
  SetWindowPos(glass, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  ASSERT_TRUE(PumpUntil([&] { return GetWindowShape(list_).empty(); }));
  Picture shot = Screen();
  EXPECT_GT(ShareOf(shot, kBeside, kPicture), 0.95) << "beside the icon";
  EXPECT_GT(ShareOf(shot, kFarAway, kPicture), 0.95) << "far from it";
  EXPECT_LT(ShareOf(shot, OnIcon(), kPicture), 0.5) << "the icon";
  DestroyWindow(glass);
  DestroyWindow(monitor);
}

// ---- The notification area -------------------------------------------------------------------

constexpr UINT kIconCallback = WM_USER + 64;
std::vector<std::pair<WPARAM, LPARAM>> g_iconEvents;
LRESULT IconOwnerProc(HWND hwnd, UINT m, WPARAM w, LPARAM l) {
  if (m == kIconCallback) g_iconEvents.emplace_back(w, l);
  return DefWindowProc(hwnd, m, w, l);
}

HWND MakeIconOwner() {
  WNDCLASS wc;
  wc.className = "MvIconOwner";
  wc.procedure = IconOwnerProc;
  RegisterClass(wc);
  return CreateWindowEx(0, "MvIconOwner", "", WS_POPUP, 0, 0, 10, 10, nullptr);
}

NOTIFYICONDATA IconOf(HWND owner, uint32_t id) {
  NOTIFYICONDATA data;
  data.hWnd = owner;
  data.uID = id;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = kIconCallback;
  data.hIcon = IDI_INFORMATION;
  data.szTip = "tip";
  return data;
}

// Shows a balloon over the icon and waits for its window; the balloon's title and text are the
// window texts of it and its child.
HWND ShowBalloon(NOTIFYICONDATA data, const std::string& title, const std::string& text,
                 uint32_t timeoutMs = 10000) {
  data.uFlags = NIF_INFO;
  data.szInfoTitle = title;
  data.szInfo = text;
  data.dwInfoFlags = NIIF_INFO;
  data.uTimeout = timeoutMs;
  EXPECT_TRUE(Shell_NotifyIcon(NIM_MODIFY, &data));
  HWND balloon;
  EXPECT_TRUE(PumpUntil([&] { return bool(balloon = FindWindow("BalloonTip", title.c_str())); }));
  return balloon;
}

bool EventArrived(uint32_t id, LPARAM event, int timeoutMs = 5000) {
  return PumpUntil(
      [&] {
        return std::find(g_iconEvents.begin(), g_iconEvents.end(),
                         std::pair<WPARAM, LPARAM>(id, event)) != g_iconEvents.end();
      },
      timeoutMs);
}

TEST_F(Shell, NotificationIconsCarryBalloonsThatTellTheirOwner) {
  Start();
  HWND owner = MakeIconOwner();
  NOTIFYICONDATA icon = IconOf(owner, 7);
  ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, &icon));
  EXPECT_FALSE(Shell_NotifyIcon(NIM_ADD, &icon)) << "the same icon twice";
  NOTIFYICONDATA unknown = IconOf(owner, 8);
  EXPECT_FALSE(Shell_NotifyIcon(NIM_MODIFY, &unknown));
  EXPECT_FALSE(Shell_NotifyIcon(NIM_DELETE, &unknown));
  EXPECT_EQ(Send(tray_, kMsgTrayIconCount), 1);

  // The texts arrive whole, two spaces included; a click on the text is a click on the balloon.
  const std::string text =
      "First sentence.  Second one, long enough to wrap onto another line "
      "of the balloon's text.";
  HWND balloon = ShowBalloon(icon, "A title", text);
  HWND body = GetWindow(balloon, GW_CHILD);
  EXPECT_EQ(GetWindowText(body), text);
  EXPECT_TRUE(IsWindowVisible(balloon));
  g_iconEvents.clear();
  PostMessage(body, WM_LBUTTONUP, 0, MAKELPARAM(10, 5));
  EXPECT_TRUE(EventArrived(7, NIN_BALLOONUSERCLICK));
  EXPECT_TRUE(PumpUntil([&] { return !IsWindow(balloon); })) << "a click closes it";

  // Its timeout: not before the shortest a balloon stays, and soon after.
  balloon = ShowBalloon(icon, "Timed", "text", 1000);
  uint64_t shown = TickCount64();
  g_iconEvents.clear();
  ASSERT_TRUE(EventArrived(7, NIN_BALLOONTIMEOUT, 15000));
  EXPECT_GE(TickCount64() - shown, kMinBalloonTimeoutMs - 200);
  EXPECT_FALSE(IsWindow(balloon));

  // A new balloon replaces one that shows; removing the icon takes its balloon silently.
  ShowBalloon(icon, "First", "text");
  g_iconEvents.clear();
  balloon = ShowBalloon(icon, "Second", "text");
  EXPECT_TRUE(EventArrived(7, NIN_BALLOONTIMEOUT)) << "the replaced one timed out";
  EXPECT_FALSE(FindWindow("BalloonTip", "First"));
  g_iconEvents.clear();
  EXPECT_TRUE(Shell_NotifyIcon(NIM_DELETE, &icon));
  EXPECT_EQ(Send(tray_, kMsgTrayIconCount), 0);
  EXPECT_TRUE(PumpUntil([&] { return !IsWindow(balloon); }));
  SleepMs(200);
  PumpMessages();
  EXPECT_TRUE(g_iconEvents.empty());

  // The icons of a window that is gone go with it.
  ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, &icon));
  DestroyWindow(owner);
  EXPECT_TRUE(PumpUntil([&] { return Send(tray_, kMsgTrayIconCount) == 0; }));
}

// ---- The wallpaper's styles, applied as a user does ----

class WallpaperStyles : public Shell {
 protected:
  static constexpr uint32_t kEdge = 0x00A000, kLeft = 0xC00000, kRight = 0x0000C0;
  static constexpr uint32_t kDesktopColour = 0xC86400;

  void SetUp() override {
    Shell::SetUp();
    // 200 x 100, wider than the screen's shape: columns 0-19 kEdge, 20-99 kLeft, 100-179
    // kRight, 180-199 kEdge. Where the edge stripes end tells stretch, fit and fill apart.
    Picture picture = MakePicture(200, 100).value();
    for (int y = 0; y < 100; ++y) {
      for (int x = 0; x < 200; ++x) {
        uint32_t rgb = x < 20 || x >= 180 ? kEdge : x < 100 ? kLeft : kRight;
        uint8_t* p = picture.Row(y) + x * 4;
        p[0] = rgb & 0xFF, p[1] = (rgb >> 8) & 0xFF, p[2] = (rgb >> 16) & 0xFF, p[3] = 0xFF;
      }
    }
    picture_ = home_.root() + "/stripes.png";
    ASSERT_TRUE(SavePng(picture, picture_));
    WriteUserSetting(KeyPath(settings::kColorsKeyPath), settings::kBackgroundColour, "200 100 0");
  }

  // nuvra apply with these arguments; its exit status.
  static int Apply(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "apply");
    ChildProcess nuvra(AppProgram("nuvra"), arguments);
    return nuvra.Wait(20000);
  }

  struct Sample {
    RECT region;
    uint32_t rgb;
  };
  static bool Shows(const std::vector<Sample>& samples) {
    Picture shot = Screen();
    return std::all_of(samples.begin(), samples.end(),
                       [&](const Sample& s) { return ShareOf(shot, s.region, s.rgb) > 0.95; });
  }
  static Picture Screen() { return CaptureScreen().value(); }

  std::string picture_;
};

// 1280 x 720: stretch and fit scale the picture 6.4 times across, fill 7.2 times (cutting 80
// pixels each side); centre and tile keep it 1:1.
TEST_F(WallpaperStyles, EachStyleLaysThePictureOnTheMonitorAndOnTheRoot) {
  Start();
  struct Case {
    int style;
    std::vector<Sample> samples;
  };
  const Case cases[] = {
      {2,
       {{{5, 100, 115, 600}, kEdge},
        {{140, 100, 620, 600}, kLeft},
        {{660, 100, 1140, 600}, kRight}}},
      {3,
       {{{200, 5, 1000, 35}, kDesktopColour},
        {{5, 100, 115, 600}, kEdge},
        {{140, 100, 620, 600}, kLeft},
        {{660, 100, 1140, 600}, kRight}}},
      {4, {{{75, 5, 620, 600}, kLeft}, {{660, 5, 1200, 600}, kRight}}},
      {0,
       {{{100, 100, 400, 250}, kDesktopColour},
        {{565, 320, 635, 400}, kLeft},
        {{645, 320, 715, 400}, kRight},
        {{745, 320, 900, 400}, kDesktopColour}}},
      {1, {{{25, 5, 95, 95}, kLeft}, {{105, 105, 175, 195}, kRight}, {{225, 5, 295, 95}, kLeft}}},
  };
  uint32_t published = PublishedDesktopPicture();
  EXPECT_NE(published, 0u) << "the shell publishes its desktop at once";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    ASSERT_EQ(Apply({"--style", std::to_string(c.style), picture_}), 0);
    EXPECT_TRUE(PumpUntil([&] { return Shows(c.samples); }, 10000));
    EXPECT_TRUE(PumpUntil([&] { return PublishedDesktopPicture() != published; }));
    published = PublishedDesktopPicture();
  }

  // What the root shows under the desktop window is the same picture.
  ShowWindow(progman_, SW_HIDE);
  EXPECT_TRUE(PumpUntil([&] { return !IsWindowVisible(progman_) && Shows(cases[4].samples); }));
  ShowWindow(progman_, SW_SHOWNA);
  ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(progman_); }));

  // A value written without the announcement shows only with the next one: a repaint of the
  // desktop meanwhile keeps the tiles.
  WriteUserSetting(KeyPath(settings::kDesktopKeyPath), "WallpaperStyle", "2");
  HWND cover =
      MakeTestWindow("Cover", 0, WS_POPUP | WS_VISIBLE, RECT{0, 0, 640, 400}, nullptr, 0x00FFFFFF);
  ASSERT_TRUE(PumpUntil([&] { return ShareOf(Screen(), RECT{25, 5, 95, 95}, 0xFFFFFF) > 0.95; }));
  DestroyWindow(cover);
  EXPECT_TRUE(PumpUntil([&] { return Shows(cases[4].samples); }));

  ASSERT_EQ(Apply({"--off"}), 0);
  EXPECT_TRUE(PumpUntil([&] {
    return Shows({{{5, 5, 1270, 600}, kDesktopColour}}) && PublishedDesktopPicture() != published;
  }));

  // The root names no picture of a shell that is gone.
  kill(shell_->pid(), SIGTERM);
  EXPECT_EQ(shell_->Wait(10000), 0);
  EXPECT_EQ(PublishedDesktopPicture(), 0u);
}

// Two monitors side by side: each gets its own layout, started from its own corner and never
// reaching into the other.
TEST_F(WallpaperStyles, EachMonitorHasALayoutOfItsOwn) {
  ASSERT_TRUE(SetDisplayDescription("640x720+0+0@60,640x720+640+0@60"));
  // The display goes back to one monitor however the test ends.
  std::unique_ptr<void, void (*)(void*)> restore(this, [](void*) { SetDisplayDescription({}); });
  Start();
  ASSERT_EQ(Apply({"--style", "1", picture_}), 0);
  // Tiles carried on from the first monitor would put kLeft at x = 640.
  EXPECT_TRUE(PumpUntil(
      [&] {
        return Shows({{{645, 5, 655, 95}, kEdge}, {{665, 5, 735, 95}, kLeft}});
      },
      10000));
  ASSERT_EQ(Apply({"--style", "0", picture_}), 0);
  EXPECT_TRUE(PumpUntil(
      [&] {
        return Shows({{{245, 320, 315, 400}, kLeft},
                      {{885, 320, 955, 400}, kLeft},
                      {{500, 320, 780, 400}, kDesktopColour}});
      },
      10000));
}

}  // namespace
}  // namespace mv::shell
