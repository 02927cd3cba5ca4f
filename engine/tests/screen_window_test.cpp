// What an engine screen window (render host, screensaver) answers to the control messages, and
// what each does to the loop and the renderer. Runs without a display: the windows live in the
// process and the loop runs without a device.

#include "engine/core/screen_window.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/control_names.h"
#include "engine/core/engine_state.h"
#include "engine/core/pause_decision.h"
#include "engine/core/plugin_host.h"
#include "engine/core/render_loop.h"
#include "engine/tests/test_support.h"
#include "platform/windowing/windowing.h"

namespace mv::engine {
namespace {

namespace notify = control::notify;
using testing::TakePluginLog;

// Each test gets the pattern plug-in, a plain popup host made with DefWindowProc, and the engine's
// screen window created for that host by CreateScreenWindow. The table's messages all go to
// screen_.
class ScreenWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(LoadPlugin(testing::PatternPlugin()).ok());
    WNDCLASS windowClass;
    windowClass.className = "ScreenWindowTestHost";
    windowClass.procedure = DefWindowProc;
    RegisterClass(windowClass);
    host_ = CreateWindowEx(0, "ScreenWindowTestHost", "", WS_POPUP, 0, 0, 100, 100, HWND());
    // CreateScreenWindow returns the window's id as an integer. It is narrowed to 32 bits and
    // wrapped as an HWND, and a zero id fails the assert.
    screen_ = HWND(static_cast<uint32_t>(CreateScreenWindow(host_.id)));
    ASSERT_TRUE(screen_);
  }

  // The loop is stopped before the host window is destroyed and the plug-in unloaded. The fields
  // rows set by hand (detached, starting, sceneUnchanged, inShell) are then reset, because the
  // table test runs TearDown and SetUp between rows.
  void TearDown() override {
    EngineState& s = State();
    StopRenderLoop();
    DestroyWindow(host_);
    UnloadPlugin();
    s.paused = 1;
    s.frameRate = 0;
    s.detached = notify::kDetached;
    s.starting = false;
    s.sceneUnchanged = false;
    s.inShell = false;
  }

  HWND host_, screen_;
};

// One message and what it must do. before prepares the state, the message is sent by its
// registered name with wParam and lParam, and its return must equal answer. The plug-in's log must
// equal calls exactly.
struct Row {
  const char* what;
  std::function<void(EngineState&)> before;
  const char* message;  // a registered message's name
  WPARAM wParam;
  LPARAM lParam;
  LRESULT answer;
  std::vector<std::string> calls;  // what the renderer heard
  // Called with the state after the message. Rows using Unchecked are judged only by their answer
  // and calls.
  std::function<bool(const EngineState&)> after;
};

// An ASSERT inside a void helper ends only the helper. A failed start is reported, but the row
// still goes on to send its message.
void Running(EngineState&) { ASSERT_EQ(StartRenderLoop(0, 0), 0); }
void Paused(EngineState&) { ASSERT_EQ(StartRenderLoop(0, 1), 0); }
// Sets the state that the 102 and 106 rows read to answer attached and running.
void Attached(EngineState& s) { s.detached = notify::kAttached; }
void Nothing(EngineState&) {}
bool Unchecked(const EngineState&) { return true; }

