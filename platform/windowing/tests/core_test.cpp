// The window core on the null driver: what others do to our windows, reports that arrive late,
// reused window ids, the desktop model, and the bounds of the message loop. The null driver
// stands in for the display server and for the other clients on it.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <thread>

#include "platform/base/ticks.h"
#include "platform/windowing/displays.h"
#include "platform/windowing/null/null_driver.h"
#include "platform/windowing/tests/message_loop.h"
#include "platform/windowing/windowing.h"

namespace mv {
namespace {

// Before anything reaches the layer: this process runs on the null driver, display or not.
const bool kOnNullDriver = [] { return setenv("MURAVEL_WINDOWING_DRIVER", "null", 1) == 0; }();

// One record per message Recorder keeps; posFlags is filled only for WM_WINDOWPOSCHANGING and
// WM_WINDOWPOSCHANGED and stays 0 for the others, and thread is the id of the thread that ran the
// procedure, so a test can check where a message was handled.
struct Seen {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  UINT posFlags;
  pid_t thread;
};
// Shared by every test in this file: SetUp empties it, and tests clear it again after their setup
// steps so that only the messages of the step under test are counted.
std::vector<Seen> g_seen;
// Guards g_seen, because Recorder can run on a window's owner thread (see the WindowThread test)
// while the test thread reads through Take.
std::mutex g_seenMutex;

// Records geometry, display-change and every user-range message, then passes every message on to
// DefWindowProc so the window otherwise behaves as a default one.
LRESULT Recorder(HWND h, UINT m, WPARAM w, LPARAM l) {
  bool interesting = m == WM_WINDOWPOSCHANGING || m == WM_WINDOWPOSCHANGED || m == WM_MOVE ||
                     m == WM_SIZE || m == WM_DISPLAYCHANGE || m >= WM_USER;
  if (interesting) {
    UINT flags = 0;
    if (m == WM_WINDOWPOSCHANGING || m == WM_WINDOWPOSCHANGED) {
      // For these two messages lParam points to a WINDOWPOS that is only read during the call, so
      // just its flags are copied into the record.
      flags = reinterpret_cast<const WINDOWPOS*>(l)->flags;
    }
    std::lock_guard lock(g_seenMutex);
    g_seen.push_back(Seen{m, w, l, flags, GetCurrentThreadId()});
  }
  return DefWindowProc(h, m, w, l);
}

// The class is registered once per process by the static initializer; the default rect
// {10,20,110,100} gives a 100x80 window at (10,20) through width() and height().
HWND MakeWindow(uint32_t style = WS_POPUP, HWND parent = nullptr, RECT r = {10, 20, 110, 100}) {
  static bool registered = [] {
    WNDCLASS wc;
    wc.className = "CoreRecorder";
    wc.procedure = Recorder;
    return RegisterClass(wc) != 0;
  }();
  (void)registered;
  return CreateWindowEx(0, "CoreRecorder", "", style, r.left, r.top, r.width(), r.height(), parent);
}

// Dispatches until PeekMessage finds nothing, which is how reports the null driver queued for this
// thread reach Recorder.
void Pump() {
  MSG msg;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
}

// Returns a copy of the records with one message id, in arrival order, without removing them, so
// calling Take twice for the same id yields the same entries.
std::vector<Seen> Take(UINT message) {
  std::lock_guard lock(g_seenMutex);
  std::vector<Seen> found;
  for (const Seen& s : g_seen) {
    if (s.message == message) found.push_back(s);
  }
  return found;
}

// Builds an lParam with the low 16 bits as low and the high 16 bits as high: Pack(30, 40) = (40 <<
// 16) | 30 = 2621470; a negative value keeps only its low 16 bits, so -1 becomes 0xFFFF.
LPARAM Pack(int low, int high) {
  return static_cast<LPARAM>((static_cast<uint32_t>(high & 0xFFFF) << 16) |
                             static_cast<uint32_t>(low & 0xFFFF));
}

class Core : public ::testing::Test {
 protected:
  void SetUp() override {
    // kOnNullDriver was set during static initialization, before the windowing layer was touched;
    // if setenv failed or another driver is running, every test stops here, since every nulldriver
    // call would fail anyway.
    ASSERT_TRUE(kOnNullDriver);
    ASSERT_TRUE(nulldriver::Active());
    std::lock_guard lock(g_seenMutex);
    g_seen.clear();
  }
  // Releases held reports so that a test failing while holding them does not leave them waiting
  // for the next test.
  void TearDown() override { nulldriver::HoldReports(false); }
};

// ---- What others do to our windows ----

TEST_F(Core, AnotherClientsChangesReachTheOwnerWithTheirValues) {
  HWND hwnd = MakeWindow(WS_POPUP | WS_VISIBLE);
  // A window of another client with no window of ours inside yet; it serves as the frame for the
  // reparent step below.
  HWND frame = HWND(nulldriver::CreateWindowAsOther(0, RECT{300, 200, 700, 600}));
  Pump();
  g_seen.clear();

  // The rect {30,40,230,140} means origin (30,40) and size 200x100, which is what WM_MOVE and
  // WM_SIZE must carry below.
  ASSERT_TRUE(nulldriver::ConfigureAsOther(hwnd.id, RECT{30, 40, 230, 140}));
  RECT r;
  ASSERT_TRUE(GetWindowRect(hwnd, &r));
  EXPECT_EQ(r, (RECT{30, 40, 230, 140})) << "the record follows before any message is handled";
  Pump();
  ASSERT_EQ(Take(WM_WINDOWPOSCHANGED).size(), 1u);
  ASSERT_EQ(Take(WM_MOVE).size(), 1u);
  EXPECT_EQ(Take(WM_MOVE)[0].lParam, Pack(30, 40));
  ASSERT_EQ(Take(WM_SIZE).size(), 1u);
  EXPECT_EQ(Take(WM_SIZE)[0].lParam, Pack(200, 100));

  g_seen.clear();
  // Unmapping by another client must show up as SWP_HIDEWINDOW on one WM_WINDOWPOSCHANGED and must
  // send no WM_SIZE.
  ASSERT_TRUE(nulldriver::MapAsOther(hwnd.id, false));
  EXPECT_FALSE(IsWindowVisible(hwnd));
  Pump();
  ASSERT_EQ(Take(WM_WINDOWPOSCHANGED).size(), 1u);
  EXPECT_TRUE(Take(WM_WINDOWPOSCHANGED)[0].posFlags & SWP_HIDEWINDOW);
  EXPECT_TRUE(Take(WM_SIZE).empty()) << "hiding changes no size";

  g_seen.clear();
  ASSERT_TRUE(nulldriver::ReparentAsOther(hwnd.id, frame.id, POINT{5, 6}));
  EXPECT_EQ(GetAncestor(hwnd, GA_PARENT), frame);
  ASSERT_TRUE(GetWindowRect(hwnd, &r));
  // The position {5,6} is relative to the frame at (300,200), so the screen rect is
  // {305,206,505,306}; the size 200x100 stays from the configure above.
  EXPECT_EQ(r, (RECT{305, 206, 505, 306}));
  Pump();
  ASSERT_EQ(Take(WM_MOVE).size(), 1u);
  EXPECT_EQ(Take(WM_MOVE)[0].lParam, Pack(305, 206)) << "a top-level window moves on the screen";
  DestroyWindow(hwnd);
  nulldriver::DestroyAsOther(frame.id);
}

TEST_F(Core, OurOwnChangesAreToldOnceAndALateReportDoesNotUndoThem) {
  HWND hwnd = MakeWindow();
  Pump();
  g_seen.clear();
  ASSERT_TRUE(MoveWindow(hwnd, 1, 2, 50, 60, false));
  Pump();
  EXPECT_EQ(Take(WM_WINDOWPOSCHANGED).size(), 1u) << "the server's report of it adds nothing";

  // Another client's move that was made before our own later one, and reaches us after it.
  nulldriver::HoldReports(true);
  // Queued while reports are held, so it is older than the MoveWindow after it;
  // DeliverHeldReports(1) then delivers only this report.
  nulldriver::ConfigureAsOther(hwnd.id, RECT{500, 500, 510, 510});
  ASSERT_TRUE(MoveWindow(hwnd, 7, 8, 70, 80, false));
  nulldriver::DeliverHeldReports(1);
  RECT r;
  ASSERT_TRUE(GetWindowRect(hwnd, &r));
  EXPECT_EQ(r, (RECT{7, 8, 77, 88})) << "a report made before our request is older than it";
  nulldriver::HoldReports(false);
  Pump();
  // g_seen was not cleared after the first move, so the two come from the two MoveWindow calls and
  // none from the stale configure.
  EXPECT_EQ(Take(WM_WINDOWPOSCHANGED).size(), 2u) << "nothing for the stale report";
  DestroyWindow(hwnd);
}

TEST_F(Core, SetWindowPosFromAnotherThreadRunsOnTheOwnerThread) {
  // The window is created on the WindowThread's own thread; Take is called right after
  // SetWindowPos returns, without pumping, so the owner thread must have handled the change during
  // the call.
  testing::WindowThread owner([] { return MakeWindow(); });
  g_seen.clear();
  ASSERT_TRUE(SetWindowPos(owner.hwnd(), nullptr, 5, 5, 40, 30, SWP_NOZORDER));
  auto changing = Take(WM_WINDOWPOSCHANGING);
  ASSERT_EQ(changing.size(), 1u) << "a subclass sees the change coming";
  EXPECT_EQ(changing[0].thread, owner.tid());
  ASSERT_EQ(Take(WM_SIZE).size(), 1u);
  EXPECT_EQ(Take(WM_SIZE)[0].thread, owner.tid());
  RECT r;
  GetWindowRect(owner.hwnd(), &r);
  EXPECT_EQ(r, (RECT{5, 5, 45, 35})) << "done when the call returns";
}

// ---- Reused ids and the message loop ----

TEST_F(Core, AReusedIdNeverReceivesWhatWasMeantForTheWindowBefore) {
  // Holding reports keeps the first window's destroy notice back until its id has been handed out
  // again.
  nulldriver::HoldReports(true);  // the destroy notice is still on its way
  HWND first = MakeWindow(WS_POPUP | WS_VISIBLE);
  PostMessage(first, WM_USER + 7, 0, 0);
  DestroyWindow(first);
  HWND second = MakeWindow();
  ASSERT_EQ(second, first) << "the stand-in hands a freed id out again";
  nulldriver::HoldReports(false);
  // The procedure is still Recorder, so the late destroy notice of the first window tore down
  // nothing of the second.
  EXPECT_EQ(GetWindowLongPtr(second, GWLP_WNDPROC), reinterpret_cast<intptr_t>(&Recorder))
      << "the old window's destroy notice is not about this one";
  Pump();
  EXPECT_TRUE(Take(WM_USER + 7).empty()) << "a message posted to the old window stays its own";
  // Recorder passes user messages on to DefWindowProc, whose answer the test expects to be 0.
  EXPECT_EQ(SendMessage(second, WM_USER + 8, 0, 0), 0);
  EXPECT_EQ(Take(WM_USER + 8).size(), 1u);
  DestroyWindow(second);
}

// Counts handled WM_USER+1 messages; the cap of 1000 stops the reposting if a pump kept taking the
// new posts.
int g_reposts = 0;
LRESULT Reposting(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_USER + 1 && ++g_reposts < 1000) PostMessage(h, WM_USER + 1, 0, 0);
  return DefWindowProc(h, m, w, l);
}

// If PumpMessages also took posts made during the pump, g_reposts would climb toward 1000 instead
// of stopping at 1.
TEST_F(Core, PumpMessagesTakesOnlyWhatWaitedWhenItWasCalled) {
  WNDCLASS wc;
  wc.className = "CoreReposting";
  wc.procedure = Reposting;
  RegisterClass(wc);
  HWND hwnd = CreateWindowEx(0, "CoreReposting", "", WS_POPUP, 0, 0, 10, 10, nullptr);
  g_reposts = 0;
  PostMessage(hwnd, WM_USER + 1, 0, 0);
  EXPECT_TRUE(PumpMessages());
  EXPECT_EQ(g_reposts, 1) << "a procedure that posts to itself gives the loop back";
  MSG msg;
  EXPECT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE)) << "its new post waits";
  DestroyWindow(hwnd);
}

