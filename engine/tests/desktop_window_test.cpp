// The shell engine's desktop window on the in-process window system: what it answers to every
// control message and what each does (to the renderer, the registered render hosts, the restart
// thread), the render-host registration with its owner check, the pause decision, and the check
// at the top of a frame that notices when somebody moved the monitor windows.

#include "engine/core/desktop_window.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "common/control_names.h"
#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "engine/core/engine_state.h"
#include "engine/core/pause_decision.h"
#include "engine/core/plugin_host.h"
#include "engine/core/render_hosts.h"
#include "engine/core/render_loop.h"
#include "engine/core/screen_window.h"
#include "engine/core/seams.h"
#include "engine/core/shell_attach.h"
#include "engine/core/shell_state.h"
#include "engine/tests/display_fixture.h"
#include "engine/tests/test_support.h"
#include "platform/windowing/null/null_driver.h"
#include "platform/windowing/windowing.h"

namespace mv::engine {
namespace {

// These tests make the windows of another process with the null driver's stand-in client.
const bool kOnNullDriver = [] { return setenv("MURAVEL_WINDOWING_DRIVER", "null", 1) == 0; }();

namespace notify = control::notify;
using testing::PumpUntil;
using testing::TakePluginLog;

// Recorder keeps only registered messages, so `message` holds a registered name. The defaulted ==
// lets whole lists be compared in one check.
struct Seen {
  std::string message;  // a registered message's name, or the number
  WPARAM wParam;
  LPARAM lParam;
  bool operator==(const Seen&) const = default;
};

// SetUp clears these and the restart count before each test and each table row.
std::vector<Seen> g_hostSaw;    // at the fake render host
std::vector<Seen> g_configSaw;  // at the fake configuration window
int g_restartRequests = 0;      // WM_NULL 4444/5555 that reached the desktop window
// The owner check is a lambda without captures, so it reads the window it accepts from here.
HWND g_goodHost;                // the window the faked owner check accepts

// Records the message, then still hands it to DefWindowProc so the window behaves normally.
LRESULT Recorder(std::vector<Seen>& into, HWND hwnd, UINT m, WPARAM w, LPARAM l) {
  std::string name = RegisteredMessageName(m);
  if (!name.empty()) into.push_back({name, w, l});
  return DefWindowProc(hwnd, m, w, l);
}
LRESULT HostProc(HWND h, UINT m, WPARAM w, LPARAM l) { return Recorder(g_hostSaw, h, m, w, l); }
LRESULT ConfigProc(HWND h, UINT m, WPARAM w, LPARAM l) { return Recorder(g_configSaw, h, m, w, l); }

// In front of the desktop procedure: counts restart requests instead of restarting.
LRESULT CountRestarts(HWND hwnd, UINT m, WPARAM w, LPARAM l) {
  // The restart request is swallowed here, so no test ever restarts the engine. It is only
  // counted.
  if (m == WM_NULL && w == control::kRestartRequestWParam && l == control::kRestartRequestLParam) {
    ++g_restartRequests;
    return 0;
  }
  // Everything else reaches the real desktop procedure.
  return DesktopWindowProc(hwnd, m, w, l);
}

HWND MakeWindow(const char* className, HWND parent = HWND(), uint32_t style = WS_POPUP) {
  return CreateWindowEx(0, className, "", style, 0, 0, 100, 100, parent);
}

class DesktopWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // kOnNullDriver is set during static initialization, before any test runs, so every window the
    // suite makes lives on the null driver.
    ASSERT_TRUE(kOnNullDriver && nulldriver::Active());
    struct Class {
      const char* name;
      WNDPROC proc;
    };
    // Progman serves as the shell window and TestHost records what the hosts get. SHELLDLL_DefView
    // and WorkerW are used by the FindShellWindow test.
    for (Class c : {Class{"Progman", DefWindowProc}, Class{"TestHost", HostProc},
                    Class{"SHELLDLL_DefView", DefWindowProc}, Class{"WorkerW", DefWindowProc}}) {
      WNDCLASS windowClass;
      windowClass.className = c.name;
      windowClass.procedure = c.proc;
      RegisterClass(windowClass);
    }
  }

