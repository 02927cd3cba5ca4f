// The desktop model against other clients of the display: a full-screen window, a maximised
// client inside a window manager's frame, and a move made straight at the server.

#include <gtest/gtest.h>

#include "platform/base/ticks.h"
#include "platform/windowing/tests/message_loop.h"
#include "platform/windowing/windowing.h"
#include "platform/windowing/x11/connection.h"
#include "platform/windowing/x11/tests/other_client.h"

namespace mv {
namespace {

using testing::OtherClient;

class DesktopModel : public ::testing::Test {
 protected:
  // Each test is skipped rather than failed when x11::Connection() returns null.
  void SetUp() override {
    if (!x11::Connection()) GTEST_SKIP() << "needs a display";
  }
};

// Looks a window up by frame id. A framed client's own id finds nothing, which the
// maximised-client test relies on.
std::optional<TopLevelWindow> Entry(uint32_t frame) {
  for (const TopLevelWindow& top : TopLevelWindows()) {
    if (top.frame.id == frame) return top;
  }
  return std::nullopt;
}

// Milliseconds until condition holds, asked as often as a busy loop may; -1 past the limit.
template <typename Condition>
int64_t MillisecondsUntil(Condition condition, int limitMs = 5000) {
  // Polls with 1 ms sleeps. Returns the elapsed milliseconds, which include the time the condition
  // itself takes, or -1 once more than limitMs have passed.
  uint64_t start = TickCount64();
  while (!condition()) {
    if (TickCount64() - start > static_cast<uint64_t>(limitMs)) return -1;
    SleepMs(1);
  }
  return static_cast<int64_t>(TickCount64() - start);
}

TEST_F(DesktopModel, AnotherClientsFullScreenWindowIsSeenAndHidingItIsToo) {
  OtherClient other;
  RECT monitor = DescribeDisplays().front().rect;
  xcb_window_t game =
      other.MakeWindow(monitor.left, monitor.top, monitor.width(), monitor.height(), true);
  other.Map(game);
  EXPECT_GE(MillisecondsUntil([&] { return Entry(game).has_value(); }), 0);
  // Covering the monitor is not enough on its own; the window must also carry the full-screen
  // state.
  EXPECT_FALSE(FullScreenWindowCovers(monitor)) << "covering, but not in full-screen state";
  other.SetState(game, {"_NET_WM_STATE_FULLSCREEN"});
  int64_t seen = MillisecondsUntil([&] { return FullScreenWindowCovers(monitor); });
  ASSERT_GE(seen, 0);
  ::testing::Test::RecordProperty("full_screen_seen_ms", static_cast<int>(seen));
  other.Unmap(game);
  EXPECT_GE(MillisecondsUntil([&] { return !FullScreenWindowCovers(monitor); }), 0);
  other.Destroy(game);
  // Once destroyed, the window must drop out of the top-level list, not just stop being
  // full-screen.
  EXPECT_GE(MillisecondsUntil([&] { return !Entry(game).has_value(); }), 0);
}

TEST_F(DesktopModel, AMaximisedClientInsideAFrameIsSeenThroughTheFrame) {
  OtherClient other;
  xcb_window_t client = other.MakeWindow(0, 0, 640, 480);
  xcb_window_t frame = other.Frame(client, 20, 30, 640, 480, 24);
  other.SetState(client, {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"});
  // Waits until the frame's entry names the client as its own and shows it maximised.
  ASSERT_GE(MillisecondsUntil([&] {
              auto top = Entry(frame);
              return top && top->client.id == client && top->maximized;
            }),
            0);
  auto top = Entry(frame);
  EXPECT_TRUE(top->visible);
  // 640 wide and 504 high, 24 more than the client's 480, from Frame's last argument.
  EXPECT_EQ(top->rect, (RECT{20, 30, 660, 534})) << "the frame's rectangle";
  EXPECT_TRUE(IsZoomed(HWND(client)));
  EXPECT_TRUE(IsZoomed(HWND(frame)));
  EXPECT_FALSE(Entry(client).has_value()) << "the client is no top-level window of its own";
  other.SetState(client, {});
  EXPECT_GE(MillisecondsUntil([&] { return !IsZoomed(HWND(client)); }), 0);
  other.Destroy(frame);
}

std::vector<UINT> g_sizes;
// WM_SIZE lParam holds the height in its high word and the width in its low word.
LRESULT RecordSize(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_SIZE) g_sizes.push_back(static_cast<UINT>(l));
  return DefWindowProc(h, m, w, l);
}

TEST_F(DesktopModel, AMoveMadeStraightAtTheServerReachesTheOwner) {
  WNDCLASS wc;
  wc.className = "MvModelSized";
  wc.procedure = RecordSize;
  RegisterClass(wc);
  HWND own = CreateWindowEx(0, "MvModelSized", "", WS_POPUP | WS_VISIBLE, 0, 0, 30, 30, nullptr);
  g_sizes.clear();
  OtherClient other;
  other.Configure(own.id, 70, 80, 120, 90);
  testing::PumpUntil([] { return !g_sizes.empty(); });
  // Exactly one WM_SIZE, so a single server-side move must not be reported twice.
  ASSERT_EQ(g_sizes.size(), 1u);
  // (90<<16)|120 = 5898360: a height of 90 and a width of 120.
  EXPECT_EQ(g_sizes[0], (90u << 16) | 120u);
  RECT r;
  GetWindowRect(own, &r);
  // The right edge is 70+120=190 and the bottom is 80+90=170.
  EXPECT_EQ(r, (RECT{70, 80, 190, 170}));
  EXPECT_TRUE(Entry(own.id)) << "our own windows are top-level windows of the desktop too";
  DestroyWindow(own);
}

}  // namespace
}  // namespace mv
