// The shell engine's automatic pausing on the in-process window system: each reason, set the
// way the system sets it (a maximised window of another program, the desktop window's power,
// display and login messages, a log-off), pauses the loop with the right kind of pause, and
// taking it away resumes; plus the two tests behind the reasons (the covering window's size and
// the foreground test's pacing).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "common/control_names.h"
#include "common/settings_names.h"
#include "common/store/settings_store.h"
#include "engine/core/desktop_window.h"
#include "engine/core/engine_state.h"
#include "engine/core/pause_decision.h"
#include "engine/core/pause_sources.h"
#include "engine/core/plugin_host.h"
#include "engine/core/render_loop.h"
#include "engine/core/seams.h"
#include "engine/core/shell_state.h"
#include "engine/tests/fake_supplies.h"
#include "engine/tests/message_pump.h"
#include "engine/tests/test_support.h"
#include "platform/base/known_folders.h"
#include "platform/base/ticks.h"
#include "platform/power/power.h"
#include "platform/windowing/displays.h"
#include "platform/windowing/null/null_driver.h"
#include "platform/windowing/windowing.h"

namespace mv::engine {
namespace {

// Evaluated during static initialisation, before any test body runs, so the driver choice is
// already in the environment when the fixture first touches the window system; the result is kept
// so SetUpTestSuite can fail if setenv itself failed.
const bool kOnNullDriver = [] { return setenv("MURAVEL_WINDOWING_DRIVER", "null", 1) == 0; }();

// The fixture's default layout, exported through MURAVEL_DISPLAYS in SetUp; the "with two
// monitors" row swaps in the second string, under which a maximised window must not pause.
constexpr const char* kOneMonitor = "640x480+0+0@60";
constexpr const char* kTwoMonitors = "640x480+0+0@60,640x480+640+0@60";
// A 640 by 480 area, the size CoversWorkArea compares windows against in the last test.
constexpr RECT kWorkArea{0, 0, 640, 480};

// A window of another program, shown, in the window manager's state given.
uint32_t OtherWindow(const RECT& rect, bool maximised) {
  // Every step goes through the null driver's "as other" calls, so the engine sees a window that
  // is not its own; the "shell window maximised" row shows that its own window never counts.
  uint32_t window = nulldriver::CreateWindowAsOther(0, rect);
  nulldriver::MapAsOther(window, true);
  nulldriver::SetClientStateAsOther(window, maximised, false);
  return window;
}

class PauseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A fatal failure here stops the whole suite, since every test below needs the null driver.
    ASSERT_TRUE(kOnNullDriver && nulldriver::Active());
    WNDCLASS windowClass;
    // SetUp creates the shell window from this class, with the default procedure handling all its
    // messages.
    windowClass.className = "Progman";
    windowClass.procedure = DefWindowProc;
    RegisterClass(windowClass);
  }

  void SetUp() override {
    // Set on every SetUp, so a row that switched to two monitors is undone once TearDown and SetUp
    // have run.
    setenv("MURAVEL_DISPLAYS", kOneMonitor, 1);
    // The pattern renderer is loaded before the loop starts, and TearDown unloads it after the
    // loop stops.
    ASSERT_TRUE(LoadPlugin(testing::PatternPlugin()).ok());
    EngineState& s = State();
    s.inShell = true;
    shellWindow_ = CreateWindowEx(0, "Progman", "", WS_POPUP, 0, 0, 640, 480, HWND());
    // The one shell window serves both as the shell window and as the view host.
    s.shellWindow = s.viewHost = shellWindow_.id;
    // Every message the rows send goes to this desktop window, built on top of the shell window.
    desktop_ = CreateDesktopWindow(shellWindow_);
    ASSERT_TRUE(desktop_);
    s.detached = control::notify::kAttached;
    // The second argument 0 starts the loop running rather than paused, which is why each row
    // first checks that a decision leaves it running.
    ASSERT_EQ(StartRenderLoop(0, 0), 0);
  }