  void SetUp() override {
    // The pattern renderer's calls are what TakePluginLog returns.
    ASSERT_TRUE(LoadPlugin(testing::PatternPlugin()).ok());
    EngineState& s = State();
    s.inShell = true;
    shellWindow_ = MakeWindow("Progman");
    // The shell window also serves as the view host, which the frame check expects to find
    // unchanged after a switch-off.
    s.shellWindow = s.viewHost = shellWindow_.id;
    desktop_ = CreateDesktopWindow(shellWindow_);
    ASSERT_TRUE(desktop_);
    // Subclassing puts CountRestarts in front of the desktop procedure.
    SubclassWindow(desktop_, CountRestarts);
    // host_ and stranger_ share a class, so only the owner check tells them apart.
    host_ = g_goodHost = MakeWindow("TestHost");
    stranger_ = MakeWindow("TestHost");
    SetRenderHostOwnerCheck([](HWND w) { return w == g_goodHost; });
    // The slot windows are bare numbers, not windows. The register message answers them: slot 0 is
    // 0x100 and slot 15 is 0x10F.
    for (int i = 0; i < kMaxScreens; ++i) s.slots[i].window = 0x100 + i;  // answers only
    g_hostSaw.clear();
    g_configSaw.clear();
    g_restartRequests = 0;
  }

  // Puts back every piece of shared engine, pause and shell state, because table tests call
  // TearDown and SetUp between rows to start each row afresh.
  void TearDown() override {
    EngineState& s = State();
    // The loop stops before the renderer it draws with is unloaded.
    StopRenderLoop();
    UnloadPlugin();
    for (HWND w : {desktop_, shellWindow_, host_, stranger_}) DestroyWindow(w);
    SetRenderHostOwnerCheck(nullptr);
    for (auto& entry : s.renderHosts) entry = 0;
    for (ScreenSlot& slot : s.slots) slot.window = 0;
    s.screenCount = 0;
    s.inShell = false;
    // These are the resting values that the Attached helpers and the render loop then change.
    s.paused = 1;
    s.frameRate = 0;
    s.detached = notify::kDetached;
    s.starting = false;
    s.snapshotPending = false;
    s.reloadInProgress = false;
    s.reloadStartTick = 0;
    PauseReasons& r = Reasons();
    for (auto* flag : {&r.user, &r.compositionOff, &r.battery, &r.displayOff, &r.logonAway,
                       &r.maximised, &r.maximisedOnly, &r.endingSession}) {
      *flag = false;
    }
    ShellState& shell = Shell();
    shell.desktopWindow = 0;
    shell.desktopClassProc = nullptr;
    shell.reattachNeeded = shell.subclassesQuiet = false;
    shell.desktopShown = shell.showDesktopInProgress = false;
    shell.glassParent = 0;
    // A restart request still travelling finds no desktop window.
    testing::PumpFor(50);
  }

  static void SetRenderHostOwnerCheck(RenderHostOwnerCheck check) {
    SetRenderHostOwnerCheckForTesting(check);
  }

  // Sends the registered notify message and returns the desktop window's answer.
  LRESULT Notify(WPARAM code, LPARAM value) {
    return SendMessage(desktop_, RegisterWindowMessage(control::kNotifyMessage), code, value);
  }

  HWND shellWindow_, desktop_, host_, stranger_;
};

void Attached(EngineState& s) { s.detached = notify::kAttached; }
void AttachedRunning(EngineState& s) {
  Attached(s);
  // An ASSERT inside a helper leaves only the helper, so the test goes on after a failed start.
  // StartRenderLoop(0, 0) starts running, and (0, 1) starts paused.
  ASSERT_EQ(StartRenderLoop(0, 0), 0);
}
void AttachedPaused(EngineState& s) {
  Attached(s);
  ASSERT_EQ(StartRenderLoop(0, 1), 0);
}
void UserPaused(EngineState& s) {
  AttachedRunning(s);
  Reasons().user = true;
}

// Each row sets up state, sends one notify code and value, and then checks the answer, the
// renderer's calls, what host_ was forwarded, the restart count and a final state predicate.
struct NotifyRow {
  const char* what;
  std::function<void(EngineState&)> before;
  WPARAM code;
  LPARAM value;
  LRESULT answer;
  std::vector<std::string> calls;  // what the renderer heard
  std::vector<Seen> forwarded;     // what the registered host got
  int restarts;                    // restart requests sent to the desktop window
  std::function<bool(const EngineState&)> after;
};

