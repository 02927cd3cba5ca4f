// Our windows as other processes change them (winmsg), a run-time monitor change that every
// process follows, and the bound of a broadcast send.

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "platform/base/ticks.h"
#include "platform/windowing/tests/child_process.h"
#include "platform/windowing/tests/message_loop.h"
#include "platform/windowing/windowing.h"

namespace mv {
namespace {

using testing::AppProgram;
using testing::ChildProcess;
using testing::PumpUntil;

// One recorded message. posFlags holds the WINDOWPOS flags for WM_WINDOWPOSCHANGED and 0 for every
// other kind, because only that message carries a WINDOWPOS.
struct Seen {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  UINT posFlags;
};
// Filled by Recorder on whichever thread pumps the messages. It is cleared in SetUp and before
// each step, so Last() sees only that step's messages.
std::vector<Seen> g_seen;

// Records moves, sizes, position changes and display changes, then leaves all handling to
// DefWindowProc. For WM_WINDOWPOSCHANGED only the flags are read out, since the stored lParam is
// just the pointer's value.
LRESULT Recorder(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_WINDOWPOSCHANGED || m == WM_MOVE || m == WM_SIZE || m == WM_DISPLAYCHANGE) {
    UINT flags = m == WM_WINDOWPOSCHANGED ? reinterpret_cast<const WINDOWPOS*>(l)->flags : 0;
    g_seen.push_back(Seen{m, w, l, flags});
  }
  return DefWindowProc(h, m, w, l);
}

// The static initializer registers the class once per process, under a name ending in the process
// id. Each call then creates a 50x50 window at (10, 10).
HWND MakeRecorder(uint32_t style) {
  static bool registered = [] {
    WNDCLASS wc;
    wc.className = "MvLiveRecorder" + std::to_string(getpid());
    wc.procedure = Recorder;
    return RegisterClass(wc) != 0;
  }();
  (void)registered;
  return CreateWindowEx(0, "MvLiveRecorder" + std::to_string(getpid()), "", style, 10, 10, 50, 50,
                        nullptr);
}

// Packs low into the low 16 bits and high into the high 16 bits, each masked first. Pack(40, 50)
// is 50*65536+40 = 3276840, and a negative value such as -1 becomes 0xFFFF in its half.
LPARAM Pack(int low, int high) {
  return static_cast<LPARAM>((static_cast<uint32_t>(high & 0xFFFF) << 16) |
                             static_cast<uint32_t>(low & 0xFFFF));
}

// Runs winmsg and keeps this thread's messages flowing while it does (its requests may wait
// for us).
int RunWinmsg(const std::vector<std::string>& arguments) {
  // Child.Wait(10) returns -1 while winmsg still runs. This thread pumps between waits for up to
  // 10 s, and if winmsg has not ended by then the -1 is returned.
  ChildProcess child(AppProgram("winmsg"), arguments);
  int status = -1;
  uint64_t end = TickCount64() + 10000;
  while ((status = child.Wait(10)) == -1 && TickCount64() < end) PumpMessages();
  return status;
}

// Scans from the newest entry, so a message seen several times yields its latest copy.
std::optional<Seen> Last(UINT message) {
  for (auto it = g_seen.rbegin(); it != g_seen.rend(); ++it) {
    if (it->message == message) return *it;
  }
  return std::nullopt;
}

// winmsg takes window handles as the decimal value of hwnd.id.
std::string Id(HWND hwnd) { return std::to_string(hwnd.id); }

class LiveState : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HasDisplay()) GTEST_SKIP() << "needs a display";
    g_seen.clear();
  }
};