// Writes to stderr only if the destroyed hook runs; EXPECT_EXIT matches stderr against "^$", so
// any output fails the test.
void SayGoing(HWND, WindowEnd) { fputs("going", stderr); }

TEST_F(Core, TheMainThreadsWindowsAreNotDestroyedOnTheWayOut) {
  // exit() runs the main thread's thread-local destructors while other threads may still draw
  // into its windows; the windows go with the process instead. The child starts afresh, so its
  // first thread is the process's main thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement block runs in a child process that exits with code 0 while its main thread still
  // owns a window.
  EXPECT_EXIT(
      {
        AddWindowDestroyedHook(SayGoing);
        MakeWindow();
        exit(0);
      },
      ::testing::ExitedWithCode(0), "^$");
}

// ---- Paint ----

std::vector<PAINTSTRUCT> g_paints;
// Records what BeginPaint handed out; BeginPaint also validates, which is why a second pump paints
// nothing.
LRESULT Painter(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_PAINT) {
    PAINTSTRUCT paint;
    BeginPaint(h, &paint);
    g_paints.push_back(paint);
    EndPaint(h, &paint);
    return 0;
  }
  return DefWindowProc(h, m, w, l);
}

TEST_F(Core, PaintHandsOutTheUnionOfWhatWasInvalidatedOnce) {
  WNDCLASS wc;
  wc.className = "CorePainter";
  wc.procedure = Painter;
  RegisterClass(wc);
  HWND hwnd = CreateWindowEx(0, "CorePainter", "", WS_POPUP, 0, 0, 100, 50, nullptr);
  g_paints.clear();
  // The union of a, b and outside is {10,5,200,200}; clipped to the 100x50 client area it becomes
  // {10,5,100,50}, and fErase is set because b asked for an erase.
  RECT a{10, 10, 20, 20}, b{50, 5, 60, 15}, outside{90, 40, 200, 200};
  InvalidateRect(hwnd, &a, false);
  InvalidateRect(hwnd, &b, true);
  InvalidateRect(hwnd, &outside, false);
  Pump();
  ASSERT_EQ(g_paints.size(), 1u);
  EXPECT_EQ(g_paints[0].rcPaint, (RECT{10, 5, 100, 50})) << "clipped to the client area";
  EXPECT_TRUE(g_paints[0].fErase);
  Pump();
  EXPECT_EQ(g_paints.size(), 1u) << "validated by BeginPaint";
  // A null rect invalidates the whole client area, {0,0,100,50}.
  InvalidateRect(hwnd, nullptr, false);
  RECT pending;
  EXPECT_TRUE(GetUpdateRect(hwnd, &pending));
  EXPECT_EQ(pending, (RECT{0, 0, 100, 50}));
  // A null rect validates everything, so the next pump finds no WM_PAINT to send.
  ValidateRect(hwnd, nullptr);
  Pump();
  EXPECT_EQ(g_paints.size(), 1u) << "nothing left to paint";
  DestroyWindow(hwnd);
}