bool Unchecked(const EngineState&) { return true; }
bool SnapshotDue(const EngineState& s) { return s.snapshotPending.load(); }
bool NoSnapshotDue(const EngineState& s) { return !s.snapshotPending.load(); }
bool UserReasonSet(const EngineState&) { return Reasons().user.load(); }
bool UserReasonClear(const EngineState&) { return !Reasons().user.load(); }

TEST_F(DesktopWindowTest, EveryNotifyCodeAnswersAndActsAsTheControlTableSays) {
  const std::string kNotify = control::kNotifyMessage;
  const NotifyRow rows[] = {
      {"100/200 asks the restart thread",
       Attached,
       100,
       200,
       0,
       {},
       {},
       1,
       [](const EngineState& s) { return s.reloadInProgress.load(); }},
      {"100/199 does nothing",
       Attached,
       100,
       199,
       0,
       {},
       {},
       0,
       [](const EngineState& s) { return !s.reloadInProgress.load(); }},
      {"100/200 also when detached", [](EngineState&) {}, 100, 200, 0, {}, {}, 1, Unchecked},
      {"500 reloads effects and asks for a snapshot",
       AttachedRunning,
       500,
       0,
       0,
       {"Query 3 60"},
       {{kNotify, 500, 0}},
       0,
       SnapshotDue},
      {"500 while starting is only forwarded",
       [](EngineState& s) {
         // `starting` is set after the loop runs, so only the 500 handler sees it.
         AttachedRunning(s);
         s.starting = true;
       },
       500,
       0,
       0,
       {},
       {{kNotify, 500, 0}},
       0,
       NoSnapshotDue},
      {"104 sets the user's reason", AttachedRunning, 104, 200, 0, {}, {}, 0, UserReasonSet},
      {"104 while detached does nothing",
       [](EngineState&) {},
       104,
       200,
       0,
       {},
       {},
       0,
       UserReasonClear},
      {"105 clears the user's reason", UserPaused, 105, 200, 0, {}, {}, 0, UserReasonClear},
      {"105 while detached does nothing",
       [](EngineState&) { Reasons().user = true; },
       105,
       200,
       0,
       {},
       {},
       0,
       UserReasonSet},
      {"106 detached", [](EngineState&) {}, 106, 200, -1, {}, {}, 0, Unchecked},
      {"106 user pause", UserPaused, 106, 200, 1, {}, {}, 0, Unchecked},
      {"106 paused for another reason", AttachedPaused, 106, 200, -1, {}, {}, 0, Unchecked},
      {"106 running", AttachedRunning, 106, 0, 2, {}, {}, 0, Unchecked},
      {"101 forwards and tells the renderer",
       AttachedRunning,
       101,
       4,
       0,
       {"Notify 6 4"},
       {{kNotify, 101, 4}},
       0,
       Unchecked},
      {"102 paused", AttachedPaused, 102, 0, 6, {}, {}, 0, Unchecked},
      {"102 attached and running", AttachedRunning, 102, 0, 0, {}, {}, 0, Unchecked},
      {"102 detached", [](EngineState&) {}, 102, 0, 6, {}, {}, 0, Unchecked},
      {"99999 does not stop the shell engine's loop",
       AttachedRunning,
       99999,
       0,
       0,
       {},
       {},
       0,
       [](const EngineState& s) { return s.runState.load() != kStopped; }},
      {"9999 does nothing", AttachedRunning, 9999, 0, 0, {}, {}, 0, Unchecked},
  };
  for (const NotifyRow& row : rows) {
    EngineState& s = State();
    // host_ is registered at entry 0 for every row, so a forward shows up in g_hostSaw.
    s.renderHosts[0] = host_.id;
    row.before(s);
    // Drops what earlier steps logged, so `calls` holds only what this message caused.
    TakePluginLog();
    EXPECT_EQ(Notify(row.code, row.value), row.answer) << row.what;
    if (row.restarts > 0) {
      // The restart request arrives later, through the restart thread, so it is awaited for up to
      // 2000 ms.
      EXPECT_TRUE(PumpUntil([&] { return g_restartRequests >= row.restarts; }, 2000)) << row.what;
    }
    // Another 20 ms lets a surplus restart or a late forward show up before the counts are
    // compared.
    testing::PumpFor(20);
    EXPECT_EQ(g_restartRequests, row.restarts) << row.what;
    EXPECT_EQ(TakePluginLog(), row.calls) << row.what;
    EXPECT_EQ(g_hostSaw, row.forwarded) << row.what;
    EXPECT_TRUE(row.after(s)) << row.what;
    // TearDown and SetUp again give the next row a fresh desktop window and cleared state.
    TearDown();
    SetUp();
  }
}