  void TearDown() override {
    EngineState& s = State();
    // The loop is stopped before the renderer it draws with is unloaded.
    StopRenderLoop();
    UnloadPlugin();
    for (uint32_t window : others_) nulldriver::DestroyAsOther(window);
    DestroyWindow(desktop_);
    DestroyWindow(shellWindow_);
    s.inShell = false;
    // paused is left set and the reason flags cleared, so the next SetUp starts from a known
    // state.
    s.paused = 1;
    s.detached = control::notify::kDetached;
    PauseReasons& r = Reasons();
    // All nine reason flags listed are reset, so no row's reason leaks into the next row or test.
    for (auto* flag : {&r.user, &r.compositionOff, &r.battery, &r.displayOff, &r.logonAway,
                       &r.maximised, &r.maximisedOnly, &r.endingSession, &r.userByLogoff}) {
      *flag = false;
    }
    Shell().desktopWindow = 0;
    Shell().desktopClassProc = nullptr;
    // Undoes the "with MaxPause 0" row.
    WriteSetting(settings::kMaxPause, "-");
    // Undoes the two-monitor row, before SetUp exports the one-monitor layout again.
    unsetenv("MURAVEL_DISPLAYS");
  }

  // For the rows below, which set and clear reasons on the fixture.
 public:
  uint32_t Other(const RECT& rect, bool maximised) {
    // Each window is recorded so TearDown can destroy it; the returned id is the driver's handle
    // for later state changes.
    others_.push_back(OtherWindow(rect, maximised));
    return others_.back();
  }

  LRESULT Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    // The message is handled before this returns, so a reason set by the desktop window procedure
    // is already in place for the next Decide.
    return SendMessage(desktop_, message, wParam, lParam);
  }

  // One decision; then whether the loop is paused.
  bool Decide() {
    RunPauseDecision();
    // paused is atomic, and any nonzero value counts as paused.
    return State().paused.load() != 0;
  }

  HWND shellWindow_, desktop_;
  std::vector<uint32_t> others_;
};

// set applies the reason; pauses and withSnapshot are the expected outcome and kind of pause;
// clear runs only for rows that pause.
struct ReasonRow {
  const char* what;
  std::function<void(PauseTest&)> set;
  bool pauses;
  bool withSnapshot;
  std::function<void(PauseTest&)> clear;
};