// ---- The desktop model ----

TEST_F(Core, AFramedClientsStateIsSeenThroughItsFrame) {
  // Both windows belong to another client: a full-screen frame, and an 800x600 client placed 20
  // below the frame's top and marked as the manager's client.
  HWND frame = HWND(nulldriver::CreateWindowAsOther(0, RECT{0, 0, 1920, 1080}));
  HWND client = HWND(nulldriver::CreateWindowAsOther(0, RECT{0, 0, 800, 600}));
  ASSERT_TRUE(nulldriver::ReparentAsOther(client.id, frame.id, POINT{0, 20}));
  ASSERT_TRUE(nulldriver::MarkClientAsOther(client.id));
  ASSERT_TRUE(nulldriver::SetClientStateAsOther(client.id, true, false));
  nulldriver::MapAsOther(client.id, true);
  ASSERT_TRUE(nulldriver::MapAsOther(frame.id, true));
  std::vector<TopLevelWindow> tops = TopLevelWindows();
  auto it = std::find_if(tops.begin(), tops.end(),
                         [&](const TopLevelWindow& t) { return t.frame == frame; });
  ASSERT_NE(it, tops.end());
  EXPECT_EQ(it->client, client);
  EXPECT_TRUE(it->maximized && it->visible);
  EXPECT_EQ(it->rect, (RECT{0, 0, 1920, 1080}));
  EXPECT_TRUE(IsZoomed(client));
  // Maximized is not full screen, so the screen counts as uncovered until the state changes to
  // full screen below.
  EXPECT_FALSE(FullScreenWindowCovers(RECT{0, 0, 1920, 1080}));
  nulldriver::SetClientStateAsOther(client.id, false, true);
  EXPECT_TRUE(FullScreenWindowCovers(RECT{0, 0, 1920, 1080}));
  nulldriver::MapAsOther(frame.id, false);
  EXPECT_FALSE(FullScreenWindowCovers(RECT{0, 0, 1920, 1080})) << "a hidden frame covers nothing";
  nulldriver::DestroyAsOther(frame.id);
  tops = TopLevelWindows();
  EXPECT_TRUE(std::none_of(tops.begin(), tops.end(),
                           [&](const TopLevelWindow& t) { return t.frame == frame; }));
}

