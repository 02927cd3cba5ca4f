// The desktop menu as a user meets it: explorer.exe on the test display starts the registered
// shell library as a shared task, which brings the engine in with the test plug-in; a right
// click on the empty desktop opens the menu, and a click on its first item pauses the engine.

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/control_names.h"
#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "platform/base/known_folders.h"
#include "platform/base/modules.h"
#include "platform/base/testing/private_home.h"
#include "platform/base/ticks.h"
#include "platform/desktop-shell/shell_messages.h"
#include "platform/registry/hive.h"
#include "platform/windowing/tests/child_process.h"
#include "platform/windowing/windowing.h"
#include "platform/windowing/x11/connection.h"

namespace mv::shell {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;

// Allowance for explorer, the shared task and the engine to come up; used by every start-up wait.
constexpr uint32_t kStartMs = 20000;
constexpr POINT kEmptySpot{400, 300};  // no icon lies there

// Polls every 20 ms until the condition holds or timeoutMs passes, then checks once more, so a
// condition that turns true at the deadline still counts.
bool WaitFor(const std::function<bool()>& condition, uint32_t timeoutMs) {
  for (uint64_t start = TickCount64(); TickCount64() - start < timeoutMs; SleepMs(20))
    if (condition()) return true;
  return condition();
}

// Injects one synthetic event on the first screen's root through XTEST; x and y matter only for
// motion, and the flush sends it at once instead of leaving it queued.
void Fake(uint8_t type, uint8_t detail, int16_t x = 0, int16_t y = 0) {
  xcb_connection_t* c = x11::Connection();
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_test_fake_input(c, type, detail, XCB_CURRENT_TIME, root, x, y, 0);
  xcb_flush(c);
}

// Moves the pointer first and pauses 50 ms so the press lands at the new spot; button 3 opens the
// menu, button 1 picks an item.
void ClickAt(POINT at, uint8_t button) {
  Fake(XCB_MOTION_NOTIFY, 0, static_cast<int16_t>(at.x), static_cast<int16_t>(at.y));
  SleepMs(50);
  Fake(XCB_BUTTON_PRESS, button);
  Fake(XCB_BUTTON_RELEASE, button);
}

struct ShownItem {
  HWND hwnd;
  std::string text;
  LRESULT state;
  RECT rect;
};

// The open menu's items from the top down; empty while no menu is open.
std::vector<ShownItem> ShownItems() {
  std::vector<ShownItem> items;
  // Only one popup menu window is looked at, and a hidden one counts as no menu.
  HWND menu = FindWindow(kPopupMenuClass, nullptr);
  if (!menu || !IsWindowVisible(menu)) return items;
  for (HWND child : EnumChildWindows(menu)) {
    if (GetClassName(child) != kMenuItemClass) continue;
    LRESULT state = 0;
    // A hung item costs at most 2 s and leaves its state at 0.
    SendMessageTimeout(child, kMsgMenuItemState, 0, 0, SMTO_ABORTIFHUNG, 2000, &state);
    RECT rect{};
    GetWindowRect(child, &rect);
    items.push_back(ShownItem{child, GetWindowText(child), state, rect});
  }
  // Sorted by top edge, so index 0 is the highest item whatever order the enumeration returned.
  std::sort(items.begin(), items.end(),
            [](const ShownItem& a, const ShownItem& b) { return a.rect.top < b.rect.top; });
  return items;
}

std::vector<std::string> OpenMenu() {
  std::vector<ShownItem> items;
  ClickAt(kEmptySpot, 3);
  // If two items never appear within 5 s, the last items seen are returned and the caller's
  // comparison shows them.
  WaitFor([&] { return (items = ShownItems()).size() == 2; }, 5000);
  std::vector<std::string> texts;
  for (const ShownItem& item : items) texts.push_back(item.text);
  return texts;
}

class DesktopMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a display the test is skipped; otherwise the test plug-in is chosen and the library
    // registered before any test starts explorer.
    if (!HasDisplay()) GTEST_SKIP() << "needs an X display";
    fs::create_directories(DesktopFolder());
    WriteSetting(settings::kPlugin, std::string(MURAVEL_APP_DIR) + "/TestPattern.dll");
    // Registered as an installation does, from the test process (which has no engine).
    auto library = Module::Load(std::string(MURAVEL_APP_DIR) + "/MuravelShell.dll");
    ASSERT_TRUE(library) << library.error().message;
    ASSERT_EQ(library->Entry<int32_t (*)()>("DllRegisterServer")(), 0);
  }
  void TearDown() override {
    if (shell_) {
      kill(shell_->pid(), SIGTERM);
      // Explorer must exit with code 0 within 15 s of SIGTERM.
      EXPECT_EQ(shell_->Wait(15000), 0);
    }
  }
  void StartShell() {
    shell_ = std::make_unique<ChildProcess>(std::string(MURAVEL_APP_DIR) + "/explorer.exe",
                                            std::vector<std::string>{});
    // First the engine's desktop window with an empty title, then its icon view child, each waited
    // for up to kStartMs.
    ASSERT_TRUE(WaitFor(
        [] { return static_cast<bool>(FindWindow(control::kDesktopWindowClass, "")); }, kStartMs))
        << "the shared task brought the engine into the shell";
    ASSERT_TRUE(WaitFor(
        [] {
          HWND engine = FindWindow(control::kDesktopWindowClass, "");
          return engine && FindWindowEx(engine, HWND(), control::kIconViewClass, nullptr);
        },
        kStartMs))
        << "the engine holds the icons";
  }
  static LRESULT EngineState() {
    LRESULT answer = 0;
    // Asks the engine window for its pause state through the registered notify message; 0 if no
    // answer comes within 2 s.
    SendMessageTimeout(FindWindow(control::kDesktopWindowClass, ""),
                       RegisterWindowMessage(control::kNotifyMessage), control::notify::kQueryPause,
                       control::notify::kUserValue, SMTO_ABORTIFHUNG, 2000, &answer);
    return answer;
  }

  testing::PrivateHome home_{"muravel-desktop-menu"};
  std::unique_ptr<ChildProcess> shell_;
};