TEST_F(ScreenWindowTest, AnswersAndEffectsOfEachMessage) {
  const char* kNotify = control::kNotifyMessage;
  // Each row's name gives the control code it sends, as a number. The 500 rows show that a reload
  // pauses and resumes a running loop around the renderer's frame-rate query, and queries only
  // when the loop is already paused.
  const Row rows[] = {
      {"99999 stops the loop",
       Running,
       kNotify,
       notify::kStopRenderLoop,
       0,
       0,
       {"Notify 2 0"},
       [](const EngineState& s) { return s.runState.load() == kStopped; }},
      {"500 pauses a running loop around the reload",
       Running,
       kNotify,
       notify::kReloadEffects,
       0,
       0,
       {"Notify 3 0", "Notify 4 0", "Query 3 60"},
       [](const EngineState& s) { return s.paused.load() == 0; }},
      {"500 leaves a paused host paused",
       Paused,
       kNotify,
       notify::kReloadEffects,
       0,
       0,
       {"Query 3 60"},
       [](const EngineState& s) { return s.paused.load() == 1; }},
      {"500 during a start does nothing",
       [](EngineState& s) {
         // Running starts the loop first. starting is then set by hand, so the reload message
         // meets a start in progress and records nothing.
         Running(s);
         s.starting = true;
       },
       kNotify,
       notify::kReloadEffects,
       0,
       0,
       {},
       Unchecked},
      {"101 passes the value to the renderer",
       Nothing,
       kNotify,
       notify::kSettingsChanged,
       4,
       0,
       {"Notify 6 4"},
       Unchecked},
      {"102 answers detached",
       Nothing,
       kNotify,
       notify::kQueryDetach,
       0,
       notify::kDetached,
       {},
       Unchecked},
      {"102 answers attached",
       Attached,
       kNotify,
       notify::kQueryDetach,
       0,
       notify::kAttached,
       {},
       Unchecked},
      {"106 answers -1 when detached",
       Nothing,
       kNotify,
       notify::kQueryPause,
       200,
       notify::kQueryPauseDetached,
       {},
       Unchecked},
      {"106 answers 2 when attached",
       Attached,
       kNotify,
       notify::kQueryPause,
       200,
       notify::kQueryPauseRunning,
       {},
       Unchecked},
      {"100 with another value than 200 does nothing",
       Nothing,
       kNotify,
       notify::kRestart,
       199,
       0,
       {},
       [](const EngineState& s) { return !s.reloadInProgress.load(); }},
      {"MURAVEL_UPD draws the next frame",
       [](EngineState& s) { s.sceneUnchanged = true; },
       control::kUpdateMessage,
       0,
       0,
       0,
       {},
       [](const EngineState& s) { return !s.sceneUnchanged.load(); }},
      {"MURAVEL_PAUSE 1 for a maximised window alone keeps that reason",
       Running,
       control::kPauseMessage,
       1,
       control::kPauseForMaximisedOnly,
       0,
       {"Notify 3 0"},
       [](const EngineState& s) {
         // The maximised-only reason is kept when lParam is kPauseForMaximisedOnly. The next row
         // sends 0 and expects it false.
         return s.paused.load() == 1 && Reasons().pausedWhileMaximisedOnly.load();
       }},
      {"MURAVEL_PAUSE 1 pauses without a snapshot",
       Running,
       control::kPauseMessage,
       1,
       0,
       0,
       {"Notify 3 0"},
       [](const EngineState& s) {
         return s.paused.load() == 1 && !Reasons().pausedWhileMaximisedOnly.load();
       }},
      {"MURAVEL_PAUSE 0 resumes",
       Paused,
       control::kPauseMessage,
       0,
       0,
       0,
       {"Notify 4 0"},
       [](const EngineState& s) { return s.paused.load() == 0; }},
      {"MURAVEL_PAUSE in the shell is not for the engine there",
       [](EngineState& s) {
         // The loop is running before inShell is set. The pause message must then leave it running
         // and record nothing.
         Running(s);
         s.inShell = true;
       },
       control::kPauseMessage,
       1,
       0,
       0,
       {},
       [](const EngineState& s) { return s.paused.load() == 0; }},
      {"MURAVEL_DESTROY in the shell is ignored",
       [](EngineState& s) { s.inShell = true; },
       control::kDestroyMessage,
       0,
       0,
       0,
       {},
       Unchecked},
  };
  // Each row runs against a fresh window, plug-in and state. The fixture's own TearDown still runs
  // once more after the loop ends.
  for (const Row& row : rows) {
    EngineState& s = State();
    row.before(s);
    // The log is emptied after before(), so the start notifications from Running or Paused are not
    // counted as the row's calls.
    TakePluginLog();
    LRESULT answer =
        SendMessage(screen_, RegisterWindowMessage(row.message), row.wParam, row.lParam);
    EXPECT_EQ(answer, row.answer) << row.what;
    EXPECT_EQ(TakePluginLog(), row.calls) << row.what;
    EXPECT_TRUE(row.after(s)) << row.what;
    // SetUp makes a new host and screen window, so screen_ changes from row to row.
    TearDown();
    SetUp();
  }
}

// Outside the shell "MURAVEL_DESTROY" ends the render host's process at once.
TEST_F(ScreenWindowTest, DestroyEndsARenderHostAtOnce) {
  // The threadsafe style runs the death test in a fresh run of the test binary, not a bare fork.
  // The child makes its own windows and loop-free state. Only its exit code 0 is checked, with any
  // output accepted.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(SendMessage(screen_, RegisterWindowMessage(control::kDestroyMessage), 0, 0),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace mv::engine