TEST_F(DesktopWindowTest, PauseThenQueryAtOnceAnswersUserPause) {
  AttachedRunning(State());
  // Asks for the pause and at once asks what kind of pause holds.
  Notify(notify::kPause, notify::kUserValue);
  EXPECT_EQ(Notify(notify::kQueryPause, notify::kUserValue), notify::kQueryPauseUser);
  EXPECT_EQ(State().paused.load(), 0) << "the loop itself pauses at the next decision";
}

TEST_F(DesktopWindowTest, RegisterStoresOnlyOurHostsAndAnswersTheMonitorWindow) {
  struct Row {
    WPARAM monitor;
    HWND window;
    LRESULT answer;
    // storedAt is the renderHosts entry expected to hold the window.
    int storedAt;  // -1: nothing stored
  };
  // A default HWND is the null window, which is answered but never stored.
  HWND none;
  // gone names no window, so the owner check rejects it.
  HWND gone(0x7FFF0001u);
  const LRESULT slot0 = 0x100, slot15 = 0x10F;
  // Monitors 1 to 16 store at entry N-1 and answer slot N-1's window. Monitor 0 answers slot 0 but
  // stores at entry 15. Monitor 17 and -1 get 0 and store nothing.
  const Row rows[] = {
      {0, none, slot0, -1},       {0, host_, slot0, 15},  {0, stranger_, 0, -1},
      {1, none, slot0, -1},       {1, host_, slot0, 0},   {1, stranger_, 0, -1},
      {1, gone, 0, -1},           {16, none, slot15, -1}, {16, host_, slot15, 15},
      {16, stranger_, 0, -1},     {17, none, 0, -1},      {17, host_, 0, -1},
      {WPARAM(-1), host_, 0, -1},
  };
  UINT registerMessage = RegisterWindowMessage(control::kRegisterMessage);
  for (const Row& row : rows) {
    std::string what = "monitor " + std::to_string(static_cast<int64_t>(row.monitor)) + " window " +
                       std::to_string(row.window.id);
    EngineState& s = State();
    // Entries are cleared per row, so each row's stored position is checked on its own.
    for (auto& entry : s.renderHosts) entry = 0;
    EXPECT_EQ(SendMessage(desktop_, registerMessage, row.monitor, HwndToParam(row.window)),
              row.answer)
        << what;
    for (int i = 0; i < kMaxScreens; ++i) {
      Window expected = i == row.storedAt ? row.window.id : 0;
      EXPECT_EQ(s.renderHosts[i].load(), expected) << what << " entry " << i;
    }
  }
}

TEST_F(DesktopWindowTest, OwnWindowStateCannotBeChangedFromOutside) {
  Attached(State());
  // SetWindowText reports success, yet the title stays empty.
  EXPECT_TRUE(SetWindowText(desktop_, "Someone else's title"));
  EXPECT_EQ(GetWindowText(desktop_), "");
  // Neither the registered destroy message nor WM_CLOSE destroys the window.
  SendMessage(desktop_, RegisterWindowMessage(control::kDestroyMessage), 0, 0);
  SendMessage(desktop_, WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(desktop_));
}