TEST_F(LiveState, AnotherProcessMovesSizesReparentsAndHidesOurWindow) {
  HWND own = MakeRecorder(WS_POPUP | WS_VISIBLE);
  // The host prints its window handle as the first line. stoul with base 0 accepts that line in
  // decimal, hex or octal form.
  ChildProcess host(AppProgram("winmsg"), {"window", "--class", "MvLiveHost", "--reply", "0"});
  auto line = host.ReadLine();
  ASSERT_TRUE(line);
  HWND hostWindow(static_cast<uint32_t>(std::stoul(*line, nullptr, 0)));
  // Puts the host at (300, 200) with a 400x300 size before anything else, so the reparenting step
  // below has a known origin; the messages this causes are then pumped and cleared.
  ASSERT_EQ(RunWinmsg({"move", "--window", Id(hostWindow), "300", "200", "400", "300"}), 0);
  PumpMessages();
  g_seen.clear();

  ASSERT_EQ(RunWinmsg({"move", "--window", Id(own), "40", "50", "200", "100"}), 0);
  ASSERT_TRUE(PumpUntil([] { return Last(WM_SIZE).has_value(); }));
  EXPECT_EQ(Last(WM_MOVE)->lParam, Pack(40, 50));
  EXPECT_EQ(Last(WM_SIZE)->lParam, Pack(200, 100));
  RECT r;
  ASSERT_TRUE(GetWindowRect(own, &r));
  // Right and bottom are the position plus the size: 40+200=240 and 50+100=150.
  EXPECT_EQ(r, (RECT{40, 50, 240, 150}));

  g_seen.clear();
  ASSERT_EQ(RunWinmsg({"parent", "--window", Id(own), "--to", Id(hostWindow)}), 0);
  ASSERT_TRUE(PumpUntil([] { return Last(WM_MOVE).has_value(); }));
  EXPECT_EQ(GetAncestor(own, GA_PARENT), hostWindow);
  ASSERT_TRUE(GetWindowRect(own, &r));
  // After reparenting, the window keeps its (40, 50) offset inside a host at (300, 200), giving
  // 340,250 to 540,350.
  EXPECT_EQ(r, (RECT{340, 250, 540, 350})) << "inside the host, where the host is";
  EXPECT_EQ(Last(WM_MOVE)->lParam, Pack(340, 250));

  g_seen.clear();
  ASSERT_EQ(RunWinmsg({"hide", "--window", Id(own)}), 0);
  ASSERT_TRUE(PumpUntil([] { return Last(WM_WINDOWPOSCHANGED).has_value(); }));
  EXPECT_TRUE(Last(WM_WINDOWPOSCHANGED)->posFlags & SWP_HIDEWINDOW);
  EXPECT_FALSE(IsWindowVisible(own));
  DestroyWindow(own);
}

TEST_F(LiveState, TheLogOfAWindowShowsWhatOthersDoToIt) {
  ChildProcess peer(AppProgram("winmsg"),
                    {"window", "--class", "MvLiveLogged", "--reply", "0", "--log"});
  auto line = peer.ReadLine();
  ASSERT_TRUE(line);
  HWND hwnd(static_cast<uint32_t>(std::stoul(*line, nullptr, 0)));
  // MoveWindow on the peer's window is carried out by the peer, which logs each message it gets as
  // a line. Lines are read, with up to 5 s per line, until the WM_SIZE one turns up.
  ASSERT_TRUE(MoveWindow(hwnd, 0, 0, 200, 100, true)) << "carried out by its owner";
  std::vector<std::string> lines;
  while (auto next = peer.ReadLine(5000)) {
    lines.push_back(*next);
    // 6553800 is the lParam for the 200x100 size, Pack(200, 100) = 100*65536+200.
    if (*next == "message WM_SIZE 0 6553800") break;
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "message WM_SIZE 0 6553800");
  // rfind(prefix, 0) == 0 checks that the first logged line starts with the WM_WINDOWPOSCHANGING
  // prefix.
  EXPECT_EQ(lines.front().rfind("message WM_WINDOWPOSCHANGING 0 ", 0), 0u) << lines.front();
}

