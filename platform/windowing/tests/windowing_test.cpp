// Windows, procedures, the window order, messages between threads, timers and window states,
// within one process on a real display.

#include "platform/windowing/windowing.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <time.h>

#include <atomic>
#include <thread>

#include "platform/base/ticks.h"
#include "platform/windowing/tests/message_loop.h"

namespace mv {
namespace {

// CPU time used by all of the process's threads, in microseconds: tv_sec*1000000 plus
// tv_nsec/1000.
uint64_t ProcessCpuMicroseconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000u + static_cast<uint64_t>(t.tv_nsec) / 1000u;
}

// A class name never registered before in this process, such as MvFind_<pid>_1 and then
// MvFind_<pid>_2, because a name can be registered only once per process.
std::string UniqueClass(const char* base) {
  static int counter = 0;
  return std::string(base) + "_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

// Registers cls with procedure, ignoring the result, so a name that is already taken still yields
// a window. The window is created at (10, 20), with a default size of 100x80.
HWND MakeWindow(const std::string& cls, WNDPROC procedure, uint32_t style = WS_POPUP,
                HWND parent = nullptr, const char* title = "", int width = 100, int height = 80) {
  WNDCLASS wc;
  wc.className = cls;
  wc.procedure = procedure;
  RegisterClass(wc);
  return CreateWindowEx(0, cls, title, style, 10, 20, width, height, parent);
}

// Fixture that skips each test when there is no display.
class Windowing : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HasDisplay()) GTEST_SKIP() << "needs a display";
  }
};

LRESULT Plain(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProc(h, m, w, l); }

TEST_F(Windowing, ClassesCreationAndFinding) {
  std::string cls = UniqueClass("MvFind");
  WNDCLASS wc;
  wc.className = cls;
  wc.procedure = Plain;
  ASSERT_NE(RegisterClass(wc), 0);
  EXPECT_EQ(RegisterClass(wc), 0) << "a class name is taken once per process";
  // Creation fails for an unregistered class, and for WS_CHILD when no parent is given.
  EXPECT_FALSE(CreateWindowEx(0, "NoSuchClass_x", "", WS_POPUP, 0, 0, 1, 1, nullptr));
  EXPECT_FALSE(CreateWindowEx(0, cls, "", WS_CHILD, 0, 0, 1, 1, nullptr))
      << "a child needs a parent";

  HWND top = CreateWindowEx(0, cls, "First Title", WS_POPUP, 0, 0, 50, 50, nullptr);
  HWND child = CreateWindowEx(0, cls, "Inner", WS_CHILD, 0, 0, 10, 10, top);
  ASSERT_TRUE(top && child);
  std::string lower = cls;
  // A lowercased copy of the class name, to show that FindWindow ignores case.
  for (char& c : lower) c = static_cast<char>(tolower(c));
  EXPECT_EQ(FindWindow(lower.c_str(), nullptr), top) << "class names ignore case";
  EXPECT_EQ(FindWindow(cls.c_str(), "first title"), top);
  EXPECT_FALSE(FindWindow(cls.c_str(), "Other"));
  // A null class matches windows of any class, so only the title is compared.
  EXPECT_EQ(FindWindow(nullptr, "First Title"), top);
  EXPECT_FALSE(FindWindow(cls.c_str(), "Inner")) << "FindWindow looks only at top-level windows";
  EXPECT_EQ(FindWindowEx(top, nullptr, cls.c_str(), "Inner"), child);
  EXPECT_EQ(GetClassName(top), cls);
  EXPECT_EQ(GetParent(child), top);
  EXPECT_EQ(GetAncestor(child, GA_ROOT), top);
  EXPECT_TRUE(DestroyWindow(top));
  EXPECT_FALSE(IsWindow(top));
  EXPECT_FALSE(IsWindow(child)) << "destroying a parent destroys its children";
}

