// The still wallpaper with the engine in the desktop shell: explorer.exe runs, the engine comes
// in through the global hook and draws the recording test plug-in's pattern on two monitors. The
// tests watch from their own process through the files, the hive, messages and the screen.

#include "engine/core/wallpaper_snapshot.h"

#include <signal.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/control_names.h"
#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "engine/tests/display_fixture.h"
#include "engine/tests/screen_colours.h"
#include "engine/tests/test_support.h"
#include "platform/base/known_folders.h"
#include "platform/base/paths.h"
#include "platform/base/ticks.h"
#include "platform/desktop-shell/client/desktop_wallpaper.h"
#include "platform/media/picture.h"
#include "platform/windowing/tests/child_process.h"
#include "platform/windowing/windowing.h"
#include "platform/windowing/x11/capture/capture.h"

namespace mv::engine {
namespace {

namespace notify = control::notify;
using mv::testing::AppProgram;
using mv::testing::ChildProcess;
using testing::PumpUntil;

constexpr uint32_t kAttachMs = 15000;
constexpr uint32_t kSnapshotDelayMs = 1500;
constexpr uint32_t kWatchDelayMs = 2000;
constexpr RECT kMonitor[] = {{0, 0, 640, 480}, {640, 0, 1280, 480}};
constexpr uint32_t kPatternRed = 0xC00000;
constexpr uint32_t kWhite = 0xFFFFFF;

TEST(OwnWallpaper, MatchesTheEngineFilesAnywhereInAnyCase) {
  struct Case {
    const char* value;
    bool own;
  } cases[] = {
      {"/home/u/.local/share/Halvorne/deskwall.bmp", true},
      {"/home/u/.local/share/HALVORNE/DESKWALL2.BMP", true},
      {"/mnt/copy/halvorne/deskwall.bmp.old", true},  // contained anywhere counts
      {"/home/u/Pictures/deskwall.bmp", false},       // another folder's file of that name
      {"C:\\Halvorne\\deskwall.bmp", false},          // only '/' separates here
      {"/home/u/Halvorne/deskwall3.bmp", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsOwnWallpaper(c.value), c.own) << c.value;
}

// A bitmap as the shell reads it: 24 or 32 bits per pixel, uncompressed, rows either way up.
struct Bitmap {
  int width = 0, height = 0;
  std::vector<uint32_t> rgb;  // 0xRRGGBB, top row first
  uint32_t At(int x, int y) const { return rgb[static_cast<size_t>(y) * width + x]; }
};

uint32_t Le(const std::string& bytes, size_t at, int size) {
  uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

std::optional<Bitmap> ReadBitmap(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 54 || bytes.compare(0, 2, "BM") != 0) return std::nullopt;
  Bitmap bitmap;
  uint32_t offset = Le(bytes, 10, 4), bits = Le(bytes, 28, 2);
  bitmap.width = static_cast<int32_t>(Le(bytes, 18, 4));
  int32_t height = static_cast<int32_t>(Le(bytes, 22, 4));
  bitmap.height = std::abs(height);
  if ((bits != 24 && bits != 32) || Le(bytes, 30, 4) != 0 || bitmap.width <= 0) return std::nullopt;
  size_t pixelBytes = bits / 8, pitch = (bitmap.width * pixelBytes + 3) & ~size_t{3};
  if (offset + pitch * bitmap.height > bytes.size()) return std::nullopt;
  for (int y = 0; y < bitmap.height; ++y) {
    size_t row = offset + pitch * static_cast<size_t>(height > 0 ? bitmap.height - 1 - y : y);
    for (int x = 0; x < bitmap.width; ++x) bitmap.rgb.push_back(Le(bytes, row + x * pixelBytes, 3));
  }
  return bitmap;
}

// Whether the bitmap is what the test plug-in draws on slot 0 in one frame: the first monitor's
// size, its red, and one white bar 16 pixels wide over the full height.
::testing::AssertionResult IsSlotZeroFrame(const std::optional<Bitmap>& bitmap) {
  if (!bitmap) return ::testing::AssertionFailure() << "no readable bitmap";
  if (bitmap->width != 640 || bitmap->height != 480) {
    return ::testing::AssertionFailure() << bitmap->width << "x" << bitmap->height;
  }
  std::vector<int> whiteColumns;
  for (int x = 0; x < bitmap->width; ++x) {
    uint32_t top = bitmap->At(x, 0);
    if (top != kPatternRed && top != kWhite) return ::testing::AssertionFailure() << "colour";
    for (int y = 1; y < bitmap->height; ++y) {
      if (bitmap->At(x, y) != top) return ::testing::AssertionFailure() << "column " << x;
    }
    if (top == kWhite) whiteColumns.push_back(x);
  }
  if (whiteColumns.size() != 16 || whiteColumns.back() - whiteColumns.front() != 15) {
    return ::testing::AssertionFailure() << whiteColumns.size() << " white columns";
  }
  return ::testing::AssertionSuccess();
}

// A picture file of one colour (0xAARRGGBB), as a user's own wallpaper.
std::string SolidPictureFile(const std::string& name, int width, int height, uint32_t argb) {
  Picture picture = MakePicture(width, height).value();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) std::memcpy(picture.Row(y) + x * 4, &argb, 4);
  }
  std::string path = TempFolder() + "/" + name;
  bool saved = name.ends_with(".png") ? SavePng(picture, path).ok() : SaveBmp(picture, path).ok();
  return saved ? path : "";
}

std::string OwnFile(const char* name) { return DataHome() + "/Halvorne/" + name; }

// The setting's text; empty when it is empty or missing.
std::string PluginSetting(std::string_view name) {
  return ReadPathSetting(settings::kProduct, name, "");
}

void Broadcast(UINT message, WPARAM wParam) {
  LRESULT ignored = 0;
  SendMessageTimeout(HWND_BROADCAST, message, wParam, 0, SMTO_ABORTIFHUNG, 2000, &ignored);
}

class WallpaperOnDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HasDisplay()) GTEST_SKIP() << "needs an X display";
    setenv("MURAVEL_DISPLAYS", testing::kTwoMonitors, 1);
    WriteSetting(settings::kPlugin, testing::PatternPlugin());
    WriteSetting(settings::kAppliedNuvra, "/backgrounds/pattern.nuvra");
    WriteSetting(settings::kWasloading, "0");
    std::filesystem::remove_all(DataHome() + "/Halvorne");
    std::filesystem::create_directories(DataHome() + "/Halvorne");
    // The user's picture from before: plain blue.
    oldPicture_ = SolidPictureFile("wallpaper-test-old.bmp", 64, 48, 0xFF0000C0);
    ASSERT_FALSE(oldPicture_.empty());
    ASSERT_TRUE(SetDesktopWallpaper(oldPicture_, kWallpaperStretch, SPIF_UPDATEINIFILE));
    shell_ = std::make_unique<ChildProcess>(AppProgram("explorer.exe"), std::vector<std::string>{},
                                            ChildProcess::Output::kStdoutAndStderr);
    ASSERT_TRUE(PumpUntil([&] { return static_cast<bool>(Progman()); }, kAttachMs));
  }

  void TearDown() override {
    if (shell_) {
      kill(shell_->pid(), SIGTERM);
      shell_->Wait(10000);
    }
    hook_.reset();
    WriteSetting(settings::kPlugin, "-");
    WriteSetting(settings::kAppliedNuvra, "-");
    unsetenv("MURAVEL_DISPLAYS");
  }

  // Brings the engine in and returns the tick at which it was asked in.
  uint32_t Attach() {
    uint32_t asked = TickCount();
    hook_ = std::make_unique<ChildProcess>(
        AppProgram("shellhook"),
        std::vector<std::string>{"add", testing::AppFile("muracore.dll"), "CBTProc"});
    EXPECT_TRUE(PumpUntil([&] { return Attached() && MonitorWindows().size() == 2; }, kAttachMs))
        << "the engine attached";
    return asked;
  }

  static HWND Progman() { return FindWindow(control::kShellWindowClass, "Program Manager"); }
  static HWND Desktop() {
    return FindWindow(control::kDesktopWindowClass, control::kDesktopWindowTitle);
  }

  static LRESULT Notify(int32_t code) {
    LRESULT answer = 0;
    SendMessageTimeout(Desktop(), RegisterWindowMessage(control::kNotifyMessage),
                       static_cast<WPARAM>(code), notify::kUserValue, SMTO_ABORTIFHUNG, 5000,
                       &answer);
    return answer;
  }

  static bool Attached() {
    return Desktop() && IsWindowVisible(Desktop()) &&
           Notify(notify::kQueryDetach) == notify::kAttached;
  }

  static std::vector<HWND> MonitorWindows() {
    std::vector<HWND> found;
    for (HWND w = FindWindowEx(Progman(), HWND(), control::kScreenWindowClass, nullptr); w;
         w = FindWindowEx(Progman(), w, control::kScreenWindowClass, nullptr)) {
      found.push_back(w);
    }
    return found;
  }

  static bool SnapshotSet() {
    return FileExists(OwnFile("deskwall.bmp")) && DesktopWallpaperPath() == OwnFile("deskwall.bmp");
  }

  // Still running the pattern after longer than the watch's delay.
  void ExpectBackgroundKept() {
    SleepMs(kWatchDelayMs + 1000);
    EXPECT_EQ(PluginSetting(settings::kPlugin), testing::PatternPlugin());
    EXPECT_EQ(PluginSetting(settings::kAppliedNuvra), "/backgrounds/pattern.nuvra");
    EXPECT_TRUE(Attached());
    EXPECT_EQ(MonitorWindows().size(), 2u);
  }

  std::string oldPicture_;
  std::unique_ptr<ChildProcess> shell_, hook_;
};