TEST_F(DesktopWindowTest, EndingSessionClearsTheCrashGuardAndPauses) {
  AttachedRunning(State());
  WriteSetting(settings::kWasloading, "1");
  // The answer 1 lets the session end. The guard setting is written as "0", and the pause is held
  // by both the user and ending-session reasons.
  EXPECT_EQ(SendMessage(desktop_, WM_QUERYENDSESSION, 0, 0), 1);
  EXPECT_EQ(ReadSetting(settings::kProduct, settings::kWasloading, ""), "0");
  EXPECT_EQ(State().paused.load(), 1);
  EXPECT_TRUE(Reasons().user.load());
  EXPECT_TRUE(Reasons().endingSession.load());
}

// The first start arms the guard before it can fail; a start that failed has detached, and the
// guard must still be cleared or the next shell session's first start gives up.
TEST_F(DesktopWindowTest, CrashGuardIsClearedAlsoAfterAFailedStart) {
  WriteSetting(settings::kWasloading, "1");
  // The crash guard timer is delivered directly to a desktop window that never attached.
  SendMessage(desktop_, WM_TIMER, kCrashGuardTimer, 0);
  EXPECT_EQ(ReadSetting(settings::kProduct, settings::kWasloading, ""), "0");
}

// ---- Pause decision -----------------------------------------------------------------------

struct DecisionRow {
  const char* what;
  std::function<void(EngineState&)> before;
  std::vector<std::string> calls;
  // paused and detached are the values after one RunPauseDecision. restarts counts restart
  // requests.
  int32_t paused;    // the loop state after
  int32_t detached;  // after
  int restarts;
};

TEST_F(DesktopWindowTest, PauseDecisionPausesResumesAndAttachesAgain) {
  const DecisionRow rows[] = {
      {"the user's reason pauses quietly", UserPaused, {"Notify 3 0"}, 1, 0, 0},
      {"composition off pauses",
       [](EngineState& s) {
         AttachedRunning(s);
         Reasons().compositionOff = true;
       },
       {"Notify 3 0"},
       1,
       0,
       0},
      {"no reason resumes", AttachedPaused, {"Notify 4 0"}, 0, 0, 0},
      {"a battery reason without battery power is dropped",
       [](EngineState& s) {
         AttachedPaused(s);
         Reasons().battery = true;
       },
       {"Notify 4 0"},
       0,
       0,
       0},
      {"paused already: nothing",
       [](EngineState& s) {
         UserPaused(s);
         // The first decision logs its pause in `before`, and TakePluginLog then drops that log.
         // The row checks that a second decision changes nothing.
         RunPauseDecision();
       },
       {},
       1,
       0,
       0},
      {"attach again: stop, detach finally, restart",
       [](EngineState& s) {
         AttachedPaused(s);
         // A pending reattach with no reason holding resumes the loop, stops it, detaches with 6
         // and asks for one restart.
         Shell().reattachNeeded = true;
       },
       {"Notify 4 0", "Notify 2 0"},
       0,
       6,
       1},
      {"attach again waits while a reason holds",
       [](EngineState& s) {
         UserPaused(s);
         Shell().reattachNeeded = true;
       },
       {"Notify 3 0"},
       1,
       0,
       0},
  };
  for (const DecisionRow& row : rows) {
    EngineState& s = State();
    row.before(s);
    TakePluginLog();
    RunPauseDecision();
    EXPECT_EQ(TakePluginLog(), row.calls) << row.what;
    // The restart is awaited here without a check of its own; the count check below judges it.
    if (row.restarts > 0) PumpUntil([] { return g_restartRequests > 0; }, 2000);
    EXPECT_EQ(s.paused.load(), row.paused) << row.what;
    EXPECT_EQ(s.detached.load(), row.detached) << row.what;
    EXPECT_EQ(g_restartRequests, row.restarts) << row.what;
    TearDown();
    SetUp();
  }
}

// ---- Frame check --------------------------------------------------------------------------