TEST_F(PauseTest, EachReasonPausesWithItsKindAndResumesWhenItGoes) {
  // Exactly the 640 by 480 work area of the one monitor, so this is the plainest covering case.
  auto maximised = [](PauseTest& t) { t.Other(RECT{0, 0, 640, 480}, true); };
  auto restored = [](PauseTest& t) {
    // Clears the maximised state of the newest other window, leaving it shown and in place.
    nulldriver::SetClientStateAsOther(t.others_.back(), false, false);
  };
  // Never called, since rows that do not pause are never cleared.
  auto none = [](PauseTest&) {};
  // Sent in the low word of lParam; a high word of 0 turns the display off and 1 turns it back on.
  const PowerSetting display = kPowerSettingDisplay;
  const ReasonRow rows[] = {
      {"a maximised window over the only monitor", maximised, true, false, restored},
      {"a maximised window larger than the work area",
       [](PauseTest& t) {
         // Four pixels beyond the work area on each side still covers it: 648 by 488 is at least
         // 640 by 480.
         t.Other(RECT{-4, -4, 644, 484}, true);
       },
       true, false, restored},
      {"with MaxPause 0",
       [&](PauseTest& t) {
         // A MaxPause of 0 keeps even a covering maximised window from pausing.
         WriteSetting(settings::kMaxPause, "0");
         maximised(t);
       },
       false, false, none},
      {"with two monitors",
       [&](PauseTest& t) {
         setenv("MURAVEL_DISPLAYS", kTwoMonitors, 1);
         maximised(t);
       },
       false, false, none},
      {"a maximised window narrower than the work area",
       [](PauseTest& t) {
         // One pixel narrower than the work area, so it does not cover it, maximised or not.
         t.Other(RECT{0, 0, 639, 480}, true);
       },
       false, false, none},
      {"a window as large as the work area but not maximised",
       [](PauseTest& t) {
         t.Other(RECT{0, 0, 640, 480}, false);
       },
       false, false, none},
      {"a maximised window that is hidden",
       [&](PauseTest& t) {
         maximised(t);
         // Unmapped after being made maximised, so the window is still maximised but no longer
         // shown.
         nulldriver::MapAsOther(t.others_.back(), false);
       },
       false, false, none},
      {"the shell window maximised",
       [](PauseTest& t) {
         ShowWindow(t.shellWindow_, SW_SHOWNA);
         // The shell window is shown and then maximised by the same route as a foreign window; the
         // row expects no pause.
         ASSERT_TRUE(nulldriver::SetClientStateAsOther(t.shellWindow_.id, true, false));
       },
       false, false, none},
      {"the display switched off",
       [&](PauseTest& t) {
         t.Send(WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE, MAKELPARAM(display, 0));
       },
       true, true,
       [&](PauseTest& t) {
         t.Send(WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE, MAKELPARAM(display, 1));
       }},
      {"a locked login", [](PauseTest& t) { t.Send(WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK); }, true,
       true, [](PauseTest& t) { t.Send(WM_WTSSESSION_CHANGE, WTS_SESSION_UNLOCK); }},
      {"a disconnected console",
       [](PauseTest& t) { t.Send(WM_WTSSESSION_CHANGE, WTS_CONSOLE_DISCONNECT); }, true, true,
       [](PauseTest& t) { t.Send(WM_WTSSESSION_CHANGE, WTS_CONSOLE_CONNECT); }},
      {"a remote connection",
       [](PauseTest& t) { t.Send(WM_WTSSESSION_CHANGE, WTS_REMOTE_CONNECT); }, true, true,
       [](PauseTest& t) { t.Send(WM_WTSSESSION_CHANGE, WTS_CONSOLE_CONNECT); }},
      {"the user's pause", [](PauseTest&) { SetUserPauseReason(true); }, true, false,
       [](PauseTest&) { SetUserPauseReason(false); }},
      {"a log-off query that is called off", [](PauseTest& t) { t.Send(WM_QUERYENDSESSION); }, true,
       true, [](PauseTest& t) { t.Send(WM_ENDSESSION, 0); }},
  };
  // The rows share one fixture, so the final TearDown and SetUp of each row reset it; gtest's own
  // TearDown after the test ends matches the last SetUp.
  for (const ReasonRow& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_FALSE(Decide()) << "runs before";
    row.set(*this);
    // Same delivery wait as before; only then is the reason checked.
    testing::PumpFor(20);  // the other program's changes reach the desktop model
    EXPECT_EQ(Decide(), row.pauses);
    if (row.pauses) {
      // Only the display, session, console, remote and log-off rows expect a snapshot pause; the
      // maximised-window rows and the user's pause expect the plain kind.
      EXPECT_EQ(State().pausedWithSnapshot.load(), row.withSnapshot);
      row.clear(*this);
      testing::PumpFor(20);
      EXPECT_FALSE(Decide()) << "resumes once the reason is gone";
    }
    TearDown();
    SetUp();
  }
}

// A video paused for a maximised window alone keeps its graph; once another reason comes, the
// pause is taken again so the graph is let go. Other renderers stay as they are.
TEST_F(PauseTest, AVideoPausedForAMaximisedWindowPausesAgainWhenAnotherReasonComes) {
  // Run once with videoMode 1 and once with 0, each time restarting the loop with the new mode.
  for (int32_t video : {1, 0}) {
    SCOPED_TRACE(video ? "video" : "no video");
    StopRenderLoop();
    State().videoMode = video;
    ASSERT_EQ(StartRenderLoop(0, 0), 0);
    // A maximised window alone: the pause is taken with pausedWhileMaximisedOnly set.
    Other(RECT{0, 0, 640, 480}, true);
    testing::PumpFor(20);
    ASSERT_TRUE(Decide());
    EXPECT_TRUE(Reasons().pausedWhileMaximisedOnly.load());
    // The locked login adds a second reason while the first still holds.
    Send(WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK);
    EXPECT_TRUE(Decide());
    // With video the pause is taken again as a snapshot pause and the maximised-only mark goes;
    // without video both stay as they were.
    EXPECT_EQ(State().pausedWithSnapshot.load(), video == 1);
    EXPECT_EQ(Reasons().pausedWhileMaximisedOnly.load(), video == 0);
    StopRenderLoop();
    // Reset to 0 so the next pass and later tests start without video.
    State().videoMode = 0;
    TearDown();
    SetUp();
  }
}