TEST_F(DesktopMenu, RightClickPausesAndResumesTheEngine) {
  StartShell();
  ASSERT_TRUE(
      WaitFor([] { return EngineState() == control::notify::kQueryPauseRunning; }, kStartMs));
  EXPECT_EQ(OpenMenu(), (std::vector<std::string>{"Pause Muravel", "Configure Muravel"}));
  std::vector<ShownItem> items = ShownItems();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].state, 0);
  EXPECT_EQ(items[1].state, kMenuItemHasBitmap);
  // Left-clicks the centre of the first item: a rect from 10 to 110 wide and 20 to 40 high gives
  // the point 60, 30.
  ClickAt(POINT{(items[0].rect.left + items[0].rect.right) / 2,
                (items[0].rect.top + items[0].rect.bottom) / 2},
          1);
  EXPECT_TRUE(WaitFor([] { return ShownItems().empty(); }, 5000)) << "the menu closes";
  // After the click the engine reports the user pause, and the reopened menu offers Resume in its
  // place.
  EXPECT_TRUE(WaitFor([] { return EngineState() == control::notify::kQueryPauseUser; }, 5000));
  EXPECT_EQ(OpenMenu(), (std::vector<std::string>{"Resume Muravel", "Configure Muravel"}));
}

TEST_F(DesktopMenu, ShowsTheChosenLanguage) {
  fs::path install = fs::path(home_.root()) / "install";
  fs::create_directories(install / "lang");
  std::ofstream(install / "lang/Deutsch.lng")
      << "[Muravel]\n\"Pause Muravel\"=Muravel anhalten\n\"Configure Muravel\"=Einrichten\n";
  // Points the machine's install Path at a folder whose lang file translates both items;
  // Lang=Deutsch then picks that file.
  ASSERT_TRUE(SetValue(HiveRoot::kLocalMachine, "SOFTWARE\\Halvorne\\Verdanex\\Muravel3", "Path",
                       HiveValue::Text(install.string())));
  WriteIniSetting("Muravel", "Lang", "Deutsch", "Muravel.ini");
  StartShell();
  ASSERT_TRUE(
      WaitFor([] { return EngineState() == control::notify::kQueryPauseRunning; }, kStartMs));
  EXPECT_EQ(OpenMenu(), (std::vector<std::string>{"Muravel anhalten", "Einrichten"}));
}

}  // namespace
}  // namespace mv::shell