TEST_F(WallpaperOnDesktop, SnapshotOfSlotZeroBecomesTheWallpaperAfterAStart) {
  uint32_t asked = Attach();
  ASSERT_TRUE(PumpUntil(SnapshotSet, kAttachMs));
  EXPECT_GE(TickCount() - asked, kSnapshotDelayMs) << "not before the start has drawn a while";
  EXPECT_TRUE(IsSlotZeroFrame(ReadBitmap(OwnFile("deskwall.bmp"))));
  EXPECT_FALSE(FileExists(OwnFile("deskwall2.bmp")));
  // Only the still-image renderer counts the redraws down; the pattern leaves them standing.
  for (HWND monitor : MonitorWindows()) EXPECT_EQ(GetProp(monitor, control::kWallSetProperty), 3);
  EXPECT_EQ(GlobalFindAtom(control::kSettingWallpaperAtom), 0) << "held only while setting";
}

TEST_F(WallpaperOnDesktop, PauseShowsItsOwnSnapshotAndKeepsTheStoredValue) {
  Attach();
  ASSERT_TRUE(PumpUntil(SnapshotSet, kAttachMs));
  // A pause nobody asked for at the desktop (here the log-off query) leaves a snapshot; the
  // user's own pause and a maximised window pause quietly.
  LRESULT ignored = 0;
  SendMessageTimeout(Desktop(), WM_QUERYENDSESSION, 0, 0, SMTO_ABORTIFHUNG, 5000, &ignored);
  ASSERT_TRUE(PumpUntil([] { return FileExists(OwnFile("deskwall2.bmp")); }, kAttachMs));
  ASSERT_TRUE(PumpUntil([] { return Notify(notify::kQueryDetach) == notify::kDetached; }, 5000));
  std::optional<Bitmap> paused = ReadBitmap(OwnFile("deskwall2.bmp"));
  EXPECT_TRUE(IsSlotZeroFrame(paused));
  EXPECT_EQ(DesktopWallpaperPath(), OwnFile("deskwall.bmp"));

  // Under the stopped monitor windows the shell's desktop shows the pause snapshot on both
  // monitors (a picture of a monitor's size, fitted 1:1).
  for (HWND monitor : MonitorWindows()) ShowWindow(monitor, SW_HIDE);
  SleepMs(300);
  CaptureOptions now;
  now.settleTimeoutMs = 500;
  Picture screen = CaptureScreen(now).value();
  ASSERT_TRUE(paused);
  // The taskbar lies over the bottom of the first monitor; the desktop's icons and labels cover
  // a few hundredths more, so a picture that is not the snapshot still could not pass.
  RECT taskbar{};
  GetWindowRect(FindWindow(control::kTaskbarClass, nullptr), &taskbar);
  for (const RECT& m : kMonitor) {
    int same = 0, total = 0;
    for (int y = 0; y < 480; y += 4) {
      for (int x = 0; x < 640; x += 4) {
        POINT at{m.left + x, m.top + y};
        if (taskbar.contains(at)) continue;
        same += (screen.ArgbAt(at.x, at.y) & 0xFFFFFF) == paused->At(x, y) ? 1 : 0;
        ++total;
      }
    }
    EXPECT_GT(same, total * 95 / 100) << "monitor at " << m.left;
  }
}