// Global because the subclass procedure is a plain function and cannot capture a vector.
std::vector<WPARAM> g_balloonMessages;
LRESULT RecordBalloonMessages(HWND hwnd, UINT m, WPARAM w, LPARAM l) {
  // Only the balloon message's wParam is recorded; every message, that one included, still reaches
  // DesktopWindowProc.
  if (m == control::kBatteryBalloon) g_balloonMessages.push_back(w);
  return DesktopWindowProc(hwnd, m, w, l);
}

// The power broadcast sets the battery reason once and arms the balloon 4 seconds later; mains,
// or battery pausing switched off, takes the reason away again.
TEST_F(PauseTest, OnBatteryTheBroadcastPausesWithTheSnapshotAndTheBalloonFollows) {
  // The scripted power supply file kept in the temp folder, rewritten by each UseSupplies call.
  const std::string supplies = TempFolder() + "/pause-test-supplies";
  g_balloonMessages.clear();
  SubclassWindow(desktop_, RecordBalloonMessages);
  // false scripts running on battery; the later call with true, which takes the reason away,
  // scripts mains power.
  testing::UseSupplies(supplies, false);
  uint32_t start = TickCount();
  Send(WM_POWERBROADCAST, PBT_APMPOWERSTATUSCHANGE);
  EXPECT_TRUE(Reasons().battery.load());
  EXPECT_TRUE(Decide());
  EXPECT_TRUE(State().pausedWithSnapshot.load());
  Send(WM_POWERBROADCAST, PBT_APMPOWERSTATUSCHANGE);  // still on battery: no second balloon
  // Up to 6000 ms, enough for the balloon delay plus slack.
  testing::PumpUntil([] { return !g_balloonMessages.empty(); }, 6000);
  uint32_t shown = TickCount() - start;
  // A further 300 ms so a second balloon, if one were armed, would be recorded too.
  testing::PumpFor(300);
  EXPECT_EQ(g_balloonMessages, std::vector<WPARAM>{1});
  // 50 ms of slack below kBatteryBalloonDelayMs, measured from just before the first broadcast.
  EXPECT_GE(shown, kBatteryBalloonDelayMs - 50);

  testing::UseSupplies(supplies, true);
  Send(WM_POWERBROADCAST, PBT_APMPOWERSTATUSCHANGE);
  EXPECT_FALSE(Reasons().battery.load());
  EXPECT_FALSE(Decide());

  testing::UseSupplies(supplies, false);
  // Back on battery, but with battery pausing turned off, the broadcast must not pause.
  WriteSetting(settings::kBatteryPause, "0");
  Send(WM_POWERBROADCAST, PBT_APMPOWERSTATUSCHANGE);
  EXPECT_FALSE(Decide()) << "battery pausing is off";
  WriteSetting(settings::kBatteryPause, "-");
  // Drops the scripted supplies so later tests read power without them.
  testing::ForgetScriptedPower(supplies);
}

// Only the user's reason that the query set goes with the cancel; a pause the user chose
// before the log-off stays.
TEST_F(PauseTest, ACancelledLogOffKeepsThePauseTheUserChoseBefore) {
  SetUserPauseReason(true);
  ASSERT_TRUE(Decide());
  // The query sets the ending-session reason on top of the user's own pause; wParam 0 on the end
  // message means the log-off was called off.
  Send(WM_QUERYENDSESSION);
  Send(WM_ENDSESSION, 0);
  EXPECT_FALSE(Reasons().endingSession.load());
  EXPECT_TRUE(Decide());
  EXPECT_TRUE(Reasons().user.load());
}

TEST_F(PauseTest, IconListLogOffPausesARunningLoopAndItsCancelResumes) {
  // Pauses at once without a decision: paused is 1 and the user reason is set straight away.
  OnIconListEndSession(true, false);
  EXPECT_EQ(State().paused.load(), 1);
  EXPECT_TRUE(Reasons().user.load());
  OnIconListEndSession(false, false);
  // The cancel takes the user reason away again, so the next decision resumes.
  EXPECT_FALSE(Decide());
  OnIconListEndSession(true, false);
  // The second argument true means the session really ends, so the pause is kept.
  OnIconListEndSession(false, true);  // the session really ends: the pause stays
  EXPECT_TRUE(Decide());
}