TEST_F(Core, TheTopLevelOrderFollowsRestacking) {
  // Created in the order a, b, c; the expectations read the list front to back, with the newest
  // window first.
  HWND a = MakeWindow(), b = MakeWindow(), c = MakeWindow();
  auto order = [] {
    std::vector<HWND> frames;
    for (const TopLevelWindow& t : TopLevelWindows()) frames.push_back(t.frame);
    return frames;
  };
  auto at = [](const std::vector<HWND>& v, HWND h) {
    return std::find(v.begin(), v.end(), h) - v.begin();
  };
  std::vector<HWND> before = order();
  EXPECT_LT(at(before, c), at(before, b));
  EXPECT_LT(at(before, b), at(before, a));
  // c goes to the bottom, and a is placed right behind b; only the agreement with EnumWindows is
  // checked afterwards.
  SetWindowPos(c, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetWindowPos(a, b, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  std::vector<HWND> after = order();
  EXPECT_EQ(after, EnumWindows()) << "the model's order is the window system's";
  for (HWND h : {a, b, c}) DestroyWindow(h);
}

TEST_F(Core, ARunTimeDescriptionChangesMonitorsOnceAndHandlesFollowNames) {
  HWND hwnd = MakeWindow();
  Pump();
  // The first entry is the primary output, 1000x800, whose size WM_DISPLAYCHANGE carries in
  // lParam.
  ASSERT_TRUE(SetDisplayDescription("1000x800+0+0@60:LEFT,600x500+1000+0:RIGHT"));
  HMONITOR right = MonitorFromPoint(POINT{1200, 10}, MONITOR_DEFAULTTONULL);
  ASSERT_NE(right, 0);
  Pump();
  ASSERT_EQ(Take(WM_DISPLAYCHANGE).size(), 1u);
  EXPECT_EQ(Take(WM_DISPLAYCHANGE)[0].wParam, 32u);
  EXPECT_EQ(Take(WM_DISPLAYCHANGE)[0].lParam, Pack(1000, 800)) << "the primary monitor's size";

  g_seen.clear();
  // RIGHT is now listed first at the origin; the old handle must follow the name RIGHT, and the
  // virtual width is 600 + 1000 = 1600.
  ASSERT_TRUE(SetDisplayDescription("600x500+0+0:RIGHT,1000x800+600+0:LEFT"));
  MONITORINFO info;
  ASSERT_TRUE(GetMonitorInfo(right, &info));
  EXPECT_EQ(info.rcMonitor, (RECT{0, 0, 600, 500})) << "the handle names the same output";
  EXPECT_TRUE(info.primary);
  EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 1600);
  // The same description again changes nothing, so the two calls together send one message.
  ASSERT_TRUE(SetDisplayDescription("600x500+0+0:RIGHT,1000x800+600+0:LEFT"));
  Pump();
  EXPECT_EQ(Take(WM_DISPLAYCHANGE).size(), 1u) << "one change, one message";

  g_seen.clear();
  // RIGHT is gone from this description, so its handle must fail.
  ASSERT_TRUE(SetDisplayDescription("800x600+0+0:OTHER"));
  EXPECT_FALSE(GetMonitorInfo(right, &info)) << "a handle of an output that went names nothing";
  // A description that does not parse is refused and leaves the single OTHER output in place.
  EXPECT_FALSE(SetDisplayDescription("garbage"));
  EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 1);
  // No description returns to the default screen, which the test expects to be 1920 wide.
  ASSERT_TRUE(SetDisplayDescription(std::nullopt));
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
  DestroyWindow(hwnd);
}