TEST_F(DesktopWindowTest, FrameCheckSwitchesTheBackgroundOffWhenTheMonitorWindowsAreTaken) {
  // A window with the configuration class and title, so the switch-off's new-skin message reaches
  // ConfigProc.
  HWND config = CreateWindowEx(0, control::kConfigWindowClass, control::kConfigWindowTitle,
                               WS_POPUP, 0, 0, 10, 10, HWND());
  SubclassWindow(config, ConfigProc);
  struct Row {
    const char* what;
    std::function<void()> before;
    bool draws;
    bool switchedOff;
    bool glass;  // the foreign parent became the remembered glass parent
    bool monitorBack;
  };
  const Row rows[] = {
      {"taken", [] {}, false, true, false, true},
      {"shown bare desktop", [] { Shell().desktopShown = true; }, true, false, true, true},
      {"show-desktop under way", [] { Shell().showDesktopInProgress = true; }, true, false, false,
       false},
      {"the session ends", [] { Reasons().endingSession = true; }, true, false, false, false},
  };
  for (const Row& row : rows) {
    EngineState& s = State();
    // These are the two settings that a switch-off empties.
    WriteSetting(settings::kPlugin, "TestPattern.dll");
    WriteSetting(settings::kAppliedNuvra, "/some/background.nuvra");
    // A real monitor window under the shell window, taken by another process's window below.
    HWND monitor(static_cast<uint32_t>(CreateScreenWindow(shellWindow_.id)));
    s.slots[0].window = monitor.id;
    s.screenCount = 1;
    uint32_t foreign = nulldriver::CreateWindowAsOther(0, RECT{0, 0, 50, 50});
    ASSERT_TRUE(nulldriver::ReparentAsOther(monitor.id, foreign, POINT{}));
    // The reparent happens on the other side, so the test waits until it is seen here.
    ASSERT_TRUE(PumpUntil([&] { return GetParent(monitor) == HWND(foreign); }, 2000));
    g_configSaw.clear();
    row.before();

    // ShellFrameCheck answers whether this frame draws.
    EXPECT_EQ(ShellFrameCheck(), row.draws) << row.what;
    EXPECT_EQ(GetParent(monitor) == shellWindow_, row.monitorBack) << row.what;
    EXPECT_EQ(Shell().glassParent.load() == foreign, row.glass) << row.what;
    std::string plugin = ReadSetting(settings::kProduct, settings::kPlugin, "unset");
    std::string applied = ReadSetting(settings::kProduct, settings::kAppliedNuvra, "unset");
    if (row.switchedOff) {
      // Reading the default back shows that the stored value was emptied.
      EXPECT_EQ(plugin, "unset") << row.what << ": empty reads as the default";
      EXPECT_EQ(applied, "unset") << row.what;
      EXPECT_TRUE(PumpUntil([] { return g_restartRequests == 1; }, 2000)) << row.what;
      EXPECT_EQ(g_configSaw, (std::vector<Seen>{{control::kNewSkinMessage, 0, 0}})) << row.what;
      EXPECT_EQ(State().viewHost.load(), shellWindow_.id) << row.what << ": not a desktop host";
    } else {
      EXPECT_EQ(plugin, "TestPattern.dll") << row.what;
      EXPECT_EQ(g_restartRequests, 0) << row.what;
      EXPECT_TRUE(g_configSaw.empty()) << row.what;
    }
    // Each row makes its own monitor and foreign window and removes them itself.
    DestroyWindow(monitor);
    nulldriver::DestroyAsOther(foreign);
    TearDown();
    SetUp();
  }
  DestroyWindow(config);
}

TEST_F(DesktopWindowTest, ShellWindowIsTheHighestDesktopHostHoldingTheIconView) {
  HWND worker = MakeWindow("WorkerW");
  // With no icon view anywhere, no window is found.
  EXPECT_EQ(FindShellWindow(), HWND()) << "no window holds the view";
  HWND view = CreateWindowEx(0, "SHELLDLL_DefView", "", WS_CHILD, 0, 0, 10, 10, shellWindow_);
  EXPECT_EQ(FindShellWindow(), shellWindow_);
  // Moving the view to a WorkerW on top makes that window the shell window.
  SetParent(view, worker);
  SetWindowPos(worker, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_EQ(FindShellWindow(), worker);
  // With a view under each window, the one higher in z-order wins.
  HWND secondView = CreateWindowEx(0, "SHELLDLL_DefView", "", WS_CHILD, 0, 0, 10, 10, shellWindow_);
  SetWindowPos(shellWindow_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_EQ(FindShellWindow(), shellWindow_) << "the higher of the two";
  for (HWND w : {secondView, view, worker}) DestroyWindow(w);
}

}  // namespace
}  // namespace mv::engine