// The first covering window from the top counts; what lies under the 250th is not looked at.
TEST_F(PauseTest, TheWalkStopsAfterTwoHundredFiftyWindows) {
  Other(RECT{0, 0, 640, 480}, true);
  // Each window created later lies above the earlier ones, so with kMaxWindowsWalked - 1 small
  // windows on top the maximised one is the last window walked.
  for (int i = 0; i < kMaxWindowsWalked - 1; ++i) Other(RECT{0, 0, 10, 10}, false);
  testing::PumpFor(50);
  EXPECT_TRUE(FindCoveringMaximisedWindow()) << "the 250th from the top is still looked at";
  // One more small window pushes the maximised one just past the walk's limit.
  Other(RECT{0, 0, 10, 10}, false);
  testing::PumpFor(20);
  EXPECT_FALSE(FindCoveringMaximisedWindow());
}

TEST_F(PauseTest, BalloonTimerPostsTheBalloonMessageOnce) {
  g_balloonMessages.clear();
  SubclassWindow(desktop_, RecordBalloonMessages);
  // A 10 ms timer pumped for 200 ms could tick many times; the single message shows it stops after
  // its first tick.
  SetTimer(desktop_, kBatteryBalloonTimer, 10);
  testing::PumpFor(200);
  EXPECT_EQ(g_balloonMessages, std::vector<WPARAM>{1}) << "the timer went with its first tick";
}

TEST(ForegroundTest, AsksOnChangeAndAtMostEveryThreeSecondsForTheSameWindow) {
  int asked = 0;
  bool answer = true;
  // Counts each foreground query the test makes and answers with whatever answer holds at the
  // time.
  auto query = [&] {
    ++asked;
    return answer;
  };
  ForegroundTest test;
  HWND a(0x1001), b(0x1002);
  const RECT full{0, 0, 640, 480}, small{0, 0, 300, 200};
  // First call for window a: asked once (asked 1), answer true.
  EXPECT_TRUE(test.Hidden(a, full, 1000, query));
  answer = false;
  // Exactly 3000 ms after the last question, so the cached true is returned.
  EXPECT_TRUE(test.Hidden(a, full, 4000, query)) << "3000 ms old: the last answer";
  EXPECT_EQ(asked, 1);
  // 3001 ms after the last question: asked again (asked 2), answer false.
  EXPECT_FALSE(test.Hidden(a, full, 4001, query)) << "older: asked again";
  // Each call is 3001 ms after the one before, so each asks (asked 3, then 4).
  for (uint32_t now : {7002u, 10003u}) test.Hidden(a, full, now, query);
  EXPECT_EQ(asked, 4);
  answer = true;
  // After those questions about the same window and size the test stops asking; the last answer,
  // false, stays.
  EXPECT_FALSE(test.Hidden(a, full, 20000, query)) << "three times for one window is enough";
  // Same window with a new size: no question yet, and the last answer, false, is returned.
  EXPECT_FALSE(test.Hidden(a, small, 20001, query)) << "a new size gives the last answer";
  EXPECT_EQ(asked, 4);
  // 9999 ms after the size change the new size is asked about once (asked 5).
  EXPECT_TRUE(test.Hidden(a, small, 30000, query)) << "and one more question";
  // A different window is asked about straight away (asked 6), though only 1 ms has passed.
  EXPECT_TRUE(test.Hidden(b, small, 30001, query));
  EXPECT_EQ(asked, 6) << "another window is asked about at once";
}

TEST(CoveringWindow, AtLeastTheWorkAreaInBothDirectionsCounts) {
  struct Row {
    RECT window;
    bool covers;
  };
  // Covering depends only on width and height: the 100,100 row is offset but 640 by 480, and the
  // rows one pixel short in either direction fail.
  const Row rows[] = {{{0, 0, 640, 480}, true},
                      {{-8, -8, 648, 488}, true},
                      {{100, 100, 740, 580}, true},
                      {{0, 0, 639, 480}, false},
                      {{0, 0, 640, 479}, false}};
  for (const Row& row : rows) {
    EXPECT_EQ(CoversWorkArea(row.window, kWorkArea), row.covers)
        << row.window.left << "," << row.window.top << " " << row.window.width() << "x"
        << row.window.height();
  }
}

}  // namespace
}  // namespace mv::engine