TEST_F(Core, AShownStrutTakesItsRoomFromTheWorkArea) {
  HWND bar = MakeWindow();
  // A bottom strut of 40 on the 1920x1080 screen leaves a work area of 1920x1040 once the bar is
  // shown.
  ASSERT_TRUE(SetWindowStrut(bar, 0, 0, 0, 40));
  EXPECT_EQ(PrimaryWorkArea(), (RECT{0, 0, 1920, 1080})) << "a hidden bar reserves nothing";
  ShowWindow(bar, SW_SHOWNA);
  EXPECT_EQ(PrimaryWorkArea(), (RECT{0, 0, 1920, 1040}));
  nulldriver::MapAsOther(bar.id, false);
  EXPECT_EQ(PrimaryWorkArea(), (RECT{0, 0, 1920, 1080})) << "whoever hides it";
  DestroyWindow(bar);
}

// Windows of these classes take every message to DefWindowProc and are shown without being
// activated.
HWND MakeOfClass(const char* className, HWND owner = nullptr) {
  WNDCLASS wc;
  wc.className = className;
  wc.procedure = DefWindowProc;
  RegisterClass(wc);  // once per name; later calls find it taken
  HWND hwnd = CreateWindowEx(0, className, "", WS_POPUP, 0, 0, 100, 100, owner);
  ShowWindow(hwnd, SW_SHOWNA);
  return hwnd;
}

