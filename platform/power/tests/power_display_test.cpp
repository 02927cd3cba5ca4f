// The power layer on a real display server: DPMS where the server has none, and the
// notification state for what is in the foreground.

#include <gtest/gtest.h>

#include "platform/base/testing/private_home.h"
#include "platform/power/power.h"
#include "platform/windowing/displays.h"
#include "platform/windowing/tests/message_loop.h"
#include "platform/windowing/windowing.h"

namespace mv {
namespace {

// Skips every test when no display server is reachable, and gives each test a private home.
class PowerOnDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HasDisplay()) GTEST_SKIP() << "needs a display";
  }
  testing::PrivateHome home_{"power-display-test"};
};

// Visibility as the windowing layer's list of top-level windows reports it; false while the window
// is not listed yet.
bool Shown(HWND window) {
  for (const TopLevelWindow& top : TopLevelWindows()) {
    if (top.client == window) return top.visible;
  }
  return false;
}

// With no DPMS on the server, display power reads as on.
TEST_F(PowerOnDisplay, ServerWithoutDpmsReadsOn) { EXPECT_TRUE(DisplayPoweredOn()); }

TEST_F(PowerOnDisplay, NotificationStateFollowsTheForegroundWindow) {
  // Cases use the first display's rectangle. One window covers it exactly, one is inset 10 pixels
  // on each side, and a desktop-role window covers it too but still accepts notifications.
  RECT monitor = DescribeDisplays().front().rect;
  struct Case {
    const char* what;
    RECT rect;
    WindowRole role;
    QUERY_USER_NOTIFICATION_STATE state;
  } cases[] = {
      {"covering its monitor", monitor, WindowRole::kNormal, QUNS_RUNNING_D3D_FULL_SCREEN},
      {"smaller than its monitor",
       RECT{monitor.left + 10, monitor.top + 10, monitor.right - 10, monitor.bottom - 10},
       WindowRole::kNormal, QUNS_ACCEPTS_NOTIFICATIONS},
      {"the desktop itself", monitor, WindowRole::kDesktop, QUNS_ACCEPTS_NOTIFICATIONS},
  };
  WNDCLASS wc;
  wc.className = "PowerForeground";
  wc.procedure = DefWindowProc;
  RegisterClass(wc);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HWND window = CreateWindowEx(0, "PowerForeground", "", WS_POPUP, c.rect.left, c.rect.top,
                                 c.rect.width(), c.rect.height(), nullptr);
    ASSERT_TRUE(window);
    SetWindowRole(window, c.role);
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
    // The desktop model learns of the window from the server's events.
    EXPECT_TRUE(
        testing::PumpUntil([&] { return GetForegroundWindow() == window && Shown(window); }, 3000));
    // Starts from a value no case expects, so a query that writes nothing fails the check.
    QUERY_USER_NOTIFICATION_STATE state = QUNS_BUSY;
    EXPECT_EQ(SHQueryUserNotificationState(&state), 0);
    EXPECT_EQ(state, c.state);
    // Destroyed before the next case so the windows of earlier cases do not remain.
    DestroyWindow(window);
  }
}

}  // namespace
}  // namespace mv