TEST_F(WallpaperOnDesktop, WallpaperChosenElsewhereSwitchesTheBackgroundOffAfterTwoSeconds) {
  Attach();
  std::string photo = SolidPictureFile("wallpaper-test-photo.png", 80, 60, 0xFF00C000);
  ASSERT_FALSE(photo.empty());
  // Chosen while a snapshot is due (an effects reload asks for one 1.5 s later): it must not
  // take the choice back before the engine goes.
  ASSERT_TRUE(PumpUntil(SnapshotSet, kAttachMs));
  Notify(notify::kReloadEffects);
  uint32_t chosen = TickCount();
  ASSERT_TRUE(SetDesktopWallpaper(photo, kWallpaperStretch, SPIF_UPDATEINIFILE | SPIF_SENDCHANGE));
  EXPECT_EQ(PluginSetting(settings::kPlugin), "");
  EXPECT_EQ(PluginSetting(settings::kAppliedNuvra), "");
  ASSERT_TRUE(PumpUntil([] { return MonitorWindows().empty() && !Attached(); }, 4 * kWatchDelayMs));
  EXPECT_GE(TickCount() - chosen, kWatchDelayMs);
  SleepMs(kSnapshotDelayMs);
  EXPECT_EQ(DesktopWallpaperPath(), photo);
}

// A broadcast that still names the user's previous picture (a theme change before the first
// snapshot) or the engine's own file (a colour change) is no choice of the user's.
TEST_F(WallpaperOnDesktop, BroadcastsThatKeepTheWallpaperKeepTheBackground) {
  Attach();
  ASSERT_EQ(DesktopWallpaperPath(), oldPicture_) << "before the first snapshot";
  Broadcast(WM_SETTINGCHANGE, 0);
  ASSERT_TRUE(PumpUntil(SnapshotSet, kAttachMs));
  Broadcast(WM_DWMCOLORIZATIONCOLORCHANGED, 0);
  ExpectBackgroundKept();
}

TEST_F(WallpaperOnDesktop, SnapshotThatCannotBeSavedLeavesThePreviousWallpaper) {
  // Nothing can replace a folder of that name.
  std::filesystem::create_directories(OwnFile("deskwall.bmp"));
  Attach();
  SleepMs(kSnapshotDelayMs + 1500);
  EXPECT_EQ(DesktopWallpaperPath(), oldPicture_);
  Broadcast(WM_SETTINGCHANGE, 0);
  ExpectBackgroundKept();
}

}  // namespace
}  // namespace mv::engine