std::atomic<int> g_destroyed{0};
// Counts WM_DESTROY for every window of the class. On WM_CREATE, when the creator passed an int*,
// it writes the window's cx into it.
LRESULT CountDestroy(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_DESTROY) ++g_destroyed;
  if (m == WM_CREATE) {
    auto* create = reinterpret_cast<const CREATESTRUCT*>(l);
    if (create->createParams) *static_cast<int*>(create->createParams) = create->cx;
  }
  return DefWindowProc(h, m, w, l);
}

TEST_F(Windowing, CreateParamsAndDestroyMessages) {
  std::string cls = UniqueClass("MvDestroy");
  WNDCLASS wc;
  wc.className = cls;
  wc.procedure = CountDestroy;
  RegisterClass(wc);
  int width = 0;
  // The last argument becomes CREATESTRUCT::createParams, so width receives the 64 passed as cx.
  HWND top = CreateWindowEx(0, cls, "", WS_POPUP, 0, 0, 64, 10, nullptr, &width);
  EXPECT_EQ(width, 64);
  CreateWindowEx(0, cls, "", WS_CHILD, 0, 0, 5, 5, top);
  g_destroyed = 0;
  DestroyWindow(top);
  // Two WM_DESTROY messages arrive, one for top and one for the child that is destroyed with it.
  EXPECT_EQ(g_destroyed, 2);
}

// Holds the procedure that SubclassWindow replaced. RefuseText forwards every message through it,
// so it must be set before RefuseText gets any message.
WNDPROC g_previous = nullptr;
LRESULT RefuseText(HWND h, UINT m, WPARAM w, LPARAM l) {
  // Forwards WM_SETTEXT with an empty string in place of the caller's text, so the stored title
  // becomes empty while SetWindowText still reaches the old procedure.
  if (m == WM_SETTEXT) return CallWindowProc(g_previous, h, m, w, reinterpret_cast<LPARAM>(""));
  // Adds 41 to the previous procedure's answer: AnswerOne returns 1, so the send yields 42.
  if (m == WM_USER + 1) return 41 + CallWindowProc(g_previous, h, m, w, l);
  return CallWindowProc(g_previous, h, m, w, l);
}
LRESULT AnswerOne(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_USER + 1) return 1;
  return DefWindowProc(h, m, w, l);
}

TEST_F(Windowing, SubclassKeepsTitleEmptyAndChainsToPrevious) {
  HWND hwnd = MakeWindow(UniqueClass("MvSub"), AnswerOne);
  ASSERT_TRUE(hwnd);
  EXPECT_TRUE(SetWindowText(hwnd, "Visible"));
  EXPECT_EQ(GetWindowText(hwnd), "Visible");
  g_previous = SubclassWindow(hwnd, RefuseText);
  EXPECT_EQ(g_previous, &AnswerOne);
  SetWindowText(hwnd, "Changed");
  EXPECT_EQ(GetWindowText(hwnd), "");
  EXPECT_EQ(SendMessage(hwnd, WM_USER + 1, 0, 0), 42);
  DestroyWindow(hwnd);
}