TEST_F(Core, AFramedDocksStrutCountsOnceTheManagerMarksItsClient) {
  HWND bar = MakeWindow();
  ASSERT_TRUE(SetWindowStrut(bar, 0, 0, 0, 40));
  // A window manager frames the bar, shows the frame, and only then marks its client.
  uint32_t frame = nulldriver::CreateWindowAsOther(0, RECT{0, 1040, 1920, 1080});
  // Framed and shown, but not yet marked as the manager's client, so the strut must not count yet.
  nulldriver::ReparentAsOther(bar.id, frame, POINT{0, 0});
  ShowWindow(bar, SW_SHOWNA);
  nulldriver::MapAsOther(frame, true);
  EXPECT_EQ(PrimaryWorkArea(), (RECT{0, 0, 1920, 1080})) << "not yet its client";
  nulldriver::MarkClientAsOther(bar.id);
  EXPECT_EQ(PrimaryWorkArea(), (RECT{0, 0, 1920, 1040}));
  nulldriver::DestroyAsOther(frame);
}

// Programs look for each other's top-level windows by class, and walk the window order, whether
// or not a window manager framed them.
TEST_F(Core, AFramedWindowIsFoundAndOrderedAsATopLevelWindow) {
  // A visible window created before the framed one; after framing, the framed window must sit
  // directly above it in the order.
  HWND below = MakeWindow(WS_POPUP | WS_VISIBLE);
  HWND hwnd = MakeOfClass("MvFramed");
  uint32_t frame = nulldriver::CreateWindowAsOther(0, RECT{0, 0, 120, 130});
  nulldriver::ReparentAsOther(hwnd.id, frame, POINT{10, 20});
  nulldriver::MapAsOther(frame, true);
  nulldriver::MarkClientAsOther(hwnd.id);
  EXPECT_EQ(FindWindow("MvFramed", nullptr), hwnd);
  std::vector<HWND> order = EnumWindows();
  EXPECT_NE(std::find(order.begin(), order.end(), hwnd), order.end());
  // EnumWindows lists the client in place of the frame, and the frame itself not at all.
  EXPECT_EQ(std::find(order.begin(), order.end(), HWND(frame)), order.end());
  EXPECT_EQ(GetAncestor(hwnd, GA_PARENT), GetDesktopWindow());
  EXPECT_EQ(GetWindow(hwnd, GW_HWNDNEXT), below) << "the frame's place is the window's";
  nulldriver::DestroyAsOther(frame);
  DestroyWindow(below);
}

