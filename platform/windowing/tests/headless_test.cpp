// Without a display the layer still works inside the process, so logic above it can be tested
// anywhere: windows, procedures, messages between threads, timers and properties.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "platform/base/ticks.h"
#include "platform/windowing/windowing.h"

namespace mv {
namespace {

// Fixture that unsets DISPLAY once before the suite's tests run, so HasDisplay() reports false and
// every call below goes through the in-process path.
class Headless : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { unsetenv("DISPLAY"); }
};

// Answers WM_USER with twice its wParam (21 gives 42, 50 gives 100) and passes every other message
// to DefWindowProc.
LRESULT Doubler(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_USER) return static_cast<LRESULT>(w) * 2;
  return DefWindowProc(h, m, w, l);
}

// Registers a class under cls on each call, ignoring the result, then creates a 30x40 window at
// (1, 2), relative to parent when one is given.
HWND Make(const char* cls, uint32_t style = WS_POPUP, HWND parent = nullptr) {
  WNDCLASS wc;
  wc.className = cls;
  wc.procedure = Doubler;
  RegisterClass(wc);
  return CreateWindowEx(0, cls, "Title", style, 1, 2, 30, 40, parent);
}

TEST_F(Headless, WindowsMessagesAndPropertiesWorkInProcess) {
  ASSERT_FALSE(HasDisplay());
  HWND top = Make("HlTop");
  HWND child = Make("HlChild", WS_CHILD, top);
  ASSERT_TRUE(top && child);
  // Class names are matched regardless of case.
  EXPECT_EQ(FindWindow("hltop", "Title"), top);
  EXPECT_EQ(FindWindowEx(top, nullptr, "HlChild", nullptr), child);
  EXPECT_EQ(GetParent(child), top);
  EXPECT_EQ(SendMessage(top, WM_USER, 21, 0), 42);
  RECT r;
  ASSERT_TRUE(GetWindowRect(child, &r));
  // The child sits at (1, 2) inside a parent that is itself at (1, 2), so its screen rect is left
  // 1+1=2, top 2+2=4, right 2+30=32, bottom 4+40=44.
  EXPECT_EQ(r, (RECT{2, 4, 32, 44}));
  EXPECT_TRUE(SetProp(top, "MV_IND", 5));
  EXPECT_EQ(GetProp(top, "MV_IND"), 5);
  ATOM atom = GlobalAddAtom("HlAtom");
  EXPECT_NE(GlobalFindAtom("HlAtom"), 0);
  EXPECT_EQ(GlobalDeleteAtom(atom), 0);
  EXPECT_EQ(GlobalFindAtom("HlAtom"), 0);
  EXPECT_EQ(RegisterWindowMessage("MURAVEL_NOTIFY"), RegisterWindowMessage("MURAVEL_NOTIFY"));
  EXPECT_GE(RegisterWindowMessage("MURAVEL_NOTIFY"), 0xC000u);

  std::atomic<LRESULT> fromThread{0};
  // That thread's SendMessage finishes only once this, the owning, thread has run Doubler. This
  // loop waits and peeks until the result arrives or 5 s pass, and join() relies on it.
  std::thread other([&] { fromThread = SendMessage(top, WM_USER, 50, 0); });
  MSG msg;
  uint64_t end = TickCount64() + 5000;
  while (!fromThread && TickCount64() < end) {
    WaitMessage(100);
    PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE);
  }
  other.join();
  EXPECT_EQ(fromThread, 100) << "a send from another thread runs on the owner's thread";

  // Both the 20 ms timer and the post are queued before the first GetMessage, so the order they
  // come out in is the queue's priority and not their timing.
  SetTimer(top, 3, 20, nullptr);
  PostMessage(top, WM_USER + 1, 0, 0);
  ASSERT_EQ(GetMessage(&msg, nullptr, 0, 0), 1);
  EXPECT_EQ(msg.message, WM_USER + 1u) << "posted messages come before timers";
  ASSERT_EQ(GetMessage(&msg, nullptr, 0, 0), 1);
  EXPECT_EQ(msg.message, WM_TIMER);
  EXPECT_EQ(msg.wParam, 3u);
  DestroyWindow(top);
  EXPECT_FALSE(IsWindow(child));
}

}  // namespace
}  // namespace mv