// The run-time description is the display's: every process follows it.
class RunTimeDisplays : public LiveState {
 protected:
  // Drops the run-time description so later tests see the server's monitors again.
  void TearDown() override {
    if (HasDisplay()) SetDisplayDescription(std::nullopt);
  }
};

TEST_F(RunTimeDisplays, AChangeReachesEveryProcessOnceAndHandlesKeepTheirOutputs) {
  ASSERT_TRUE(SetDisplayDescription("1000x800+0+0@60:MAIN,600x500+1000+0:SIDE"));
  HWND own = MakeRecorder(WS_POPUP);
  ChildProcess peer(AppProgram("winmsg"),
                    {"window", "--class", "MvLiveDisplays", "--reply", "0", "--log"});
  ASSERT_TRUE(peer.ReadLine());
  // (1100, 10) lies inside SIDE, which spans x 1000 to 1600. The test expects this handle to keep
  // pointing at SIDE after SIDE moves to 0,0.
  HMONITOR side = MonitorFromPoint(POINT{1100, 10}, MONITOR_DEFAULTTONULL);
  ASSERT_NE(side, 0);
  PumpMessages();
  g_seen.clear();

  ASSERT_TRUE(SetDisplayDescription("600x500+0+0:SIDE,1000x800+600+0:MAIN"));
  MONITORINFO info;
  ASSERT_TRUE(GetMonitorInfo(side, &info)) << "at once in this process";
  EXPECT_EQ(info.rcMonitor, (RECT{0, 0, 600, 500}));
  // The new virtual width is 600 for SIDE plus 1000 for MAIN.
  EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 1600);
  ASSERT_TRUE(PumpUntil([] { return Last(WM_DISPLAYCHANGE).has_value(); }));
  auto peerLine = peer.ReadLine(5000);
  ASSERT_TRUE(peerLine);
  // The peer must log the same wParam this process saw, and an lParam of 600x500, SIDE's size, now
  // that SIDE is listed first.
  EXPECT_EQ(*peerLine, "message WM_DISPLAYCHANGE " +
                           std::to_string(Last(WM_DISPLAYCHANGE)->wParam) + " " +
                           std::to_string(Pack(600, 500)));
  EXPECT_EQ(Last(WM_DISPLAYCHANGE)->lParam, Pack(600, 500));
  // Pumps about 200 ms more, so that a second WM_DISPLAYCHANGE for the same change would be
  // counted before the total is checked.
  for (int i = 0; i < 10; ++i) {
    WaitMessage(20);
    PumpMessages();
  }
  int changes = 0;
  for (const Seen& s : g_seen) changes += s.message == WM_DISPLAYCHANGE ? 1 : 0;
  EXPECT_EQ(changes, 1);
  DestroyWindow(own);
}

TEST_F(LiveState, ABroadcastSendWaitsForEachWindowOnlySoLong) {
  // A peer started with --hang owns a window that never answers. The broadcast runs on its own
  // thread, so this thread can stop watching after 20 s.
  ChildProcess hung(AppProgram("winmsg"), {"window", "--class", "MvLiveHung", "--hang"});
  ASSERT_TRUE(hung.ReadLine());
  UINT probe = RegisterWindowMessage("MV_BROADCAST_BOUND");
  std::atomic<bool> done{false};
  uint64_t start = TickCount64();
  std::thread sender([&] {
    SendMessage(HWND_BROADCAST, probe, 0, 0);
    done = true;
  });
  while (!done && TickCount64() - start < 20000) SleepMs(20);
  uint64_t elapsed = TickCount64() - start;
  if (!done) {
    sender.detach();  // stuck for good: the process ends with the test run
    FAIL() << "a hung window held the broadcast for " << elapsed << " ms";
  }
  sender.join();
  // If the send returned after 1000 ms or more, it waited for the hung window before giving up on
  // it.
  EXPECT_GE(elapsed, 1000u) << "the hung window was waited for";
}

}  // namespace
}  // namespace mv