// ---- The desktop shell's windows ----

void SendToBottom(HWND hwnd) {
  // Used for every window in the desktop-shell test; SWP_NOACTIVATE keeps activation from changing
  // the order.
  SetWindowPos(hwnd, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

TEST_F(Core, TheBottomForOtherWindowsIsJustAboveTheHighestDesktopWindow) {
  // Progman is sent to the very bottom; NDesk is owned by it, and plain is an ordinary window.
  HWND progman = MakeOfClass("Progman");
  SendToBottom(progman);
  HWND owned = MakeOfClass("NDesk", progman);
  HWND plain = MakeOfClass("CoreRecorder");
  SendToBottom(plain);
  EXPECT_EQ(GetWindow(plain, GW_HWNDNEXT), progman);
  EXPECT_EQ(EnumWindows().back(), progman) << "the desktop itself goes to the very bottom";

  // A slide show's WorkerW windows lie above Progman: the bottom rises above the highest of them,
  // also for a window Progman owns.
  HWND empty = MakeOfClass("WorkerW");
  HWND worker = MakeOfClass("WorkerW");
  // Both WorkerW windows are placed just behind plain, which puts them above Progman.
  SetWindowPos(empty, plain, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  SetWindowPos(worker, plain, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  for (HWND hwnd : {owned, plain}) {
    SendToBottom(hwnd);
    EXPECT_EQ(GetWindow(hwnd, GW_HWNDNEXT), worker);
  }
  // A WorkerW sent to the bottom is not stopped above other WorkerW windows.
  SendToBottom(empty);
  EXPECT_EQ(EnumWindows().back(), empty) << "a WorkerW sent to the bottom goes all the way";
  for (HWND hwnd : {owned, plain, empty, worker, progman}) DestroyWindow(hwnd);
}

TEST_F(Core, RoleAndShapeAreKeptAndAnEmptyShapeGivesTheWholeWindowBack) {
  HWND hwnd = MakeWindow(WS_POPUP | WS_VISIBLE, nullptr, RECT{0, 0, 200, 100});
  EXPECT_EQ(GetWindowRole(hwnd), WindowRole::kNormal);
  ASSERT_TRUE(SetWindowRole(hwnd, WindowRole::kDock));
  EXPECT_EQ(GetWindowRole(hwnd), WindowRole::kDock);

  // Two rectangles in window coordinates; (20,20) lies in the first and (60,20) in neither.
  std::vector<RECT> shape{{10, 10, 30, 30}, {100, 50, 150, 90}};
  ASSERT_TRUE(SetWindowShape(hwnd, shape));
  EXPECT_EQ(GetWindowShape(hwnd), shape);
  EXPECT_EQ(WindowFromPoint(POINT{20, 20}), hwnd);
  EXPECT_NE(WindowFromPoint(POINT{60, 20}), hwnd) << "outside its shape the pointer passes it";
  // An empty shape clears the shape, so (60,20) hits the window again.
  ASSERT_TRUE(SetWindowShape(hwnd, {}));
  EXPECT_TRUE(GetWindowShape(hwnd).empty());
  EXPECT_EQ(WindowFromPoint(POINT{60, 20}), hwnd);
  // An id the test never created must fail.
  EXPECT_FALSE(SetWindowShape(HWND(0x7FFFFFF0u), shape)) << "no such window";
  DestroyWindow(hwnd);
}

}  // namespace
}  // namespace mv