TEST_F(Windowing, ZeroSizedWindowKeepsItsLogicalSize) {
  HWND parent = MakeWindow(UniqueClass("MvZeroParent"), Plain, WS_POPUP | WS_VISIBLE);
  // The freshly made class name was never registered, so creation fails.
  HWND hwnd = CreateWindowEx(0, UniqueClass("MvZero").c_str(), "", 0, 0, 0, 0, 0, nullptr);
  EXPECT_FALSE(hwnd) << "unregistered class";
  // A 0x0 child is created and counts as visible. MoveWindow later gives it a real 50x40 size.
  hwnd = MakeWindow(UniqueClass("MvZero"), Plain, WS_CHILD | WS_VISIBLE, parent, "", 0, 0);
  ASSERT_TRUE(hwnd);
  RECT r;
  ASSERT_TRUE(GetWindowRect(hwnd, &r));
  EXPECT_EQ(r.width(), 0);
  EXPECT_EQ(r.height(), 0);
  EXPECT_TRUE(IsWindowVisible(hwnd)) << "shown, though it has nothing to show yet";
  ASSERT_TRUE(MoveWindow(hwnd, 5, 6, 50, 40, false));
  ASSERT_TRUE(GetWindowRect(hwnd, &r));
  EXPECT_EQ(r.width(), 50);
  EXPECT_EQ(r.height(), 40);
  EXPECT_TRUE(IsWindowVisible(hwnd));
  ShowWindow(hwnd, SW_HIDE);
  EXPECT_FALSE(IsWindowVisible(hwnd));
  ShowWindow(hwnd, SW_SHOW);
  ShowWindow(parent, SW_HIDE);
  EXPECT_FALSE(IsWindowVisible(hwnd)) << "a hidden parent hides its children";
  DestroyWindow(parent);
}

TEST_F(Windowing, WindowOrderFollowsPlacementAndBottom) {
  std::string cls = UniqueClass("MvOrder");
  HWND a = MakeWindow(cls, Plain);
  HWND b = MakeWindow(cls, Plain);
  // The windows are made a, b, c, and each new window goes on top.
  HWND c = MakeWindow(cls, Plain);
  // New windows go on top: c, b, a from the top.
  EXPECT_EQ(GetWindow(c, GW_HWNDNEXT), b);
  EXPECT_EQ(GetWindow(b, GW_HWNDPREV), c);
  // Placing a behind c puts it right after c in the window order.
  SetWindowPos(a, c, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_EQ(GetWindow(c, GW_HWNDNEXT), a);
  EXPECT_EQ(GetWindow(a, GW_HWNDNEXT), b);
  // HWND_BOTTOM moves c to the end of EnumWindows' top-to-bottom list, so nothing follows it.
  SetWindowPos(c, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_EQ(EnumWindows().back(), c);
  EXPECT_FALSE(GetWindow(c, GW_HWNDNEXT));
  std::vector<HWND> all = EnumWindows();
  auto at = [&](HWND h) { return std::find(all.begin(), all.end(), h) - all.begin(); };
  EXPECT_LT(at(a), at(b));
  EXPECT_LT(at(b), at(c));
  for (HWND h : {a, b, c}) DestroyWindow(h);
}

TEST_F(Windowing, OwnedWindowStaysAboveItsOwner) {
  std::string cls = UniqueClass("MvOwned");
  HWND owner = MakeWindow(cls, Plain);
  HWND owned = MakeWindow(cls, Plain, WS_POPUP, owner);
  HWND other = MakeWindow(cls, Plain);
  EXPECT_EQ(GetWindow(owned, GW_OWNER), owner);
  EXPECT_EQ(GetParent(owned), owner) << "a top-level window's parent is its owner";
  // The owner goes to the bottom first. Sending owned to the bottom then stops just above its
  // owner, not below it.
  SetWindowPos(owner, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetWindowPos(owned, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_EQ(EnumWindows().back(), owner);
  EXPECT_EQ(GetWindow(owned, GW_HWNDNEXT), owner) << "the bottom for it is just above its owner";
  SetWindowPos(owned, other, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_EQ(GetWindow(other, GW_HWNDNEXT), owned) << "placements above the owner are kept";
  for (HWND h : {owned, other, owner}) DestroyWindow(h);
}

// ---- Messages between threads ----

std::atomic<pid_t> g_procThread{0};
// Records the thread that handles WM_USER+5 and returns twice its wParam. WM_USER+6 holds its
// thread for 3000 ms before answering 1.
LRESULT ThreadAnswer(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_USER + 5) {
    g_procThread = GetCurrentThreadId();
    return static_cast<LRESULT>(w) * 2;
  }
  if (m == WM_USER + 6) {
    SleepMs(3000);
    return 1;
  }
  return DefWindowProc(h, m, w, l);
}

TEST_F(Windowing, SendRunsOnTheOwnerThreadAndTimesOut) {
  testing::WindowThread owner([] { return MakeWindow(UniqueClass("MvThread"), ThreadAnswer); });
  EXPECT_EQ(SendMessage(owner.hwnd(), WM_USER + 5, 21, 0), 42);
  EXPECT_EQ(g_procThread, owner.tid());
  LRESULT result = 0;
  uint64_t start = TickCount64();
  // The owner thread is stuck for 3 s, so the send gives up at its 300 ms limit. The elapsed time
  // has to lie between 300 and 1500 ms. The WindowThread destructor then waits out the rest of the
  // sleep before its join can return.
  EXPECT_FALSE(SendMessageTimeout(owner.hwnd(), WM_USER + 6, 0, 0, SMTO_ABORTIFHUNG, 300, &result));
  uint64_t elapsed = TickCount64() - start;
  EXPECT_GE(elapsed, 300u);
  EXPECT_LT(elapsed, 1500u);
}

TEST_F(Windowing, WindowsEndWithTheirThread) {
  HWND made;
  // The window belongs to a thread that ends straight away, so it is gone afterwards and posts to
  // it fail.
  std::thread([&] { made = MakeWindow(UniqueClass("MvShortLived"), Plain); }).join();
  EXPECT_FALSE(IsWindow(made));
  EXPECT_FALSE(PostMessage(made, WM_USER, 0, 0));
}

TEST_F(Windowing, QuitEndsTheLoopWithItsCode) {
  // PostQuitMessage(7) makes the next GetMessage return 0, with 7 in msg.wParam.
  PostQuitMessage(7);
  MSG msg;
  EXPECT_EQ(GetMessage(&msg, nullptr, 0, 0), 0);
  EXPECT_EQ(msg.wParam, 7u);
}

// ---- Timers and the idle loop ----

std::vector<uint64_t> g_ticks;
// Records the time of each tick of timer 77 only.
LRESULT TimerWindow(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_TIMER && w == 77) g_ticks.push_back(TickCount64());
  return DefWindowProc(h, m, w, l);
}

TEST_F(Windowing, TimersFireAtTheirPeriodUntilKilled) {
  HWND hwnd = MakeWindow(UniqueClass("MvTimer"), TimerWindow);
  g_ticks.clear();
  uint64_t start = TickCount64();
  ASSERT_EQ(SetTimer(hwnd, 77, 50, nullptr), 77u);
  MSG msg;
  // Over 1 s a 50 ms timer would fire 20 times at best. The bounds of 12 to 21 leave room for late
  // or merged ticks, and the first tick must come no sooner than about one period, 49 ms allowing
  // for tick rounding.
  while (TickCount64() - start < 1000) {
    if (WaitMessage(50) && PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  }
  ASSERT_GE(g_ticks.size(), 12u);
  EXPECT_LE(g_ticks.size(), 21u);
  EXPECT_GE(g_ticks.front() - start, 49u) << "not before its period";
  KillTimer(hwnd, 77);
  size_t count = g_ticks.size();
  uint64_t after = TickCount64();
  // For 200 ms after KillTimer, any further tick of timer 77 would raise the count.
  while (TickCount64() - after < 200) {
    if (WaitMessage(20) && PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  }
  EXPECT_EQ(g_ticks.size(), count);
  DestroyWindow(hwnd);
}

TEST_F(Windowing, IdleMessageLoopUsesNoProcessor) {
  std::atomic<pid_t> tid{0};
  // This loop thread has only a 60 s timer, so GetMessage should block for the whole measurement.
  // It quits on the WM_QUIT posted to its thread id.
  std::thread loop([&] {
    HWND hwnd = MakeWindow(UniqueClass("MvIdle"), Plain);
    SetTimer(hwnd, 1, 60000, nullptr);
    tid = GetCurrentThreadId();
    MSG msg;
    while (GetMessage(&msg, nullptr, 0, 0) > 0) DispatchMessage(&msg);
    DestroyWindow(hwnd);
  });
  while (!tid) SleepMs(1);
  // The 100 ms wait lets the loop settle first. Process CPU time is then taken over 1 s while
  // every thread sleeps, and less than 20 ms of it must be used.
  SleepMs(100);
  uint64_t before = ProcessCpuMicroseconds();
  SleepMs(1000);
  uint64_t used = ProcessCpuMicroseconds() - before;
  PostThreadMessage(tid, WM_QUIT, 0, 0);
  loop.join();
  EXPECT_LT(used, 20000u) << "an idle loop sleeps instead of polling";
}

// ---- Properties, layering, states ----

TEST_F(Windowing, PropertiesKeepIntegersAndPointers) {
  HWND hwnd = MakeWindow(UniqueClass("MvProp"), Plain);
  int marker = 0;
  EXPECT_FALSE(HasProp(hwnd, "MV_IND"));
  EXPECT_TRUE(SetProp(hwnd, "MV_IND", -123456));
  // 0x123456789 needs more than 32 bits, so it shows that a full intptr_t comes back intact.
  // RemoveProp returns the value it removed.
  EXPECT_TRUE(SetProp(hwnd, "WIDE", static_cast<intptr_t>(0x123456789LL)));
  EXPECT_TRUE(SetPropPtr(hwnd, "WNDPROC_MV", &marker));
  EXPECT_EQ(GetProp(hwnd, "MV_IND"), -123456);
  EXPECT_EQ(GetProp(hwnd, "WIDE"), static_cast<intptr_t>(0x123456789LL));
  EXPECT_EQ(GetPropPtr(hwnd, "WNDPROC_MV"), &marker);
  EXPECT_EQ(RemoveProp(hwnd, "MV_IND"), -123456);
  EXPECT_FALSE(HasProp(hwnd, "MV_IND"));
  DestroyWindow(hwnd);
}

TEST_F(Windowing, LayeredAlphaNeedsTheLayeredStyle) {
  HWND hwnd = MakeWindow(UniqueClass("MvLayer"), Plain);
  // Alpha is refused until WS_EX_LAYERED is added, which is done by reading the extended style and
  // ORing the flag in.
  EXPECT_FALSE(SetLayeredWindowAttributes(hwnd, 0, 100, LWA_ALPHA));
  SetWindowLongPtr(hwnd, GWL_EXSTYLE, GetWindowLongPtr(hwnd, GWL_EXSTYLE) | WS_EX_LAYERED);
  EXPECT_TRUE(SetLayeredWindowAttributes(hwnd, 0, 100, LWA_ALPHA));
  uint8_t alpha = 0;
  uint32_t flags = 0;
  EXPECT_TRUE(GetLayeredWindowAttributes(hwnd, nullptr, &alpha, &flags));
  EXPECT_EQ(alpha, 100);
  EXPECT_EQ(flags, LWA_ALPHA);
  DestroyWindow(hwnd);
}

TEST_F(Windowing, MaximisedWindowCoversTheWorkAreaAndLeadsTheDesktop) {
  HWND other = MakeWindow(UniqueClass("MvOther"), Plain, WS_POPUP | WS_VISIBLE);
  HWND hwnd = MakeWindow(UniqueClass("MvMax"), Plain, WS_POPUP | WS_VISIBLE);
  SetForegroundWindow(other);
  EXPECT_EQ(GetForegroundWindow(), other);
  EXPECT_FALSE(IsZoomed(hwnd));
  // Maximising fills the primary work area, makes the window the foreground window and puts it
  // first in EnumWindows. Restoring brings back MakeWindow's 10,20 and 100x80, which is 10,20 to
  // 110,100.
  ShowWindow(hwnd, SW_MAXIMIZE);
  EXPECT_TRUE(IsZoomed(hwnd));
  RECT r;
  GetWindowRect(hwnd, &r);
  EXPECT_EQ(r, PrimaryWorkArea());
  EXPECT_EQ(GetForegroundWindow(), hwnd);
  EXPECT_EQ(EnumWindows().front(), hwnd);
  ShowWindow(hwnd, SW_RESTORE);
  EXPECT_FALSE(IsZoomed(hwnd));
  GetWindowRect(hwnd, &r);
  EXPECT_EQ(r, (RECT{10, 20, 110, 100}));
  DestroyWindow(hwnd);
  DestroyWindow(other);
}

TEST_F(Windowing, WindowFromPointFindsTheDeepestVisibleWindow) {
  HWND top = MakeWindow(UniqueClass("MvPoint"), Plain, WS_POPUP | WS_VISIBLE);
  HWND child =
      MakeWindow(UniqueClass("MvPointChild"), Plain, WS_CHILD | WS_VISIBLE, top, "", 20, 20);
  // top covers 300..400 on both axes. The child at (10, 10) inside it, 20x20, covers 310..330, so
  // (315, 315) hits the child and (350, 350) hits only top. ChildWindowFromPoint takes the point
  // relative to top: (15, 15).
  SetWindowPos(top, HWND_TOP, 300, 300, 100, 100, 0);
  MoveWindow(child, 10, 10, 20, 20, false);
  EXPECT_EQ(WindowFromPoint(POINT{315, 315}), child);
  EXPECT_EQ(WindowFromPoint(POINT{350, 350}), top);
  EXPECT_EQ(ChildWindowFromPoint(top, POINT{15, 15}), child);
  SetCursorPos(315, 316);
  POINT p;
  ASSERT_TRUE(GetCursorPos(&p));
  EXPECT_EQ(p, (POINT{315, 316}));
  EXPECT_EQ(GetAsyncKeyState(VK_LBUTTON), 0);
  DestroyWindow(top);
}

TEST_F(Windowing, TaskbarStrutShrinksTheWorkArea) {
  // The MURAVEL_DISPLAYS description sets the monitors: 1000x800 at 0,0 and 600x500 beside it.
  setenv("MURAVEL_DISPLAYS", "1000x800+0+0@60,600x500+1000+0", 1);
  HWND bar = MakeWindow(UniqueClass("MvBar"), Plain, WS_POPUP);
  ASSERT_TRUE(SetWindowStrut(bar, 0, 0, 0, 40));
  EXPECT_EQ(PrimaryWorkArea(), (RECT{0, 0, 1000, 800})) << "a hidden bar reserves nothing";
  ShowWindow(bar, SW_SHOWNA);
  RECT root;
  GetWindowRect(GetDesktopWindow(), &root);
  // A 40-pixel bottom strut is measured from the root window's bottom edge. A monitor's work area
  // is cut only where that edge lies above its own bottom: with a root bottom of 800 the first
  // work area ends at 760 and the second stays at 500.
  int edge = root.bottom - 40;
  EXPECT_EQ(PrimaryWorkArea(), (RECT{0, 0, 1000, std::min(800, edge)}));
  MONITORINFO second;
  GetMonitorInfo(2, &second);
  EXPECT_EQ(second.rcWork.bottom, std::min(500, edge));
  // A strut of all zeros gives the reserved space back.
  SetWindowStrut(bar, 0, 0, 0, 0);
  EXPECT_EQ(PrimaryWorkArea(), (RECT{0, 0, 1000, 800}));
  DestroyWindow(bar);
  unsetenv("MURAVEL_DISPLAYS");
}

std::vector<UINT> g_pumped;
// Records the post WM_USER+9 and the ticks of timer 5, in the order they are handled.
LRESULT PumpRecorder(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_USER + 9 || (m == WM_TIMER && w == 5)) g_pumped.push_back(m);
  return DefWindowProc(h, m, w, l);
}

TEST_F(Windowing, ForeignLoopPollsTheQueueDescriptor) {
  HWND hwnd = MakeWindow(UniqueClass("MvForeign"), PumpRecorder);
  g_pumped.clear();
  // The queue descriptor is what poll() waits on below. The post comes after 50 ms and the timer
  // after 120 ms, so two rounds of poll and pump should handle both within 1000 ms.
  int fd = MessageQueueFd();
  std::thread poster([hwnd] {
    SleepMs(50);
    PostMessage(hwnd, WM_USER + 9, 0, 0);
  });
  SetTimer(hwnd, 5, 120, nullptr);
  uint64_t start = TickCount64();
  // What a toolkit's loop does: sleep in poll() on the descriptor, then pump.
  while (g_pumped.size() < 2 && TickCount64() - start < 3000) {
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 1000);
    EXPECT_TRUE(PumpMessages());
  }
  poster.join();
  ASSERT_EQ(g_pumped.size(), 2u);
  EXPECT_EQ(g_pumped[0], WM_USER + 9u);
  EXPECT_EQ(g_pumped[1], WM_TIMER);
  EXPECT_LT(TickCount64() - start, 1000u) << "woken by the timer, not by poll's own timeout";
  KillTimer(hwnd, 5);
  DestroyWindow(hwnd);
}

TEST_F(Windowing, ServerMonitorsCoverTheScreen) {
  unsetenv("MURAVEL_DISPLAYS");
  // The environment override is removed first, so the monitor list comes from the server. The
  // first monitor is primary, and VirtualScreenRect equals the root window's rect.
  std::vector<MonitorDescription> monitors = DescribeDisplays();
  ASSERT_FALSE(monitors.empty());
  EXPECT_TRUE(monitors.front().primary);
  RECT root;
  ASSERT_TRUE(GetWindowRect(GetDesktopWindow(), &root));
  EXPECT_EQ(VirtualScreenRect(), root);
  EXPECT_GE(monitors.front().refreshHz, 0);
}

TEST_F(Windowing, DisplayDescriptionOverridesTheServer) {
  // The virtual screen is 1920+1280 = 3200 wide and as tall as the taller monitor, 1080. The
  // second monitor spans 1920..3200 by 0..1024.
  setenv("MURAVEL_DISPLAYS", "1920x1080+0+0@60,1280x1024+1920+0@75#0.1", 1);
  EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 2);
  EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 3200);
  EXPECT_EQ(GetSystemMetrics(SM_CYVIRTUALSCREEN), 1080);
  HMONITOR second = MonitorFromPoint(POINT{2000, 10}, MONITOR_DEFAULTTONULL);
  MONITORINFO info;
  ASSERT_TRUE(GetMonitorInfo(second, &info));
  EXPECT_EQ(info.rcMonitor, (RECT{1920, 0, 3200, 1024}));
  EXPECT_EQ(info.refreshHz, 75);
  // (5000, 5000) is on no monitor, so MONITOR_DEFAULTTONULL gives 0, while
  // MONITOR_DEFAULTTONEAREST maps (5000, 500) to the second monitor.
  EXPECT_EQ(MonitorFromPoint(POINT{5000, 5000}, MONITOR_DEFAULTTONULL), 0);
  EXPECT_EQ(MonitorFromPoint(POINT{5000, 500}, MONITOR_DEFAULTTONEAREST), second);
  // An unparsable description is ignored and the server's monitors are used, so at least one
  // monitor is reported.
  setenv("MURAVEL_DISPLAYS", "garbage", 1);
  EXPECT_GE(GetSystemMetrics(SM_CMONITORS), 1) << "a broken description falls back to the server";
  unsetenv("MURAVEL_DISPLAYS");
}

}  // namespace
}  // namespace mv
